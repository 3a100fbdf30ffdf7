/* Ridge orientation and coherence fields of a fingerprint image.
 *
 * Block grids hold one value per block of B x B pixels, BR block rows by BC
 * block columns, row-major; block (r, c) covers pixel rows r*B .. r*B + B - 1
 * and columns c*B .. c*B + B - 1 of an image with at least BR*B rows and BC*B
 * columns. A block mask holds one byte per block, 0 = outside the finger.
 *
 * Angles are bytes in 1/256 turn from the +column direction toward +row.
 * The orientation field stores a ridge direction d (0..127 per half turn) as
 * d + 64, values 64..191, read modulo 128: a vertical ridge is 128, a
 * horizontal one 64. Coherence is 0..255, 255 for a perfectly oriented block.
 *
 * Results: 0; 9 when scratch memory cannot be allocated (outputs may then be
 * partly written); 14 for a NULL array, a zero or oversized block (B*B must
 * stay below 32768), or a grid larger than the image.
 */
#ifndef BAL_ORIENTATION_H
#define BAL_ORIENTATION_H

#include <stdint.h>

#include "fx_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Orientation (as above) and coherence per block from the gradient structure
 * tensor; the mask is required. raw_angle, when not NULL, receives the doubled
 * dominant gradient direction per block. scale 1 blurs the image (3 x 3 box)
 * before the gradients; any other value does not. */
FX_API uint32_t bal_ridge_orientations_scale(const uint8_t* image, uint32_t rows, uint32_t cols,
                                             const uint8_t* block_mask, uint8_t* orientation, uint8_t* coherence,
                                             uint32_t block_rows, uint32_t block_cols, uint32_t block_size,
                                             uint8_t* raw_angle, uint32_t scale);
/* The same with scale 1. */
FX_API uint32_t bal_ridge_orientations(const uint8_t* image, uint32_t rows, uint32_t cols, const uint8_t* block_mask,
                                       uint8_t* orientation, uint8_t* coherence, uint32_t block_rows,
                                       uint32_t block_cols, uint32_t block_size, uint8_t* raw_angle);

/* Coherence only; the mask may be NULL (it only keeps gradients across the
 * finger's border out of the blocks). */
FX_API uint32_t bal_ridge_orientation_coherence_scale(const uint8_t* image, uint32_t rows, uint32_t cols,
                                                      uint8_t* coherence, const uint8_t* block_mask,
                                                      uint32_t block_rows, uint32_t block_cols, uint32_t block_size,
                                                      uint32_t scale);
FX_API uint32_t bal_ridge_orientation_coherence(const uint8_t* image, uint32_t rows, uint32_t cols, uint8_t* coherence,
                                                const uint8_t* block_mask, uint32_t block_rows, uint32_t block_cols,
                                                uint32_t block_size);

/* Expands a block orientation field to rows x cols pixels, interpolating the
 * doubled angles the short way round. */
FX_API uint32_t bal_scale_up_orientation(const uint8_t* block_field, uint32_t block_rows, uint32_t block_cols,
                                         uint32_t block_size, uint8_t* out, uint32_t rows, uint32_t cols);

/* The grids below are rows x cols blocks; a value of 0 marks a block without
 * a value, and directions are plain 0..127. */

/* Fills blocks without a value from their weighted neighbours, pass after
 * pass, until nothing is left to fill or a pass gives no block a value. */
FX_API uint32_t bal_orientation_replace_null_values(uint8_t* orientation, uint8_t* values, uint8_t* weights,
                                                    uint32_t rows, uint32_t cols);

/* Replaces a direction that deviates from two agreeing opposite neighbours
 * with their mean. The second argument is not used. */
FX_API uint32_t bal_orientation_replace_perpendicular_orientations(uint8_t* field, uint8_t* unused, uint32_t rows,
                                                                   uint32_t cols);

/* One weighted 3 x 3 smoothing pass of directions, values and weights over
 * the blocks inside the mask that have a value. */
FX_API uint32_t bal_orientation_blur_weighted(uint8_t* orientation, uint8_t* values, uint8_t* weights,
                                              const uint8_t* mask, int32_t rows, uint32_t cols);

#ifdef __cplusplus
}
#endif
#endif
