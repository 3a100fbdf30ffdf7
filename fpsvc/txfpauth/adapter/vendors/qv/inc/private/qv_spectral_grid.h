// Cell grids of the spectral matcher: reading the template bytes, and the
// pure computations on one grid or on a pair of aligned grids. A cell is two
// bytes, ridge orientation (1/256 half turn) and ridge frequency, frequency 0
// marking a cell without data. Nothing here allocates, logs or keeps state.
#pragma once
#include <cstdint>

#include "qv_spectral_match.h"

namespace qv::spectral {

constexpr uint32_t kOk = 0;
constexpr uint32_t kBad = 1;

constexpr uint16_t kMagic = 0x5BDA;
constexpr uint32_t kHeaderBytes = 10;
constexpr uint32_t kFineBytesPerCell = 18;
constexpr uint32_t kRefBlockBytes = 4;

// Working rows of a padded grid end in this many zero cells, so a row range
// may run a little past the last column without reading another row.
constexpr uint32_t kPadCells = 8;
// The stride of a padded grid is kept in 8 bits of bytes; 119 columns is the
// widest grid whose stride does not wrap.
constexpr uint32_t kMaxGridCols = 119;
// Per-row extents of a box exist for this many rows.
constexpr uint32_t kBoxRows = 80;

constexpr uint32_t kHistBins = 12;
constexpr uint32_t kExtWords = 19;
constexpr uint32_t kExtLastWord = 18;

constexpr uint32_t padded_stride_bytes(uint32_t cols) { return ((cols + kPadCells) * 2u) & 0xFFu; }

// Occupied rectangle of a padded grid (inclusive bounds). Mode 1 adds the
// first and last valid column of every row of the rectangle.
using Box = qv_spectral_box_t;
static_assert(sizeof(Box::row_min_col) == kBoxRows);

// 0 valid, 1 malformed. fine and ref may be null; the others must not be.
uint32_t verify_unpack_template(const uint8_t* tmpl, uint16_t length, uint8_t* cols, uint8_t* rows, uint8_t* block_size,
                                uint16_t* dpi, const uint8_t** cells, const uint8_t** fine, uint8_t* quality,
                                const uint8_t** ref);

// Orientation histogram of cols x rows contiguous cells; returns the number
// of valid cells.
uint16_t hist_ori(const uint8_t* cells, uint32_t cols, uint32_t rows, uint16_t hist[kHistBins]);
uint32_t orientation_bin(uint8_t orientation);

// Resamples an unpadded source grid into a padded destination grid under a
// rotation (1/512 turn), a shift (1/32 destination cell) and scale divisors
// (32 keeps the cell size). Divisors must be positive.
void transform_features(const uint8_t* src, uint8_t src_cols, uint8_t src_rows, uint8_t* dst, uint8_t dst_cols,
                        uint8_t dst_rows, int16_t rotation, int32_t x_shift, int32_t y_shift, int32_t x_div,
                        int32_t y_div);

// Area in cells of the occupied rectangle, 0 when it is unusable.
uint16_t get_bounding_box(const uint8_t* grid, uint8_t cols, uint8_t rows, Box* box, uint16_t mode);

// Correlation of padded grids A and B, cell (r, c) of A against cell
// (r - dy, c - dx) of B. Returns the pair count (estimated when subsampled).
uint32_t xcorr_features(const uint8_t* grid_a, uint8_t cols_a, uint8_t rows_a, const Box* box_a, const uint8_t* grid_b,
                        uint8_t cols_b, uint8_t rows_b, const Box* box_b, int32_t dx, int32_t dy, uint32_t* score,
                        uint32_t* reserved, uint32_t min_overlap, uint32_t subsample, uint32_t multiplier);

// As xcorr_features in full, writing words 2 to 18 of ext when ext is given.
uint32_t calc_extra_scores(const uint8_t* grid_a, uint8_t cols_a, uint8_t rows_a, const Box* box_a,
                           const uint8_t* grid_b, uint8_t cols_b, uint8_t rows_b, const Box* box_b, int32_t dx,
                           int32_t dy, uint32_t* score, uint32_t* reserved, uint32_t multiplier, uint16_t* ext);

// Entropy of a histogram in hundredths of a bit, bins summed in runs of group.
uint16_t calculate_entropy_score(const uint32_t* hist, int32_t bins, int32_t group);
// sqrt(65536 |e1 - e2| / (e1 + e2 + 1)): how far two entropies differ.
uint16_t entropy_gap(uint32_t e1, uint32_t e2);

// The score of a correlation from its weight sum, pair count and the count
// used for weighting. Wide arithmetic throughout: no product can wrap.
uint32_t correlation_score(uint64_t weight_sum, uint32_t pairs, uint32_t weighting_pairs, uint32_t multiplier);

}  // namespace qv::spectral
