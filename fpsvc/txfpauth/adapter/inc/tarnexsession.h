/* The enrol/verify/identify adapter: plain functions over raw 8-bit frames
 * that keep one enrolment session and six template slots (0..5) for the
 * process, and the table of enrol and identify operations behind them.
 *
 * One caller thread at a time; nothing here is re-entrant. Call
 * TXALGADPATER_Init first (again to change settings). Enrolment:
 * TXALGADPATER_Enroll per frame until the progress reaches 100, then
 * TXALGADPATER_FinishEnroll into a slot (or TXALGADPATER_Reset to abandon).
 * Stored templates come back with TXALGADPATER_UnPack; identification with
 * TXALGADPATER_VerifyExpand, TXALGADPATER_IdentifyImage or
 * TXALGADPATER_VerifyExpandCloud, optionally followed by
 * TXALGADPATER_IdentifyUpdateTemp on the slot that matched.
 *
 * Results: 0 success, -1 failure (also bad slot numbers and empty slots),
 * -3 frame rejected by the quality gate, -4 same-area image or failed
 * enrolment step, -5 no room for the packed template.
 *
 * Identification alters the caller's frame in place: every 16th byte of the
 * first 4,112 (those inside the frame) is XORed with one constant, and left
 * so. Enrolment and the quality judges leave frames as they come.
 *
 * A packed template is a u32 big-endian data size N, a u32 big-endian
 * template type (80 for an enrolled multitemplate) and the N data bytes. */
#ifndef FX_TARNEXSESSION_H
#define FX_TARNEXSESSION_H

#include <stdint.h>
#include <time.h>

#include "fx_export.h"
#include "qv_multitemplate_enroll.h"
#include "qv_tarnex_compute_image_scores.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    int16_t width;
    int16_t height;
    int16_t ppi;
    int8_t bits_per_pixels;
    int8_t channels;
    int8_t greyscale_polarity;
} morvak_frame_format_t;

typedef struct {
    morvak_frame_format_t format;
    uint16_t frame_count;
    uint8_t* buffer; /* width x height grey pixels, row-major, the caller's */
    uint32_t capacity;
} morvak_image_t;

typedef struct {
    int coverage;
    int quality;
    int reject_reason; /* 0 accepted; 1, 2, 3, 5 the judge's code; 3 enrolment failure; 4 same area */
    int acceptance;
} morvak_image_quality_t;

/* Opaque; every handle is an algorithm-library template. */
typedef struct _morvak_template_t {
    uint8_t feat[1];
} morvak_template_t;

typedef struct _MorvakEnrolSession {
    int16_t nMaxNum;   /* images wanted */
    int16_t nUsedNum;  /* images accepted */
    uint8_t* pDataBuf; /* the enrolment object, NULL when it could not be made */
} enrolment_session_t;

typedef struct {
    enrolment_session_t* (*enrolStart)(void);
    int32_t (*judge_img_quality)(morvak_image_t* image);
    int32_t (*enrolAddImage)(enrolment_session_t* session, morvak_image_t* image, morvak_image_quality_t* quality);
    int32_t (*enrolGetTemplate)(enrolment_session_t* session, morvak_template_t** out);
    int32_t (*enrolFinish)(enrolment_session_t* session);
    int32_t (*identifyImage)(morvak_image_t* img, morvak_template_t** candidates, uint32_t candidate_count,
                             int32_t* result, int32_t* score, morvak_image_quality_t* image_quality, int32_t** update);
    int32_t (*enroll_identifyImage)(morvak_image_t* img, morvak_template_t** candidates, uint32_t candidate_count,
                                    int32_t* result, int32_t* score, morvak_image_quality_t* image_quality,
                                    int32_t** update);
    uint32_t (*templateGetPackedSize)(morvak_template_t* tmpl);
    int32_t (*templatePack)(morvak_template_t* tmpl, uint8_t* dst);
    int32_t (*templateUnPack)(uint8_t* src, uint32_t length, morvak_template_t** out);
    void (*templateDelete)(morvak_template_t* tmpl);
    int32_t (*identifyUpdateTemplate)(uint8_t* IsTemplateUpdate, morvak_template_t** candidate);
    void (*getEnrollImageInformation)(int* total_repeat, int* single_repeat, int* samearea_dist_ret);
} ialgorithm_t;

/* ---- The adapter ---- */

/* Frame format alg_image_h rows by alg_image_w columns at 508 ppi, then the
 * 41 settings (see enrolSet). 0; -1 when an algorithm index lies outside
 * 0..7 (the previous choice is kept, everything else is applied). */
FX_API int TXALGADPATER_Init(int alg_image_h, int alg_image_w, int enrolNum, int enroll_coverage_threshold,
                             int enroll_quality_threshold, int verify_coverage_threshold, int verify_quality_threshold,
                             int frame_coverage_threshold, int frame_quality_threshold,
                             int frame_debounce_quality_threshold, int mt_size, int enroll_same_area, int enhance,
                             int template_type, int fullsearch, int verify_far_low, int verify_far_high,
                             int verify_uptem_threshold, int samearea_verify_threshold, int verifyStart,
                             int same_area_check_num, int algi_num, int algi_fast_num, int filter_len,
                             int enroll_far_threshold_high, int enroll_far_threshold_low, int far_zyn_shift,
                             int skin_score_threshold, int artificial_score_threshold, int samearea_dist,
                             int same_area_errors_num, int same_area_conti_errors_num,
                             unsigned int same_area_check_mask, int max_template_size, int dyupdatefast_set,
                             int segment_set, int update_success_count_threshold, int verify_success_count_threshold,
                             int verify_failed_count_threshold, int run_update_verify_flag,
                             int verify_threshold_decrease, int verify_threshold_increase, int smart_enroll_flag);
/* 0; releases nothing. */
FX_API int TXALGADPATER_DeInit(void);
FX_API void TXALGADPATER_EnrollStart(void);
/* Ends an open enrolment. 0. */
FX_API int TXALGADPATER_Reset(void);
/* Adds fpFrame to the enrolment, opening one when none is open. 0 with the
 * progress in *percent (and 0x3FFF in *enroll_area from 100 on); -3 frame
 * rejected by the quality gate; -4 same-area image or failed step; -1 when
 * the enrolment could not be opened or fpFrame is NULL. */
FX_API int TXALGADPATER_Enroll(void* fpFrame, int fpTemplateImgBuffSize, unsigned char* ucImageFeature,
                               int ucImageFeatureSize, unsigned char** ppFpTemplateImage, unsigned char* FpAlgTempImg,
                               int fingerIndex, int* percent, int* enroll_area, int* opRetNum);
/* Finishes the enrolment into slot fingerIndex and writes its packed
 * template (templateGetPackedSize bytes) into ucImageFeature. 0; -5 no
 * buffer, or the packed template does not fit ucImageFeatureSize (slot
 * kept); -1 bad slot or no finished enrolment (slot kept). The enrolment
 * ends in every case. */
FX_API int TXALGADPATER_FinishEnroll(unsigned char* ucImageFeature, int ucImageFeatureSize, int fingerIndex);
/* Empties slot index and unpacks pTemplate into it; pTemplate must hold the
 * whole packed template its header announces. 0; -1 bad slot or bytes that
 * do not make a template (the slot is then empty). */
FX_API int TXALGADPATER_UnPack(int index, unsigned char* pTemplate);
/* Empties slot fingerno. 0; -1 bad slot. */
FX_API int TXALGADPATER_TemplateDelete(int fingerno);
/* Identifies ucImage against the slots index[0 .. fingercount - 1] (at most
 * five). A match: *fSimilarity 100 and the matching position in index[];
 * no match: *fSimilarity 0 and 0; -1 on failure, fingercount below 1, a slot
 * outside 0..5 or an empty slot. A caller tells a match on the first
 * position from no match by the similarity. NoLearn is not used. */
FX_API int TXALGADPATER_VerifyExpand(int* index, int fingercount, int ucImageSize, unsigned char* ucImage,
                                     int* fSimilarity, int NoLearn);
/* The same with the fast algorithm at the enrolment FAR level: is this
 * finger already enrolled? */
FX_API int TXALGADPATER_EnrollVerify(int* index, int fingercount, int ucImageSize, unsigned char* ucImage,
                                     int* fSimilarity, int NoLearn);
/* Identifies ucImage against the one slot fingercount (index is not used)
 * and updates that slot's template on a match. The decision (1 match, 0
 * none) with *fp_score 100 or 0; -1 on failure or a bad or empty slot. */
FX_API int TXALGADPATER_VerifyExpandCloud(int* index, int fingercount, int ucImageSize, unsigned char* ucImage,
                                          int* fp_score);
/* 100 when fpFrame matches slot fingerno, else 0; -1 bad or empty slot. */
FX_API int TXALGADPATER_IdentifyImage(void* fpFrame, int fpFrameLength, int fingerno);
/* Merges the last identified frame into slot index when enough
 * identifications in a row matched. 0; -1 on failure, or when index is not
 * the slot the last identification matched. */
FX_API int TXALGADPATER_IdentifyUpdateTemp(int index);
/* Judges a frame at 508 ppi with the frame thresholds: 0 accept, 1 low
 * quality, 2 low coverage, 3 both, 5 skin or artificial score too low, -1
 * error. ucImageLen is not used. */
FX_API int TXALGADPATER_frameImageQualityJudge(int height, int width, int* quality_result, int* coverage_result,
                                               unsigned char* ucImage, int ucImageLen);
/* 0 when the frame is good enough to enrol, else -1. */
FX_API int TXALGADPATER_judgeimg(void* pfp_image, int fpFrameLength);
/* No enhancement is done: 0. */
FX_API int TXALGADPATER_enhance(unsigned char* ucImage, unsigned char* ucImage_after, int* flag);
/* The enhancement step behind it: does nothing; 0. */
FX_API int image_preprocess(morvak_image_t* image, unsigned char* ucImage_after, int* flag);
/* Verification runs through TXALGADPATER_VerifyExpand; this one does
 * nothing and returns -1. */
FX_API int TXALGADPATER_Verify(void* fpFrame, int fpTemplateImgBuffSize, unsigned char* ucImageFeature,
                               int ucImageFeatureSize, int fingerIndex);
/* -3. */
FX_API int enroll_test(void);

/* ---- Settings and instances ---- */

/* The 41 settings of TXALGADPATER_Init in its order; the ones marked 16 in
 * the settings table are cut to 16 bits, 1-in-N false-accept rates become
 * levels. 0; -1 when algi_num or algi_fast_num lies outside 0..7 (the
 * previous descriptors are kept). */
FX_API int enrolSet(int enrolNum, int enroll_coverage_threshold, int enroll_quality_threshold,
                    int verify_coverage_threshold, int verify_quality_threshold, int frame_coverage_threshold,
                    int frame_quality_threshold, int frame_debounce_quality_threshold, int mt_size,
                    int enroll_same_area, int enhance, int template_type, int fullsearch, int verify_far_low,
                    int verify_far_high, int verify_uptem_threshold, int samearea_verify_threshold, int verifyStart,
                    int same_area_check_num, int algi_num, int algi_fast_num, int filter_len,
                    int enroll_far_threshold_high, int enroll_far_threshold_low, int far_zyn_shift,
                    int skin_score_threshold, int artificial_score_threshold, int samearea_dist,
                    int same_area_errors_num, int same_area_conti_errors_num, unsigned int same_area_check_mask,
                    int max_template_size, int dyupdatefast_set, int segment_set, int update_success_count_threshold,
                    int verify_success_count_threshold, int verify_failed_count_threshold, int run_update_verify_flag,
                    int verify_threshold_decrease, int verify_threshold_increase, int smart_enroll_flag);
/* Fills the 13 operations and creates the algorithm instances the first
 * time they are missing. */
FX_API void getIalgorithm(ialgorithm_t* ialgorithm);
/* 32187; logs the library revision. */
FX_API int getIalgorithmVersion(void);
/* 1 when time1 is later than time2 by 30 * month + 365 * year + day. */
FX_API int timecompare(struct tm time1, struct tm time2);

/* The image-score function per algi_num, and the one in use. */
FX_API extern const QV_PTRFUN qv_tarnex_compute_image_scores_all_Array[8];
FX_API extern QV_PTRFUN qv_tarnex_compute_image_scores_all;

/* ---- Enrol operations ---- */

FX_API enrolment_session_t* enrolStart(void);
FX_API int32_t judge_img_quality(morvak_image_t* image);
/* Progress percent, -3 quality rejected, -1 same area or failure. */
FX_API int32_t enrolAddImage(enrolment_session_t* session, morvak_image_t* image, morvak_image_quality_t* quality);
FX_API int32_t enrolGetTemplate(enrolment_session_t* session, morvak_template_t** out);
FX_API int32_t enrolFinish(enrolment_session_t* session);
FX_API void getEnrollImageInformation(int* total_repeat, int* single_repeat, int* samearea_dist_ret);
/* The enrolment's feedback: the island report measures how much a new
 * capture repeats the previous one (and frees the islands); the others
 * only log. */
FX_API qv_rc_t ui_display_event(qv_session_t* session, int event, qv_finger_t* finger);
FX_API qv_rc_t ui_display_islands(qv_session_t* session, qv_mte_island_t* islands, uint8_t nbr_of_islands);
FX_API qv_rc_t ui_display_synthetic_image(qv_session_t* session, const qv_image_t* canvas);
FX_API qv_rc_t ui_display_quality(qv_session_t* session, const qv_quality_t* quality, uint8_t image_quality_threshold,
                                  uint32_t area_threshold);
FX_API qv_rc_t ui_display_progress(qv_session_t* session, uint16_t completed, uint16_t total);
/* 0, 1, 2, 3, 5 as TXALGADPATER_frameImageQualityJudge, -1 error. */
FX_API int frameImageQualityJudge(int16_t height, int16_t width, int16_t ppi, int* quality_result, int* coverage_result,
                                  uint8_t* buffer);

/* ---- Identify operations and packed templates ---- */

/* The matching candidate's position (0 when nothing matched), -1 on failure. */
FX_API int32_t identifyImage(morvak_image_t* img, morvak_template_t** candidates, uint32_t candidate_count,
                             int32_t* result, int32_t* score, morvak_image_quality_t* image_quality, int32_t** update);
FX_API int32_t enroll_identifyImage(morvak_image_t* img, morvak_template_t** candidates, uint32_t candidate_count,
                                    int32_t* result, int32_t* score, morvak_image_quality_t* image_quality,
                                    int32_t** update);
FX_API int32_t identifyUpdateTemplate(uint8_t* IsTemplateUpdate, morvak_template_t** candidate);
/* Data size + 8; 0 for NULL. */
FX_API uint32_t templateGetPackedSize(morvak_template_t* tmpl);
FX_API int32_t templatePack(morvak_template_t* tmpl, uint8_t* dst);
/* Reads one packed template of at most length bytes. 0; -1 for NULL
 * arguments, a header or data size beyond length, no data, or no memory. */
FX_API int32_t templateUnPack(uint8_t* src, uint32_t length, morvak_template_t** out);
FX_API void templateDelete(morvak_template_t* tmpl);

#ifdef __cplusplus
}
#endif

#endif
