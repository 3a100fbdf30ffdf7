// Noise measures of an image: the noise image (a separable second
// difference), its level over the finger, denoising with it, and removal of
// row and column stripes. All sums and products are 64-bit, so large images
// do not wrap.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "bal_quality.h"
#include "fx_alloc.h"
#include "qv_math.h"
#include "qv_returncodes.h"

namespace {

constexpr uint32_t kMaxNoiseLevel = 255;

struct Scratch {
    void* p = nullptr;
    ~Scratch() { fx_free(p); }
};

struct Pixels {
    const uint8_t* p;
    int64_t cols;
    int32_t operator()(int64_t r, int64_t c) const { return p[r * cols + c]; }
    // Second differences along the row (D) and down the column (E).
    int32_t along(int64_t r, int64_t c) const { return (*this)(r, c - 1) - 2 * (*this)(r, c) + (*this)(r, c + 1); }
    int32_t down(int64_t r, int64_t c) const { return (*this)(r - 1, c) - 2 * (*this)(r, c) + (*this)(r + 1, c); }
};

// The low 8 bits of a small signed value as a signed byte.
int8_t low_byte(int32_t v) { return int8_t(uint8_t(uint32_t(v) & 0xFFu)); }

void noise_image(const uint8_t* image, uint32_t rows, uint32_t cols, int8_t* out) {
    const Pixels P{image, cols};
    const int64_t R = rows, C = cols;
    auto N = [&](int64_t r, int64_t c) -> int8_t& { return out[r * C + c]; };
    for (int64_t r = 1; r + 1 < R; ++r) {
        for (int64_t c = 1; c + 1 < C; ++c)
            N(r, c) = low_byte((P.down(r, c - 1) - 2 * P.down(r, c) + P.down(r, c + 1)) / 16);
        N(r, 0) = low_byte((P.down(r, 1) - 2 * P.down(r, 0)) / 12);
        N(r, C - 1) = low_byte((P.down(r, C - 2) - 2 * P.down(r, C - 1)) / 12);
    }
    for (int64_t c = 1; c + 1 < C; ++c) {
        N(0, c) = low_byte((P.along(1, c) - 2 * P.along(0, c)) / 12);
        N(R - 1, c) = low_byte((P.along(R - 2, c) - 2 * P.along(R - 1, c)) / 12);
    }
    for (const int64_t r : {int64_t(0), R - 1})
        for (const int64_t c : {int64_t(0), C - 1}) {
            const int64_t nr = r == 0 ? 1 : R - 2, nc = c == 0 ? 1 : C - 2;
            N(r, c) = low_byte((2 * P(r, c) - P(r, nc) - P(nr, c)) / 4);
        }
}

bool noise_size_ok(const void* image, uint32_t rows, uint32_t cols) {
    return image != nullptr && rows >= 3 && cols >= 3;
}

// Row (or column, with the strides swapped) stripes: each line loses the
// share of its level that follows the second difference of the line sums.
uint32_t remove_stripes(uint8_t* image, uint32_t lines, uint32_t length, std::size_t line_stride,
                        std::size_t pixel_stride) {
    if (image == nullptr) return QVI_INVALID_PARAMETER;
    if (lines == 0 || length == 0) return QVI_OK;
    Scratch sums_owner, diffs_owner;
    sums_owner.p = fx_malloc(sizeof(int64_t) * lines);
    diffs_owner.p = fx_malloc(sizeof(int64_t) * lines);
    if (sums_owner.p == nullptr || diffs_owner.p == nullptr) return QVI_NO_MEMORY;
    auto* sums = static_cast<int64_t*>(sums_owner.p);
    auto* diffs = static_cast<int64_t*>(diffs_owner.p);
    for (uint32_t l = 0; l < lines; ++l) {
        int64_t s = 0;
        for (uint32_t k = 0; k < length; ++k) s += image[l * line_stride + k * pixel_stride];
        sums[l] = s;
    }
    __int128 a = 0, b = 0;
    for (uint32_t l = 0; l < lines; ++l) {
        const int64_t before = sums[l == 0 ? 0 : l - 1], after = sums[l + 1 == lines ? l : l + 1];
        diffs[l] = 2 * sums[l] - before - after;
        a += __int128(diffs[l]) * sums[l];
        b += __int128(diffs[l]) * diffs[l];
    }
    if (b == 0) return QVI_OK;
    const __int128 k = a * 65536 / b / length;
    for (uint32_t l = 0; l < lines; ++l) {
        const __int128 shifted = k * diffs[l] + 32768;
        // Floor division by 2^16, as an arithmetic shift would give.
        const __int128 loss = shifted >= 0 ? shifted / 65536 : -((-shifted + 65535) / 65536);
        for (uint32_t p = 0; p < length; ++p) {
            uint8_t& px = image[l * line_stride + p * pixel_stride];
            const __int128 v = __int128(px) - loss;
            px = uint8_t(v < 0 ? 0 : v > 255 ? 255 : int32_t(v));
        }
    }
    return QVI_OK;
}

}  // namespace

extern "C" {

uint32_t bal_image_noise(const uint8_t* image, uint32_t rows, uint32_t cols, int8_t* noise) {
    if (!noise_size_ok(image, rows, cols) || noise == nullptr) return QVI_INVALID_PARAMETER;
    noise_image(image, rows, cols, noise);
    return QVI_OK;
}

uint32_t bal_image_noise_value_5(const uint8_t* image, uint32_t rows, uint32_t cols, const uint8_t* mask,
                                 uint32_t block_rows, uint32_t block_cols, uint32_t bs) {
    if (!noise_size_ok(image, rows, cols) || mask == nullptr || block_rows == 0 || bs == 0) return 0;
    Scratch owner;
    owner.p = fx_malloc(std::size_t(rows) * cols);
    // Without memory the level cannot be measured; the worst level keeps the image from passing as clean.
    if (owner.p == nullptr) return kMaxNoiseLevel;
    auto* noise = static_cast<int8_t*>(owner.p);
    noise_image(image, rows, cols, noise);
    uint64_t squares = 0, count = 0;
    for (uint32_t br = 0; br < block_rows; ++br)
        for (uint32_t bc = 0; bc < block_cols; ++bc) {
            if (!mask[std::size_t(br) * block_cols + bc]) continue;
            const uint64_t r0 = uint64_t(br) * bs, c0 = uint64_t(bc) * bs;
            const uint64_t r1 = std::min<uint64_t>(r0 + bs, rows), c1 = std::min<uint64_t>(c0 + bs, cols);
            for (uint64_t r = r0; r < r1; ++r)
                for (uint64_t c = c0; c < c1; ++c) {
                    const int64_t n = noise[r * cols + c];
                    squares += uint64_t(n * n);
                    ++count;
                }
        }
    if (count == 0) return 0;
    const uint64_t mean_q10 = (squares << 10) / count;
    // qv_sqrt_ reads 30 bits; anything at 2^30 or above is far past the top level anyway.
    if (mean_q10 >= (uint64_t(1) << 30)) return kMaxNoiseLevel;
    return std::min<uint32_t>(qv_sqrt_(uint32_t(mean_q10)), kMaxNoiseLevel);
}

uint32_t bal_image_denoise(const uint8_t* image, uint32_t rows, uint32_t cols, uint8_t* out) {
    if (!noise_size_ok(image, rows, cols) || out == nullptr) return QVI_INVALID_PARAMETER;
    Scratch owner;
    owner.p = fx_malloc(std::size_t(rows) * cols);
    if (owner.p == nullptr) return QVI_NO_MEMORY;
    auto* noise = static_cast<int8_t*>(owner.p);
    noise_image(image, rows, cols, noise);
    const std::size_t n = std::size_t(rows) * cols;
    for (std::size_t i = 0; i < n; ++i) out[i] = uint8_t(std::clamp(int32_t(image[i]) - int32_t(noise[i]), 0, 255));
    return QVI_OK;
}

uint32_t bal_image_denoise_rows(uint8_t* image, uint32_t rows, uint32_t cols) {
    return remove_stripes(image, rows, cols, cols, 1);
}

uint32_t bal_image_denoise_columns(uint8_t* image, uint32_t rows, uint32_t cols) {
    return remove_stripes(image, cols, rows, 1, cols);
}

}  // extern "C"
