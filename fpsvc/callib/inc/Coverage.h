/* Finger coverage: which part of a frame the finger covers, block by block.
 * Masks are width x height bytes, row-major: 0 finger, 255 no finger, and
 * (from CoverageNoScar) 128 for a gap inside the finger area. */
#ifndef FX_CALLIB_COVERAGE_H
#define FX_CALLIB_COVERAGE_H

#include "fx_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Finger position codes of LocationJudge. */
enum { MID = 0, UP = 1, DOWN = 2, LEFT = 3, RIGHT = 4, UP_LEFT = 5, UP_RIGHT = 6, DOWN_LEFT = 7, DOWN_RIGHT = 8 };

/* Grid width, grid height, block width, block height (all at least 1) and the
 * margin added to the Otsu threshold, from param[0..4]. 0, or -1 (settings
 * kept) for a null array or a size below 1. */
FX_API int SetCoverageParam(int* param);
/* Coverage mask of img into result; 0, or -1 (result untouched) for a null
 * buffer, a size below 1, a grid without whole blocks or an allocation
 * failure. Pixels outside the tiled part of the frame are no finger. */
FX_API int CalculateCoverage(unsigned char* img, unsigned char* result, int width, int height);
/* Grey-level stretch of img in place; 0 (also when unchanged) or -1. */
FX_API int Grey_stretch(unsigned char* img, int width, int height);
/* Coverage mask with the gaps inside the finger area marked 128; 0 or -1. */
FX_API int CoverageNoScar(unsigned char* img, unsigned char* result, int width, int height);
/* Centroid (1-based column and row) of the finger area; 0 or -1. */
FX_API int CenterGet(unsigned char* img, int* x_cen, int* y_cen, int width, int height);
/* Position code of the finger on the sensor into *result; 0 or -1. */
FX_API int LocationJudge(unsigned char* img, int* result, int width, int height, int threshold);

#ifdef __cplusplus
}
#endif

#endif
