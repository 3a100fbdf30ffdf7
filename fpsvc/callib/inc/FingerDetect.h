/* Spectral block finger test, per-chip finger checks and the calibration
 * library's small integer and float helpers.
 *
 * The block test measures five 32 x 32 blocks (four corners inset by
 * ExpSize, and the centre). Frames are 8-bit grey, row-major; note that
 * FingerBLKTest takes width first while FingerDetectBLK takes height first. */
#ifndef FX_CALLIB_FINGERDETECT_H
#define FX_CALLIB_FINGERDETECT_H

#include <stdint.h>

#include "fx_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    int32_t real;
    int32_t img;
} complex_int;

/* pResult[0..4]: spectral ratio of blocks 0..4 (-1 for a block without
 * high-frequency energy); pResult[5..9]: (preset + pixel sum) / 1024 of each
 * block. When the blocks do not fit the frame, the ratios are -1 and the
 * means are left as preset. */
FX_API void FingerBLKTest(unsigned char* img, int width, int height, int* pResult, int ExpSize);
/* Number of blocks (0..5) whose ratio exceeds ifftMin; -1 for a finger on one
 * edge only, or when its buffer cannot be allocated. */
FX_API int FingerDetectBLK(unsigned char* img, int iImgHeight, int iImgWidth, int ifftMin, int ExpSize);

/* 2-D transform of a BufLen x BufLen block with the means of every row and
 * column removed; BufLen a power of two from 2 to 128. */
FX_API void myFFT2D(int* fData, complex_int* scFFT, int BufLen);
/* In-place 1-D transform of BufLen values (power of two, 2..128). */
FX_API void fft_(complex_int* in_out_put, int BufLen);
/* Quadrant swap: zero frequency to (BufLen / 2, BufLen / 2). */
FX_API void FFTShift(complex_int* scFFT, int BufLen);
/* iResultLen x iResultLen magnitude map of the centred spectrum without its
 * outer margin and its two central rows and columns. */
FX_API void DeleteLowFrequency(complex_int* scFFT, int* pfBuf, int BufLen, int iResultLen);

/* Debounced finger checks by frame size (width x height). Results: 1 once
 * enough consecutive finger frames were seen, 0 otherwise, -1 (where the
 * chip reports it) after enough partial-finger frames. *fingerstate gets 1
 * finger, 0 none, -1 partial finger. */
FX_API int CheckImage(unsigned char* pImageSrc, int iWidth, int iHeight, int* fingerstate);
FX_API void CheckImage_Reset(void);
FX_API int CheckImage7307(unsigned char* pImageSrc, int iWidth, int iHeight, int* fingerstate);
FX_API int CheckImage7309(unsigned char* pImageSrc, int iWidth, int iHeight, int* fingerstate);
FX_API int CheckImage7316(unsigned char* pImageSrc, int iWidth, int iHeight, int* fingerstate);
FX_API int CheckImage7318(unsigned char* pImageSrc, int iWidth, int iHeight, int* fingerstate);
FX_API int CheckImage732385(unsigned char* pImageSrc, int iWidth, int iHeight, int* fingerstate);

/* Morphological contrast correction of a 118 x 110 frame, in place. */
FX_API void b_imageCorrect(unsigned char* src);
/* Opening (k non-zero) or closing (k = 0) of a 118 x 110 frame by an
 * 11 x 11 square into dst. */
FX_API void b_imgMorph(unsigned char* dst, unsigned char* src, int k);
/* Raise (lower) every pixel of the (2n + 1)^2 square centred on row h,
 * column w of an image 118 + 2n wide to at least (at most) v. */
FX_API void b_imgMaxWindows(unsigned char* src, unsigned char v, int h, int w, int n);
FX_API void b_imgMinWindows(unsigned char* src, unsigned char v, int h, int w, int n);

/* Largest r with r * r <= x; 0 for 0, -1 for a negative x. */
FX_API int TX_int_Sqrt(int x);
FX_API int TX_int_abs(int x);
FX_API void TX_uchar_memcpy(unsigned char* dst, unsigned char* src, int iLength);
FX_API float TX_Sqrt(float x);
FX_API float TX_Sin(float x);
FX_API float TX_Cos(float x);
FX_API float TX_Floor(float x);

#ifdef __cplusplus
}
#endif

#endif
