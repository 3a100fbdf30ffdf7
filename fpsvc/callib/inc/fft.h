/* Fixed-point complex FFT on 32-bit integers with Q7 twiddle factors.
 * Transforms run in place on separate real (x) and imaginary (y) arrays of
 * n values; n must be a power of two from 2 to 128, other lengths are left
 * untouched. */
#ifndef FX_CALLIB_FFT_H
#define FX_CALLIB_FFT_H

#include <stdint.h>

#include "fx_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t s32;

/* 128 pairs (cos, -sin) of the angle 2 pi k / 128, scaled by 128. */
FX_API extern const s32 w_32[256];

/* Forward transform, unscaled. */
FX_API void fftn(s32* x, s32* y, s32 n);
/* Inverse transform, divided by n. */
FX_API void ifftn(s32* x, s32* y, s32 n);
/* Forward 2-D transform of the real n x n block sData into (yrr, yii);
 * sData is not changed. */
FX_API void fftn2D(int32_t* sData, int32_t* yrr, int32_t* yii, int32_t n);
/* Inverse 2-D transform of (yrr, yii) in place; sData receives the real part. */
FX_API void ifftn2D(int32_t* sData, int32_t* yrr, int32_t* yii, int32_t n);

#ifdef __cplusplus
}
#endif

#endif
