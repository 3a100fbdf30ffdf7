// The grid steps under their own names for a host; the matcher calls the
// functions of qv::spectral directly.
#include "qv_spectral_features.h"
#include "qv_spectral_grid.h"

namespace sp = qv::spectral;

namespace {

// A caller's box must lie inside its grid: the correlation reads every cell
// the box spans without looking at the grid's size again.
bool box_fits(const qv_spectral_box_t* b, uint8_t cols, uint8_t rows) {
    if (!b) return true;
    if (b->max_col >= cols || b->max_row >= rows) return false;
    if (b->mode != 1) return true;
    for (uint32_t r = b->min_row; r <= b->max_row && r < sp::kBoxRows; ++r)
        if (b->row_max_col[r] >= cols) return false;
    return true;
}

}  // namespace

extern "C" {

uint32_t verify_unpack_template(const uint8_t* tmpl, uint16_t length, uint8_t* cols, uint8_t* rows, uint8_t* block_size,
                                uint16_t* dpi, const uint8_t** cells, const uint8_t** fine, uint8_t* quality,
                                const uint8_t** ref) {
    return sp::verify_unpack_template(tmpl, length, cols, rows, block_size, dpi, cells, fine, quality, ref);
}

uint16_t hist_ori(const uint8_t* cells, uint8_t cols, uint8_t rows, uint16_t histogram[12]) {
    return sp::hist_ori(cells, cols, rows, histogram);
}

void transform_features(const uint8_t* src, uint8_t src_cols, uint8_t src_rows, uint8_t* dst, uint8_t dst_cols,
                        uint8_t dst_rows, int16_t rotation, int32_t x_shift, int32_t y_shift, int32_t x_div,
                        int32_t y_div) {
    // Past kMaxGridCols the byte stride wraps and the rows reach beyond the
    // rows x stride bytes a caller holds, and a divisor of 0 would trap: such
    // a call leaves the destination untouched.
    if (dst_cols > sp::kMaxGridCols || x_div == 0 || y_div == 0) return;
    sp::transform_features(src, src_cols, src_rows, dst, dst_cols, dst_rows, rotation, x_shift, y_shift, x_div, y_div);
}

uint16_t get_bounding_box(const uint8_t* grid, uint8_t cols, uint8_t rows, qv_spectral_box_t* box, uint16_t mode) {
    return sp::get_bounding_box(grid, cols, rows, box, mode);
}

uint32_t xcorr_features(const uint8_t* grid_a, uint8_t cols_a, uint8_t rows_a, const qv_spectral_box_t* box_a,
                        const uint8_t* grid_b, uint8_t cols_b, uint8_t rows_b, const qv_spectral_box_t* box_b,
                        int32_t dx, int32_t dy, uint32_t* score, uint32_t* reserved, uint32_t min_overlap,
                        uint32_t subsample, uint32_t multiplier) {
    if (!box_fits(box_a, cols_a, rows_a) || !box_fits(box_b, cols_b, rows_b)) {
        *score = 0;
        if (reserved) *reserved = 0;
        return 0;
    }
    return sp::xcorr_features(grid_a, cols_a, rows_a, box_a, grid_b, cols_b, rows_b, box_b, dx, dy, score, reserved,
                              min_overlap, subsample, multiplier);
}

uint32_t calc_extra_scores(const uint8_t* grid_a, uint8_t cols_a, uint8_t rows_a, const qv_spectral_box_t* box_a,
                           const uint8_t* grid_b, uint8_t cols_b, uint8_t rows_b, const qv_spectral_box_t* box_b,
                           int32_t dx, int32_t dy, uint32_t* score, uint32_t* reserved, uint32_t multiplier,
                           uint16_t* ext) {
    if (!box_fits(box_a, cols_a, rows_a) || !box_fits(box_b, cols_b, rows_b)) {
        *score = 0;
        if (reserved) *reserved = 0;
        return 0;
    }
    return sp::calc_extra_scores(grid_a, cols_a, rows_a, box_a, grid_b, cols_b, rows_b, box_b, dx, dy, score, reserved,
                                 multiplier, ext);
}

uint16_t calculate_entropy_score(const uint32_t* histogram, int32_t bins, int32_t group) {
    return sp::calculate_entropy_score(histogram, bins, group);
}

}  // extern "C"
