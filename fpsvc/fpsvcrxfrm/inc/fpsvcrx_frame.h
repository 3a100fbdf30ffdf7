/* The frame pipeline: finger frame capture, the pipeline state between
 * frames and presses, and the processing of an accepted frame. */
#ifndef FX_FPSVCRX_FRAME_H
#define FX_FPSVCRX_FRAME_H

#include "fx_export.h"
#include "sysparamtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Captures one usable finger frame into the frame buffer, cropped to the
 * algorithm frame. 0 captured, -1 no usable frame, -2 too little of the
 * sensor covered, -3 capture failure, -4 no finger found while polling.
 * *pfingerstate: in -1 on the first call of a sequence, out 1 finger, 0 none. */
FX_API Int32 FPSVCRX_FrameGet(UInt32 inFrameLen, UInt8* poBuffer, Int32* pfingerstate, int IsPollMode);
/* Copies at most inFrmBuffLen bytes of the frame buffer (never more than the
 * frame) to iopRxBuff; the number of bytes copied. */
FX_API int FPSVCRX_GetRxBuff(int inFrmBuffLen, UInt8* iopRxBuff);
/* The frame buffer itself (borrowed). */
FX_API void* getImageBufferPtr(void);
/* Starts a new finger press; 0. */
FX_API int resetImageState(void);
FX_API int FPSVCRX_FingerStateReset(void);
FX_API void FPSVCRX_SetSensorHubState(unsigned char flag);
/* Copies the frame into the previous-frame copy when there is one; 0. */
FX_API int FPSVCRX_FrmBackup(void);
/* Writes the recorded DC and gain back to the sensor; 0. */
FX_API int FPSVCRX_RecoverRECParam(void);
FX_API void getFineTuneAddrValue(unsigned* pDac, unsigned* p20, unsigned* p2c);
FX_API void FPSVCRX_SetFineTuneAddrValue(unsigned val_Dac, unsigned val_20, unsigned val_2c);
/* Keeps the recorded values and pins the gain for a signal-to-noise
 * measurement; 0, or -1 when the gain is not in the gain table. */
FX_API int ObtainFineTuneAddrValue(unsigned iSNR_AG20_Value, unsigned iSNR_AG2c_Value);
FX_API int ReleaseFineTuneAddrValue(void);
/* Charger-noise filter register: 0 off, 1 on. */
FX_API void FPSVCRX_ChargeFilter(int charge_status);
/* Finger by the mean of a partial frame: 1 finger, 0 none, -3 capture failure. */
FX_API int FPSVCRX_SWDetectFinger(unsigned char* pBuffer, int width, int height);
/* Finger by the hardware coverage scan: 1 finger, 0 none. */
FX_API int FPSVCRX_HGCoverageDetect(void);
/* Removes the fixed pattern, stretches and filters an accepted full frame in
 * place and judges it: the quality judge's verdict, or -1. */
FX_API int FPSVCRX_ProcessAfterCaptureImage(unsigned char* imagebuffer, int imageWidth, int imageHeight,
                                            int frameCount);

#ifdef __cplusplus
}
#endif

#endif
