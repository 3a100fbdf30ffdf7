// The per-pixel quality image from block reliabilities, and its sampling
// into the quality field that minutiae templates carry.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "bal_medians.h"
#include "bal_quality.h"
#include "bal_quality_internal.h"
#include "bal_scaling.h"
#include "fx_alloc.h"
#include "qv_returncodes.h"

namespace {

// Turns block reliabilities into a quality value per pixel, and picks values from such an image at
// cell centres to fill a coarse field. The image step smooths the block grid, enlarges it, maps it
// to quality figures and then blanks the blocks outside the mask. The field step works in
// uncropped coordinates and uses the offsets to find each cell centre in the processed image. This
// holder frees its buffer on every return path, so it must not be copied.
struct Scratch {
    void* p = nullptr;
    ~Scratch() { fx_free(p); }
};

// First sample index at or after offset on a grid of spacing s whose samples sit at k s + s / 2,
// and its position relative to offset.
void first_sample(int32_t offset, int32_t s, int32_t* index, int32_t* position) {
    *index = (offset + s / 2 - 1) / s;
    *position = s / 2 - offset + *index * s;
}

}  // namespace

extern "C" {

uint32_t bal_quality_from_reliability(const uint8_t* reliability, const uint8_t* mask, uint32_t block_rows,
                                      uint32_t block_cols, uint32_t bs, uint8_t* out, uint32_t rows, uint32_t cols) {
    if (reliability == nullptr || mask == nullptr || out == nullptr || bs == 0) return QVI_INVALID_PARAMETER;
    const std::size_t blocks = std::size_t(block_rows) * block_cols;
    Scratch filtered;
    // Asking for at least one byte keeps an empty grid from looking like a failed allocation.
    filtered.p = fx_malloc(std::max<std::size_t>(blocks, 1));
    if (filtered.p == nullptr) return QVI_NO_MEMORY;
    auto* grid = static_cast<uint8_t*>(filtered.p);
    bal_median_uint8(reliability, block_rows, block_cols, grid);
    const uint32_t rc = bal_scale_up_bilinear_pad_uint8(grid, block_rows, block_cols, bs, 0, out, rows, cols);
    if (rc != QVI_OK) return rc;
    const std::size_t n = std::size_t(rows) * cols;
    // The mapping never yields 0, so the blanking has to come after it; 0 then marks pixels of
    // masked-out blocks.
    for (std::size_t i = 0; i < n; ++i) out[i] = bal::block_quality(out[i]);
    for (uint32_t br = 0; br < block_rows; ++br)
        for (uint32_t bc = 0; bc < block_cols; ++bc) {
            if (mask[std::size_t(br) * block_cols + bc]) continue;
            const uint64_t r0 = uint64_t(br) * bs, c0 = uint64_t(bc) * bs;
            if (r0 >= rows || c0 >= cols) continue;
            // The grid may reach past the image, so the last blocks are cut to its edge.
            const uint64_t r1 = std::min<uint64_t>(r0 + bs, rows), c1 = std::min<uint64_t>(c0 + bs, cols);
            for (uint64_t r = r0; r < r1; ++r) std::memset(out + r * cols + c0, 0, std::size_t(c1 - c0));
        }
    return QVI_OK;
}

uint32_t bal_quality_image_to_field(const uint8_t* quality_image, uint16_t uncropped_rows, uint16_t uncropped_cols,
                                    uint16_t processed_rows, uint16_t processed_cols, uint16_t row_offset,
                                    uint16_t col_offset, uint8_t row_spacing, uint8_t col_spacing,
                                    bal_quality_field_t* field) {
    if (quality_image == nullptr || field == nullptr || row_spacing == 0 || col_spacing == 0)
        return QVI_INVALID_PARAMETER;
    const int32_t rs = row_spacing, cs = col_spacing;
    const int32_t fr = uncropped_rows / rs + 1, fc = uncropped_cols / cs + 1;
    // The field counts its rows and columns in eight bits.
    if (fr > UINT8_MAX || fc > UINT8_MAX) return QVI_INVALID_PARAMETER;
    const std::size_t n = std::size_t(fr) * std::size_t(fc);
    // A buffer of the right cell count is reused. Otherwise the pointer and the dimensions are
    // cleared together, so that a failed allocation below leaves an empty field.
    if (field->values != nullptr && std::size_t(field->cell_rows) * field->cell_cols != n) {
        fx_free(field->values);
        field->values = nullptr;
        field->cell_rows = field->cell_cols = 0;
    }
    if (field->values == nullptr) {
        field->values = static_cast<uint8_t*>(fx_malloc(n));
        if (field->values == nullptr) return QVI_NO_MEMORY;
    }
    // Cells whose centre lies outside the processed image are not written below and keep this 0.
    std::memset(field->values, 0, n);
    field->cell_rows = uint8_t(fr);
    field->cell_cols = uint8_t(fc);
    field->cell_height = row_spacing;
    field->cell_width = col_spacing;
    int32_t kr = 0, r0 = 0, kc = 0, c0 = 0;
    // With offset 12 and spacing 8 the index is (12 + 4 - 1) / 8 = 1 and the position 4 - 12 + 8 =
    // 0: the centre of cell 1 is the first processed row.
    first_sample(row_offset, rs, &kr, &r0);
    first_sample(col_offset, cs, &kc, &c0);
    for (int32_t i = 0;; ++i) {
        const int32_t r = r0 + i * rs, fi = kr + i;
        if (r >= processed_rows || fi >= fr) break;
        // The first sample can fall before the image: spacing 1 with offset 0 starts at index -1,
        // and spacing 5 with offset 3 starts at position -1. The next step brings it inside.
        if (r < 0 || fi < 0) continue;
        for (int32_t j = 0;; ++j) {
            const int32_t c = c0 + j * cs, fj = kc + j;
            if (c >= processed_cols || fj >= fc) break;
            if (c < 0 || fj < 0) continue;
            field->values[std::size_t(fi) * std::size_t(fc) + std::size_t(fj)] =
                quality_image[std::size_t(r) * processed_cols + std::size_t(c)];
        }
    }
    return QVI_OK;
}

}  // extern "C"
