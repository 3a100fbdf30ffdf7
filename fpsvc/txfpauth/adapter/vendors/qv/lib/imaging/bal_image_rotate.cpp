// Rotation of an image about its origin into a box just large enough for the
// turned rectangle. The box is one row and one column larger than the turned
// rectangle (corners map to max - min + 1), and a source position in the last
// row or column is never sampled bilinearly: callers size their buffers and
// offsets on these figures.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "bal_image.h"
#include "fx_alloc.h"
#include "qv_math.h"

namespace bal {
namespace {

constexpr int64_t kOne = 16384;

struct Box {
    int32_t rows, cols, row_offset, col_offset;
};

// Products divided by 16384 truncating toward zero, as C division does.
int64_t q14(int64_t v) { return v / kOne; }

Box turned_box(int32_t rows, int32_t cols, int64_t c, int64_t s) {
    const int64_t xs[4] = {0, q14(cols * c), q14(cols * c - rows * s), -q14(rows * s)};
    const int64_t ys[4] = {0, q14(cols * s), q14(cols * s + rows * c), q14(rows * c)};
    const auto [xmin, xmax] = std::minmax_element(xs, xs + 4);
    const auto [ymin, ymax] = std::minmax_element(ys, ys + 4);
    return {int32_t(*ymax - *ymin + 1), int32_t(*xmax - *xmin + 1), int32_t(-*ymin), int32_t(-*xmin)};
}

enum class Sampling { Bilinear, Nearest };

template <typename T, Sampling S>
void rotate(const T* in, int32_t rows, int32_t cols, uint8_t angle, T fill, T** out, int32_t* out_rows,
            int32_t* out_cols, int32_t* row_offset, int32_t* col_offset) {
    // A negative size turns like an empty image.
    rows = std::max(rows, 0);
    cols = std::max(cols, 0);
    const Box box = turned_box(rows, cols, qv_cos_(angle), qv_sin_(angle));
    *out_rows = box.rows;
    *out_cols = box.cols;
    *row_offset = box.row_offset;
    *col_offset = box.col_offset;
    const std::size_t n = std::size_t(box.rows) * std::size_t(box.cols);
    T* o = static_cast<T*>(fx_malloc(n ? n * sizeof(T) : 1));
    *out = o;
    if (o == nullptr) return;
    std::fill(o, o + n, fill);
    const uint8_t back = uint8_t(256 - angle);
    const int64_t c2 = qv_cos_(back), s2 = qv_sin_(back);
    for (int32_t r = 0; r < box.rows; ++r) {
        const int64_t Y = r - box.row_offset;
        for (int32_t k = 0; k < box.cols; ++k) {
            const int64_t X = k - box.col_offset;
            const int64_t xs = X * c2 - Y * s2, ys = X * s2 + Y * c2;
            T* dst = o + std::size_t(r) * box.cols + k;
            if constexpr (S == Sampling::Bilinear) {
                if (xs < 0 || ys < 0) continue;
                const int64_t x0 = xs >> 14, y0 = ys >> 14;
                if (x0 + 1 >= cols || y0 + 1 >= rows) continue;
                const int64_t fx = xs - x0 * kOne, fy = ys - y0 * kOne;
                const T* p0 = in + y0 * cols + x0;
                const T* p1 = p0 + cols;
                const int64_t top = fx * p0[1] + (kOne - fx) * p0[0];
                const int64_t bottom = fx * p1[1] + (kOne - fx) * p1[0];
                *dst = T((fy * bottom + (kOne - fy) * top) / (int64_t{1} << 28));
            } else {
                const int64_t x = xs >> 14, y = ys >> 14;
                if (x < 0 || y < 0 || x >= cols || y >= rows) continue;
                const T v = in[y * cols + x];
                *dst = v == T(-128) ? T(-127) : v;
            }
        }
    }
}

}  // namespace
}  // namespace bal

extern "C" {

void bal_image_rotate(const uint8_t* in, int32_t rows, int32_t cols, uint8_t angle, uint8_t** out, int32_t* out_rows,
                      int32_t* out_cols, int32_t* row_offset, int32_t* col_offset) {
    bal::rotate<uint8_t, bal::Sampling::Bilinear>(in, rows, cols, angle, 255, out, out_rows, out_cols, row_offset,
                                                  col_offset);
}

void bal_image_rotate_int8(const int8_t* in, int32_t rows, int32_t cols, uint8_t angle, int8_t** out, int32_t* out_rows,
                           int32_t* out_cols, int32_t* row_offset, int32_t* col_offset) {
    bal::rotate<int8_t, bal::Sampling::Bilinear>(in, rows, cols, angle, 0, out, out_rows, out_cols, row_offset,
                                                 col_offset);
}

void bal_image_rotate_int8_nn(const int8_t* in, int32_t rows, int32_t cols, uint8_t angle, int8_t** out,
                              int32_t* out_rows, int32_t* out_cols, int32_t* row_offset, int32_t* col_offset) {
    bal::rotate<int8_t, bal::Sampling::Nearest>(in, rows, cols, angle, -128, out, out_rows, out_cols, row_offset,
                                                col_offset);
}

}  // extern "C"
