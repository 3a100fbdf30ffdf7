// The signed 3 x 3 kernel filter and the Sobel gradients. Neither allocates;
// both write every output pixel, so out must be a different array from in.
#include <cstdlib>
#include <cstring>

#include "bal_filter_dispatch.h"
#include "bal_filters.h"

namespace bal {
namespace {

// One pixel with its window cut by the image edge: the divisor is the sum of
// the taps that fall inside.
uint8_t cut_window_pixel(const uint8_t* in, uint32_t rows, uint32_t cols, const int8_t* k, uint32_t r, uint32_t c) {
    int32_t s = 0, w = 0;
    for (int dr = -1; dr <= 1; ++dr) {
        int64_t rr = int64_t(r) + dr;
        if (rr < 0 || rr >= rows) continue;
        for (int dc = -1; dc <= 1; ++dc) {
            int64_t cc = int64_t(c) + dc;
            if (cc < 0 || cc >= cols) continue;
            int32_t kw = k[(dr + 1) * 3 + (dc + 1)];
            s += int32_t(in[std::size_t(rr) * cols + std::size_t(cc)]) * kw;
            w += std::abs(kw);
        }
    }
    // A negative mean wraps to its low byte, as the callers expect.
    return w ? uint8_t(s / w) : 0;
}

// Inner pixels, where all nine taps count and the divisor w (2 .. 1152) is
// the same for every pixel: |s| / w is estimated in single precision and
// then made exact with one integer correction. |s| is below 2^19 (nine taps
// of at most 128 times 255), so the estimate is off by at most one, and
// every lane stays 32 bits wide.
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

void kernel_3x3(const uint8_t* in, uint32_t rows, uint32_t cols, const int8_t* k, uint8_t* out) {
    uint32_t w = 0;
    for (int i = 0; i < 9; ++i) w += uint32_t(std::abs(int32_t(k[i])));
    const bool inner = rows >= 3 && cols >= 3 && w >= 2;
    if (inner) simd::run<Kernel3x3Rows>(in, rows, cols, k, int32_t(w), out);
    for (uint32_t r = 0; r < rows; ++r) {
        const bool edge_row = r == 0 || r + 1 >= rows;
        for (uint32_t c = 0; c < cols; ++c) {
            if (inner && !edge_row && c != 0 && c + 1 < cols) {
                c = cols - 2;  // the inner run of this row is done
                continue;
            }
            out[std::size_t(r) * cols + c] = cut_window_pixel(in, rows, cols, k, r, c);
        }
    }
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
