/* Swipe navigation for the host: capture one navigation frame, take it into
 * the gesture, and read the key when the finger lifts.
 *
 * Per gesture: FPSVCRX_FpNaviClear, then per frame FPSVCRX_NavFrameGet (the
 * first with *pfingerstate = -1) and FPSVCRX_OrientationCalc (0). The latter
 * answers NAVIVKEY_NONE while the finger stays; after the first frame
 * without a finger it answers the gesture's key. FPSVCRX_UpdateConfig with
 * navigation enabled must have run. */
#ifndef FX_FPSVCRX_NAVI_H
#define FX_FPSVCRX_NAVI_H

#include "FpNavi.h"
#include "fx_export.h"
#include "sysparamtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Keys the host receives. */
typedef enum {
    NAVIVKEY_NONE = 0,
    NAVIVKEY_UP = 1,
    NAVIVKEY_DOWN = 2,
    NAVIVKEY_RIGHT = 3,
    NAVIVKEY_LEFT = 4,
    NAVIKEY_NOMOVE = 5
} FPSVCRXNaviKeyType_t;

/* Captures one navigation frame into the frame buffer as a raster image
 * (tuning the DC first when it is not tuned yet). inFrameLen and poBuffer
 * are not used. *pfingerstate: in -1 on a gesture's first call; out non-zero
 * finger, 0 none. 0 with a finger, -4 without, -3 when a capture failed. */
FX_API Int32 FPSVCRX_NavFrameGet(UInt32 inFrameLen, UInt8* poBuffer, Int32* pfingerstate);
/* Takes the captured frame into the gesture and asks for the vote;
 * forcevoting 1 votes at once. NAVIVKEY_NONE while the gesture runs. */
FX_API FPSVCRXNaviKeyType_t FPSVCRX_OrientationCalc(int forcevoting);
/* Starts a new gesture and a new DC tuning; 0. */
FX_API int FPSVCRX_FpNaviClear(void);
/* Writes the navigation DAC value of the current mode to the sensor. */
FX_API void FPSVCRX_SetNavFineTuneParam(void);

#ifdef __cplusplus
}
#endif

#endif
