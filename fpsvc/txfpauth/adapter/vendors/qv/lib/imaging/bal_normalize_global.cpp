// Global normalisations: one gain mapping for the whole image, from the
// statistics of the whole image, of its foreground blocks or of its textured
// blocks; and the mean-only local correction.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "bal_block_stats.h"
#include "bal_filters.h"
#include "bal_image.h"
#include "bal_normalize.h"
#include "bal_normalize_internal.h"
#include "bal_scaling.h"
#include "fx_alloc.h"
#include "qv_math.h"
#include "qv_returncodes.h"

namespace bal {
namespace {

// Integer square root, rounded down, found one binary digit at a time from the highest power of
// four not above v. For v = 10 it starts at bit = 4, leaving v = 6 and r = 4; bit = 1 then gives r
// = 3. For v = 0 bit shifts out to zero and the result is 0.
uint64_t isqrt(uint64_t v) {
    uint64_t r = 0, bit = uint64_t{1} << 62;
    while (bit > v) bit >>= 2;
    while (bit != 0) {
        if (v >= r + bit) {
            v -= r + bit;
            r = (r >> 1) + bit;
        } else {
            r >>= 1;
        }
        bit >>= 2;
    }
    return r;
}

// The sign is tested before the casts, because a negative size would turn into a huge count.
std::size_t pixels(int32_t rows, int32_t cols) {
    return rows < 1 || cols < 1 ? 0 : std::size_t(rows) * std::size_t(cols);
}

// One gain serves the whole image, moving mean m to target t. Each pixel depends on itself alone,
// so out may be the same buffer as in.
void map_all(const uint8_t* in, std::size_t n, uint32_t m, uint32_t t, uint32_t g, uint8_t* out) {
    for (std::size_t i = 0; i < n; ++i) out[i] = gain_map(in[i], m, t, g);
}

}  // namespace

// The gain is the square root of V0 / V in fixed point, where 32 stands for a gain of one. A flat
// image (V = 0) gets gain 0, which also avoids the division by zero.
uint32_t normalisation_gain(uint64_t V0, uint32_t V) {
    if (V == 0) return 0;
    // The ratio t carries 8 fractional bits, and its size decides how far it can be shifted within
    // 32 bits. V0 = 6400 and V = 1 give t = 1638400, so the isqrt branch returns isqrt(25600) * 16
    // = 2560, which is 80 * 32.
    const uint64_t t = V0 * 256 / V;
    const uint64_t t256 = t * 256;
    if (t256 <= 0xFFFFFF) return qv_sqrt_24_5(uint32_t(t << 16));
    // qv_sqrt_24_5(t << 8) * 16 while t << 8 fits 32 bits, and beyond
    if (t256 > 0xFFFFFFF) return uint32_t(std::min<uint64_t>(isqrt(t >> 6) * 16, UINT32_MAX));
    // Shifting by 12 instead of 16 makes the argument 16 times smaller, so the root is multiplied
    // by 4. With V0 = 6400 and V = 16, t is 102400, which would overflow if shifted by 16.
    return qv_sqrt_24_5(uint32_t(t << 12)) * 4;
}

}  // namespace bal

extern "C" {

// The caller supplies the statistics, so nothing is measured here. V0 is already a variance,
// unlike the d0 of the other entry points, which is a deviation and gets squared.
void bal_normalize_image_HWJ(const uint8_t* in, int32_t rows, int32_t cols, uint8_t m, uint8_t t, uint32_t V,
                             uint32_t V0, uint8_t* out) {
    bal::map_all(in, bal::pixels(rows, cols), m, t, bal::normalisation_gain(V0, V), out);
}

void bal_normalize_image_simple(const uint8_t* in, int32_t rows, int32_t cols, uint8_t m0, uint32_t d0, uint8_t* out) {
    uint32_t hist[256];
    bal_image_histogram(in, rows, cols, hist);
    const auto n = uint32_t(bal::pixels(rows, cols));
    const auto m = uint8_t(bal_hist_mean(hist, n));
    const uint32_t V = bal_hist_var(hist, m, n);
    const uint32_t g = bal::normalisation_gain(uint64_t{d0} * d0, V);
    // The target lies halfway between the image's own mean and m0, so brightness is corrected by
    // half: a mean of 100 with m0 = 127 aims at 113.
    bal::map_all(in, n, m, (m + m0) >> 1, g, out);
}

// The two unnamed parameters are ignored; the targets are fixed at 127 and 80.
void bal_normalize_non_burn(const uint8_t* in, int32_t rows, int32_t cols, uint8_t, uint32_t, uint8_t* out) {
    bal_normalize_image_simple(in, rows, cols, 127, 80, out);
    const std::size_t n = bal::pixels(rows, cols);
    // Saturated pixels are lowered by one, so 255 does not occur in the result.
    for (std::size_t i = 0; i < n; ++i)
        if (out[i] == 255) out[i] = 254;
}

uint32_t bal_normalize_globally(const uint8_t* in, int32_t rows, int32_t cols, const uint8_t* mask, uint32_t bs,
                                uint32_t block_rows, uint32_t block_cols, uint8_t m0, uint32_t d0, uint8_t* out) {
    const std::size_t nb = std::size_t(block_rows) * block_cols;
    // An empty grid still requests one byte, so a null pointer means a failed allocation and not
    // an empty one.
    auto* means = static_cast<uint8_t*>(fx_malloc(nb ? nb : 1));
    auto* vars = static_cast<uint16_t*>(fx_malloc((nb ? nb : 1) * sizeof(uint16_t)));
    if (lib_memory_check(means, vars, nullptr, nullptr, nullptr, nullptr, nullptr, 2) != QVI_OK) return QVI_NO_MEMORY;
    // The means must come first, as the variance call reads them.
    bal_mean_blockwise_uint8(in, uint32_t(rows), uint32_t(cols), bs, block_rows, block_cols, means);
    bal_var_blockwise_uint8(in, uint32_t(rows), uint32_t(cols), means, bs, block_rows, block_cols, vars);
    uint64_t sm = 0, sv = 0, count = 0;
    for (std::size_t i = 0; i < nb; ++i)
        if (mask[i] != 0) sm += means[i], sv += vars[i], ++count;
    fx_free(means);
    fx_free(vars);
    // V averages the variances of the blocks instead of measuring the spread of the pooled
    // foreground. With no foreground block both values are 0, and so is the gain.
    const uint32_t M = count ? uint32_t(sm / count) : 0, V = count ? uint32_t(sv / count) : 0;
    bal::map_all(in, bal::pixels(rows, cols), M, (M + m0) >> 1, bal::normalisation_gain(uint64_t{d0} * d0, V), out);
    return QVI_OK;
}

void bal_normalize_image(const uint8_t* in, int32_t rows, int32_t cols, uint8_t m0, uint32_t dl, uint32_t dh,
                         uint8_t* out) {
    const std::size_t n = bal::pixels(rows, cols);
    // Only whole 8 x 8 blocks enter the statistics. Of 100 rows, 96 are measured, yet the final
    // mapping covers all 100.
    const uint32_t br = uint32_t(std::max(rows, 0)) >> 3, bc = uint32_t(std::max(cols, 0)) >> 3;
    const std::size_t nb = std::size_t(br) * bc;
    auto* means = static_cast<uint8_t*>(fx_malloc(nb ? nb : 1));
    auto* vars = static_cast<uint16_t*>(fx_malloc((nb ? nb : 1) * sizeof(uint16_t)));
    if (lib_memory_check(means, vars, nullptr, nullptr, nullptr, nullptr, nullptr, 2) != QVI_OK) {
        // There is no return code, so without memory the caller gets the unchanged image; memmove
        // allows the buffers to overlap.
        if (out != in) std::memmove(out, in, n);
        return;
    }
    bal_mean_blockwise_uint8(in, uint32_t(rows), uint32_t(cols), 8, br, bc, means);
    bal_var_blockwise_uint8(in, uint32_t(rows), uint32_t(cols), means, 8, br, bc, vars);
    // These defaults hold when no block is textured: current and target mean are then equal, and
    // brightness is not shifted.
    uint32_t current = m0, target = m0;
    uint64_t V = uint64_t{dl} * dl;
    uint64_t textured = 0, sum = 0;
    if (rows >= 8) {
        for (std::size_t b = 0; b < nb; ++b) {
            // A block counts as textured when its variance exceeds 256, a deviation above 16.
            if (vars[b] <= 256) continue;
            ++textured;
            // Turns the running block index into its top left pixel: with bc = 12, block 13 starts
            // at row 8, column 8.
            const std::size_t r0 = (b / bc) * 8, c0 = (b % bc) * 8;
            for (std::size_t r = r0; r < r0 + 8; ++r)
                for (std::size_t c = c0; c < c0 + 8; ++c) sum += in[r * std::size_t(cols) + c];
        }
    }
    if (textured > 0) {
        const auto M = uint8_t(sum / (64 * textured));
        // A second pass is needed because deviations are taken from the common mean M. Brightness
        // differences between textured blocks therefore count towards V, which averaging vars
        // would miss.
        uint64_t sq = 0;
        for (std::size_t b = 0; b < nb; ++b) {
            if (vars[b] <= 256) continue;
            const std::size_t r0 = (b / bc) * 8, c0 = (b % bc) * 8;
            for (std::size_t r = r0; r < r0 + 8; ++r)
                for (std::size_t c = c0; c < c0 + 8; ++c) {
                    const int64_t d = int64_t(in[r * std::size_t(cols) + c]) - M;
                    sq += uint64_t(d * d);
                }
        }
        current = M;
        target = (m0 + M) >> 1;
        V = sq / (64 * textured);
    }
    fx_free(means);
    fx_free(vars);
    // The target deviation rises linearly from dl at V = 500 to dh at V = 2500 and stays constant
    // outside. With dl = 40, dh = 80 and V = 1500 it is 40 + 1000 * 40 / 2000 = 60. The difference
    // is unsigned, so dh must not be below dl.
    uint64_t dev = dh;
    if (V < 500) dev = dl;
    else if (V <= 2500) dev = dl + (V - 500) * (uint64_t(dh) - dl) / 2000;
    bal::map_all(in, n, current, target,
                 bal::normalisation_gain(dev * dev, uint32_t(std::min<uint64_t>(V, UINT32_MAX))), out);
}

void bal_normalize_image_mean(const uint8_t* in, int32_t rows, int32_t cols, uint8_t m0, uint8_t* out) {
    const std::size_t n = bal::pixels(rows, cols);
    const uint32_t br = uint32_t(std::max(rows, 0)) >> 3, bc = uint32_t(std::max(cols, 0)) >> 3;
    const std::size_t nb = std::size_t(br) * bc;
    auto* means = static_cast<uint8_t*>(fx_malloc(nb ? nb : 1));
    auto* local = static_cast<uint8_t*>(fx_malloc(n ? n : 1));
    if (lib_memory_check(means, local, nullptr, nullptr, nullptr, nullptr, nullptr, 2) != QVI_OK || nb == 0) {
        if (nb == 0) fx_free(means), fx_free(local);
        if (out != in) std::memmove(out, in, n);
        return;
    }
    bal_mean_blockwise_uint8(in, uint32_t(rows), uint32_t(cols), 8, br, bc, means);
    (void)bal_blur_uint8(means, br, bc, means);
    (void)bal_blur_uint8(means, br, bc, means);
    // Interpolating the block means to full size gives every pixel its own local mean, which
    // avoids steps at block borders.
    bal_scale_up_bilinear_uint8(means, br, bc, 8, local, uint32_t(rows), uint32_t(cols));
    // The sum is signed and may leave the byte range, hence the clamp: 127 + 200 - 60 = 267
    // becomes 255.
    for (std::size_t i = 0; i < n; ++i) out[i] = uint8_t(std::clamp(int32_t(m0) + in[i] - local[i], 0, 255));
    fx_free(means);
    fx_free(local);
}

}  // extern "C"
