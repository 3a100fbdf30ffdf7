/* Windows, trimming and growing of 8-bit images to whole blocks. Offsets of
 * the fitting functions are signed: positive = the output starts that far
 * inside the source (trimmed), negative = the source starts that far inside
 * the output (grown). Outputs they allocate belong to the caller (free). */
#ifndef BAL_CROP_H
#define BAL_CROP_H

#include <stdint.h>

#include "fx_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Copies the part of the out_rows x out_cols window at (row_offset,
 * col_offset) of src that lies inside src; other dst pixels keep their
 * values. */
FX_API void bal_crop_image(const uint8_t* src, int32_t rows, int32_t cols, int32_t out_rows, int32_t out_cols,
                           int32_t row_offset, int32_t col_offset, uint8_t* dst);
FX_API void bal_crop_image_center(const uint8_t* src, int32_t rows, int32_t cols, int32_t out_rows, int32_t out_cols,
                                  uint8_t* dst);
/* Centred trim to whole blocks. 0; 14 when a side is below bs (or bs is 0);
 * 9 when the output cannot be allocated. */
FX_API uint32_t bal_crop_block_size(const uint8_t* src, int32_t rows, int32_t cols, int32_t bs, uint8_t** out,
                                    int32_t* out_rows, int32_t* out_cols, int32_t* row_offset, int32_t* col_offset);
/* Grows src, placed at (row_offset, col_offset), over the whole output by
 * ring averaging, or by a smoothed background from the source's margins. */
FX_API void bal_expand_image(const uint8_t* src, int32_t rows, int32_t cols, int32_t out_rows, int32_t out_cols,
                             int32_t row_offset, int32_t col_offset, uint8_t* out);
FX_API void bal_expand_image_w_background(const uint8_t* src, int32_t rows, int32_t cols, int32_t out_rows,
                                          int32_t out_cols, int32_t row_offset, int32_t col_offset, uint8_t* out);
/* Every group of w consecutive values (the last may be shorter) becomes
 * its maximum. */
FX_API void bal_filter_max(uint8_t* values, uint32_t n, uint32_t w);
/* Per side, trims a remainder up to bs / 4 and grows a larger one to whole
 * blocks, growing with fill mode 0 (ring averaging) or 1 (background); other
 * modes leave grown pixels 0. 0; 14 when a side is below 3 bs (or bs is 0);
 * 9 when memory is missing (*out NULL). */
FX_API uint32_t bal_resize_block_size(const uint8_t* src, int32_t rows, int32_t cols, int32_t bs, uint32_t fill_mode,
                                      uint8_t** out, int32_t* out_rows, int32_t* out_cols, int32_t* row_offset,
                                      int32_t* col_offset);
/* As bal_resize_block_size, always growing a side with a remainder. */
FX_API uint32_t bal_expand_block_size(const uint8_t* src, int32_t rows, int32_t cols, int32_t bs, uint32_t fill_mode,
                                      uint8_t** out, int32_t* out_rows, int32_t* out_cols, int32_t* row_offset,
                                      int32_t* col_offset);
/* Extra bytes the extraction's block buffers need beyond rows x cols. */
FX_API uint32_t bal_image_pad_bytes(uint32_t rows, uint32_t cols, uint32_t bs, uint32_t divisor);
/* The area inside the blank (mean above 211) margins, with 16 pixels to
 * spare. */
FX_API void bal_get_crop_area(const uint8_t* image, int32_t rows, int32_t cols, int32_t* crop_rows, int32_t* crop_cols,
                              int32_t* row_start, int32_t* col_start);

#ifdef __cplusplus
}
#endif
#endif
