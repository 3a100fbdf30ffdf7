/* DC and gear tuning of the 118 x 110 sensor (suffix 7307) and the 80 x 200
 * strip sensor (suffix 7316). They tune the 8-bit DC value ("0C") within
 * gears of 64 values, and in calibration the low three bits of B8. Frames
 * are 8-bit grey, row-major; one state per family, process-wide. */
#ifndef FX_CALLIB_LEGACY_TUNE_H
#define FX_CALLIB_LEGACY_TUNE_H

#include "fx_export.h"
#include "txfp_algadapter.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Step ladder of the per-frame step (rebuilt by the step itself). */
typedef struct {
    int iLowBoundary;
    int iLowLevelCount;
    int iLow[10];
    int iLowDelta[10];
    int iHighBoundary;
    int iHighLevelCount;
    int iHigh[10];
    int iHighDelta[10];
} sNewMatchTuneInfo;

/* What a calibration fixed. */
typedef struct {
    unsigned version; /* not written */
    unsigned i0cFixedM;
    unsigned ib8FixedM;
    unsigned i0cMatchTuneDownM;
    unsigned i0cMatchTuneUpM;
} CALLIBParam_t;

/* One DC step on a full frame: 0 settled, 1 the DC in *iTuneDAC moved; -1
 * for a null frame or a word above 255 (left as it is). sMatchTuneCoeff is
 * not read. */
FX_API int MatchData_7307(unsigned char* img, const sParam* sParamToInIt, const sSizeInfo* sImgSizeInfo,
                          int iMatchTuneOn, sNewMatchTuneInfo sMatchTuneCoeff, unsigned* iTuneDAC);
FX_API int MatchData_7316(unsigned char* img, const sParam* sParamToInIt, const sSizeInfo* sImgSizeInfo,
                          int iMatchTuneOn, sNewMatchTuneInfo sMatchTuneCoeff, unsigned* iTuneDAC);

/* Image judge: 0 fine, -1 too bright, -2 too dark, -3 too little contrast. */
FX_API int adjustImage_7307(unsigned char* img, int height, int width, int bright, int dark, int mean, int var,
                            int B8Fixed);
FX_API int adjustImageStrip_7316(unsigned char* img, int height, int width, int bright, int dark, int mean, int var,
                                 int B8Fixed);
/* The judge, then with IsUpload 1 a bisection step of *i0c (or of the B8 bits). */
FX_API int FingerImageAdjust_7307(unsigned char* img, int height, int width, int bright, int dark, int mean, int var,
                                  int IsUpload, int B8Fixed, unsigned* i0c, unsigned* ib8);
FX_API int FingerImageAdjustStrip_7316(unsigned char* img, int height, int width, int bright, int dark, int mean,
                                       int var, int IsUpload, int B8Fixed, unsigned* i0c, unsigned* ib8);
/* Block mean and the too-bright / too-dark verdict (0 otherwise). */
FX_API void GetAGAndMean_7307(unsigned char* img, int height, int width, int bright, int dark, int mean, int var,
                              int* iAGResult, int* iMean);
FX_API void GetAGAndMean_7316(unsigned char* img, int height, int width, int bright, int dark, int mean, int var,
                              int* iAGResult, int* iMean);
/* Histogram (256 bins, cleared by the caller) of the median 50 x 50 block. */
FX_API void BlkHistogram_7307(unsigned char* img, int height, int width, unsigned* pHis);
FX_API void BlkHistogramStrip_7316(unsigned char* img, int height, int width, unsigned* pHis);
/* Ascending selection sort of fValue, iIndex moved along. */
FX_API void SortIndex_7307(float* fValue, int* iIndex, int len);
FX_API void SortIndex_7316(float* fValue, int* iIndex, int len);

/* Calibration, one frame per call: 1 finished, 0 not yet; *iCurrent0c in/out. */
FX_API int FuncInitial_7307(unsigned char* IMGBUF, const sParam* sParamToInIt, const sSizeInfo* sImgSizeInfo, int iMTOn,
                            unsigned* iCurrent0c);
FX_API int FuncInitial_7316(unsigned char* IMGBUF, const sParam* sParamToInIt, const sSizeInfo* sImgSizeInfo, int iMTOn,
                            unsigned* iCurrent0c);
FX_API void GetParamMatchTune_7307(unsigned* i0c, unsigned* ib8, unsigned* i0cDown, unsigned* i0cUp);
FX_API void GetParamMatchTune_7316(unsigned* i0c, unsigned* ib8, unsigned* i0cDown, unsigned* i0cUp);
FX_API void InitIsFirst_7307(void);
FX_API void InitIsFirst_7316(void);
FX_API int ReturnAdState_7307(void);
FX_API int ReturnAdState_7316(void);
FX_API int ReturnFdState_7307(void);
FX_API int ReturnFdState_7316(void);
FX_API void SetGainFlag_7307(int flag);
FX_API void SetGainFlag_7316(int flag);
FX_API void GetGear_7307(int gear);
FX_API void GetGear_7316(int gear);
FX_API int GetB8Value_7307(void);
FX_API int GetB8Value_7316(void);
FX_API int GetB8Measure_7307(void);
FX_API int GetB8Measure_7316(void);
FX_API unsigned GetBestB8Value_7307(void);
FX_API unsigned GetBestB8ValueStrip_7316(void);
FX_API int GetiFFTMeasure_7307(void);
FX_API int GetiFFTMeasure_7316(void);
FX_API int GetiCovMeasure_7307(void);
FX_API int GetiCovMeasure_7316(void);

/* The cropped image of the calibration. */
FX_API extern unsigned char IMGCut_7307[65536];
FX_API extern unsigned char IMGCut_7316[65536];

/* Strip sensor helpers: block mean, dark and bright share of the median
 * block with a fixed-threshold verdict; the three block means and the
 * median's number; the share of pixels at most iThresh. */
FX_API void GetAdjustValueStrip_7316(unsigned char* img, int height, int width, int* piResult, int* piMeanAll,
                                     int* piDarkAll, int* piBrightAll);
FX_API int GetOrderStrip_7316(unsigned char* img, int height, int width, float* fOriValue);
FX_API float DarkCount_7316(unsigned char* img, int height, int width, int iThresh);

/* By frame size: 118 x 110 and 80 x 200 (width x height) only. */
FX_API int adjustImage(unsigned char* img, int height, int width, int bright, int dark, int mean, int var, int B8Fixed);
FX_API int FuncInitial(unsigned char* IMGBUF, int iMTOn, unsigned* iCurrentVal, CALLIBParam_t* para, int iHeight,
                       int iWidth);
/* Both families start their calibration over; 0. */
FX_API int InitIsFirst(void);

#ifdef __cplusplus
}
#endif

#endif
