/* Repair filters for 8-bit grey frames up to 255 x 255 (rows and cols are
 * 8-bit values): periodic interference, detail reconstruction, binomial
 * blurs and the glass-cover chain. O and I are distinct buffers of rows x
 * cols pixels. When a work image cannot be allocated, O receives a copy of I. */
#ifndef FX_CALLIB_BAL_PERIODIC_INTERFERCE_H
#define FX_CALLIB_BAL_PERIODIC_INTERFERCE_H

#include "fx_export.h"

#ifdef __cplusplus
extern "C" {
#endif

FX_API void bal_periodic_interferce(unsigned char* O, unsigned char* I, unsigned char rows, unsigned char cols);
/* Replaces pixels of 8-pixel row groups whose level is below 50 or above 200
 * by the mean of the rows above and below. */
FX_API void bal_linear_offset(unsigned char* O, unsigned char* I, unsigned char rows, unsigned char cols);
/* Smoothed base plus twice its smoothed detail. */
FX_API void bal_image_construction(unsigned char* O, unsigned char* I, unsigned char rows, unsigned char cols);
/* 3 x 3 binomial blur with repeated borders. */
FX_API void bal_blur_uint8_(unsigned char* O, unsigned char* I, unsigned char rows, unsigned char cols);
FX_API void bal_blur_int16_(short* O, short* I, unsigned char rows, unsigned char cols);
/* Block contrast map over whole 16 x 16 blocks; other pixels are not written. */
FX_API void bal_image_initial(unsigned char* O, unsigned char* I, unsigned char rows, unsigned char cols);
FX_API void bal_image_glasscover(unsigned char* O, unsigned char* I, unsigned char rows, unsigned char cols);

#ifdef __cplusplus
}
#endif

#endif
