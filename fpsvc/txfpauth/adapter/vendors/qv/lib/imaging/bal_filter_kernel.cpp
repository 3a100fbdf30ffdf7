// The signed 3 x 3 kernel filter and the Sobel gradients. Neither allocates;
// both write every output pixel, so out must be a different array from in.
#include <cstdlib>
#include <cstring>

#include "bal_filter_common.h"
#include "bal_filter_dispatch.h"
#include "bal_filters.h"

namespace bal {
namespace {

// A kernel with the taps that fall outside the image zeroed, and its divisor:
// the sum of the |taps| left. Reads of a cut tap are clamped to the nearest
// row or column inside, so along each edge one kernel and one divisor serve
// every pixel without a test per tap.
struct CutKernel {
    int16_t k[9];
    uint32_t w;
    Reciprocal16 rw;  // mul == 0: divide
};

// Sums of at most 128 |taps| times 255 stay within 16 bits at every step,
// and |s| / w is then one high multiply and a shift.
constexpr uint32_t kNarrowWeight = 128;

CutKernel cut_kernel(const int8_t* k, bool top, bool bottom, bool left, bool right) {
    CutKernel ck{};
    for (int i = 0; i < 9; ++i) {
        const int dr = i / 3, dc = i % 3;
        const bool out = (top && dr == 0) || (bottom && dr == 2) || (left && dc == 0) || (right && dc == 2);
        ck.k[i] = out ? int16_t(0) : int16_t(k[i]);
        ck.w += uint32_t(std::abs(int32_t(ck.k[i])));
    }
    if (ck.w <= kNarrowWeight) ck.rw = reciprocal16(ck.w, 255 * ck.w);
    return ck;
}

// One pixel of a window given as its three rows and three columns, in 32 bits
// (any kernel). A negative mean wraps to its low byte, as the callers expect.
inline uint8_t window_pixel(const CutKernel& ck, const uint8_t* const* row, const uint32_t* cc) {
    int32_t s = 0;
    for (int i = 0; i < 9; ++i) s += ck.k[i] * int32_t(row[i / 3][cc[i % 3]]);
    if (!ck.w) return 0;
    if (!ck.rw.mul) return uint8_t(s / int32_t(ck.w));
    const uint32_t n = uint32_t(s < 0 ? -s : s);
    const uint32_t q = ((n * ck.rw.mul) >> 16) >> ck.rw.shift;
    return uint8_t(s < 0 ? 0u - q : q);
}

// The pixels c0 .. c1 - 1 (1 <= c0, c1 < cols) of the row whose window rows
// are u, m and d, in 16-bit lanes; the kernel is narrow and has a reciprocal.
// Runs of 16 or more go in blocks of 16, the last one moved back to end at
// c1: a whole vector on every target instead of a scalar tail.
struct NarrowSpan {
    static constexpr std::size_t kBlock = 32;

    BAL_KERNEL static void pixels(const uint8_t* __restrict u, const uint8_t* __restrict m,
                                  const uint8_t* __restrict d, uint8_t* __restrict o, std::size_t c0, std::size_t n,
                                  const int16_t* kk, uint32_t mul, uint32_t shift) {
        const int16_t k0 = kk[0], k1 = kk[1], k2 = kk[2], k3 = kk[3], k4 = kk[4], k5 = kk[5], k6 = kk[6], k7 = kk[7],
                      k8 = kk[8];
        for (std::size_t t = 0; t < n; ++t) {
            const std::size_t c = c0 + t;
            int16_t s = int16_t(k0 * int16_t(u[c - 1]));
            s = int16_t(s + int16_t(k1 * int16_t(u[c])));
            s = int16_t(s + int16_t(k2 * int16_t(u[c + 1])));
            s = int16_t(s + int16_t(k3 * int16_t(m[c - 1])));
            s = int16_t(s + int16_t(k4 * int16_t(m[c])));
            s = int16_t(s + int16_t(k5 * int16_t(m[c + 1])));
            s = int16_t(s + int16_t(k6 * int16_t(d[c - 1])));
            s = int16_t(s + int16_t(k7 * int16_t(d[c])));
            s = int16_t(s + int16_t(k8 * int16_t(d[c + 1])));
            const uint16_t a = uint16_t(s < 0 ? -s : s);
            const uint16_t q = uint16_t(uint16_t((uint32_t(a) * mul) >> 16) >> shift);
            o[c] = uint8_t(s < 0 ? -q : q);
        }
    }

    BAL_KERNEL static void span(const uint8_t* u, const uint8_t* m, const uint8_t* d, uint8_t* o, std::size_t c0,
                                std::size_t c1, const CutKernel& ck) {
        const uint32_t mul = ck.rw.mul, shift = ck.rw.shift;
        if (c1 - c0 < kBlock) {
            pixels(u, m, d, o, c0, c1 - c0, ck.k, mul, shift);
            return;
        }
        for (std::size_t c = c0;; c += kBlock) {
            if (c + kBlock > c1) c = c1 - kBlock;
            pixels(u, m, d, o, c, kBlock, ck.k, mul, shift);
            if (c + kBlock == c1) break;
        }
    }

    // Inner rows 1 .. rows - 2.
    BAL_KERNEL static void run(const uint8_t* in, uint32_t rows, uint32_t cols, const CutKernel* ck, uint8_t* out) {
        for (uint32_t r = 1; r + 1 < rows; ++r) {
            const uint8_t* u = in + std::size_t(r - 1) * cols;
            span(u, u + cols, u + 2 * std::size_t(cols), out + std::size_t(r) * cols, 1, cols - 1, *ck);
        }
    }
    // The inner pixels of one edge row, its window rows clamped.
    BAL_KERNEL static void run(const uint8_t* u, const uint8_t* m, const uint8_t* d, uint32_t cols,
                               const CutKernel* ck, uint8_t* o) {
        span(u, m, d, o, 1, cols - 1, *ck);
    }
};

// Inner pixels of kernels too heavy for 16-bit lanes, where all nine taps
// count and the divisor w (129 .. 1152) is the same for every pixel: |s| / w
// is estimated in single precision and then made exact with one integer
// correction. |s| is below 2^19 (nine taps of at most 128 times 255), so the
// estimate is off by at most one, and every lane stays 32 bits wide.
struct Kernel3x3Rows {
    BAL_KERNEL static void run(const uint8_t* in, uint32_t rows, uint32_t cols, const int8_t* k, int32_t w,
                               uint8_t* out) {
        const float inv = 1.0f / float(w);
        const int32_t k0 = k[0], k1 = k[1], k2 = k[2], k3 = k[3], k4 = k[4], k5 = k[5], k6 = k[6], k7 = k[7], k8 = k[8];
        for (uint32_t r = 1; r + 1 < rows; ++r) {
            const uint8_t* __restrict u = in + std::size_t(r - 1) * cols;
            const uint8_t* __restrict md = u + cols;
            const uint8_t* __restrict d = md + cols;
            uint8_t* __restrict o = out + std::size_t(r) * cols;
            for (std::size_t c = 1; c + 1 < cols; ++c) {
                const int32_t s = k0 * u[c - 1] + k1 * u[c] + k2 * u[c + 1] + k3 * md[c - 1] + k4 * md[c] +
                                  k5 * md[c + 1] + k6 * d[c - 1] + k7 * d[c] + k8 * d[c + 1];
                const int32_t n = s < 0 ? -s : s;
                int32_t q = int32_t(float(n) * inv);
                const int32_t rem = n - q * w;
                q += (rem >= w) - (rem < 0);
                o[c] = uint8_t(s < 0 ? -q : q);
            }
        }
    }
};

// Row r's window rows, clamped to the image.
struct WindowRows {
    const uint8_t* row[3];
};
WindowRows window_rows(const uint8_t* in, uint32_t rows, uint32_t cols, uint32_t r) {
    return {{in + std::size_t(r > 0 ? r - 1 : r) * cols, in + std::size_t(r) * cols,
             in + std::size_t(r + 1 < rows ? r + 1 : r) * cols}};
}

// Pixel (r, c) with the cut kernel ck.
void cut_pixel(const uint8_t* in, uint32_t rows, uint32_t cols, const CutKernel& ck, uint32_t r, uint32_t c,
               uint8_t* out) {
    const WindowRows w = window_rows(in, rows, cols, r);
    const uint32_t cc[3] = {c > 0 ? c - 1 : c, c, c + 1 < cols ? c + 1 : c};
    out[std::size_t(r) * cols + c] = window_pixel(ck, w.row, cc);
}

// Every pixel of row r; its window may lose its upper or lower row (or both).
void cut_row(const uint8_t* in, uint32_t rows, uint32_t cols, const int8_t* k, uint32_t r, uint8_t* out) {
    const bool top = r == 0, bottom = r + 1 >= rows;
    const bool one = cols == 1;
    cut_pixel(in, rows, cols, cut_kernel(k, top, bottom, true, one), r, 0, out);
    if (one) return;
    if (cols > 2) {
        const CutKernel mid = cut_kernel(k, top, bottom, false, false);
        const WindowRows w = window_rows(in, rows, cols, r);
        uint8_t* o = out + std::size_t(r) * cols;
        if (mid.w >= 2 && mid.rw.mul) {
            simd::run<NarrowSpan>(w.row[0], w.row[1], w.row[2], cols, &mid, o);
        } else {
            for (uint32_t c = 1; c + 1 < cols; ++c) {
                const uint32_t cc[3] = {c - 1, c, c + 1};
                o[c] = window_pixel(mid, w.row, cc);
            }
        }
    }
    cut_pixel(in, rows, cols, cut_kernel(k, top, bottom, false, true), r, cols - 1, out);
}

void kernel_3x3(const uint8_t* in, uint32_t rows, uint32_t cols, const int8_t* k, uint8_t* out) {
    if (!rows || !cols) return;
    const CutKernel full = cut_kernel(k, false, false, false, false);
    const bool inner = rows >= 3 && cols >= 3 && full.w >= 2;
    if (!inner) {
        for (uint32_t r = 0; r < rows; ++r) cut_row(in, rows, cols, k, r, out);
        return;
    }
    if (full.rw.mul) simd::run<NarrowSpan>(in, rows, cols, &full, out);
    else simd::run<Kernel3x3Rows>(in, rows, cols, k, int32_t(full.w), out);
    cut_row(in, rows, cols, k, 0, out);
    const CutKernel left = cut_kernel(k, false, false, true, false);
    const CutKernel right = cut_kernel(k, false, false, false, true);
    for (uint32_t r = 1; r + 1 < rows; ++r) {
        cut_pixel(in, rows, cols, left, r, 0, out);
        cut_pixel(in, rows, cols, right, r, cols - 1, out);
    }
    cut_row(in, rows, cols, k, rows - 1, out);
}

// Column 1-2-1 sums give gx, row differences give gy, in 16-bit lanes (the
// differences stay within +-1,020). Only the one-pixel border is cleared
// apart from the interior the loops write.
struct SobelRows {
    BAL_KERNEL static void gx_row(const uint8_t* __restrict u, const uint8_t* __restrict m, const uint8_t* __restrict d,
                                  uint32_t cols, int8_t* __restrict o) {
        o[0] = o[cols - 1] = 0;
        for (uint32_t c = 1; c + 1 < cols; ++c) {
            const int16_t right = int16_t(u[c + 1] + 2 * m[c + 1] + d[c + 1]);
            const int16_t left = int16_t(u[c - 1] + 2 * m[c - 1] + d[c - 1]);
            o[c] = int8_t(int16_t(right - left) / 8);
        }
    }
    BAL_KERNEL static void gy_row(const uint8_t* __restrict u, const uint8_t* __restrict d, uint32_t cols,
                                  int8_t* __restrict o) {
        o[0] = o[cols - 1] = 0;
        for (uint32_t c = 1; c + 1 < cols; ++c) {
            const int16_t lower = int16_t(d[c - 1] + 2 * d[c] + d[c + 1]);
            const int16_t upper = int16_t(u[c - 1] + 2 * u[c] + u[c + 1]);
            o[c] = int8_t(int16_t(lower - upper) / 8);
        }
    }
    // Both gradients in one pass, sharing the loads of the three rows.
    BAL_KERNEL static void both_rows(const uint8_t* __restrict u, const uint8_t* __restrict m,
                                     const uint8_t* __restrict d, uint32_t cols, int8_t* __restrict ox,
                                     int8_t* __restrict oy) {
        ox[0] = ox[cols - 1] = oy[0] = oy[cols - 1] = 0;
        for (uint32_t c = 1; c + 1 < cols; ++c) {
            const int16_t right = int16_t(u[c + 1] + 2 * m[c + 1] + d[c + 1]);
            const int16_t left = int16_t(u[c - 1] + 2 * m[c - 1] + d[c - 1]);
            const int16_t lower = int16_t(d[c - 1] + 2 * d[c] + d[c + 1]);
            const int16_t upper = int16_t(u[c - 1] + 2 * u[c] + u[c + 1]);
            ox[c] = int8_t(int16_t(right - left) / 8);
            oy[c] = int8_t(int16_t(lower - upper) / 8);
        }
    }
    BAL_KERNEL static void run(const uint8_t* in, uint32_t rows, uint32_t cols, int8_t* gx, int8_t* gy) {
        for (uint32_t r = 1; r + 1 < rows; ++r) {
            const uint8_t* u = in + std::size_t(r - 1) * cols;
            const uint8_t* m = u + cols;
            const uint8_t* d = m + cols;
            // One array for both keeps gy, as the row-by-row order leaves it.
            if (gx && gy && gx != gy) {
                both_rows(u, m, d, cols, gx + std::size_t(r) * cols, gy + std::size_t(r) * cols);
                continue;
            }
            if (gx) gx_row(u, m, d, cols, gx + std::size_t(r) * cols);
            if (gy) gy_row(u, d, cols, gy + std::size_t(r) * cols);
        }
    }
};

void sobel(const uint8_t* in, uint32_t rows, uint32_t cols, int8_t* gx, int8_t* gy) {
    if (rows < 3 || cols < 3) {
        const std::size_t n = std::size_t(rows) * cols;
        if (gx) std::memset(gx, 0, n);
        if (gy) std::memset(gy, 0, n);
        return;
    }
    const std::size_t last = std::size_t(rows - 1) * cols;
    for (int8_t* g : {gx, gy})
        if (g) {
            std::memset(g, 0, cols);
            std::memset(g + last, 0, cols);
        }
    simd::run<SobelRows>(in, rows, cols, gx, gy);
}

}  // namespace
}  // namespace bal

extern "C" {

void bal_filter_3x3(const uint8_t* in, uint32_t rows, uint32_t cols, const int8_t* kernel, uint8_t* out) {
    bal::kernel_3x3(in, rows, cols, kernel, out);
}
void bal_sobel_horizontal(const uint8_t* in, uint32_t rows, uint32_t cols, int8_t* gx) {
    bal::sobel(in, rows, cols, gx, nullptr);
}
void bal_sobel_vertical(const uint8_t* in, uint32_t rows, uint32_t cols, int8_t* gy) {
    bal::sobel(in, rows, cols, nullptr, gy);
}
void bal_sobel_2(const uint8_t* in, uint32_t rows, uint32_t cols, int8_t* gx, int8_t* gy) {
    bal::sobel(in, rows, cols, gx, gy);
}

}  // extern "C"
