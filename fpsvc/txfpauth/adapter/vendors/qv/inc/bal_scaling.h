/* Size changes of images and block grids. A block grid holds one value per
 * block of f x f pixels; block (i, j) stands for output pixel (f/2 + i f,
 * f/2 + j f). Images are row-major arrays passed as (pixels, rows, cols).
 * No function writes outside out rows x out cols or reads outside its input,
 * whatever the sizes. */
#ifndef BAL_SCALING_H
#define BAL_SCALING_H

#include <stdint.h>

#include "fx_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Bilinear expansion between block centres, truncating toward zero; the half
 * block before the first centre and everything from the last centre on repeat
 * the nearest interpolated value. A grid of one block row (column) is
 * constant down the columns (along the rows). Nothing is written when the grid
 * is empty or f is 0. */
FX_API void bal_scale_up_bilinear_uint8(const uint8_t* grid, uint32_t block_rows, uint32_t block_cols, uint32_t f,
                                        uint8_t* out, uint32_t out_rows, uint32_t out_cols);
FX_API void bal_scale_up_bilinear_int8(const int8_t* grid, uint32_t block_rows, uint32_t block_cols, uint32_t f,
                                       int8_t* out, uint32_t out_rows, uint32_t out_cols);
FX_API void bal_scale_up_bilinear_uint16(const uint16_t* grid, uint32_t block_rows, uint32_t block_cols, uint32_t f,
                                         uint16_t* out, uint32_t out_rows, uint32_t out_cols);
FX_API void bal_scale_up_bilinear_int16(const int16_t* grid, uint32_t block_rows, uint32_t block_cols, uint32_t f,
                                        int16_t* out, uint32_t out_rows, uint32_t out_cols);

/* As above on the grid surrounded by one block of pad on every side, so the
 * outer half blocks run toward pad. 0, or 9 when scratch cannot be had. */
FX_API uint32_t bal_scale_up_bilinear_pad_uint8(const uint8_t* grid, uint32_t block_rows, uint32_t block_cols,
                                                uint32_t f, uint8_t pad, uint8_t* out, uint32_t out_rows,
                                                uint32_t out_cols);

/* Expansion of angles modulo 256, each step taken the short way round. */
FX_API void bal_scale_up_bilinear_cyclic(const uint8_t* grid, uint32_t block_rows, uint32_t block_cols, uint32_t f,
                                         uint8_t* out, uint32_t out_rows, uint32_t out_cols);

/* out(r, c) = grid(r g / f, c g / f), or 0 outside the grid (everywhere when
 * f is 0). */
FX_API void bal_scale_blocks_nearest_neighbour(const uint8_t* grid, uint32_t block_rows, uint32_t block_cols,
                                               uint32_t f, uint8_t* out, uint32_t out_rows, uint32_t out_cols,
                                               uint32_t g);

/* New block_rows f by block_cols f image (the caller frees it) of each
 * block's value, its size stored through the non-NULL pointers; NULL when it
 * cannot be allocated or its side would not fit 32 bits. */
FX_API uint8_t* bal_scale_up_blocks(const uint8_t* grid, uint32_t block_rows, uint32_t block_cols, uint32_t f,
                                    uint32_t* out_rows, uint32_t* out_cols);

/* Halving: rows / 2 by cols / 2, each the mean of a 2 x 2 block of the
 * binomial-blurred image. out must not be in. 0, or 9 without row buffers. */
FX_API uint32_t bal_scale_down_bilinear_2_uint8(const uint8_t* in, uint32_t rows, uint32_t cols, uint8_t* out);
FX_API uint32_t bal_scale_down_bilinear_2_int8(const int8_t* in, uint32_t rows, uint32_t cols, int8_t* out);
FX_API uint32_t bal_scale_down_bilinear_2_uint16(const uint16_t* in, uint32_t rows, uint32_t cols, uint16_t* out);
FX_API uint32_t bal_scale_down_bilinear_2_int16(const int16_t* in, uint32_t rows, uint32_t cols, int16_t* out);

/* Resamples to out rows x out cols: a copy for equal sizes, 2 x 2 means for
 * exactly half, pre-filtered halvings for larger reductions, then bilinear
 * interpolation. When a halving step cannot get memory the remaining
 * reduction is interpolated from the last image made. A source with no
 * pixels, or an empty output, writes nothing. */
FX_API void bal_scale_bilinear(const uint8_t* in, uint32_t rows, uint32_t cols, uint8_t* out, uint32_t out_rows,
                               uint32_t out_cols);

/* Resamples an image taken at resolution dpi to 500 dpi into a new image
 * (the caller frees it) and stores its size. 0, or 9 when it cannot be
 * allocated (*out NULL, sizes stored). An output without rows or columns
 * gives 0 with *out NULL. */
FX_API uint32_t bal_resize_to_500(const uint8_t* in, uint32_t rows, uint32_t cols, uint32_t resolution, uint8_t** out,
                                  uint32_t* out_rows, uint32_t* out_cols);

/* Fills out with fill and copies the image to (row_offset, col_offset).
 * 0, or 14 without writing when it does not fit. */
FX_API uint32_t bal_increase_image_size(const uint8_t* in, uint32_t rows, uint32_t cols, uint8_t* out,
                                        uint32_t out_rows, uint32_t out_cols, uint32_t row_offset, uint32_t col_offset,
                                        uint8_t fill);

#ifdef __cplusplus
}
#endif
#endif
