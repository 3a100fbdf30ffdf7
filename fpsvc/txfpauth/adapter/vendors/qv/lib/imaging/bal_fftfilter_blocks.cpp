// FFT block filter: one worker for the three block sizes, which differ only in
// the transform pair and the shift that undoes its scaling.
//
// The work buffer holds, from its first 4-byte aligned address: the block's
// 8-bit result (n * n bytes), its samples (n * n int32, also the inverse's
// output), re, im and the inverse's work array (n * (n/2 + 1) int32 each);
// the rest goes to the callback as scratch.
#include "bal_fft.h"
#include "bal_fftfilter.h"
#include "qv_returncodes.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

using Forward = void (*)(const int32_t*, int32_t*, int32_t*);
using Inverse = void (*)(const int32_t*, const int32_t*, int32_t*, int32_t*);

constexpr int32_t kWorkTooSmall = 1;

// Indexed by log2 of the block size: a forward and inverse pair divides the
// samples (p - 128) * 4096 by n^2, leaving them 16, 4 and 1 times the pixel.
constexpr uint8_t fftshifts[7] = {0, 0, 0, 0, 4, 2, 0};

uint64_t layout_bytes(uint32_t n) {
    const uint64_t half = uint64_t{n} * (n / 2 + 1);
    return uint64_t{n} * n + (uint64_t{n} * n + 3 * half) * 4;
}

uint32_t ceil_div(uint32_t a, uint32_t b) { return (a + b - 1) / b; }

// Origins of the blocks along one axis: evenly spread, the last one flush
// with the far edge. Returns the spacing (0 for a single block).
uint32_t block_spacing(uint32_t length, uint32_t n, uint32_t ov, uint32_t& count) {
    const uint32_t step = n - ov;
    count = ceil_div(length - ov, step);
    return count > 1 ? ceil_div(length - n, count - 1) : 0;
}

uint32_t block_origin(uint32_t i, uint32_t count, uint32_t spacing, uint32_t length, uint32_t n) {
    return i + 1 < count ? i * spacing : length - n;
}

// o + floor(((q - o) * w + 128) / 256), w in 0..256.
inline uint8_t lerp(uint8_t o, uint8_t q, uint32_t w) {
    const int32_t d = (int32_t{q} - int32_t{o}) * static_cast<int32_t>(w) + 128;
    return static_cast<uint8_t>(o + (d >> 8));
}

// Pixels to samples and back; plain loops over whole rows that the compiler
// vectorises.
void to_samples(const uint8_t* in, uint32_t stride, uint32_t n, int32_t* samples) {
    for (uint32_t r = 0; r < n; ++r) {
        const uint8_t* row = in + std::size_t{r} * stride;
        int32_t* s = samples + std::size_t{r} * n;
        for (uint32_t c = 0; c < n; ++c) s[c] = (int32_t{row[c]} - 128) * 4096;
    }
}

void to_pixels(const int32_t* samples, uint32_t n, uint32_t shift, uint8_t* q) {
    const int64_t bias = (int64_t{128} << shift) + ((int64_t{1} << shift) / 2);
    for (uint32_t i = 0; i < n * n; ++i) {
        const int64_t v = (samples[i] + bias) >> shift;
        q[i] = static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255));
    }
}

// Writes the block's result q at (r0, c0), fading in over its first top rows
// and left columns from what the earlier blocks wrote there.
void blend_block(uint8_t* out, uint32_t cols, uint32_t r0, uint32_t c0, uint32_t n, uint32_t top, uint32_t left,
                 const uint8_t* q) {
    const uint32_t step_top = 65536 / (top + 1);
    const uint32_t step_left = 65536 / (left + 1);
    const uint32_t corner = (step_left * step_top) >> 16;
    uint32_t acc_top = 0;
    for (uint32_t k = 0; k < n; ++k) {
        uint8_t* o = out + std::size_t{r0 + k} * cols + c0;
        const uint8_t* s = q + std::size_t{k} * n;
        if (k < top) {
            acc_top += step_top;
            const uint32_t w = acc_top >> 8;
            for (uint32_t j = left; j < n; ++j) o[j] = lerp(o[j], s[j], w);
            for (uint32_t j = 0; j < left; ++j) o[j] = lerp(o[j], s[j], ((j + 1) * (k + 1) * corner) >> 8);
        } else {
            uint32_t acc_left = 0;
            for (uint32_t j = 0; j < left; ++j) {
                acc_left += step_left;
                o[j] = lerp(o[j], s[j], acc_left >> 8);
            }
            std::copy(s + left, s + n, o + left);
        }
    }
}

int32_t filter_fft_blocks(uint32_t log2n, Forward forward, Inverse inverse, uint8_t* out, const uint8_t* in,
                          uint32_t rows, uint32_t cols, uint32_t overlap, void* work, uint32_t work_bytes,
                          bal_filter_fft_block_fn callback, void* context) {
    const uint32_t n = 1u << log2n;
    const uint32_t ov = std::min(overlap, n - 1);
    if (!out || !in || !callback || rows < n || cols < n) return static_cast<int32_t>(QVI_INVALID_PARAMETER);

    const uintptr_t address = reinterpret_cast<uintptr_t>(work);
    const uint32_t pad = static_cast<uint32_t>((4 - (address & 3)) & 3);
    const uint64_t need = pad + layout_bytes(n);
    if (!work || work_bytes < need) return kWorkTooSmall;

    uint8_t* base = static_cast<uint8_t*>(work) + pad;
    const std::size_t half = std::size_t{n} * (n / 2 + 1);
    uint8_t* result = base;
    int32_t* samples = reinterpret_cast<int32_t*>(base + std::size_t{n} * n);
    int32_t* re = samples + std::size_t{n} * n;
    int32_t* im = re + half;
    int32_t* inv_work = im + half;
    void* scratch = inv_work + half;
    const uint32_t scratch_bytes = static_cast<uint32_t>(work_bytes - need);

    uint32_t nr = 0, nc = 0;
    const uint32_t sr = block_spacing(rows, n, ov, nr);
    const uint32_t sc = block_spacing(cols, n, ov, nc);
    for (uint32_t i = 0; i < nr; ++i) {
        const uint32_t r0 = block_origin(i, nr, sr, rows, n);
        const uint32_t top = r0 > 0 ? n - sr : 0;
        for (uint32_t j = 0; j < nc; ++j) {
            const uint32_t c0 = block_origin(j, nc, sc, cols, n);
            const uint32_t left = c0 > 0 ? n - sc : 0;
            to_samples(in + std::size_t{r0} * cols + c0, cols, n, samples);
            forward(samples, re, im);
            const int32_t rc = callback(re, im, n, scratch, scratch_bytes, context);
            if (rc != 0) return rc;
            inverse(re, im, samples, inv_work);
            to_pixels(samples, n, fftshifts[log2n], result);
            blend_block(out, cols, r0, c0, n, top, left, result);
        }
    }
    return 0;
}

}  // namespace

extern "C" {

uint32_t bal_filter_fft_worksize(uint32_t n) {
    // 64-bit, saturated: a block size this large is refused by the filters anyway.
    const uint64_t bytes = (uint64_t{n} + ((uint64_t{n} / 2 + 1) * 3 + n) * 4) * n + 4;
    return bytes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bytes);
}

int32_t bal_filter_fft16_blocks(uint8_t* out, const uint8_t* in, uint32_t rows, uint32_t cols, uint32_t overlap,
                                void* work, uint32_t work_bytes, bal_filter_fft_block_fn callback, void* context) {
    return filter_fft_blocks(4, qv_fftn2d16, qv_fftni2d16, out, in, rows, cols, overlap, work, work_bytes, callback,
                             context);
}

int32_t bal_filter_fft32_blocks(uint8_t* out, const uint8_t* in, uint32_t rows, uint32_t cols, uint32_t overlap,
                                void* work, uint32_t work_bytes, bal_filter_fft_block_fn callback, void* context) {
    return filter_fft_blocks(5, qv_fftn2d32, qv_fftni2d32, out, in, rows, cols, overlap, work, work_bytes, callback,
                             context);
}

int32_t bal_filter_fft64_blocks(uint8_t* out, const uint8_t* in, uint32_t rows, uint32_t cols, uint32_t overlap,
                                void* work, uint32_t work_bytes, bal_filter_fft_block_fn callback, void* context) {
    return filter_fft_blocks(6, qv_fftn2d64, qv_fftni2d64, out, in, rows, cols, overlap, work, work_bytes, callback,
                             context);
}

}  // extern "C"
