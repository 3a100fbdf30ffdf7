/* Grey-level morphology of 8-bit images with the 3 x 3 square and the
 * five-point cross, over the taps inside the image (no padding value), so
 * every size works and an image with 0 rows or columns is left untouched.
 * out may be in. Each returns 0, or 9 when its row buffers cannot be
 * allocated, in which case out is untouched; opening and closing return the
 * first failing step's code, and after a failed second step out holds the
 * first step's result. */
#ifndef BAL_MORPHOLOGY_H
#define BAL_MORPHOLOGY_H

#include <stdint.h>

#include "fx_export.h"

#ifdef __cplusplus
extern "C" {
#endif

FX_API uint32_t bal_erode_uint8(const uint8_t* in, uint32_t rows, uint32_t cols, uint8_t* out);
FX_API uint32_t bal_dilate_uint8(const uint8_t* in, uint32_t rows, uint32_t cols, uint8_t* out);
FX_API uint32_t bal_erode_small_uint8(const uint8_t* in, uint32_t rows, uint32_t cols, uint8_t* out);
FX_API uint32_t bal_dilate_small_uint8(const uint8_t* in, uint32_t rows, uint32_t cols, uint8_t* out);
/* Erosion then dilation with the square. */
FX_API uint32_t bal_open_uint8(const uint8_t* in, uint32_t rows, uint32_t cols, uint8_t* out);
/* Dilation then erosion with the square. */
FX_API uint32_t bal_close_uint8(const uint8_t* in, uint32_t rows, uint32_t cols, uint8_t* out);

#ifdef __cplusplus
}
#endif
#endif
