/* Fine tune: the frame-by-frame control of the sensor's DC offset (the 0C
 * field of the fine-tune DAC word) and analogue gain (four nibbles of the
 * AG20 and AG2C registers, one 16-bit gain code, an index into a 30-entry
 * table with 0 the highest gain).
 *
 * FineTune measures a frame, moves the DC, re-chooses the gain when the
 * finger lifts, and writes the values for the next frame back into the
 * caller's register words. Its result: 0 the frame is settled, 1 DC or gain
 * changed but the frame is usable, 2 the frame must not be used.
 *
 * All state is process-wide and unlocked: one caller thread, one sensor. The
 * settings and the tuner state are exported as data so that hosts and tests
 * can read them; SetFineTuneCoeff is the one writer of the settings. */
#ifndef FX_CALLIB_FINETUNE_H
#define FX_CALLIB_FINETUNE_H

#include "fx_export.h"
#include "txfp_algadapter.h"

#ifdef __cplusplus
extern "C" {
#endif

/* DC modes of the DAC word. 456789: DC is the low byte, the other bits are
 * kept. 987654: DC is byte 1 - byte 0, written as 0xFF00FFFF - DC +
 * ((255 - DC) << 16). */
#define FINETUNE_DC_MODE_LOW_BYTE 456789
#define FINETUNE_DC_MODE_DIFFERENCE 987654

typedef struct {
    unsigned RANGE_LOW;
    unsigned RANGE_HIGH;
} struRange;

typedef struct {
    int StartWidth;
    int StartHeight;
    int EndWidth;
    int EndHeight;
} BlkNode;

typedef struct {
    int is_enhance_preprocess;
    int is_enhance_normalize;
} IsEnhance;

/* ---- settings (array A), built-in values until the first SetFineTuneCoeff */
FX_API extern int DC_REF;
FX_API extern int TOP_REF;
FX_API extern int INPUT_K;
FX_API extern unsigned GAIN_REF;
FX_API extern int INPUT_DELTA;
FX_API extern int INPUT_RECOMMEND;
FX_API extern int DC_OFF_MODE;
FX_API extern int TOP_TARGET;
FX_API extern struRange range_recommend[2];
FX_API extern struRange range_effective[2];
FX_API extern struRange range_mean[2];
FX_API extern struRange range_diff;
FX_API extern int top_mean_r[2];
FX_API extern int top_mean_l[2];
FX_API extern int diff_right_r[2];
FX_API extern int diff_right_l[2];
FX_API extern int diff_left_r[2];
FX_API extern int diff_left_l[2];
FX_API extern unsigned threshold_dark_percentage;
FX_API extern int threshold_mean_ridge;
FX_API extern int G2FRONT;
FX_API extern unsigned threshold_dc_high;
FX_API extern int gExpSizeAdapter;
FX_API extern unsigned threshold_BLK_detect;
FX_API extern int threshold_fft;
FX_API extern int threshold_fft_high_q;
FX_API extern int gain_num;
FX_API extern unsigned gain_table[30];
FX_API extern int flag_histogram_Stretch;
FX_API extern unsigned HistogramStretch_max;
FX_API extern unsigned HistogramStretch_min;
FX_API extern unsigned gain_max;
FX_API extern unsigned gain_min;
FX_API extern unsigned HistogramStretch_th;
FX_API extern int FINGERSTATECOUNT;
FX_API extern int is_pre_smooth;
FX_API extern int is_blk_double_check;
FX_API extern int flag_enhance;
FX_API extern int threshold_time_out_count;
FX_API extern int Threshold_double_check;
FX_API extern int flag_enhance2;
FX_API extern int blk_selection_mode;
FX_API extern int remove_dead_line_type;
FX_API extern int remove_dead_line_jump_point;
FX_API extern int gXMLV;
FX_API extern int remove_dead_line_control;
FX_API extern int HW_mode;
FX_API extern int first_large_out_put;
FX_API extern struRange range_mean_small_img[2];
FX_API extern unsigned gain_diff[30];
/* Constant tables: nibble n of a gain code is looked up at index 7 - n. */
FX_API extern const int gain_ratio_21[8];
FX_API extern const int gain_ratio_43[8];
/* Fixed mean range of the DC recommendation (88..168). */
FX_API extern const struRange range_mean_recommend;

/* ---- tuner state */
FX_API extern unsigned dc_current;
FX_API extern unsigned dc_pre;
FX_API extern unsigned dc_residual;
FX_API extern unsigned dc_mode;
FX_API extern unsigned gain_level;
FX_API extern unsigned gain_level_before;
FX_API extern unsigned gain_min_tmp;
FX_API extern unsigned gain_max_tmp;
FX_API extern int gain_storage[30];
FX_API extern unsigned top_mean;
FX_API extern unsigned mean;
FX_API extern unsigned diff_val;
FX_API extern unsigned dark_percentage;
FX_API extern unsigned flag_detect;
FX_API extern int flag_recommend_top;
FX_API extern int flag_recommend;
FX_API extern int flag_effective;
FX_API extern int flag_non_linear;
FX_API extern unsigned delta_dc_val_top;
FX_API extern unsigned delta_dc_val_mean;
FX_API extern unsigned delta_dc_val;
FX_API extern int delta_dc_orient;
FX_API extern unsigned NoMoreProcess;
FX_API extern int flag_recommend_pre;
FX_API extern int flag_effective_pre;
FX_API extern unsigned flag_detect_pre;
FX_API extern unsigned mean_pre;
FX_API extern unsigned top_pre;
FX_API extern unsigned blk_pre;
FX_API extern unsigned count_for_diff;
FX_API extern unsigned diff_record[10];
FX_API extern unsigned top_record[10];
FX_API extern unsigned dc_record[10];
FX_API extern unsigned diff_from_record;
FX_API extern unsigned top_from_record;
FX_API extern unsigned dc_from_record;
FX_API extern int flag_gain_updown;
FX_API extern int flag_param_reset;
FX_API extern unsigned flag_finger_lift;
FX_API extern int flag_disable_gain;

/* ---- measurements of the last accepted frame */
FX_API extern unsigned cutsize;
FX_API extern unsigned center_area;
FX_API extern unsigned img_histogram[256];
FX_API extern unsigned Small_img_histogram[256];
FX_API extern int blk_mean[5];
FX_API extern unsigned mean_ridge;
FX_API extern unsigned mean_valley;
FX_API extern unsigned blk_current;

/* ---- frame sequence (the log's frame counter stays internal) */
FX_API extern int small_count;
FX_API extern int large_count;
FX_API extern int small_frame;
FX_API extern int large_frame;
FX_API extern int round_frame;
FX_API extern int flag_first_out_put;
/* [0] presses, [1]..[6] first output after 3..8+ frames, [7] no output yet. */
FX_API extern int total_count[8];
/* DAC word restored while no finger is on the sensor (0: none), and its cap. */
FX_API extern unsigned dac_call_back;
FX_API extern unsigned dac_call_back_max;
FX_API extern IsEnhance agc_enhance;

/* ---- settings and gain */
/* Copies A0..A126 (at least 127 entries) into the settings and checks them;
 * a null Coeff changes nothing. */
FX_API void SetFineTuneCoeff(int* Coeff);
/* Writes gain_table[g_level] into the two register words (levels above 29
 * write nothing). */
FX_API void SetGain(unsigned g_level, unsigned* iGain20, unsigned* iGain2C);
/* 1 and gain_level set when the words hold a code of the active levels;
 * 0 otherwise, the words then rewritten to the middle level. */
FX_API int GetGainLevel(unsigned* iGain20, unsigned* iGain2C);
/* K of level g: grey levels of top per 100 DC steps (0 on a zero divisor). */
FX_API int K_CALC(int g);
/* Lowest DC (0..255) the control accepts at level g. */
FX_API unsigned DC_RECOMMEND_OFF(unsigned g);

/* ---- DC control, called by the frame sequence */
FX_API void UpdateDC(void);
FX_API void UpdateDC_mean(void);
FX_API void GetDelta(void);
FX_API void Change0C(void);
FX_API void FineTune_Operation(void);
FX_API void FineTune_Process(void);
/* 1 when the gain (or in the dark override gain and DC) changed, else 0. */
FX_API int FineTune_GainChange(int img_Mode);
FX_API void FineTune_GainChange_HWV(void);
FX_API void UpdateGain(void);
FX_API void Sort_select_medianw(unsigned* record1, unsigned* record2, unsigned* record3, unsigned len,
                                unsigned* record1_medianw, unsigned* record2_medianw, unsigned* record3_medianw);
FX_API void FineTune_Param_Reset(void);
/* Pins the gain to the table entry matching the words: 0, or -1 when none. */
FX_API int SNR_AlgoInit(unsigned iGain20, unsigned iGain2C);
/* Restores the active levels saved by SNR_AlgoInit; 0. */
FX_API int SNR_AlgoFinish(void);
FX_API int change_gain_table(void);
FX_API int gain_table_recover(void);
/* Ring means of the press records (no record: 5 and 0, nothing changed). */
FX_API unsigned GetDiffFromRecord(void);
FX_API unsigned GetTopFromRecord(void);
FX_API void GetCalcValue(int* mean_out, int* diff_out, int flag1, int flag2);

/* ---- measurements */
/* 1 measured and classified; 0 refused (DC or gain may have been reset). */
FX_API int FineTune_Init(unsigned char* img, sSizeInfo sImgSizeInfo, unsigned* iTuneDAC, unsigned* iGain20,
                         unsigned* iGain2C, int* iFFTMeasureBLK, int iDCMode, int img_Mode, int* check_image_state,
                         unsigned* BlockGrayValue);
FX_API void ImgHistogram(unsigned char* img, int height, int width, int img_Mode);
FX_API int CalcTop_X_Y(int X, int Y);
FX_API int CalcDiff(int R1, int R2, int L2, int L1);
FX_API int CalcTop_X_Y_Stretch(int X, int Y, int* img_histogram_Stretch);
FX_API int Small_Img_CalcTop(int X, int Y);
FX_API void GetFingerDetectInfo(int* iFFTMeasureBLK, unsigned* blk_num, int* check_image_state);
FX_API void SortIndex(int* fValue, int* iIndex, int len);
FX_API void HistogramStretch(unsigned char* finger_image, int iWidth, int iHeight);
FX_API void img_minmax(unsigned char* img, int width, int height, unsigned* iStretch_min, unsigned* iStretch_max);

/* ---- frame sequence */
/* One frame: img (width x height, may be null with BlockGrayValue holding
 * block statistics) is enhanced in place on a large finger frame. Result
 * 0, 1 or 2 as above. */
FX_API int FineTune(unsigned char* img, sSizeInfo sImgSizeInfo, unsigned* iTuneDAC, unsigned* iGain20,
                    unsigned* iGain2C, int* iFFTMeasureBLK, int iDCMode, int iShapeMode, int img_Mode, int* finger_up,
                    int* check_image_state, unsigned* BlockGrayValue);
FX_API void FineTune_Finalize(unsigned* iTuneDAC, unsigned* iGain20, unsigned* iGain2C, int img_Mode,
                              int* check_image_state);
/* 0 turns the interference filter off, 1 on, anything else changes nothing. */
FX_API void FineTune_ChargeFilter(int flag_value);

#ifdef __cplusplus
}
#endif

#endif
