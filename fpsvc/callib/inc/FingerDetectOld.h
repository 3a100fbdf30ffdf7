/* The sensor image checks: image cut, finger check, dead-point judges,
 * bad-line test, saturated-area repair and single-precision spectrum helpers. */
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

/* Cuts the border of a raw frame in place (image may be null for the sizes
 * only); 0, or -1 for an unknown raw size or a cut that leaves no pixels. */
FX_API int imagecut(unsigned char* image, int imwith_t, int imhight_t, int* h, int* w, int* ppi, unsigned int cutParam);
/* *result = 1 when one of five 32 x 32 blocks is darker than threshold. */
FX_API int HighGainFingerDetect(unsigned char* image, int height, int width, int threshold, int* result);
FX_API int dead_point_judge_hard(unsigned int height, unsigned int width, unsigned char* image, unsigned int threashlod,
                                 unsigned int* badpointnum, unsigned char* pointjudge);
FX_API int dead_point_judge_normal(unsigned char* imgW, unsigned char* imgB, int Width, int Height, int threshold,
                                   int cutsize, unsigned int* result, unsigned char* pointjudge);
/* 1 when the frame is abnormal as a whole, 0 otherwise, -1 on bad input. */
FX_API int HardwareDetectLineTest(unsigned int height, unsigned int width, unsigned char* image,
                                  unsigned int* badlinenum, unsigned int scut, int detev_ww, int detev_hh,
                                  int deteline_h, int deteline_w, unsigned char* pointjudge);
FX_API unsigned int DetectLineAdd(unsigned short* line_buf, unsigned int line_now, unsigned int* line_len,
                                  unsigned int line_max);
/* Descending sorts: in place, and the 32 largest of n (n >= 32) into top. */
FX_API void SortMax(int* t, int size);
FX_API void SortMaxCopy(int* t, int* top, int n);

/* Repair of 64-column frames: 0, -2 for a wrong size, -1 otherwise. */
FX_API int MMIimageprocess(unsigned char* img_i, int w, int h);
FX_API int Amend64(unsigned char* img_i, int w, int h);

/* In-place forward FFT of n points, n a power of two. */
FX_API void FFT(compx* x, int n);
/* 2-D FFT of a BufLen x BufLen image with row and column means removed. */
FX_API void myFFT2DOld(float* fData, compx* scFFT, int BufLen);
/* Magnitudes of the centred spectrum without its two middle rows and columns. */
FX_API void DeleteLowFrequencyOld(compx* scFFT, float* pfBuf, int BufLen, int iResultLen);

#ifdef __cplusplus
}
#endif

#endif
