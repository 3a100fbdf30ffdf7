/* Image quality services: finger presence and the display enhancement. */
#ifndef BAL_QUALITY_H
#define BAL_QUALITY_H

#include <stdint.h>

#include "fx_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when the centre of the image holds a finger (mean block variance above
 * 20 over 16 / scale pixel blocks), else 0; also 0 without scratch memory.
 * scale is 1 for full resolution, 2 for an image already halved. */
FX_API int bal_finger_is_present_scale(const uint8_t* image, uint32_t rows, uint32_t cols, uint32_t scale);
FX_API int bal_finger_is_present(const uint8_t* image, uint32_t rows, uint32_t cols);

/* Display enhancement into out_rows x out_cols bytes: the image trimmed to
 * whole 12-pixel blocks, segmented, blurred, normalised globally and
 * resampled; all 255 when no finger is present. 0, 9 without memory, 14
 * for an image smaller than one block or a NULL buffer. */
FX_API uint32_t bal_enhance_quality(const uint8_t* image, uint32_t rows, uint32_t cols, uint32_t out_rows,
                                    uint32_t out_cols, uint8_t* out);

#ifdef __cplusplus
}
#endif

#endif
