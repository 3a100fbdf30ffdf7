/* The dead-pixel test and the count of its last verdict. */
#ifndef FX_DEADPIXELTEST_H
#define FX_DEADPIXELTEST_H

#include "fpparm.h"
#include "fx_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The parameters of the last run. */
FX_API extern deadpixel_t deadpixel;

/* 0 pass, -1 no hardware or a frame that cannot be read, -4 too many dead
 * points or bad lines or a frame the checks refuse, -10 no work buffer. */
FX_API int checkPixel(void);
FX_API int deadpixel_test(void);
/* Dead points of the last run that reached a verdict; -1 before any. */
FX_API int get_deadpixel_count(void);

#ifdef __cplusplus
}
#endif
#endif
