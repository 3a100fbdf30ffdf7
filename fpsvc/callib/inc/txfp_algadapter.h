/* The calibration library's front: configuration for one sensor size and the
 * per-frame tuning dispatcher. The sensor model is recognised by the frame's
 * width x height alone. */
#ifndef FX_CALLIB_TXFP_ALGADAPTER_H
#define FX_CALLIB_TXFP_ALGADAPTER_H

#include "fx_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Frame geometry of a sensor: size and border widths. */
typedef struct {
    int iWidth;
    int iHeight;
    int iUp;
    int iDown;
    int iLeft;
    int iRight;
} sSizeInfo;

/* Thresholds of the legacy tuning of a sensor. */
typedef struct {
    int ifftMin;
    int icovMin;
    int bright;
    int dark;
    int mean;
    int var;
} sParam;

/* Kind of a tuning frame. */
typedef enum { SMALL_IMG = 0, LARGE_IMG = 1 } IMG_TYPE;

/* Configures the calibration library for an iWidth x iHeight sensor from the
 * four parameter arrays (at least 127, 78, 12 and 5 entries); a size the
 * library does not know leaves it as it was. NaviMode is not used. */
FX_API void TXFP_AlgInit(int iWidth, int iHeight, int* Algparam, int* Navparam, int* Baseparam, int* Coverparam,
                         int ExpSize, int iIs7323_SMALL_INSERT, int NaviMode);
/* Settings of the per-chip finger checks. */
FX_API void ProcSetConfig(int FingerDetectThreshold, int FingerDetectFrame, int FingerReleaseFrame, int FFTThreshold,
                          int FingerStateCount, int IsPreSmooth, int ExpSize);
/* One tuning step for one frame (img_Mode: IMG_TYPE); the register values are
 * in/out. The tuner's verdict 0, 1 or 2, or -1 when the frame is refused. */
FX_API int MatchData(unsigned char* img, int iMatchTuneOn, unsigned* iTuneDAC, unsigned* iTuneAG20, unsigned* iTuneAG2C,
                     int iHeight, int iWidth, int* pmatch_tune_finger_detect_ret, int img_Mode, int* check_image_state,
                     unsigned* BlockGrayValue);

#ifdef __cplusplus
}
#endif

#endif
