/* Seam row and column rebuilding for tiled sensors. Frames are 8-bit grey,
 * row-major, width x height, rebuilt in place; seams that do not lie inside
 * the frame (partial frames) are skipped. sign 1 also copies column 1 into
 * column 0 at the end. */
#ifndef FX_CALLIB_TARNEXFPINSERT_H
#define FX_CALLIB_TARNEXFPINSERT_H

#include "fx_export.h"

#ifdef __cplusplus
extern "C" {
#endif

FX_API void TarnexfpInsert_7307(unsigned char* lpFingerImage, int width, int height, int sign);
FX_API void TarnexfpInsert_732381(unsigned char* lpFingerImage, int width, int height, int sign);
FX_API void TarnexfpInsert_732382(unsigned char* lpFingerImage, int width, int height, int sign);
FX_API void TarnexfpInsert_732383(unsigned char* lpFingerImage, int width, int height, int sign);
FX_API void TarnexfpInsert_732384(unsigned char* lpFingerImage, int width, int height, int sign);
FX_API void TarnexfpInsert_732385(unsigned char* lpFingerImage, int width, int height, int sign);
FX_API void TarnexfpInsert_732385_navi(unsigned char* lpFingerImage, int width, int height, int sign);

FX_API void TarnexfpInsertRow(unsigned char* lpFingerImage, unsigned char Id, int width, int height);
FX_API void TarnexfpInsertCol(unsigned char* lpFingerImage, unsigned char Id, int width, int height);
/* 3 x 3 median along the seam rows rowID[1..Rnum - 1], then the seam columns
 * colID[1..Cnum - 1] (entry 0 of each table is not a seam). */
FX_API void TarnexfpMedian(unsigned char* lpFingerImage, int width, int height, unsigned char* rowID,
                           unsigned char* colID, unsigned char Rnum, unsigned char Cnum);
/* Column 0 = column 1 in every row. */
FX_API void TarnexfpFirstLine(unsigned char* lpFingerImage, int width, int height);
/* The value of rank (n - 1) / 2 (the lower median); reorders arr; 0 for n = 0. */
FX_API int quick_select_medianw(int* arr, unsigned int n);

#ifdef __cplusplus
}
#endif

#endif
