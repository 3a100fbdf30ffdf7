/* The factory tests that capture finger frames through the frame pipeline:
 * finger presence, bubble and the enrol-and-verify self test. */
#ifndef FX_CAPTURETESTS_H
#define FX_CAPTURETESTS_H

#include "FingerDetectOld.h"
#include "fx_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Entry points: enter line, body, verdict line; the body's result. */
FX_API int finger_detect(void);
FX_API int bubble_test(void);
FX_API int X_test(void);

/* Up to 10 captures: 0 at the first finger frame, -1 no sensor, -3 none. */
FX_API int FingerDetect(void);
/* The same split for the host: Init brings the sensor up (0, or -1), each
 * Run tries one capture (0 finger frame, -3 none), Deinit brings it down (0). */
FX_API int FingerState_Init(void);
FX_API int FingerState_Run(void);
FX_API int FingerState_Deinit(void);

/* 0 pass, -1 no sensor, no accepted frame or a frame that could not be
 * measured, -5 bubble ratio of 26 or more, -10 no work buffer. */
FX_API int checkBubble(void);
/* Largest spectral magnitude over the mean of the highest-frequency corner
 * in the 16 x 16 window around the frame's strongest local variation; -1.0
 * when the corner is flat or the frame is smaller than 17 x 17. */
FX_API float BubbleTest(float* fImg, int iWidth, int iHeight);
/* Sample standard deviation of iLen values; leaves the squared deviations. */
FX_API float STDCalc(float* fBLK, int iLen);
/* The 5 x 5 block with top-left pixel (index_x, index_y), row by row. */
FX_API void GetBLK(float* fImg, int iWidth, int iHeight, int index_x, int index_y, float* fBLK);
/* The 16 x 16 window of the (iSTDWidth + 4)-wide image around the maximum of
 * the standard-deviation map, into fBubble. */
FX_API void GetBubble(float* fImg, float* fSTDImg, int iSTDWidth, int iSTDHeight, float* fBubble);

/* Enrols captured frames through the adapter (at most 15 captures) into
 * template slot 0 and identifies the frame enrolled last against it: 0 pass,
 * -1 no sensor, -8 not recognised, -9 the enrolment did not reach 100 % or
 * could not be stored, -10 no work buffer. */
FX_API int XFunction(void);

#ifdef __cplusplus
}
#endif
#endif
