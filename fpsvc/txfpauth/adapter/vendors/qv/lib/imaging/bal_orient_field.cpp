// Block orientation and coherence from the gradient structure tensor.
//
// Per block: the second moments of the Sobel gradients over its strong pixels,
// the doubled dominant gradient angle atan2(2 Gxy, Gxx - Gyy), and coherence
// |(Gxx - Gyy, 2 Gxy)| / (Gxx + Gyy). The ridge runs perpendicular to the
// gradient; directions are then smoothed as doubled-angle vectors, so that
// opposite directions reinforce instead of cancelling.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "bal_filters.h"
#include "bal_orientation.h"
#include "fx_alloc.h"
#include "qv_math.h"
#include "qv_returncodes.h"

namespace {

// Blocks sampled by so few strong pixels say nothing about direction.
constexpr uint32_t kMinStrongPercent = 5;
// A gradient counts when gx^2 + gy^2 exceeds this.
constexpr int32_t kStrongGradientSq = 255;
// Below this coherence a block borrows its neighbours' tensor.
constexpr uint32_t kWeakCoherence = 128;
// Coherence limits of the two smoothing rounds: every block, then the weak ones.
constexpr uint8_t bro_smooth_thresholds[2] = {255, 95};

// Scratch arrays released together on every way out.
struct Scratch {
    void* p[7] = {};
    ~Scratch() {
        for (void* q : p) fx_free(q);
    }
    // Allocates n arrays; 9 (and everything released) when one fails.
    uint32_t take(std::initializer_list<std::size_t> sizes) {
        std::size_t i = 0;
        for (std::size_t s : sizes) p[i++] = fx_malloc(s ? s : 1);
        const uint32_t rc = lib_memory_check(p[0], p[1], p[2], p[3], p[4], p[5], p[6], uint8_t(sizes.size()));
        if (rc != QVI_OK)
            for (void*& q : p) q = nullptr;  // lib_memory_check freed them
        return rc;
    }
};

struct Moments {
    int32_t* gxy;
    int32_t* gxx;
    int32_t* gyy;
    uint16_t* count;
};

uint32_t check_grid(const uint8_t* image, uint32_t rows, uint32_t cols, uint32_t br, uint32_t bc, uint32_t b) {
    if (!image || b == 0 || uint64_t{b} * b >= 32768) return QVI_INVALID_PARAMETER;
    if (uint64_t{br} * b > rows || uint64_t{bc} * b > cols) return QVI_INVALID_PARAMETER;
    return QVI_OK;
}

// Second moments of the strong gradients per block. A mask shrinks the window
// of each block by one pixel on every side that borders a block outside it,
// which keeps the finger's edge against the background out of the tensor.
uint32_t bal_compute_gradients(const uint8_t* image, uint32_t rows, uint32_t cols, const uint8_t* mask, uint32_t br,
                               uint32_t bc, uint32_t b, Moments m, uint32_t scale) {
    const std::size_t pixels = std::size_t{rows} * cols, blocks = std::size_t{br} * bc;
    Scratch s;
    if (s.take({pixels, pixels, pixels, blocks}) != QVI_OK) return QVI_NO_MEMORY;
    auto* copy = static_cast<uint8_t*>(s.p[0]);
    auto* gx = static_cast<int8_t*>(s.p[1]);
    auto* gy = static_cast<int8_t*>(s.p[2]);
    auto* outside = static_cast<uint8_t*>(s.p[3]);  // bits: 1 left, 2 right, 4 top, 8 bottom side outside
    std::memcpy(copy, image, pixels);
    if (scale == 1 && bal_blur_uint8(copy, rows, cols, copy) != QVI_OK) return QVI_NO_MEMORY;
    bal_sobel_2(copy, rows, cols, gx, gy);
    std::fill(m.gxy, m.gxy + blocks, 0);
    std::fill(m.gxx, m.gxx + blocks, 0);
    std::fill(m.gyy, m.gyy + blocks, 0);
    std::fill(m.count, m.count + blocks, uint16_t{0});
    std::memset(outside, 0, blocks);
    if (mask) {
        for (uint32_t r = 0; r < br; ++r)
            for (uint32_t c = 0; c < bc; ++c) {
                if (mask[r * bc + c]) continue;
                if (c > 0) outside[r * bc + c - 1] |= 2;
                if (c + 1 < bc) outside[r * bc + c + 1] |= 1;
                if (r > 0) outside[(r - 1) * bc + c] |= 8;
                if (r + 1 < br) outside[(r + 1) * bc + c] |= 4;
            }
    }
    for (uint32_t r = 0; r < br; ++r)
        for (uint32_t c = 0; c < bc; ++c) {
            const std::size_t k = std::size_t{r} * bc + c;
            const uint32_t y0 = r * b + ((outside[k] & 4) ? 1 : 0), y1 = r * b + b - ((outside[k] & 8) ? 1 : 0);
            const uint32_t x0 = c * b + ((outside[k] & 1) ? 1 : 0), x1 = c * b + b - ((outside[k] & 2) ? 1 : 0);
            int32_t sxy = 0, sxx = 0, syy = 0;
            uint32_t n = 0;
            for (uint32_t y = y0; y < y1; ++y)
                for (uint32_t x = x0; x < x1; ++x) {
                    const int32_t u = gx[std::size_t{y} * cols + x], v = gy[std::size_t{y} * cols + x];
                    if (u * u + v * v <= kStrongGradientSq) continue;
                    sxy += u * v;
                    sxx += u * u;
                    syy += v * v;
                    ++n;
                }
            m.count[k] = static_cast<uint16_t>(n);
            // The count is a 16-bit field read back signed: B * B < 32768 keeps it positive.
            const int32_t cnt = static_cast<int16_t>(m.count[k]);
            if (cnt > 0) {
                m.gxy[k] = sxy / cnt;
                m.gxx[k] = sxx / cnt;
                m.gyy[k] = syy / cnt;
            }
        }
    return QVI_OK;
}

uint8_t coherence_of(int32_t a, int32_t b, int32_t c) {
    if (a + b <= 0) return 0;
    const int64_t d = int64_t{a} - b;
    const uint64_t q = uint64_t(d * d) + uint64_t(4 * int64_t{c} * c);
    const uint32_t root = qv_sqrt_(static_cast<uint32_t>(q));
    return static_cast<uint8_t>(std::min<uint32_t>(root * 255u / uint32_t(a + b), 255u));
}

// The count must exceed the share; it is read back as a signed 16-bit value.
bool enough_pixels(uint16_t count, uint32_t b) {
    return int32_t(int16_t(count)) > int32_t(b * b * kMinStrongPercent / 100);
}

}  // namespace

extern "C" {

uint32_t bal_ridge_orientations_scale(const uint8_t* image, uint32_t rows, uint32_t cols, const uint8_t* block_mask,
                                      uint8_t* orientation, uint8_t* coherence, uint32_t block_rows,
                                      uint32_t block_cols, uint32_t block_size, uint8_t* raw_angle, uint32_t scale) {
    const uint32_t br = block_rows, bc = block_cols, b = block_size;
    if (check_grid(image, rows, cols, br, bc, b) != QVI_OK || !block_mask || !orientation || !coherence)
        return QVI_INVALID_PARAMETER;
    const std::size_t blocks = std::size_t{br} * bc;
    if (blocks == 0) return QVI_OK;
    Scratch s;
    if (s.take({blocks * 4, blocks * 4, blocks * 4, blocks * 2, blocks * 2, blocks * 2, blocks}) != QVI_OK)
        return QVI_NO_MEMORY;
    Moments m{static_cast<int32_t*>(s.p[0]), static_cast<int32_t*>(s.p[1]), static_cast<int32_t*>(s.p[2]),
              static_cast<uint16_t*>(s.p[3])};
    auto* vc = static_cast<int16_t*>(s.p[4]);
    auto* vs = static_cast<int16_t*>(s.p[5]);
    auto* coh_copy = static_cast<uint8_t*>(s.p[6]);
    if (bal_compute_gradients(image, rows, cols, block_mask, br, bc, b, m, scale) != QVI_OK) return QVI_NO_MEMORY;

    for (uint32_t r = 0; r < br; ++r)
        for (uint32_t c = 0; c < bc; ++c) {
            const std::size_t k = std::size_t{r} * bc + c;
            if (!block_mask[k]) {
                vc[k] = vs[k] = 0;
                coherence[k] = 0;
                if (raw_angle) raw_angle[k] = 0;
                continue;
            }
            int32_t a = m.gxx[k], bb = m.gyy[k], cc = m.gxy[k];
            uint8_t coh = 0;
            if (a + bb >= 1 && enough_pixels(m.count[k], b)) {
                coh = coherence_of(a, bb, cc);
                if (coh < kWeakCoherence) {
                    // Mean tensor of the 3 x 3 neighbourhood clipped to the grid.
                    int64_t sa = 0, sb = 0, sc = 0;
                    int32_t n = 0;
                    for (uint32_t y = r > 0 ? r - 1 : 0; y <= std::min(r + 1, br - 1); ++y)
                        for (uint32_t x = c > 0 ? c - 1 : 0; x <= std::min(c + 1, bc - 1); ++x) {
                            const std::size_t j = std::size_t{y} * bc + x;
                            sa += m.gxx[j];
                            sb += m.gyy[j];
                            sc += m.gxy[j];
                            ++n;
                        }
                    a = int32_t(sa / n);
                    bb = int32_t(sb / n);
                    cc = int32_t(sc / n);
                    coh = coherence_of(a, bb, cc);
                }
            }
            coherence[k] = coh;
            const uint8_t raw = qv_atan2_(2 * cc, a - bb);
            if (raw_angle) raw_angle[k] = raw;
            const uint8_t ridge = uint8_t(raw - 128);  // perpendicular to the gradient
            vc[k] = qv_cos_(ridge);
            vs[k] = qv_sin_(ridge);
        }

    // Two smoothing rounds gated by a progressively blurred coherence.
    std::memcpy(coh_copy, coherence, blocks);
    for (int round = 0; round < 2; ++round) {
        Scratch t;
        if (t.take({blocks * 2, blocks * 2}) != QVI_OK) return QVI_NO_MEMORY;
        auto* bc_ = static_cast<int16_t*>(t.p[0]);
        auto* bs_ = static_cast<int16_t*>(t.p[1]);
        if (bal_blur_int16(vc, br, bc, bc_) != QVI_OK || bal_blur_int16(vs, br, bc, bs_) != QVI_OK)
            return QVI_NO_MEMORY;
        for (std::size_t k = 0; k < blocks; ++k)
            if (coh_copy[k] <= bro_smooth_thresholds[round]) {
                vc[k] = bc_[k];
                vs[k] = bs_[k];
            }
        if (round == 0 && bal_blur_uint8(coh_copy, br, bc, coh_copy) != QVI_OK) return QVI_NO_MEMORY;
    }
    for (std::size_t k = 0; k < blocks; ++k) orientation[k] = uint8_t(((qv_atan2_(vs[k], vc[k]) >> 1) & 127) + 64);
    return bal_blur_uint8(coherence, br, bc, coherence);
}

uint32_t bal_ridge_orientations(const uint8_t* image, uint32_t rows, uint32_t cols, const uint8_t* block_mask,
                                uint8_t* orientation, uint8_t* coherence, uint32_t block_rows, uint32_t block_cols,
                                uint32_t block_size, uint8_t* raw_angle) {
    return bal_ridge_orientations_scale(image, rows, cols, block_mask, orientation, coherence, block_rows, block_cols,
                                        block_size, raw_angle, 1);
}

uint32_t bal_ridge_orientation_coherence_scale(const uint8_t* image, uint32_t rows, uint32_t cols, uint8_t* coherence,
                                               const uint8_t* block_mask, uint32_t block_rows, uint32_t block_cols,
                                               uint32_t block_size, uint32_t scale) {
    const uint32_t br = block_rows, bc = block_cols, b = block_size;
    if (check_grid(image, rows, cols, br, bc, b) != QVI_OK || !coherence) return QVI_INVALID_PARAMETER;
    const std::size_t blocks = std::size_t{br} * bc;
    if (blocks == 0) return QVI_OK;
    Scratch s;
    if (s.take({blocks * 4, blocks * 4, blocks * 4, blocks * 2}) != QVI_OK) return QVI_NO_MEMORY;
    Moments m{static_cast<int32_t*>(s.p[0]), static_cast<int32_t*>(s.p[1]), static_cast<int32_t*>(s.p[2]),
              static_cast<uint16_t*>(s.p[3])};
    if (bal_compute_gradients(image, rows, cols, block_mask, br, bc, b, m, scale) != QVI_OK) return QVI_NO_MEMORY;
    for (std::size_t k = 0; k < blocks; ++k)
        coherence[k] = enough_pixels(m.count[k], b) ? coherence_of(m.gxx[k], m.gyy[k], m.gxy[k]) : 0;
    return bal_blur_uint8(coherence, br, bc, coherence);
}

uint32_t bal_ridge_orientation_coherence(const uint8_t* image, uint32_t rows, uint32_t cols, uint8_t* coherence,
                                         const uint8_t* block_mask, uint32_t block_rows, uint32_t block_cols,
                                         uint32_t block_size) {
    return bal_ridge_orientation_coherence_scale(image, rows, cols, coherence, block_mask, block_rows, block_cols,
                                                 block_size, 1);
}

}  // extern "C"
