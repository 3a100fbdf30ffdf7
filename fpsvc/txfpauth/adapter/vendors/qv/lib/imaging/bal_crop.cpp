// Windows out of images and trimming to whole blocks.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bal_crop.h"
#include "fx_alloc.h"
#include "qv_returncodes.h"

extern "C" {

// Copies rectangular windows out of row-major 8-bit images and works out which window to take. The
// plain crop copies just the overlap of window and source, leaving the rest of dst as it was, so a
// caller that lets the window overhang must fill dst first. Centring and trimming to whole blocks
// compute offsets and hand the copying to it, while the search for the crop area only reports a
// rectangle.
void bal_crop_image(const uint8_t* src, int32_t rows, int32_t cols, int32_t out_rows, int32_t out_cols,
                    int32_t row_offset, int32_t col_offset, uint8_t* dst) {
    // With row_offset = -2, out_rows = 10 and rows = 6, source rows 0..5 land in dst rows 2..7.
    // The 64-bit sums keep offset plus size from overflowing.
    const int64_t r0 = std::max<int64_t>(row_offset, 0), r1 = std::min<int64_t>(int64_t{row_offset} + out_rows, rows);
    const int64_t c0 = std::max<int64_t>(col_offset, 0), c1 = std::min<int64_t>(int64_t{col_offset} + out_cols, cols);
    if (r0 >= r1 || c0 >= c1) return;
    for (int64_t r = r0; r < r1; ++r)
        std::memcpy(dst + (r - row_offset) * out_cols + (c0 - col_offset), src + r * cols + c0, std::size_t(c1 - c0));
}

// Odd differences round toward zero: 7 rows cut to 4 start at row 1, and 4 rows placed in 7 also
// start at dst row 1.
void bal_crop_image_center(const uint8_t* src, int32_t rows, int32_t cols, int32_t out_rows, int32_t out_cols,
                           uint8_t* dst) {
    bal_crop_image(src, rows, cols, out_rows, out_cols, int32_t((int64_t{rows} - out_rows) / 2),
                   int32_t((int64_t{cols} - out_cols) / 2), dst);
}

// The caller owns *out, and the outputs are written only on success. With bs = 16, 103 rows become
// 96 with a row offset of 3.
uint32_t bal_crop_block_size(const uint8_t* src, int32_t rows, int32_t cols, int32_t bs, uint8_t** out,
                             int32_t* out_rows, int32_t* out_cols, int32_t* row_offset, int32_t* col_offset) {
    if (bs <= 0 || rows < bs || cols < bs) return QVI_INVALID_PARAMETER;
    const int32_t orows = rows / bs * bs, ocols = cols / bs * bs;
    auto* o = static_cast<uint8_t*>(fx_malloc(std::size_t(orows) * std::size_t(ocols)));
    if (o == nullptr) return QVI_NO_MEMORY;
    const int32_t roff = (rows - orows) >> 1, coff = (cols - ocols) >> 1;
    if (orows == rows && ocols == cols) std::memcpy(o, src, std::size_t(rows) * std::size_t(cols));
    else bal_crop_image(src, rows, cols, orows, ocols, roff, coff, o);
    *out = o;
    *out_rows = orows;
    *out_cols = ocols;
    *row_offset = roff;
    *col_offset = coff;
    return QVI_OK;
}

uint32_t bal_image_pad_bytes(uint32_t rows, uint32_t cols, uint32_t bs, uint32_t divisor) {
    if (bs == 0 || divisor == 0) return 0;
    const uint64_t m = 8 / divisor;
    // Each side rounds down to whole blocks after m is added. For 60 x 60, bs = 16 and divisor =
    // 1, 68 / 16 = 4 blocks a side give 4096 bytes, 496 more than the image has.
    const uint64_t t = uint64_t(bs) * bs * ((cols + m) / bs) * ((rows + m) / bs);
    const uint64_t have = uint64_t(rows) * cols;
    return t > have ? uint32_t(std::min<uint64_t>(t - have, UINT32_MAX)) : 0;
}

void bal_get_crop_area(const uint8_t* image, int32_t rows, int32_t cols, int32_t* crop_rows, int32_t* crop_cols,
                       int32_t* row_start, int32_t* col_start) {
    const int32_t nr = std::max(rows, 0), nc = std::max(cols, 0);
    // Without memory for the sums the whole image is the area.
    *crop_rows = nr, *crop_cols = nc, *row_start = 0, *col_start = 0;
    std::vector<uint64_t> row_sum, col_sum;
    // An exception must not leave a C function; the outputs already hold the whole image.
    try {
        row_sum.assign(std::size_t(nr), 0);
        col_sum.assign(std::size_t(nc), 0);
    } catch (...) {
        return;
    }
    for (int32_t r = 0; r < nr; ++r)
        for (int32_t c = 0; c < nc; ++c) {
            const uint8_t p = image[std::size_t(r) * nc + c];
            row_sum[r] += p, col_sum[c] += p;
        }
    constexpr int32_t kMargin = 16;
    constexpr uint64_t kBlankMean = 211;
    auto span = [&](const std::vector<uint64_t>& sums, int32_t n, uint64_t length, int32_t* start, int32_t* end) {
        int32_t last = -1;
        for (int32_t i = 0; i < n / 2; ++i)
            if (sums[i] > length * kBlankMean) last = i;
        *start = last < 0 ? 0 : std::max(last - kMargin, 0);
        *end = n - 1;
        for (int32_t i = n / 2 + 1; i < n; ++i)
            if (sums[i] > length * kBlankMean) {
                if (i + kMargin < n) *end = i + kMargin;
                break;
            }
    };
    int32_t r0, r1, c0, c1;
    span(col_sum, nc, uint64_t(nr), &c0, &c1);
    span(row_sum, nr, uint64_t(nc), &r0, &r1);
    *crop_rows = r1 - r0 + 1;
    *crop_cols = c1 - c0 + 1;
    *row_start = r0;
    *col_start = c0;
}

}  // extern "C"
