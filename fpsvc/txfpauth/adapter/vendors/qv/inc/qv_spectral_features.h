/* The spectral matcher's steps on cell grids: reading a template, the
 * orientation histogram, resampling, the occupied rectangle, the correlation
 * of two aligned grids and its statistics, and the entropy score. A cell is
 * two bytes, ridge orientation (1/256 half turn) and ridge frequency, frequency
 * 0 marking a cell without data. A padded grid holds cols cells and 8 zero
 * cells per row. Nothing here allocates or keeps state. */
#ifndef QV_SPECTRAL_FEATURES_H
#define QV_SPECTRAL_FEATURES_H

#include <stdint.h>

#include "fx_export.h"
#include "qv_spectral_match.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0 valid, 1 malformed; fine and ref may be NULL. */
FX_API uint32_t verify_unpack_template(const uint8_t* tmpl, uint16_t length, uint8_t* cols, uint8_t* rows,
                                       uint8_t* block_size, uint16_t* dpi, const uint8_t** cells, const uint8_t** fine,
                                       uint8_t* quality, const uint8_t** ref);
/* Orientation histogram (12 bins) of cols x rows contiguous cells; the number
 * of valid cells. */
FX_API uint16_t hist_ori(const uint8_t* cells, uint8_t cols, uint8_t rows, uint16_t histogram[12]);
/* Resamples an unpadded source grid into a padded destination grid under a
 * rotation (1/512 turn), a shift (1/32 destination cell) and scale divisors
 * (32 keeps the cell size). A destination wider than 119 columns or a divisor
 * of 0 leaves the destination untouched. */
FX_API void transform_features(const uint8_t* src, uint8_t src_cols, uint8_t src_rows, uint8_t* dst, uint8_t dst_cols,
                               uint8_t dst_rows, int16_t rotation, int32_t x_shift, int32_t y_shift, int32_t x_div,
                               int32_t y_div);
/* Area in cells of the occupied rectangle, 0 when it is unusable. */
FX_API uint16_t get_bounding_box(const uint8_t* grid, uint8_t cols, uint8_t rows, qv_spectral_box_t* box,
                                 uint16_t mode);
/* Correlation of padded grids A and B, cell (r, c) of A against cell
 * (r - dy, c - dx) of B; the pair count (estimated when subsampled). The
 * reserved output is set to 0. */
FX_API uint32_t xcorr_features(const uint8_t* grid_a, uint8_t cols_a, uint8_t rows_a, const qv_spectral_box_t* box_a,
                               const uint8_t* grid_b, uint8_t cols_b, uint8_t rows_b, const qv_spectral_box_t* box_b,
                               int32_t dx, int32_t dy, uint32_t* score, uint32_t* reserved, uint32_t min_overlap,
                               uint32_t subsample, uint32_t multiplier);
/* As xcorr_features in full, writing words 2 to 18 of ext when ext is given. */
FX_API uint32_t calc_extra_scores(const uint8_t* grid_a, uint8_t cols_a, uint8_t rows_a, const qv_spectral_box_t* box_a,
                                  const uint8_t* grid_b, uint8_t cols_b, uint8_t rows_b, const qv_spectral_box_t* box_b,
                                  int32_t dx, int32_t dy, uint32_t* score, uint32_t* reserved, uint32_t multiplier,
                                  uint16_t* ext);
/* Entropy of a histogram in hundredths of a bit, bins summed in runs of
 * group. */
FX_API uint16_t calculate_entropy_score(const uint32_t* histogram, int32_t bins, int32_t group);

#ifdef __cplusplus
}
#endif

#endif
