// Tone changes and simple drawing on 8-bit images. Every write goes through
// one clipped setter, so shapes reaching past the border are cut, never
// wrapped onto the next row.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "bal_image.h"

namespace bal {
namespace {

// Draws outlines and digits, pastes images and shifts brightness on tightly packed 8-bit images,
// where a row is exactly cols bytes long. Lines, circles, rectangles, triangles and numbers build
// a Canvas over the caller's buffer and plot through its set, which drops points outside the
// image. The paste, tone and single-pixel paths write directly instead, each limiting its own
// range before it touches memory. Nothing is allocated or kept between calls.
struct Canvas {
    uint8_t* px;
    int64_t rows, cols;
    // Coordinates are 64-bit so that sums of int32 positions and sizes cannot wrap back into the
    // image before the test.
    void set(int64_t x, int64_t y, uint8_t v) const {
        if (x >= 0 && y >= 0 && x < cols && y < rows) px[y * cols + x] = v;
    }
};

// Plots both ends, then one pixel per step along the longer axis, the other coordinate truncated
// toward zero. From (0,0) to (5,2) the inner points are (1,0), (2,0), (3,1) and (4,1).
void line(const Canvas& cv, int64_t x0, int64_t y0, int64_t x1, int64_t y1, uint8_t v) {
    cv.set(x0, y0, v);
    cv.set(x1, y1, v);
    // Ordering the ends by y keeps dy non-negative, so only x still needs a direction.
    if (y1 < y0) std::swap(x0, x1), std::swap(y0, y1);
    const int64_t dx = x1 - x0, dy = y1 - y0;
    if (dx == 0 && dy == 0) return;
    const int64_t adx = dx < 0 ? -dx : dx;
    if (dy > adx) {
        for (int64_t k = 1; k < dy; ++k) cv.set(x0 + (k * dx) / dy, y0 + k, v);
    } else {
        const int64_t step = dx > 0 ? 1 : -1;
        for (int64_t k = 1; k < adx; ++k) cv.set(x0 + step * k, y0 + (k * dy) / adx, v);
    }
}

// Glyph points p of the 4 x 7 digits: pixel (y + p / 4, x + p % 4).
struct Glyph {
    // Entries of p in use. The unused tail is zero, which would plot as the glyph's top left
    // pixel.
    uint8_t n;
    uint8_t p[14];
};
constexpr Glyph kDigits[10] = {
    {14, {1, 2, 4, 7, 8, 11, 12, 15, 16, 19, 20, 23, 25, 26}},
    {11, {2, 5, 6, 10, 14, 18, 22, 24, 25, 26, 27}},
    {12, {1, 2, 4, 7, 11, 14, 17, 20, 24, 25, 26, 27}},
    {12, {1, 2, 4, 7, 11, 14, 16, 19, 20, 23, 25, 26}},
    {13, {3, 6, 7, 9, 11, 12, 15, 16, 17, 18, 19, 23, 27}},
    {13, {0, 1, 2, 3, 4, 8, 13, 14, 19, 23, 24, 25, 26}},
    {14, {1, 2, 4, 7, 8, 12, 13, 14, 16, 19, 20, 23, 25, 26}},
    {10, {0, 1, 2, 3, 7, 10, 13, 17, 21, 25}},
    {14, {1, 2, 4, 7, 8, 11, 13, 14, 16, 19, 20, 23, 25, 26}},
    {14, {1, 2, 4, 7, 8, 11, 13, 14, 15, 19, 20, 23, 25, 26}},
};
constexpr int32_t kMaxDrawable = 999999999;

// The column offset comes before the row offset, and either may be negative. The loop bounds are
// clipped in source coordinates: with 4 source columns and 10 target columns, offset -1 copies
// columns 1 to 3 and offset 8 copies columns 0 and 1.
template <bool Blend>
void paste(uint8_t* dst, uint16_t dst_rows, uint16_t dst_cols, const uint8_t* src, uint16_t src_rows, uint16_t src_cols,
           int32_t col_offset, int32_t row_offset, uint16_t key) {
    const int64_t r0 = std::max<int64_t>(0, -int64_t{row_offset});
    const int64_t r1 = std::min<int64_t>(src_rows, int64_t{dst_rows} - row_offset);
    const int64_t c0 = std::max<int64_t>(0, -int64_t{col_offset});
    const int64_t c1 = std::min<int64_t>(src_cols, int64_t{dst_cols} - col_offset);
    for (int64_t r = r0; r < r1; ++r) {
        const uint8_t* s = src + r * src_cols;
        // May be negative for a negative column offset; adding c, which starts at c0, brings the
        // index back into the row.
        const int64_t row_base = (r + row_offset) * dst_cols + col_offset;
        for (int64_t c = c0; c < c1; ++c) {
            // Source pixels equal to the key leave the target untouched; a key above 255 matches
            // no pixel and so turns this off.
            if (key <= 255 && s[c] == key) continue;
            uint8_t& d = dst[row_base + c];
            d = Blend ? uint8_t((d + s[c]) >> 1) : s[c];
        }
    }
}

// Moves each pixel by percent of its distance to white or black, rounding the change down: 200 at
// 50 percent becomes 227 or 100. The cap at 100 keeps the result within 0 to 255.
template <bool Lighten>
void tone(const uint8_t* in, int32_t rows, int32_t cols, uint32_t percent, uint8_t* out) {
    if (rows < 1 || cols < 1) return;
    const uint32_t p = std::min<uint32_t>(percent, 100);
    const std::size_t n = std::size_t(rows) * std::size_t(cols);
    for (std::size_t i = 0; i < n; ++i) {
        const uint32_t v = in[i];
        out[i] = Lighten ? uint8_t(v + (255 - v) * p / 100) : uint8_t(v - v * p / 100);
    }
}

}  // namespace
}  // namespace bal

extern "C" {

void bal_image_brighten(const uint8_t* in, int32_t rows, int32_t cols, uint32_t percent, uint8_t* out) {
    bal::tone<true>(in, rows, cols, percent, out);
}

void bal_image_darken(const uint8_t* in, int32_t rows, int32_t cols, uint32_t percent, uint8_t* out) {
    bal::tone<false>(in, rows, cols, percent, out);
}

void bal_image_draw_line(uint8_t* image, int32_t rows, int32_t cols, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                         uint8_t value) {
    bal::line({image, rows, cols}, x0, y0, x1, y1, value);
}

// Draws an octagon-like outline of size pixels across: four straight sides joined by diagonals. An
// even size has no centre pixel, so it reaches one pixel further right and down: size 7 spans x-3
// to x+3, size 8 spans x-3 to x+4.
void bal_image_draw_circle(uint8_t* image, int32_t rows, int32_t cols, int32_t size, int32_t x, int32_t y,
                           uint8_t value) {
    const bal::Canvas cv{image, rows, cols};
    const int64_t d = size, cx = x, cy = y;
    if (d <= 0) return;
    if (d == 1) return cv.set(cx, cy, value);
    // Sizes 1 and 2 must leave before the table lookup below, where d - 3 would give a negative
    // index.
    if (d == 2) {
        for (int64_t dy = 0; dy < 2; ++dy)
            for (int64_t dx = 0; dx < 2; ++dx) cv.set(cx + dx, cy + dy, value);
        return;
    }
    const int64_t h = d >> 1, e = (d % 2 == 0) ? 1 : 0;
    const int64_t left = cx - h + e, top = cy - h + e;
    const int64_t right = left + d - 1, bottom = top + d - 1;
    static constexpr int64_t kSideFix[4] = {0, 0, 1, -1};
    // The correction gives the side length the same parity as d, so the sides sit centred: d = 5,
    // 6, 7, 8 give s = 3, 2, 3, 4.
    const int64_t s = h + kSideFix[(d - 3) % 4];
    const int64_t even = (s % 2 == 0) ? 1 : 0;
    const int64_t col0 = cx - (s >> 1) + even, row0 = cy - (s >> 1) + even;
    for (int64_t k = 0; k < s; ++k) {
        cv.set(col0 + k, top, value);
        cv.set(col0 + k, bottom, value);
        cv.set(left, row0 + k, value);
        cv.set(right, row0 + k, value);
    }
    // Pixels of each diagonal strictly between two sides, (d - s) / 2 - 1: one for size 7, none
    // for size 5.
    const int64_t n = ((d + 2 - s) >> 1) - 2;
    for (int64_t k = 0; k < n; ++k) {
        const int64_t up = row0 - 1 - k, down = row0 + s + k;
        cv.set(left + 1 + k, up, value);
        cv.set(right - 1 - k, up, value);
        cv.set(left + 1 + k, down, value);
        cv.set(right - 1 - k, down, value);
    }
}

void bal_image_draw_rectangle(uint8_t* image, int32_t rows, int32_t cols, int32_t x, int32_t y, int32_t width,
                              int32_t height, uint8_t value) {
    if (width < 1 || height < 1) return;
    const bal::Canvas cv{image, rows, cols};
    const int64_t last_row = int64_t{y} + height - 1, last_col = int64_t{x} + width - 1;
    for (int64_t c = x; c <= last_col; ++c) {
        cv.set(c, y, value);
        cv.set(c, last_row, value);
    }
    // One or two rows are already complete from the horizontal edges.
    if (height < 3) return;
    for (int64_t r = int64_t{y} + 1; r < last_row; ++r) {
        cv.set(x, r, value);
        cv.set(last_col, r, value);
    }
}

void bal_image_draw_triangle(uint8_t* image, int32_t rows, int32_t cols, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                             int32_t x2, int32_t y2, uint8_t value) {
    const bal::Canvas cv{image, rows, cols};
    bal::line(cv, x0, y0, x1, y1, value);
    bal::line(cv, x1, y1, x2, y2, value);
    bal::line(cv, x2, y2, x0, y0, value);
}

// Draws decimal digits left to right, five columns apart, padded with zeros to min_digits: 42 with
// 3 gives 042. With min_digits 0, the number 0 draws nothing.
void bal_image_draw_number(uint8_t* image, int32_t rows, int32_t cols, int32_t number, uint8_t min_digits, int32_t x,
                           int32_t y, uint8_t value) {
    // Beyond nine digits the leading digit would index past the glyph table.
    if (number > bal::kMaxDrawable || number < -bal::kMaxDrawable) return;
    const bal::Canvas cv{image, rows, cols};
    int64_t px = x;
    const int64_t py = y;
    if (number < 0) {
        cv.set(px + 1, py + 3, value);
        cv.set(px + 2, py + 3, value);
        // Cannot overflow, as the range check has already excluded INT32_MIN.
        number = -number;
        px += 5;
    }
    int32_t rest = number;
    bool drawn = false;
    int32_t power = 100000000;
    for (int32_t position = 9; position >= 1; --position, power /= 10) {
        const int32_t digit = rest / power;
        rest -= digit * power;
        if (digit == 0 && !drawn && position > min_digits) continue;
        drawn = true;
        // Clears a 6 x 9 box in the inverse grey, a one-pixel margin around the glyph.
        // Neighbouring boxes share one margin column, so a box never erases the previous digit.
        for (int64_t r = py - 1; r <= py + 7; ++r)
            for (int64_t c = px - 1; c <= px + 4; ++c) cv.set(c, r, uint8_t(255 - value));
        const bal::Glyph& g = bal::kDigits[digit];
        for (int i = 0; i < g.n; ++i) cv.set(px + g.p[i] % 4, py + g.p[i] / 4, value);
        px += 5;
    }
}

void bal_image_draw_image(uint8_t* dst, uint16_t dst_rows, uint16_t dst_cols, const uint8_t* src, uint16_t src_rows,
                          uint16_t src_cols, int32_t col_offset, int32_t row_offset, uint16_t key) {
    bal::paste<false>(dst, dst_rows, dst_cols, src, src_rows, src_cols, col_offset, row_offset, key);
}

void bal_image_blend_image(uint8_t* dst, uint16_t dst_rows, uint16_t dst_cols, const uint8_t* src, uint16_t src_rows,
                           uint16_t src_cols, int32_t col_offset, int32_t row_offset, uint16_t key) {
    bal::paste<true>(dst, dst_rows, dst_cols, src, src_rows, src_cols, col_offset, row_offset, key);
}

// Takes row before column, unlike the x, y order of the drawing calls; a position outside the
// image is ignored.
void bal_set_pixel(uint8_t* image, uint16_t rows, uint16_t cols, uint16_t row, uint16_t col, uint8_t value) {
    if (row < rows && col < cols) image[std::size_t(row) * cols + col] = value;
}

}  // extern "C"
