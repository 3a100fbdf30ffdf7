// Growing images outward with plausible grey values, and fitting their
// sides to whole blocks by trimming small remainders and growing large ones.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "bal_crop.h"
#include "bal_filters.h"
#include "fx_alloc.h"
#include "qv_returncodes.h"

namespace bal {
namespace {

// Enlarges 8-bit images and fits their sides to multiples of a block size. An image is first
// placed in a cleared output, then the uncovered part is filled either by growing rings from its
// edge pixels or from brightness profiles of its margins, followed by two blurs. fit_blocks
// decides for each side whether to trim or grow, cuts a trimmed side into a temporary image when
// the other one grows, and then calls one of the two fills. The two block-size entry points differ
// only in whether small remainders may be trimmed.
constexpr int32_t kMarginRows = 8;

struct Rect {
    int64_t top, left, bottom, right;  // half open
};

// Places src at the offsets into a cleared output; returns the covered part.
Rect place(const uint8_t* src, int32_t rows, int32_t cols, int32_t out_rows, int32_t out_cols, int32_t row_offset,
           int32_t col_offset, uint8_t* out) {
    std::memset(out, 0, std::size_t(std::max(out_rows, 0)) * std::size_t(std::max(out_cols, 0)));
    // The crop expects the window's position in the source, the opposite of the image's position
    // in the output, hence the negated offsets.
    bal_crop_image(src, rows, cols, out_rows, out_cols, -row_offset, -col_offset, out);
    // When the image lies wholly outside the output, top >= bottom or left >= right, and callers
    // must test for that.
    return {std::max<int64_t>(row_offset, 0), std::max<int64_t>(col_offset, 0),
            std::min<int64_t>(int64_t{row_offset} + rows, out_rows),
            std::min<int64_t>(int64_t{col_offset} + cols, out_cols)};
}

// One new line of pixels next to a line of w pixels: 2-tap means at the ends,
// 3-tap means inside. at(k) reads the adjacent line, put(k, v) writes.
template <typename At, typename Put>
void ring_line(int64_t w, At at, Put put) {
    if (w == 1) return put(0, at(0));
    put(0, uint8_t((at(0) + at(1)) >> 1));
    for (int64_t k = 1; k + 1 < w; ++k) put(k, uint8_t((at(k - 1) + at(k) + at(k + 1)) / 3));
    put(w - 1, uint8_t((at(w - 2) + at(w - 1)) >> 1));
}

// Resize trims a remainder of up to a quarter block and grows larger ones; Expand grows for every
// remainder.
enum class Fit { Resize, Expand };

// Except for invalid parameters, the sizes and offsets are set even when memory runs out, with
// *out null. On success the caller owns *out.
uint32_t fit_blocks(const uint8_t* src, int32_t rows, int32_t cols, int32_t bs, uint32_t fill, Fit how, uint8_t** out,
                    int32_t* out_rows, int32_t* out_cols, int32_t* row_offset, int32_t* col_offset) {
    if (bs <= 0 || rows < 3 * int64_t{bs} || cols < 3 * int64_t{bs}) return QVI_INVALID_PARAMETER;
    // A positive offset counts source lines cut in front, a negative one lines added in front.
    // With bs = 16 and Resize, 100 leaves 4 and becomes 96 at offset 2, while 101 leaves 5 and
    // becomes 112 at offset -5. Expand turns 100 into 112 at offset -6.
    auto side = [&](int32_t size, int32_t* fitted, int32_t* offset) {
        const int32_t m = size % bs;
        if (m == 0) {
            *fitted = size, *offset = 0;
        } else if (how == Fit::Resize && m <= (bs >> 2)) {
            *fitted = size - m, *offset = m >> 1;
        } else {
            *fitted = size + (bs - m), *offset = -((bs - m) / 2);
        }
    };
    int32_t orows, ocols, roff, coff;
    side(rows, &orows, &roff);
    side(cols, &ocols, &coff);
    *out_rows = orows, *out_cols = ocols, *row_offset = roff, *col_offset = coff;
    // Zeroed because a fill other than 0 or 1 calls neither fill function below.
    auto* o = static_cast<uint8_t*>(fx_calloc(std::size_t(orows) * std::size_t(ocols), 1));
    *out = o;
    if (o == nullptr) return QVI_NO_MEMORY;
    if (roff == 0 && coff == 0 && orows == rows && ocols == cols) {
        std::memcpy(o, src, std::size_t(rows) * std::size_t(cols));
        return QVI_OK;
    }
    if (roff >= 0 && coff >= 0) {
        // Centring halves the same size difference as side does, so the pixels agree with the
        // reported offsets.
        bal_crop_image_center(src, rows, cols, orows, ocols, o);
        return QVI_OK;
    }
    // One side trims, the other grows: cut the trimmed side first.
    const uint8_t* base = src;
    uint8_t* cut = nullptr;
    // Trimming a remainder of 1 has offset 0, so that side is not cut here; the fill functions
    // clip the extra line at the far edge.
    const int32_t brows = roff > 0 ? orows : rows, bcols = coff > 0 ? ocols : cols;
    if (roff > 0 || coff > 0) {
        cut = static_cast<uint8_t*>(fx_malloc(std::size_t(brows) * std::size_t(bcols)));
        if (cut == nullptr) {
            fx_free(o);
            *out = nullptr;
            return QVI_NO_MEMORY;
        }
        bal_crop_image_center(src, rows, cols, brows, bcols, cut);
        base = cut;
    }
    // The fill functions take the image's position in the output, so the sign flips back.
    const int32_t prow = roff < 0 ? -roff : 0, pcol = coff < 0 ? -coff : 0;
    if (fill == 0) bal_expand_image(base, brows, bcols, orows, ocols, prow, pcol, o);
    else if (fill == 1) bal_expand_image_w_background(base, brows, bcols, orows, ocols, prow, pcol, o);
    fx_free(cut);
    return QVI_OK;
}

}  // namespace
}  // namespace bal

extern "C" {

// Works outward one ring at a time, each ring averaged from the one before, so detail fades with
// distance. Pixels of the image itself are not changed.
void bal_expand_image(const uint8_t* src, int32_t rows, int32_t cols, int32_t out_rows, int32_t out_cols,
                      int32_t row_offset, int32_t col_offset, uint8_t* out) {
    bal::Rect f = bal::place(src, rows, cols, out_rows, out_cols, row_offset, col_offset, out);
    // Without a covered pixel there is nothing to grow from, and the output stays zero.
    if (f.top >= f.bottom || f.left >= f.right) return;
    const int64_t oc = out_cols;
    auto px = [&](int64_t r, int64_t c) -> uint8_t& { return out[r * oc + c]; };
    while (f.top > 0 || f.left > 0 || f.bottom < out_rows || f.right < out_cols) {
        const int64_t w = f.right - f.left, h = f.bottom - f.top;
        if (f.top > 0) {
            const int64_t r = f.top - 1;
            bal::ring_line(
                w, [&](int64_t k) { return px(f.top, f.left + k); },
                [&](int64_t k, uint8_t v) { px(r, f.left + k) = v; });
            // The new row spans only the covered columns, so its diagonal ends copy the nearest
            // covered corner.
            if (f.left > 0) px(r, f.left - 1) = px(f.top, f.left);
            if (f.right < out_cols) px(r, f.right) = px(f.top, f.right - 1);
        }
        if (f.left > 0)
            bal::ring_line(
                h, [&](int64_t k) { return px(f.top + k, f.left); },
                [&](int64_t k, uint8_t v) { px(f.top + k, f.left - 1) = v; });
        if (f.right < out_cols)
            bal::ring_line(
                h, [&](int64_t k) { return px(f.top + k, f.right - 1); },
                [&](int64_t k, uint8_t v) { px(f.top + k, f.right) = v; });
        if (f.bottom < out_rows) {
            const int64_t r = f.bottom;
            bal::ring_line(
                w, [&](int64_t k) { return px(f.bottom - 1, f.left + k); },
                [&](int64_t k, uint8_t v) { px(r, f.left + k) = v; });
            if (f.left > 0) px(r, f.left - 1) = px(f.bottom - 1, f.left);
            if (f.right < out_cols) px(r, f.right) = px(f.bottom - 1, f.right - 1);
        }
        // The bounds move only after all four sides are written, because the lambdas read f by
        // reference and the ring must come from the old rectangle. A side that has reached the
        // border stops while the others go on.
        if (f.top > 0) --f.top;
        if (f.left > 0) --f.left;
        if (f.bottom < out_rows) ++f.bottom;
        if (f.right < out_cols) ++f.right;
    }
}

// Works in separate blocks of w, not a sliding window: 3, 9, 1, 4, 2 with w = 2 becomes 9, 9, 4,
// 4, 2. The last block may be shorter.
void bal_filter_max(uint8_t* values, uint32_t n, uint32_t w) {
    if (w == 0) return;
    for (uint32_t start = 0; start < n; start += w) {
        const uint32_t end = std::min<uint64_t>(uint64_t(start) + w, n);
        const uint8_t m = *std::max_element(values + start, values + end);
        std::fill(values + start, values + end, m);
    }
}

void bal_expand_image_w_background(const uint8_t* src, int32_t rows, int32_t cols, int32_t out_rows, int32_t out_cols,
                                   int32_t row_offset, int32_t col_offset, uint8_t* out) {
    bal::place(src, rows, cols, out_rows, out_cols, row_offset, col_offset, out);
    if (rows < 1 || cols < 1 || out_rows < 1 || out_cols < 1) return;
    const std::size_t n = 2 * std::size_t(cols) + 2 * std::size_t(rows);
    auto* prof = static_cast<uint8_t*>(fx_calloc(n, 1));
    // The image has already been placed, so without memory the surroundings simply stay zero.
    if (prof == nullptr) return;
    // One buffer holds four profiles: top and bottom have an entry per column, left and right one
    // per row. Each entry is the brightest pixel across the margin at that place.
    uint8_t *top = prof, *bottom = prof + cols, *left = bottom + cols, *right = left + rows;
    const int32_t mr = bal::kMarginRows;
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < cols; ++c) {
            const uint8_t p = src[std::size_t(r) * cols + c];
            // The top margin takes precedence in a low image: with 12 rows it gets rows 0..7 and
            // the bottom gets 8..11.
            if (r < mr) top[c] = std::max(top[c], p);
            else if (r >= rows - mr) bottom[c] = std::max(bottom[c], p);
            if (c < mr) left[r] = std::max(left[r], p);
            else if (c >= cols - mr) right[r] = std::max(right[r], p);
        }
    bal_filter_max(top, uint32_t(cols), 8);
    bal_filter_max(bottom, uint32_t(cols), 8);
    bal_filter_max(left, uint32_t(rows), 8);
    bal_filter_max(right, uint32_t(rows), 8);
    const int64_t r0 = row_offset, r1 = int64_t{row_offset} + rows, c0 = col_offset, c1 = int64_t{col_offset} + cols;
    for (int64_t r = 0; r < out_rows; ++r)
        for (int64_t c = 0; c < out_cols; ++c) {
            const bool above = r < r0, below = r >= r1, before = c < c0, after = c >= c1;
            uint8_t v;
            if (!above && !below && !before && !after) continue;
            // A corner lies beyond both profiles, so it takes the mean of their nearest ends.
            if (above && before) v = uint8_t((top[0] + left[0]) >> 1);
            else if (above && after) v = uint8_t((top[cols - 1] + right[0]) >> 1);
            else if (below && before) v = uint8_t((bottom[0] + left[rows - 1]) >> 1);
            else if (below && after) v = uint8_t((bottom[cols - 1] + right[rows - 1]) >> 1);
            else if (above) v = top[c - c0];
            else if (below) v = bottom[c - c0];
            else if (before) v = left[r - r0];
            else v = right[r - r0];
            out[r * out_cols + c] = v;
        }
    fx_free(prof);
    (void)bal_blur_weighted_uint8(out, uint32_t(out_rows), uint32_t(out_cols), out);
    (void)bal_blur_weighted_uint8(out, uint32_t(out_rows), uint32_t(out_cols), out);
    // Puts back source pixels after the in-place blurs, except for a rim two pixels wide that
    // keeps its blurred values and softens the step to the fill. For 100 rows that restores rows
    // 2..97; below 5 rows or columns no pixel is far enough inside.
    if (rows >= 5)
        for (int64_t r = 2; r < rows - 2; ++r)
            for (int64_t c = 2; c < cols - 2; ++c) {
                const int64_t orr = r + r0, occ = c + c0;
                // The image may overhang the output, so each target position is checked.
                if (orr >= 0 && occ >= 0 && orr < out_rows && occ < out_cols)
                    out[orr * out_cols + occ] = src[r * cols + c];
            }
}

// Sides may shrink as well as grow, so a positive offset means that source lines were dropped.
uint32_t bal_resize_block_size(const uint8_t* src, int32_t rows, int32_t cols, int32_t bs, uint32_t fill_mode,
                               uint8_t** out, int32_t* out_rows, int32_t* out_cols, int32_t* row_offset,
                               int32_t* col_offset) {
    return bal::fit_blocks(src, rows, cols, bs, fill_mode, bal::Fit::Resize, out, out_rows, out_cols, row_offset,
                           col_offset);
}

// No source line is dropped here, so the offsets are zero or negative.
uint32_t bal_expand_block_size(const uint8_t* src, int32_t rows, int32_t cols, int32_t bs, uint32_t fill_mode,
                               uint8_t** out, int32_t* out_rows, int32_t* out_cols, int32_t* row_offset,
                               int32_t* col_offset) {
    return bal::fit_blocks(src, rows, cols, bs, fill_mode, bal::Fit::Expand, out, out_rows, out_cols, row_offset,
                           col_offset);
}

}  // extern "C"
