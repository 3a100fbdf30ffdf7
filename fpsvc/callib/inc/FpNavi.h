/* Swipe navigation: small frames taken while a finger slides over the sensor
 * become one direction key when the finger lifts.
 *
 * One navigation module per process, driven from one thread: SetNaviParam
 * configures it, FpNaviClear starts a gesture, OrientationCalc takes each
 * frame into the gesture's vote record and Voting decides the key. The
 * navigation image is s_imageWidth x s_imageHeight bytes, row-major, made by
 * GetNaviBlock from the sensor's block-interleaved readout. */
#ifndef FX_CALLIB_FPNAVI_H
#define FX_CALLIB_FPNAVI_H

#include <stdint.h>

#include "fx_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Key judgements inside the module. */
typedef enum {
    VKEY_NONE = 0,
    VKEY_UP = 1,
    VKEY_DOWN = 2,
    VKEY_RIGHT = 3,
    VKEY_LEFT = 4,
    VKEY_NO_MOVE = 5
} FPDirectionKeyType_t;

/* One navigation image; it owns its two buffers. pType holds one class byte
 * per pixel: 1 finger, 0 background, 0xFF a gap cell. xc and yc are percent
 * of the size from the image centre (x to the right, y upward). */
typedef struct {
    int32_t width;
    int32_t height;
    uint8_t* pData;
    uint8_t* pType;
    int32_t cvr;
    uint8_t range;
    int32_t xc;
    int32_t yc;
} NaviFrame_t;

#define NAVI_VOTE_LEN 100

/* The vote record of one gesture. Pair i writes entry i of the per-pair
 * arrays and entries i and i + 1 of the per-frame positions. */
typedef struct {
    int32_t calc_cnt;
    int32_t xc[NAVI_VOTE_LEN];
    int32_t yc[NAVI_VOTE_LEN];
    int32_t cvr[NAVI_VOTE_LEN];
    int32_t dx_ct[NAVI_VOTE_LEN];
    int32_t dy_ct[NAVI_VOTE_LEN];
    int32_t dx_fp[NAVI_VOTE_LEN];
    int32_t dy_fp[NAVI_VOTE_LEN];
    int32_t diff[NAVI_VOTE_LEN];
    int32_t vkey_fp[NAVI_VOTE_LEN];
    int32_t vkey_ct[NAVI_VOTE_LEN];
    int32_t dx_sum;
    int32_t dy_sum;
    int32_t xc_ds[NAVI_VOTE_LEN];
    int32_t yc_ds[NAVI_VOTE_LEN];
    int32_t cvr_ds[NAVI_VOTE_LEN];
    int32_t dx_ds[NAVI_VOTE_LEN];
    int32_t dy_ds[NAVI_VOTE_LEN];
} NaviVoteInfo_t;

/* Settings: the first 78 entries of params (N0..N77). 0, or -1 for null. */
FX_API int SetNaviParam(int* params);

/* Reorders the block-interleaved readout into the raster image; 0, or -1 for
 * a null pointer or a block geometry that does not make the image. */
FX_API int GetNaviBlock(unsigned char* p_data_origin, int width, int height, unsigned char* p_data_resort);
/* Shifts the double-scan zone map and reads the new one from the two zone
 * registers (0xFF080824, 0xFF080828); 0. */
FX_API int GetDoubleScanNaviBlock(unsigned int gReg24, unsigned int gReg28);
/* 1 finger, 0 no finger (the gesture has ended), -1 for a null image or an
 * empty hg image. */
FX_API int qtx_fp_navigation_detect_finger_status(unsigned char* p_data);
/* Largest grey range over 4 x 4 blocks of the image; 0 or -1. */
FX_API int GetGreyRange(unsigned char* buffer, int* range);
/* The gesture's vote record, for the host to read. */
FX_API NaviVoteInfo_t* PrintNaviLog(void);
/* Starts an empty gesture. */
FX_API void FpNaviClear(void);
/* Frees an image's buffers and zeroes its fields; null is ignored. */
FX_API void ImgClear(NaviFrame_t* img);

/* Takes one raster navigation image into the gesture; time_out 1 only lets
 * the vote follow. 0, or -1 on an error (both images are then cleared). */
FX_API int OrientationCalc(unsigned char* data_prev, unsigned char* data_curr, int time_out);
/* Its steps. ImgCopy: the current image becomes the previous one; 0, or -1
 * without a current image or memory. OrntCalcProcess: the movement of the
 * pair into the record; 0, or -1 (both images cleared) on error.
 * DoubleScanGetCenterAndCoverage: centre (-50..50) and coverage (percent)
 * of the 64 zones marked 1. CalcDoubleScanMove, CalcCenterMove: the zone
 * and the centroid movement of the pair at the record's count.
 * FingerNoMove: the smallest mean grey difference over the small shifts,
 * 256 when no shift overlaps enough, -1 when the images cannot be compared. */
FX_API int ImgCopy(void);
FX_API int OrntCalcProcess(void);
FX_API void DoubleScanGetCenterAndCoverage(const unsigned char* zones, int* xc, int* yc, int* cvr);
FX_API void CalcDoubleScanMove(void);
FX_API void CalcCenterMove(void);
FX_API int FingerNoMove(void);
/* Fills the current image from a raster of row stride s_imageWidth; 0 or -1. */
FX_API int ImgInit(int height, int width, unsigned char* data);
/* Finger mask and contrast stretch of the current image; 0 or -1. */
FX_API int ImgPreProcess(void);
/* Otsu threshold and the contrast between the two classes; 0 or -1. */
FX_API int CalcBiThr(int* thr, int* scale);
/* Fills each row, then each column, of the current image's finger mask from
 * its first to its last finger pixel; 0 or -1. */
FX_API int GetFingerRidge(void);
/* Contrast stretch of the finger pixels of the current image; 0 or -1. */
FX_API int StretchRange(void);
/* Coverage and centroid of img; 0 or -1. */
FX_API int GetCenterAndCoverage(NaviFrame_t* img);

/* Block match of the previous against the current image into the vote
 * record; 0, or -1 when memory runs out, the template area is empty, the
 * images differ in size or the search area leaves them. */
FX_API int CalcImgJoint(void);
/* Its two steps. FindCandidate: the N51 smallest candidate keys (mean
 * difference, row, column, template) of the search of tmpl's templates in
 * search's centre area; 0, or -1 for unusable settings or images.
 * FindMatch: the displacement among the n given whose overlap of a and b
 * has the smallest mean grey difference; that difference (255: too little
 * overlap), or -1 for null pointers or images of different sizes. */
FX_API int FindCandidate(const NaviFrame_t* tmpl, const NaviFrame_t* search, unsigned int* keys);
FX_API int FindMatch(const NaviFrame_t* a, const NaviFrame_t* b, const int* di, const int* dj, int n, int* best_di,
                     int* best_dj);
/* Gap-expanded form of img in full_img; 0 or -1. */
FX_API int GetFullImg(NaviFrame_t* img, NaviFrame_t* full_img);
/* Sift-down of a max-heap of len entries from entry i; 0, or -1 for a null
 * array or len below 1. */
FX_API int MaxHeapify(unsigned int* arr, int len, int i);

/* The gesture's key (FPDirectionKeyType_t), or -1 while it runs (time_out
 * not 1 and the finger still down) and for a degenerate vote. */
FX_API int Voting(int time_out);
/* Largest n with n * n <= x; 0 for x below 1. */
FX_API int IntSqrt(int x);

/* One DC tuning pass on the navigation image. *iTuneDAC is the DAC word,
 * rewritten; the gain registers are read only. 1 tuning complete, 0 another
 * pass needed, -1 for a null pointer. */
FX_API int _NAVI_Tune(unsigned char* img, int img_width, int img_height, unsigned int* iTuneDAC, unsigned int* iGain20,
                      unsigned int* iGain2C);
/* Step and direction of a pass, and the DC move, on the tuning state. */
FX_API void _NAVI_GetDelta(void);
FX_API void _NAVI_Change0C(void);
/* The steps of a pass. Init: the DC read and, unless the DC is below the
 * floor (brought to mid-range, 0: the pass ends), the measurement (1); -1
 * for a null pointer. ImgHistogram: corner block means sorted by SortIndex
 * (ascending with their numbers), the selected block's mean and histogram;
 * -1 when the image does not split into 16ths. CalcTop: the mean of the
 * pixels ranked X% to Y% from the brightest. K_CALC: the step's gain
 * scaling. Process with Operation: the decision. Finalize: write-back of
 * the DC and completion, 1 complete, 0 another pass, -1 for a null word;
 * Param_Reset: no history for the first pass after a completed tuning. */
FX_API int _NAVI_Tune_Init(unsigned char* img, unsigned int* iTuneDAC, unsigned int* iGain20, unsigned int* iGain2C);
FX_API int _NAVI_ImgHistogram(unsigned char* img);
FX_API void _NAVI_SortIndex(unsigned int* value, int* index, int len);
FX_API void _NAVI_CalcTop(int X, int Y);
FX_API void _NAVI_K_CALC(unsigned int iGain20, unsigned int iGain2C);
FX_API void _NAVI_Tune_Process(void);
FX_API void _NAVI_Tune_Operation(void);
FX_API int _NAVI_Tune_Finalize(unsigned int* iTuneDAC);
FX_API void _NAVI_Tune_Param_Reset(void);

#ifdef __cplusplus
}
#endif

#endif
