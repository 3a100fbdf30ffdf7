// 3 x 3 and cross medians over six pixel types, and the single-pixel median.
//
// Inner pixels take their order statistic from min/max networks over window
// columns sorted once per row (the 3 x 3 median is the median of the largest
// column minimum, the median column middle and the smallest column maximum),
// which the compiler turns into vector min/max; the row loops run through the
// vector-width dispatch (the baseline's 128-bit vectors lack the unsigned
// 16-bit and the 32-bit min/max). Border pixels, whose windows are cut by the
// image edge, sort their six taps (four in a corner) through fixed networks;
// along the first and last rows those run as a vector loop too.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "bal_filter_common.h"
#include "bal_filter_dispatch.h"
#include "bal_medians.h"

namespace bal {
namespace {

template <typename T>
BAL_KERNEL T med3(T a, T b, T c) {
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

template <typename T>
BAL_KERNEL T med5(T a, T b, T c, T d, T e) {
    const T f = std::max(std::min(a, b), std::min(c, d));
    const T g = std::min(std::max(a, b), std::max(c, d));
    return med3(e, f, g);
}

template <typename T>
BAL_KERNEL void order(T& a, T& b) {
    const T lo = std::min(a, b), hi = std::max(a, b);
    a = lo;
    b = hi;
}

// mean2 in lanes no wider than the type needs, for the vector loops.
template <typename T>
BAL_KERNEL T mid2(T a, T b) {
    using W = std::conditional_t<(sizeof(T) >= 4), int64_t, int32_t>;
    return T((W(a) + W(b)) / 2);
}

// Median of the six taps of an edge pixel through a fixed sorting network (no
// branches on the data): the mean of the third and fourth smallest. A sort
// leaves the same values in the same places whichever way it gets there.
template <typename T>
BAL_KERNEL T median6(T v0, T v1, T v2, T v3, T v4, T v5) {
    order(v0, v5), order(v1, v3), order(v2, v4);
    order(v1, v2), order(v3, v4);
    order(v0, v3), order(v2, v5);
    order(v0, v1), order(v2, v3), order(v4, v5);
    order(v1, v2), order(v3, v4);
    return mid2(v2, v3);
}

// Median of n (at most 9) values, reordering them. The six taps of an edge
// pixel and the four of a corner go through fixed sorting networks.
template <typename T>
T small_median(T* v, int n) {
    if (n == 6) return median6(v[0], v[1], v[2], v[3], v[4], v[5]);
    if (n == 4) {
        order(v[0], v[1]), order(v[2], v[3]);
        order(v[0], v[2]), order(v[1], v[3]);
        order(v[1], v[2]);
        return mean2(v[1], v[2]);
    }
    for (int i = 1; i < n; ++i)
        for (int j = i; j > 0 && v[j] < v[j - 1]; --j) std::swap(v[j], v[j - 1]);
    return (n & 1) ? v[n / 2] : mean2(v[n / 2 - 1], v[n / 2]);
}

// Median of the taps of rows w[0..2] (nullptr outside) at columns c-1..c+1
// inside 0..cols-1, the centre tap alone when cross is set.
template <typename T>
T cut_window_median(const T* const* w, uint32_t c, uint32_t cols, bool cross) {
    T v[9] = {};
    int n = 0;
    for (int k = 0; k < 3; ++k) {
        if (!w[k]) continue;
        for (int64_t cc = int64_t(c) - 1; cc <= int64_t(c) + 1; ++cc) {
            if (cc < 0 || cc >= cols) continue;
            if (cross && k != 1 && cc != c) continue;
            v[n++] = w[k][cc];
        }
    }
    return small_median(v, n);
}

// The inner pixels of a row whose three window rows all exist.
template <typename T>
struct SquareInner {
    BAL_KERNEL static void run(const T* const* w, uint32_t cols, T* __restrict lo, T* __restrict mi, T* __restrict hi,
                               T* __restrict o) {
        const T* __restrict u = w[0];
        const T* __restrict m = w[1];
        const T* __restrict dn = w[2];
        for (std::size_t c = 0; c < cols; ++c) {
            const T a = u[c], b = m[c], d = dn[c];
            lo[c] = std::min(std::min(a, b), d);
            hi[c] = std::max(std::max(a, b), d);
            mi[c] = med3(a, b, d);
        }
        for (std::size_t c = 1; c + 1 < cols; ++c) {
            const T mx = std::max(std::max(lo[c - 1], lo[c]), lo[c + 1]);
            const T mn = std::min(std::min(hi[c - 1], hi[c]), hi[c + 1]);
            o[c] = med3(mx, med3(mi[c - 1], mi[c], mi[c + 1]), mn);
        }
    }
};

// The inner pixels of the first or last row: the six taps of rows a and b.
template <typename T>
struct SquareEdgeRow {
    BAL_KERNEL static void run(const T* __restrict a, const T* __restrict b, uint32_t cols, T* __restrict o) {
        for (std::size_t c = 1; c + 1 < cols; ++c) o[c] = median6(a[c - 1], a[c], a[c + 1], b[c - 1], b[c], b[c + 1]);
    }
};

// The first or last pixel of an inner row: the six taps of columns c and n
// (its neighbour inside) of the three rows.
template <typename T>
T square_edge_column(const T* const* w, uint32_t c, uint32_t n) {
    return median6(w[0][c], w[0][n], w[1][c], w[1][n], w[2][c], w[2][n]);
}

template <typename T>
struct CrossInner {
    BAL_KERNEL static void run(const T* const* w, uint32_t cols, T* __restrict o) {
        const T* __restrict u = w[0];
        const T* __restrict m = w[1];
        const T* __restrict d = w[2];
        for (std::size_t c = 1; c + 1 < cols; ++c) o[c] = med5(u[c], d[c], m[c - 1], m[c + 1], m[c]);
    }
};

template <typename T>
void square_row(const T* const* w, uint32_t cols, T* __restrict lo, T* __restrict mi, T* __restrict hi,
                T* __restrict o) {
    if (w[0] && w[2] && cols >= 3) {
        simd::run<SquareInner<T>>(w, cols, lo, mi, hi, o);
        o[0] = square_edge_column(w, 0, 1);
        o[cols - 1] = square_edge_column(w, cols - 1, cols - 2);
        return;
    }
    // Only the first and last rows get here (the image has two rows or more):
    // six taps per pixel, four in the corners.
    if (cols >= 3) {
        simd::run<SquareEdgeRow<T>>(w[0] ? w[0] : w[2], w[1], cols, o);
        o[0] = cut_window_median(w, 0, cols, false);
        o[cols - 1] = cut_window_median(w, cols - 1, cols, false);
        return;
    }
    for (uint32_t c = 0; c < cols; ++c) o[c] = cut_window_median(w, c, cols, false);
}

template <typename T>
void cross_row(const T* const* w, uint32_t cols, T* __restrict o) {
    if (w[0] && w[2] && cols >= 3) {
        simd::run<CrossInner<T>>(w, cols, o);
        o[0] = cut_window_median(w, 0, cols, true);
        o[cols - 1] = cut_window_median(w, cols - 1, cols, true);
    } else {
        for (uint32_t c = 0; c < cols; ++c) o[c] = cut_window_median(w, c, cols, true);
    }
}

// In place, the ring holds unfiltered copies of the row being written and the
// one above it; the row below is still untouched input.
template <typename T>
uint32_t median3x3(const T* in, uint32_t rows, uint32_t cols, T* out, bool cross) {
    if (rows == 0 || cols == 0) return QVI_OK;
    if (!cross && (rows == 1 || cols == 1)) {
        if (out != in) std::memmove(out, in, sizeof(T) * std::size_t(rows) * cols);
        return QVI_OK;
    }
    Scratch scratch;
    void* p[4];
    const std::size_t rb = sizeof(T) * cols;
    if (!scratch.take(
            {in == out ? RowWindow<T, 1>::ring_bytes(cols) : 0, cross ? 0 : rb, cross ? 0 : rb, cross ? 0 : rb}, p))
        return QVI_NO_MEMORY;
    RowWindow<T, 1> win(in, out, rows, cols, static_cast<T*>(p[0]));
    T* lo = static_cast<T*>(p[1]);
    T* mi = static_cast<T*>(p[2]);
    T* hi = static_cast<T*>(p[3]);
    for (uint32_t r = 0; r < rows; ++r) {
        win.advance(r);
        const T* w[3] = {win.row(int64_t(r) - 1), win.row(r), win.row(int64_t(r) + 1)};
        T* o = out + std::size_t(r) * cols;
        if (cross) cross_row(w, cols, o);
        else square_row(w, cols, lo, mi, hi, o);
    }
    return QVI_OK;
}

void median_at(const uint8_t* in, uint32_t rows, uint32_t cols, uint32_t row, uint32_t col, uint8_t* out) {
    if (row < 1 || col < 1 || uint64_t(row) + 1 >= rows || uint64_t(col) + 1 >= cols) return;
    uint8_t v[9];
    int n = 0;
    for (uint32_t r = row - 1; r <= row + 1; ++r)
        for (uint32_t c = col - 1; c <= col + 1; ++c) v[n++] = in[std::size_t(r) * cols + c];
    out[std::size_t(row) * cols + col] = small_median(v, 9);
}

}  // namespace

template <typename T>
void median_square(const T* in, uint32_t rows, uint32_t cols, T* out) {
    (void)median3x3(in, rows, cols, out, false);
}
template <typename T>
uint32_t median_cross(const T* in, uint32_t rows, uint32_t cols, T* out) {
    return median3x3(in, rows, cols, out, true);
}

}  // namespace bal

extern "C" {

void bal_median_uint8(const uint8_t* in, uint32_t rows, uint32_t cols, uint8_t* out) {
    bal::median_square(in, rows, cols, out);
}
void bal_median_uint16(const uint16_t* in, uint32_t rows, uint32_t cols, uint16_t* out) {
    bal::median_square(in, rows, cols, out);
}
void bal_median_uint32(const uint32_t* in, uint32_t rows, uint32_t cols, uint32_t* out) {
    bal::median_square(in, rows, cols, out);
}
void bal_median_int8(const int8_t* in, uint32_t rows, uint32_t cols, int8_t* out) {
    bal::median_square(in, rows, cols, out);
}
void bal_median_int16(const int16_t* in, uint32_t rows, uint32_t cols, int16_t* out) {
    bal::median_square(in, rows, cols, out);
}
void bal_median_int32(const int32_t* in, uint32_t rows, uint32_t cols, int32_t* out) {
    bal::median_square(in, rows, cols, out);
}

uint32_t bal_median_small_uint8(const uint8_t* in, uint32_t rows, uint32_t cols, uint8_t* out) {
    return bal::median_cross(in, rows, cols, out);
}
uint32_t bal_median_small_uint16(const uint16_t* in, uint32_t rows, uint32_t cols, uint16_t* out) {
    return bal::median_cross(in, rows, cols, out);
}
uint32_t bal_median_small_uint32(const uint32_t* in, uint32_t rows, uint32_t cols, uint32_t* out) {
    return bal::median_cross(in, rows, cols, out);
}
uint32_t bal_median_small_int8(const int8_t* in, uint32_t rows, uint32_t cols, int8_t* out) {
    return bal::median_cross(in, rows, cols, out);
}
uint32_t bal_median_small_int16(const int16_t* in, uint32_t rows, uint32_t cols, int16_t* out) {
    return bal::median_cross(in, rows, cols, out);
}
uint32_t bal_median_small_int32(const int32_t* in, uint32_t rows, uint32_t cols, int32_t* out) {
    return bal::median_cross(in, rows, cols, out);
}

void bal_median_pixel(const uint8_t* in, uint32_t rows, uint32_t cols, uint32_t row, uint32_t col, uint8_t* out) {
    bal::median_at(in, rows, cols, row, col, out);
}

}  // extern "C"
