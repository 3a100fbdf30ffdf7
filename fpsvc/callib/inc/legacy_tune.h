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

/* The steps of the per-frame step and of the calibration, one set per
 * family, on that family's state:
 * - SetConfig: gear i's window into the judge's window and the bisection
 *   interval; with flag 1 also *i0c = the gear's start 0C.
 * - RegCompare: 1 when the 0C under test is within 1 of the window's lower
 *   edge (state -1) or upper edge (state -2).
 * - SetBoundary0C, SetMiddle0C: the 0C under test to the window's edge, or
 *   half-way from the remembered 0C to the edge, in the direction of state.
 * - JudgeIsOutOfGear: where i0c +- margin lies against the current window:
 *   -2 / 2 outside 0..255, -1 / 1 below / above the window, 0 inside.
 * - ChangeGear: edge hits, gear moves and B8 trials after a judge's state.
 * - InitPhase_1_ChangeGear: the neighbouring gear for state -1 or -2.
 * - InitPhase_1_Process, InitPhase_2_Process: one frame of phase 1 / 2 on
 *   the cut image.
 * - JudgeAndSetConfig: the gear of the 0C under test becomes the current
 *   and the default gear (none above 255).
 * - RedoFuncInit: restarts the calibration (flag 1: from the gear's start).
 * - InitMatchTune, FindBestParam, MatchTune: the match-tune window; 1 when
 *   the window is set.
 * - CutForProcess: the image inside the borders into IMGCut; 0, or -1 when
 *   the cut is empty or larger than IMGCut.
 * - FindMinMax: the gear window of i0c (outputs kept above 255);
 *   FindBoundary: the same into the per-frame step's window.
 * - GetPhase: -1 dark, 1 bright, 0 settled; GetDelta: step and direction;
 *   Change0C: the step within the window; MatchData_Process: one step on a
 *   frame mean. */
FX_API void SetConfig_7307(int i, int flag, unsigned* i0c);
FX_API int RegCompare_7307(int state);
FX_API void SetBoundary0C_7307(int state);
FX_API void SetMiddle0C_7307(int state);
FX_API int JudgeIsOutOfGear_7307(unsigned i0c, unsigned margin);
FX_API void ChangeGear_7307(int state, int finger);
FX_API void InitPhase_1_ChangeGear_7307(int state);
FX_API void InitPhase_1_Process_7307(const sParam* sParamToInIt);
FX_API void InitPhase_2_Process_7307(const sParam* sParamToInIt);
FX_API void JudgeAndSetConfig_7307(void);
FX_API void RedoFuncInit_7307(int flag);
FX_API void InitMatchTune_7307(void);
FX_API void FindBestParam_7307(void);
FX_API int MatchTune_7307(const sParam* sParamToInIt);
FX_API int CutForProcess_7307(unsigned char* IMGBUF, const sSizeInfo* sImgSizeInfo);
FX_API void FindMinMax_7307(unsigned i0c, unsigned* min0c, unsigned* max0c);
FX_API void FindBoundary_7307(unsigned i0c);
FX_API int GetPhase_7307(int mean);
FX_API void GetDelta_7307(int mean, int phase);
FX_API void Change0C_7307(void);
FX_API void MatchData_Process_7307(int mean);

FX_API void SetConfig_7316(int i, int flag, unsigned* i0c);
FX_API int RegCompare_7316(int state);
FX_API void SetBoundary0C_7316(int state);
FX_API void SetMiddle0C_7316(int state);
FX_API int JudgeIsOutOfGear_7316(unsigned i0c, unsigned margin);
FX_API void ChangeGear_7316(int state, int finger);
FX_API void InitPhase_1_ChangeGear_7316(int state);
FX_API void InitPhase_1_Process_7316(const sParam* sParamToInIt);
FX_API void InitPhase_2_Process_7316(const sParam* sParamToInIt);
FX_API void JudgeAndSetConfig_7316(void);
FX_API void RedoFuncInit_7316(int flag);
FX_API void InitMatchTune_7316(void);
FX_API void FindBestParam_7316(void);
FX_API int MatchTune_7316(const sParam* sParamToInIt);
FX_API int CutForProcess_7316(unsigned char* IMGBUF, const sSizeInfo* sImgSizeInfo);
FX_API void FindMinMax_7316(unsigned i0c, unsigned* min0c, unsigned* max0c);
FX_API void FindBoundary_7316(unsigned i0c);
FX_API int GetPhase_7316(int mean);
FX_API void GetDelta_7316(int mean, int phase);
FX_API void Change0C_7316(void);
FX_API void MatchData_Process_7316(int mean);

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
