// Gabor enhancement by frequency-domain filtering of overlapping tiles. Each
// tile's pixels are grouped by their filter class (wavelength, orientation
// and, on the 32-point path, quality) in intrusive lists, so a tile costs one
// forward transform and one inverse per class present, not per pixel.
#include <cstring>

#include "bal_extract.h"
#include "bal_fft.h"
#include "bal_filters.h"
#include "fx_alloc.h"
#include "qv_returncodes.h"

namespace {

// Produces a signed, filtered version of the image. Both entry points check their arguments, clear
// the output and call gabor_tiles, which skips tiles judged to lie outside the finger mask; pixels
// there keep the 0 from the clearing, so it has to come first. In the other tiles apply_filter
// writes the filtered spectrum to separate buffers, leaving the tile's own spectrum intact for the
// next class. With scale 2 the 16-point path samples every second pixel, which needs a blur before
// and an interpolation after.
template <int N>
struct Bank;
// Both banks are indexed as w * 9 + o, with w from 0 to 10 and o from 0 to 8, so 99 filters are
// reachable.
template <>
struct Bank<32> {
    static const uint8_t* filter(int i) { return bal_gabor_ffts_filters[i]; }
};
template <>
struct Bank<16> {
    static const uint8_t* filter(int i) { return bal_gabor_fft16sd_filters[i]; }
};

// Multiplies the half spectrum by a run-length coded gain table, times
// passes; for mirrored classes filter row i acts on spectrum row (N - i) mod N.
template <int N>
void apply_filter(const uint8_t* code, bool mirror, int passes, const int32_t* re, const int32_t* im, int32_t* out_re,
                  int32_t* out_im) {
    constexpr int kCols = N / 2 + 1;
    constexpr int kCount = N * kCols;
    int idx = 0;
    auto target = [&](int i) {
        const int row = i / kCols, col = i % kCols;
        const int r = mirror ? (N - row) % N : row;
        return r * kCols + col;
    };
    while (idx < kCount) {
        // The low seven bits of the header are a run length. With the top bit set that many gain
        // bytes follow; otherwise that many bins become zero. 0x83 is followed by three gains,
        // 0x05 clears five bins, and a zero header ends the table early.
        const uint8_t h = *code++;
        if (h == 0) break;
        const int n = h & 0x7F;
        if (h & 0x80) {
            for (int k = 0; k < n && idx < kCount; ++k, ++idx) {
                const int64_t g = *code++;
                const int t = target(idx);
                int64_t a = re[t], b = im[t];
                // Gains are in 1/256, so each pass applies the filter once more: with gain 128,
                // 1000 becomes 500 after one pass and 250 after two.
                for (int p = 0; p < passes; ++p) {
                    a = (g * a) >> 8;
                    b = (g * b) >> 8;
                }
                out_re[t] = int32_t(a);
                out_im[t] = int32_t(b);
            }
        } else {
            for (int k = 0; k < n && idx < kCount; ++k, ++idx) {
                const int t = target(idx);
                out_re[t] = 0;
                out_im[t] = 0;
            }
        }
    }
    // Bins past the end of the table must be cleared, because the output buffers still hold the
    // previous class.
    for (; idx < kCount; ++idx) {
        const int t = target(idx);
        out_re[t] = 0;
        out_im[t] = 0;
    }
}

bool block_in_finger(const uint8_t* mask, int32_t br, int32_t bc, int32_t r, int32_t c, uint32_t bs) {
    // Must come before the division, which truncates towards zero and would put pixel -3 into
    // block 0.
    if (r < 0 || c < 0) return false;
    const int32_t row = r / int32_t(bs), col = c / int32_t(bs);
    return row < br && col < bc && mask[row * bc + col] != 0;
}

int8_t saturate8(int32_t v) { return int8_t(v > 127 ? 127 : (v < -128 ? -128 : v)); }

// 11 wavelengths times 3 quality levels times 16 orientations. Without quality only the first 176
// are used.
struct Classes {
    static constexpr int kCount = 528;
};

// The tile walker shared by both banks. tile is the tile side in pixels,
// step the sampling step (1 on the 32-point path), quality classes only on
// the 32-point path.
template <int N>
uint32_t gabor_tiles(const uint8_t* image, int32_t rows, int32_t cols, const uint8_t* wavelength,
                     const uint8_t* orientation, const uint8_t* mask, const uint8_t* quality, int32_t br, int32_t bc,
                     uint32_t bs, int8_t* out, int32_t step, int32_t divisor) {
    constexpr int kHalf = N / 2 + 1;
    constexpr int kTile = N / 2;
    // Only the middle half of each window is kept. The margin, 8 samples a side for N = 32, takes
    // up the wrap-around of filtering in the frequency domain.
    constexpr int kPad = N / 4;
    const int32_t tile_px = kTile * step;
    int32_t* window = static_cast<int32_t*>(fx_malloc(sizeof(int32_t) * N * N));
    int32_t* spectrum = static_cast<int32_t*>(fx_malloc(sizeof(int32_t) * kHalf * N * 4));
    int32_t* back = static_cast<int32_t*>(fx_malloc(sizeof(int32_t) * N * N));
    int16_t* head = static_cast<int16_t*>(fx_malloc(sizeof(int16_t) * Classes::kCount));
    int16_t* next = static_cast<int16_t*>(fx_malloc(sizeof(int16_t) * kTile * kTile));
    if (!window || !spectrum || !back || !head || !next) {
        fx_free(window);
        fx_free(spectrum);
        fx_free(back);
        fx_free(head);
        fx_free(next);
        return QVI_NO_MEMORY;
    }
    // The first pair holds the tile's spectrum and must survive all classes; fre and fim are
    // overwritten for each one.
    int32_t* re = spectrum;
    int32_t* im = spectrum + kHalf * N;
    int32_t* fre = spectrum + 2 * kHalf * N;
    int32_t* fim = spectrum + 3 * kHalf * N;
    for (int32_t tr = 0; tr < rows; tr += tile_px) {
        for (int32_t tc = 0; tc < cols; tc += tile_px) {
            const int32_t last = tile_px - 1;
            // Samples the corners and the centre only. For 16-pixel tiles on 8-pixel blocks the
            // corners already reach all four blocks.
            const bool any = block_in_finger(mask, br, bc, tr, tc, bs) ||
                             block_in_finger(mask, br, bc, tr, tc + last, bs) ||
                             block_in_finger(mask, br, bc, tr + last, tc, bs) ||
                             block_in_finger(mask, br, bc, tr + last, tc + last, bs) ||
                             block_in_finger(mask, br, bc, tr + tile_px / 2, tc + tile_px / 2, bs);
            if (!any) continue;
            for (int y = 0; y < N; ++y)
                for (int x = 0; x < N; ++x) {
                    // Outside the image the window gets 0, the same as mid-grey 128. A pixel of
                    // 200 becomes 72 * 8192 = 589824, which leaves room for fractions in the
                    // transform.
                    const int32_t r = tr + (y - kPad) * step, c = tc + (x - kPad) * step;
                    window[y * N + x] =
                        (r < 0 || c < 0 || r >= rows || c >= cols) ? 0 : (int32_t(image[r * cols + c]) - 128) * 8192;
                }
            for (int i = 0; i < Classes::kCount; ++i) head[i] = -1;
            int lowest = Classes::kCount, highest = -1;
            // Pixels are pushed at the front of their list, so walking backwards leaves each list
            // in forward order.
            for (int y = kTile - 1; y >= 0; --y)
                for (int x = kTile - 1; x >= 0; --x) {
                    const int32_t r = tr + y * step, c = tc + x * step;
                    // Samples beyond the image join no list, which keeps the write at the end
                    // inside the output.
                    if (r >= rows || c >= cols) continue;
                    const int32_t p = r * cols + c;
                    // Wavelengths of 5 to 15 pixels map to 0 to 10; anything outside is clamped.
                    int w = int(wavelength[p]) - 5;
                    w = w < 0 ? 0 : (w > 10 ? 10 : w);
                    int o = orientation[p];
                    // Orientations repeat after 128, and each class is 8 wide and centred: 190
                    // folds to 62 and gives class 8, while 124 rounds up to 16 and wraps to class
                    // 0.
                    if (o > 128) o -= 128;
                    int cls = (o + 4) >> 3;
                    if (cls >= 16) cls = 0;
                    int q = 0;
                    if (quality) q = quality[p] >= 76 ? 0 : (quality[p] >= 31 ? 1 : 2);
                    // With w = 4, q = 1 and class 8 the id is 15 * 16 + 8 = 248. The loop below
                    // takes it apart in the same way, so both must change together.
                    const int id = (w + 11 * q) * 16 + cls;
                    next[y * kTile + x] = head[id];
                    head[id] = int16_t(y * kTile + x);
                    if (id < lowest) lowest = id;
                    if (id > highest) highest = id;
                }
            if (highest < 0) continue;
            if constexpr (N == 32) qv_fftn2d32(window, re, im);
            else qv_fftn2d16(window, re, im);
            for (int id = lowest; id <= highest; ++id) {
                if (head[id] < 0) continue;
                const int cls = id % 16, wq = id / 16, w = wq % 11, q = wq / 11;
                // The bank stores classes 0 to 8 only; 9 to 15 reuse filters 7 to 1 with the rows
                // mirrored.
                const bool mirror = cls > 8;
                const int o = mirror ? 16 - cls : cls;
                // Poorer quality means the same filter applied two or three times, which narrows
                // what passes.
                apply_filter<N>(Bank<N>::filter(w * 9 + o), mirror, 1 + q, re, im, fre, fim);
                if constexpr (N == 32) qv_fftni2d32(fre, fim, back, fim);
                else qv_fftni2d16(fre, fim, back, fim);
                for (int k = head[id]; k >= 0; k = next[k]) {
                    const int y = k / kTile, x = k % kTile;
                    const int32_t v = back[(y + kPad) * N + x + kPad] / divisor;
                    // Saturate: a wrapped value would swap ridge and valley.
                    out[(tr + y * step) * cols + tc + x * step] = saturate8(v);
                }
            }
        }
    }
    fx_free(window);
    fx_free(spectrum);
    fx_free(back);
    fx_free(head);
    fx_free(next);
    return 0;
}

// The size limit keeps pixel indices within 32 bits: 32767 * 32767 is below 2^31. An empty block
// grid is accepted and gives an all-zero output.
bool valid(const uint8_t* image, int32_t rows, int32_t cols, const uint8_t* wavelength, const uint8_t* orientation,
           const uint8_t* mask, int32_t br, int32_t bc, uint32_t bs, const int8_t* out) {
    return image && wavelength && orientation && mask && out && rows > 0 && cols > 0 && br >= 0 && bc >= 0 && bs > 0 &&
           rows <= 0x7FFF && cols <= 0x7FFF;
}

}  // namespace

extern "C" uint32_t bal_gabor_filter_32(const uint8_t* image, int32_t rows, int32_t cols, const uint8_t* wavelength,
                                        const uint8_t* orientation, const uint8_t* mask, const uint8_t* quality,
                                        int32_t br, int32_t bc, uint32_t bs, int8_t* out) {
    if (!valid(image, rows, cols, wavelength, orientation, mask, br, bc, bs, out) || !quality) return 14;
    std::memset(out, 0, size_t(rows) * size_t(cols));
    return gabor_tiles<32>(image, rows, cols, wavelength, orientation, mask, quality, br, bc, bs, out, 1, 8);
}

// Scale 2 turns on sampling; every other value works at full resolution. The unnamed quality
// parameter is ignored.
extern "C" uint32_t bal_gabor_filter_16(const uint8_t* image, int32_t rows, int32_t cols, const uint8_t* wavelength,
                                        const uint8_t* orientation, const uint8_t* mask, const uint8_t*, int32_t br,
                                        int32_t bc, uint32_t bs, int8_t* out, uint16_t scale) {
    if (!valid(image, rows, cols, wavelength, orientation, mask, br, bc, bs, out)) return 14;
    const int32_t s = scale == 2 ? 2 : 1;
    std::memset(out, 0, size_t(rows) * size_t(cols));
    const uint8_t* src = image;
    uint8_t* blurred = nullptr;
    // Smoothing first keeps fine detail from aliasing when every second pixel is dropped.
    if (s == 2) {
        blurred = static_cast<uint8_t*>(fx_malloc(size_t(rows) * size_t(cols)));
        if (!blurred) return QVI_NO_MEMORY;
        const uint32_t rc = bal_blur_weighted_uint8(image, uint32_t(rows), uint32_t(cols), blurred);
        if (rc != 0) {
            fx_free(blurred);
            return rc;
        }
        src = blurred;
    }
    uint32_t rc = gabor_tiles<16>(src, rows, cols, wavelength, orientation, mask, nullptr, br, bc, bs, out, s, 32);
    fx_free(blurred);
    // Only every second row and column has been written so far; this fills in the rest in place.
    if (rc == 0 && s == 2) rc = bal_blur_weighted_int8_upsample(out, uint32_t(rows), uint32_t(cols), out);
    return rc;
}
