// Pieces of the high-resolution spectral matcher shared by its search and
// its final scoring: the resampling geometry and the scoring of one
// alignment. Candidates carry rotation in 1/512 turn and shifts in 1/32 cell.
#pragma once
#include <cstddef>
#include <cstdint>

#include "qv_spectral_hr.h"

namespace qv::spectral_hr {

// Matcher parameters, in the order of the caller's array.
struct MatchParams {
    int32_t min_dominance = 4;
    int32_t coherence_range = 16;
    int32_t strength_range = 32;
    int32_t rotation_radius = 7;  // 1/512 turn
    int32_t shift_radius = 96;    // 1/32 cell
    int32_t grid_scale = 256;     // 1/256 of the first grid's larger side
    int32_t min_pairs = 1;
    int32_t frequency_range = 21;
    int32_t orientation_range = 21;
    int32_t dominance_range = 21;
    int32_t contrast_range = 64;
};

// Floor division by 32 and its non-negative remainder: whole cells and the
// sub-cell part of a shift.
constexpr int32_t whole_cells(int32_t v) { return v >> 5; }
constexpr int32_t sub_cell(int32_t v) { return v & 31; }

// Maps destination cells of a resampled grid to source cells: the source
// grid (rows x cols) turned by a rotation and moved by the sub-cell part of
// a shift, centred on a destination of dst_rows x dst_cols.
struct AlignMatrix {
    int64_t u_start = 0, v_start = 0;
    int64_t c = 0, s = 0;  // cosine and sine, 12 fraction bits
    void init(int32_t rows, int32_t cols, int32_t dst_rows, int32_t dst_cols, int32_t rotation, int32_t x, int32_t y);
    // Nearest source cell of destination (row, col).
    int64_t source_col(int32_t row, int32_t col) const { return (u_start + col * c + row * s + 2048) >> 12; }
    int64_t source_row(int32_t row, int32_t col) const { return (v_start - col * s + row * c + 2048) >> 12; }
};

// Rows [row0, row1) and columns [col0, col1) of a resampled grid.
struct Box {
    int32_t row0 = 0, row1 = 0, col0 = 0, col1 = 0;
};

// The cells of the resampled first grid (side x side) that the search's
// correlation can read: at every shift within shift_radius of the seed's,
// overlapping the second grid (rows x cols) centred on it.
Box readable_box(int32_t side, int32_t rows, int32_t cols, int32_t seed_x, int32_t seed_y, int32_t shift_radius);

// The first template a turned by rotation and moved by the sub-cell part of
// (x, y), as a grid of side x side 2-byte cells (orientation plus rotation,
// frequency) whose rows are stride bytes apart: inside the box each cell
// takes its nearest source cell, and every other cell, and every cell whose
// source lies outside a, is 0.
void resample_box(const qv_spectral_hr_template_t* a, int32_t rotation, int32_t x, int32_t y, const Box& box,
                  int32_t side, std::ptrdiff_t stride, uint8_t* grid);

// Median of a 22-bin histogram in 1/16 bin.
uint16_t calculate_median_score(const uint32_t* hist);

// The 27 scores of the alignment (rotation, x, y) of a onto b; all 0 below
// the minimum pair count.
void score_alignment(const qv_spectral_hr_template_t* a, const qv_spectral_hr_template_t* b, int32_t rotation,
                     int32_t x, int32_t y, const MatchParams& p, uint16_t* scores);

}  // namespace qv::spectral_hr
