// Reductions and resampling of whole images: halving with a binomial
// pre-filter, the general bilinear resampler, resampling to 500 dpi and
// placing an image inside a larger one.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "bal_filter_common.h"
#include "bal_filter_dispatch.h"
#include "bal_filter_smooth.h"
#include "bal_scaling.h"

namespace bal {
namespace {

// Halving with the binomial pre-filter. Each output row needs blurred rows 2i
// and 2i + 1, and of them only the columns 0 .. 2 ocols - 1 (an odd last
// column enters only through the blur); each blurred row is made from its
// unfiltered neighbours in the input, so the input is read in place.
template <typename T>
struct HalveRows {
    using Acc = SmoothAcc<T>;

    // Column sums 1-2-1 down the column at the given rows (up or down nullptr
    // outside the image).
    BAL_KERNEL static void column_sums(const T* __restrict up, const T* __restrict mid, const T* __restrict down,
                                       uint32_t n, Acc* __restrict cs) {
        if (up && down)
            for (uint32_t c = 0; c < n; ++c) cs[c] = Acc(Acc(up[c]) + Acc(2 * Acc(mid[c])) + Acc(down[c]));
        else if (up)
            for (uint32_t c = 0; c < n; ++c) cs[c] = Acc(Acc(up[c]) + Acc(2 * Acc(mid[c])));
        else
            for (uint32_t c = 0; c < n; ++c) cs[c] = Acc(Acc(2 * Acc(mid[c])) + Acc(down[c]));
    }

    // Blurred pixels 0 .. n - 1 of a row whose column sums carry VW vertical
    // weights; the row has cols >= 2 pixels and n <= cols.
    template <int VW>
    BAL_KERNEL static void blur(const Acc* __restrict cs, uint32_t cols, uint32_t n, T* __restrict b) {
        constexpr Acc edge = VW * 3, inside = VW * 4;
        b[0] = T(Acc(Acc(2 * cs[0]) + cs[1]) / edge);
        const uint32_t last = n < cols ? n : cols - 1;
        for (uint32_t c = 1; c < last; ++c) b[c] = T(Acc(Acc(cs[c - 1] + Acc(2 * cs[c])) + cs[c + 1]) / inside);
        if (n == cols) b[cols - 1] = T(Acc(cs[cols - 2] + Acc(2 * cs[cols - 1])) / edge);
    }

    BAL_KERNEL static void blurred_row(const T* in, uint32_t rows, uint32_t cols, uint32_t r, uint32_t n, Acc* cs,
                                       T* b) {
        const T* mid = in + std::size_t(r) * cols;
        const T* up = r > 0 ? mid - cols : nullptr;
        const T* down = r + 1 < rows ? mid + cols : nullptr;
        column_sums(up, mid, down, n < cols ? n + 1 : cols, cs);
        if (up && down) blur<4>(cs, cols, n, b);
        else blur<3>(cs, cols, n, b);
    }

    BAL_KERNEL static void run(const T* in, uint32_t rows, uint32_t cols, T* out, T* b0, T* b1, Acc* cs) {
        const uint32_t orows = rows / 2, ocols = cols / 2;
        for (uint32_t i = 0; i < orows; ++i) {
            blurred_row(in, rows, cols, 2 * i, 2 * ocols, cs, b0);
            blurred_row(in, rows, cols, 2 * i + 1, 2 * ocols, cs, b1);
            T* __restrict o = out + std::size_t(i) * ocols;
            for (uint32_t j = 0; j < ocols; ++j)
                o[j] = T(Acc(Acc(Acc(b0[2 * j]) + Acc(b0[2 * j + 1])) + Acc(Acc(b1[2 * j]) + Acc(b1[2 * j + 1]))) / 4);
        }
    }
};

template <typename T>
uint32_t halve(const T* in, uint32_t rows, uint32_t cols, T* out) {
    const uint32_t orows = rows / 2, ocols = cols / 2;
    if (!orows || !ocols) return QVI_OK;
    Scratch scratch;
    void* p[3];
    // The blocks the filter has always asked for (two rows of pixels and one
    // of window sums), so its use of the heap is unchanged.
    if (!scratch.take({sizeof(T) * cols, sizeof(T) * cols, sizeof(WindowAcc<T>) * cols}, p)) return QVI_NO_MEMORY;
    static_assert(sizeof(SmoothAcc<T>) <= sizeof(WindowAcc<T>));
    simd::run<HalveRows<T>>(in, rows, cols, out, static_cast<T*>(p[0]), static_cast<T*>(p[1]),
                            static_cast<SmoothAcc<T>*>(p[2]));
    return QVI_OK;
}

// Source pair and weight (1/256, on the second) of a 16.16 position whose
// pixel centres lie half a pixel inside; the second index is clamped so a
// single-pixel axis never reads past its end.
struct Pair {
    uint32_t k0, k1, w1;
};
inline Pair pair_at(uint64_t pos, uint32_t n) {
    const uint64_t k = pos >> 16;
    const uint32_t frac = uint32_t(pos & 0xFFFF);
    Pair p = frac >= 32768 ? Pair{uint32_t(k), uint32_t(k + 1), (frac - 32768) >> 8}
                           : Pair{uint32_t(k - 1), uint32_t(k), (frac + 32768) >> 8};
    p.k0 = std::min(p.k0, n - 1);
    p.k1 = std::min(p.k1, n - 1);
    return p;
}

// The bilinear step, pixel = (wx0 V(k0) + wx1 V(k1)) >> 16 with V(k) =
// wy0 r0(k) + wy1 r1(k) the vertical blend of the row pair: the same integer
// as the four-product form. Column pairs and weights are found once per call
// for a chunk of output columns, row pairs once per row; V is made once per
// row over the chunk's source columns when they are not much more than the
// columns the chunk reads, else each pixel blends its own four samples.
struct ResampleRows {
    static constexpr uint32_t kChunk = 512;
    static constexpr uint32_t kSpan = 2 * kChunk + 2;

    BAL_KERNEL static void run(const uint8_t* in, uint32_t rows, uint32_t cols, uint8_t* out, uint32_t orows,
                               uint32_t ocols) {
        const uint64_t sy = (uint64_t(rows - 1) << 16) / orows;
        const uint64_t sx = (uint64_t(cols - 1) << 16) / ocols;
        uint32_t k0[kChunk], k1[kChunk], w1[kChunk], v[kSpan];
        for (uint32_t j0 = 0; j0 < ocols; j0 += kChunk) {
            const uint32_t n = std::min(kChunk, ocols - j0);
            for (uint32_t t = 0; t < n; ++t) {
                const Pair px = pair_at((sx >> 1) + 32768 + uint64_t(j0 + t) * sx, cols);
                k0[t] = px.k0;
                k1[t] = px.k1;
                w1[t] = px.w1;
            }
            const uint32_t first = k0[0], span = k1[n - 1] - first + 1;
            const bool blend_rows = span <= kSpan;
            if (blend_rows)
                for (uint32_t t = 0; t < n; ++t) {
                    k0[t] -= first;
                    k1[t] -= first;
                }
            for (uint32_t i = 0; i < orows; ++i) {
                const Pair py = pair_at((sy >> 1) + 32768 + uint64_t(i) * sy, rows);
                const uint8_t* r0 = in + std::size_t(py.k0) * cols;
                const uint8_t* r1 = in + std::size_t(py.k1) * cols;
                const uint32_t wy1 = py.w1, wy0 = 256 - py.w1;
                uint8_t* __restrict o = out + std::size_t(i) * ocols + j0;
                if (blend_rows) {
                    const uint8_t* a = r0 + first;
                    const uint8_t* b = r1 + first;
                    for (uint32_t k = 0; k < span; ++k) v[k] = a[k] * wy0 + b[k] * wy1;
                    for (uint32_t t = 0; t < n; ++t)
                        o[t] = uint8_t((v[k0[t]] * (256 - w1[t]) + v[k1[t]] * w1[t]) >> 16);
                } else {
                    for (uint32_t t = 0; t < n; ++t) {
                        const uint32_t wx1 = w1[t], wx0 = 256 - wx1;
                        const uint32_t s =
                            (r0[k0[t]] * wx0 + r0[k1[t]] * wx1) * wy0 + (r1[k0[t]] * wx0 + r1[k1[t]] * wx1) * wy1;
                        o[t] = uint8_t(s >> 16);
                    }
                }
            }
        }
    }
};

// Exact halving: the mean of each 2 x 2 block, rounded down.
inline uint8_t half_mean(const uint8_t* a, const uint8_t* b, uint32_t j) {
    return uint8_t((uint16_t(a[2 * j] + a[2 * j + 1]) + uint16_t(b[2 * j] + b[2 * j + 1])) >> 2);
}

// The same when out does not overlap in. A pixel pair is read as one 16-bit
// word: low plus high byte is the pair's sum whatever the byte order, and
// the loop stays in 16-bit lanes. Rows of 16 outputs or more go in blocks of
// 16, the last one moved back to end with the row: whole vectors instead of
// a scalar tail (an output written twice gets the same value twice).
struct HalfMeans {
    static constexpr std::size_t kBlock = 32;

    BAL_KERNEL static void means(const uint8_t* __restrict a, const uint8_t* __restrict b, uint8_t* __restrict o,
                                 std::size_t j0, std::size_t n) {
        // A size_t index: a 32-bit one could wrap, which keeps the loop scalar.
        for (std::size_t t = 0; t < n; ++t) {
            const std::size_t j = j0 + t;
            uint16_t pa, pb;
            std::memcpy(&pa, a + 2 * j, 2);
            std::memcpy(&pb, b + 2 * j, 2);
            o[j] = uint8_t(uint16_t((pa & 0xFF) + (pa >> 8) + (pb & 0xFF) + (pb >> 8)) >> 2);
        }
    }

    BAL_KERNEL static void run(const uint8_t* in, uint32_t cols, uint8_t* out, uint32_t orows, uint32_t ocols) {
        for (uint32_t i = 0; i < orows; ++i) {
            const uint8_t* a = in + std::size_t(2 * i) * cols;
            const uint8_t* b = a + cols;
            uint8_t* o = out + std::size_t(i) * ocols;
            if (ocols < kBlock) {
                means(a, b, o, 0, ocols);
                continue;
            }
            for (std::size_t j = 0;; j += kBlock) {
                if (j + kBlock > ocols) j = ocols - kBlock;
                means(a, b, o, j, kBlock);
                if (j + kBlock == ocols) break;
            }
        }
    }
};

void halve_exact(const uint8_t* in, uint32_t rows, uint32_t cols, uint8_t* out, uint32_t orows, uint32_t ocols) {
    const auto i0 = reinterpret_cast<uintptr_t>(in), o0 = reinterpret_cast<uintptr_t>(out);
    if (o0 + std::size_t(orows) * ocols <= i0 || o0 >= i0 + std::size_t(rows) * cols) {
        simd::run<HalfMeans>(in, cols, out, orows, ocols);
        return;
    }
    // In place: each output pixel lies before the pixels still to be read.
    for (uint32_t i = 0; i < orows; ++i)
        for (uint32_t j = 0; j < ocols; ++j)
            out[std::size_t(i) * ocols + j] =
                half_mean(in + std::size_t(2 * i) * cols, in + std::size_t(2 * i + 1) * cols, j);
}

void interpolate(const uint8_t* in, uint32_t rows, uint32_t cols, uint8_t* out, uint32_t orows, uint32_t ocols) {
    simd::run<ResampleRows>(in, rows, cols, out, orows, ocols);
}

void resample(const uint8_t* in, uint32_t rows, uint32_t cols, uint8_t* out, uint32_t orows, uint32_t ocols) {
    if (!orows || !ocols || !rows || !cols) return;
    if (orows == rows && ocols == cols) {
        if (out != in) std::memmove(out, in, std::size_t(rows) * cols);
        return;
    }
    if (rows == 2 * uint64_t(orows) && cols == 2 * uint64_t(ocols)) {
        halve_exact(in, rows, cols, out, orows, ocols);
        return;
    }
    const uint8_t* cur = in;
    uint8_t* owned = nullptr;
    while (rows > 2 * uint64_t(orows) && cols > 2 * uint64_t(ocols)) {
        const uint32_t nr = rows / 2, nc = cols / 2;
        uint8_t* half = static_cast<uint8_t*>(fx_malloc(std::size_t(nr) * nc));
        // Without memory the rest of the reduction is interpolated unfiltered.
        if (!half || halve(cur, rows, cols, half) != QVI_OK) {
            fx_free(half);
            break;
        }
        fx_free(owned);
        cur = owned = half;
        rows = nr;
        cols = nc;
    }
    interpolate(cur, rows, cols, out, orows, ocols);
    fx_free(owned);
}

uint32_t to_500dpi(const uint8_t* in, uint32_t rows, uint32_t cols, uint32_t dpi, uint8_t** out, uint32_t* orows,
                   uint32_t* ocols) {
    const uint64_t s = (uint64_t(dpi) << 9) / 500;  // source pixels per output pixel, 1/512
    // The last output position must have a source row (column) after it.
    auto count = [&](uint32_t n) -> uint64_t {
        if (!s || n < 2) return 0;
        const uint64_t m = (uint64_t(n) << 9) / s;
        const uint64_t most = ((uint64_t(n) - 1) * 512 - 1) / s + 1;
        return std::min(m, most);
    };
    const uint64_t n = count(rows), m = count(cols);
    *out = nullptr;
    if (n > UINT32_MAX || m > UINT32_MAX || n * m > (uint64_t(1) << 40)) {
        *orows = *ocols = 0;
        return QVI_NO_MEMORY;
    }
    *orows = uint32_t(n);
    *ocols = uint32_t(m);
    if (!n || !m) return QVI_OK;
    uint8_t* img = static_cast<uint8_t*>(fx_malloc(std::size_t(n * m)));
    if (!img) return QVI_NO_MEMORY;
    for (uint64_t i = 0; i < n; ++i) {
        const uint64_t y = i * s, yi = y >> 9;
        const int32_t fy = int32_t((y >> 1) - 256 * yi);
        const uint8_t* r0 = in + yi * cols;
        const uint8_t* r1 = r0 + cols;
        for (uint64_t j = 0; j < m; ++j) {
            const uint64_t x = j * s, xi = x >> 9;
            const int32_t fx = int32_t((x >> 1) - 256 * xi);
            const int32_t top = r0[xi] + (((int32_t(r0[xi + 1]) - r0[xi]) * fx) >> 8);
            const int32_t bottom = r1[xi] + (((int32_t(r1[xi + 1]) - r1[xi]) * fx) >> 8);
            img[i * m + j] = uint8_t(top + (((bottom - top) * fy) >> 8));
        }
    }
    *out = img;
    return QVI_OK;
}

uint32_t place(const uint8_t* in, uint32_t rows, uint32_t cols, uint8_t* out, uint32_t orows, uint32_t ocols,
               uint32_t roff, uint32_t coff, uint8_t fill) {
    if (uint64_t(rows) + roff > orows || uint64_t(cols) + coff > ocols) return QVI_INVALID_PARAMETER;
    std::memset(out, fill, std::size_t(orows) * ocols);
    for (uint32_t r = 0; r < rows; ++r)
        std::memcpy(out + std::size_t(r + roff) * ocols + coff, in + std::size_t(r) * cols, cols);
    return QVI_OK;
}

}  // namespace
}  // namespace bal

extern "C" {

uint32_t bal_scale_down_bilinear_2_uint8(const uint8_t* in, uint32_t rows, uint32_t cols, uint8_t* out) {
    return bal::halve(in, rows, cols, out);
}
uint32_t bal_scale_down_bilinear_2_int8(const int8_t* in, uint32_t rows, uint32_t cols, int8_t* out) {
    return bal::halve(in, rows, cols, out);
}
uint32_t bal_scale_down_bilinear_2_uint16(const uint16_t* in, uint32_t rows, uint32_t cols, uint16_t* out) {
    return bal::halve(in, rows, cols, out);
}
uint32_t bal_scale_down_bilinear_2_int16(const int16_t* in, uint32_t rows, uint32_t cols, int16_t* out) {
    return bal::halve(in, rows, cols, out);
}
void bal_scale_bilinear(const uint8_t* in, uint32_t rows, uint32_t cols, uint8_t* out, uint32_t out_rows,
                        uint32_t out_cols) {
    bal::resample(in, rows, cols, out, out_rows, out_cols);
}
uint32_t bal_resize_to_500(const uint8_t* in, uint32_t rows, uint32_t cols, uint32_t resolution, uint8_t** out,
                           uint32_t* out_rows, uint32_t* out_cols) {
    return bal::to_500dpi(in, rows, cols, resolution, out, out_rows, out_cols);
}
uint32_t bal_increase_image_size(const uint8_t* in, uint32_t rows, uint32_t cols, uint8_t* out, uint32_t out_rows,
                                 uint32_t out_cols, uint32_t row_offset, uint32_t col_offset, uint8_t fill) {
    return bal::place(in, rows, cols, out, out_rows, out_cols, row_offset, col_offset, fill);
}

}  // extern "C"
