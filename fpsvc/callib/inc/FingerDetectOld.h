/* Single-precision spectrum helpers of the sensor image checks. */
#ifndef FX_CALLIB_FINGERDETECTOLD_H
#define FX_CALLIB_FINGERDETECTOLD_H

#include "fx_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    float real;
    float imag;
} compx;

/* Swaps the quadrants of a BufLen x BufLen spectrum in place, so the zero
 * frequency lands at (BufLen / 2, BufLen / 2); BufLen even. */
FX_API void FFTShiftOld(compx* scFFT, int BufLen);

#ifdef __cplusplus
}
#endif

#endif
