// Companions of the orientation field: expansion to pixels, filling blocks
// without a value, replacing isolated deviating directions, and one weighted
// smoothing pass. Directions are averaged as doubled-angle vectors.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bal_orientation.h"
#include "bal_scaling.h"
#include "fx_alloc.h"
#include "qv_math.h"
#include "qv_returncodes.h"

namespace {

// Kernel weights of the neighbourhood: axial 2, diagonal 1, centre (where it
// takes part) 4.
constexpr int32_t kernel_weight(int dy, int dx) { return (dy == 0 && dx == 0) ? 4 : (dy == 0 || dx == 0) ? 2 : 1; }

// Mean direction (0..127) of a weighted sum of doubled-angle vectors.
uint8_t mean_direction(int32_t c, int32_t s, int32_t w) { return uint8_t((qv_atan2_(s / w, c / w) >> 1) & 127); }

// Kernel-weighted sums over the 3x3 neighbourhood of block (r, c), inside the
// field: weight W, value V, doubled-angle cosine C and sine S, kernel weight K.
struct Sums {
    int32_t W, V, C, S, K;
};
Sums weighted_sums(const uint8_t* orientation, const uint8_t* values, const uint8_t* weights, uint32_t rows,
                   uint32_t cols, uint32_t r, uint32_t c, bool with_centre) {
    Sums t{0, 0, 0, 0, 0};
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            if (dy == 0 && dx == 0 && !with_centre) continue;
            const int64_t y = int64_t{r} + dy, x = int64_t{c} + dx;
            if (y < 0 || x < 0 || y >= rows || x >= cols) continue;
            const std::size_t j = std::size_t(y) * cols + std::size_t(x);
            const int32_t kw = kernel_weight(dy, dx) * weights[j];
            const uint8_t twice = uint8_t(2 * orientation[j]);
            t.W += kw;
            t.V += kw * values[j];
            t.C += kw * qv_cos_(twice);
            t.S += kw * qv_sin_(twice);
            t.K += kernel_weight(dy, dx);
        }
    return t;
}

// One filling pass over the blocks without a value: counts the blocks filled
// (some neighbour weight), those left unfilled (none), and those that came out
// with a non-zero value.
struct PassResult {
    uint32_t filled = 0;
    uint32_t unfilled = 0;
    uint32_t gained = 0;
};

PassResult fill_pass(uint8_t* orientation, uint8_t* values, const uint8_t* weights, uint8_t* new_weights, uint32_t rows,
                     uint32_t cols) {
    PassResult res;
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < cols; ++c) {
            const std::size_t k = std::size_t{r} * cols + c;
            if (values[k] != 0) continue;
            const auto [W, V, C, S, K] = weighted_sums(orientation, values, weights, rows, cols, r, c, false);
            if (W == 0) {
                ++res.unfilled;
                continue;
            }
            values[k] = uint8_t(V / W);
            orientation[k] = mean_direction(C, S, W);
            new_weights[k] = uint8_t(W / (K + 4));
            ++res.filled;
            if (values[k] != 0) ++res.gained;
        }
    return res;
}

}  // namespace

extern "C" {

uint32_t bal_scale_up_orientation(const uint8_t* block_field, uint32_t block_rows, uint32_t block_cols,
                                  uint32_t block_size, uint8_t* out, uint32_t rows, uint32_t cols) {
    if (!block_field || !out || block_size == 0) return QVI_INVALID_PARAMETER;
    const std::size_t blocks = std::size_t{block_rows} * block_cols;
    if (blocks == 0 || rows == 0 || cols == 0) return QVI_OK;
    auto* doubled = static_cast<uint8_t*>(fx_malloc(blocks));
    if (!doubled) return QVI_NO_MEMORY;
    for (std::size_t k = 0; k < blocks; ++k) doubled[k] = uint8_t((block_field[k] - 64) * 2);
    bal_scale_up_bilinear_cyclic(doubled, block_rows, block_cols, block_size, out, rows, cols);
    fx_free(doubled);
    const std::size_t pixels = std::size_t{rows} * cols;
    for (std::size_t i = 0; i < pixels; ++i) out[i] = uint8_t((out[i] >> 1) + 64);
    return QVI_OK;
}

uint32_t bal_orientation_replace_null_values(uint8_t* orientation, uint8_t* values, uint8_t* weights, uint32_t rows,
                                             uint32_t cols) {
    if (!orientation || !values || !weights) return QVI_INVALID_PARAMETER;
    const std::size_t blocks = std::size_t{rows} * cols;
    if (blocks == 0) return QVI_OK;
    auto* copy = static_cast<uint8_t*>(fx_malloc(blocks));
    if (!copy) return QVI_NO_MEMORY;
    for (;;) {
        std::memcpy(copy, weights, blocks);
        const PassResult res = fill_pass(orientation, values, weights, copy, rows, cols);
        std::memcpy(weights, copy, blocks);
        // A pass whose fills all came out as 0 leaves the blocks without a
        // value, and the next pass would find the same: stop there instead
        // of repeating it for ever. Every further pass gives at least one more
        // block a value, so the passes are bounded by the number of blocks.
        if (res.filled == 0 || res.unfilled == 0 || res.gained == 0) break;
    }
    fx_free(copy);
    return QVI_OK;
}

uint32_t bal_orientation_replace_perpendicular_orientations(uint8_t* field, uint8_t* /*unused*/, uint32_t rows,
                                                            uint32_t cols) {
    if (!field) return QVI_INVALID_PARAMETER;
    const std::size_t blocks = std::size_t{rows} * cols;
    if (blocks == 0) return QVI_OK;
    auto* out = static_cast<uint8_t*>(fx_malloc(blocks));
    if (!out) return QVI_NO_MEMORY;
    std::memcpy(out, field, blocks);
    auto at = [&](uint32_t r, uint32_t c) { return field[std::size_t{r} * cols + c]; };
    // Replaces (r, c) by the mean of p and q when they agree within `agree`
    // and the centre deviates from their mean by more than 20.
    auto pair = [&](uint32_t r, uint32_t c, uint8_t p, uint8_t q, uint8_t agree) {
        if (qv_direction_difference(p, q) > agree) return;
        const uint8_t mean = qv_direction_average(p, q);
        if (qv_direction_difference(mean, at(r, c)) > 20) out[std::size_t{r} * cols + c] = mean;
    };
    if (cols >= 3)
        for (uint32_t r : {0u, rows - 1})
            for (uint32_t c = 1; c + 1 < cols; ++c) pair(r, c, at(r, c - 1), at(r, c + 1), 16);
    if (rows >= 3)
        for (uint32_t c : {0u, cols - 1})
            for (uint32_t r = 1; r + 1 < rows; ++r) pair(r, c, at(r - 1, c), at(r + 1, c), 16);
    if (rows >= 3 && cols >= 3)
        for (uint32_t r = 1; r + 1 < rows; ++r)
            for (uint32_t c = 1; c + 1 < cols; ++c) {
                pair(r, c, at(r, c - 1), at(r, c + 1), 16);
                pair(r, c, at(r - 1, c), at(r + 1, c), 16);  // the vertical pair wins
            }
    std::memcpy(field, out, blocks);
    fx_free(out);
    return QVI_OK;
}

uint32_t bal_orientation_blur_weighted(uint8_t* orientation, uint8_t* values, uint8_t* weights, const uint8_t* mask,
                                       int32_t rows, uint32_t cols) {
    if (!orientation || !values || !weights || !mask || rows < 0) return QVI_INVALID_PARAMETER;
    const uint32_t nrows = uint32_t(rows);
    const std::size_t blocks = std::size_t{nrows} * cols;
    if (blocks == 0) return QVI_OK;
    auto* o2 = static_cast<uint8_t*>(fx_malloc(blocks));
    auto* v2 = static_cast<uint8_t*>(fx_malloc(blocks));
    auto* w2 = static_cast<uint8_t*>(fx_malloc(blocks));
    if (lib_memory_check(o2, v2, w2, nullptr, nullptr, nullptr, nullptr, 3) != QVI_OK) return QVI_NO_MEMORY;
    std::memcpy(o2, orientation, blocks);
    std::memcpy(v2, values, blocks);
    std::memcpy(w2, weights, blocks);
    for (uint32_t r = 0; r < nrows; ++r)
        for (uint32_t c = 0; c < cols; ++c) {
            const std::size_t k = std::size_t{r} * cols + c;
            if (!mask[k] || !values[k]) continue;
            const auto [W, V, C, S, K] = weighted_sums(orientation, values, weights, nrows, cols, r, c, true);
            if (W == 0) continue;
            v2[k] = uint8_t(V / W);
            o2[k] = mean_direction(C, S, W);
            w2[k] = uint8_t(W / K);
        }
    std::memcpy(orientation, o2, blocks);
    std::memcpy(values, v2, blocks);
    std::memcpy(weights, w2, blocks);
    fx_free(o2);
    fx_free(v2);
    fx_free(w2);
    return QVI_OK;
}

}  // extern "C"
