/* Segmentation of a fingerprint image into foreground (finger) and
 * background blocks, and small functions on block masks (one byte per block,
 * row-major, non-zero = foreground). Grids hold at most 255 x 255 blocks. */
#ifndef BAL_SEGMENT_H
#define BAL_SEGMENT_H

#include <stdint.h>

#include "fx_export.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BAL_SEGMENTATION_FOREGROUND_EDGE 2u
#define BAL_SEGMENTATION_BACKGROUND_EDGE 4u

/* Iterative two-class threshold of the values' histogram from start. */
FX_API uint8_t bal_find_opt_threshold(const uint8_t* values, uint32_t rows, uint32_t cols, uint8_t start);
/* Mask of 1 (finger) and 0 for an image of exactly block_rows bs by
 * block_cols bs pixels, at full resolution (scale 1) or already halved
 * (scale 2). 0; 14 for other image sizes or a block too small to halve;
 * 9 when scratch memory is missing (the mask is then unspecified). */
FX_API uint32_t bal_segment_image_scale(const uint8_t* image, uint32_t rows, uint32_t cols, uint32_t block_rows,
                                        uint32_t block_cols, uint32_t bs, uint8_t* mask, uint32_t scale);
FX_API uint32_t bal_segment_image(const uint8_t* image, uint32_t rows, uint32_t cols, uint32_t block_rows,
                                  uint32_t block_cols, uint32_t bs, uint8_t* mask);
/* 1 when block (row, col) is a foreground edge (flag 2) or a background
 * block next to the foreground (flag 4). */
FX_API int bal_segmentation_at_edge(const uint8_t* mask, uint32_t block_rows, uint32_t block_cols, uint32_t row,
                                    uint32_t col, uint32_t flags);
/* ORs 2 into every foreground block on the grid border or next to a
 * background block. */
FX_API void bal_segmentation_flag_edge(uint8_t* mask, uint32_t block_rows, uint32_t block_cols);
/* Centre of the foreground in pixels; (rows / 2, cols / 2) without any. */
FX_API void bal_segmentation_center(const uint8_t* mask, uint32_t block_rows, uint32_t block_cols, uint32_t bs,
                                    uint32_t rows, uint32_t cols, uint32_t* center_row, uint32_t* center_col);
/* Copies the foreground blocks and whitens the background blocks; cols is
 * the row stride of both images. */
FX_API void bal_segment_apply(const uint8_t* mask, uint32_t block_rows, uint32_t block_cols, uint32_t bs,
                              const uint8_t* in, uint32_t rows, uint32_t cols, uint8_t* out);

#ifdef __cplusplus
}
#endif
#endif
