// What the adapter's operations share: the settings enrolSet keeps, the
// three algorithm instances, the last quality judge's outputs and the
// counters of identification. Process-wide, one caller thread.
#pragma once
#include <cstdint>

#include "qv_algorithm.h"
#include "qv_algorithm_descriptors.h"
#include "qv_image.h"
#include "qv_template.h"
#include "qv_verifier.h"
#include "tarnexsession.h"

namespace txadapter {

constexpr int16_t kFramePpi = 508;
constexpr int kAlgorithmChoices = 8;
constexpr int kSlots = 6;
constexpr int kMaxCandidates = 5;

struct Settings {
    int16_t enroll_max = 8;
    int16_t enroll_coverage_threshold = 75;
    int16_t enroll_quality_threshold = 30;
    int16_t verify_coverage_threshold = 75;
    int16_t verify_quality_threshold = 30;
    int16_t frame_coverage_threshold = 75;
    int16_t frame_quality_threshold = 30;
    int16_t update_max = 54;  // mt_size
    int16_t enroll_same_area = 0;
    int16_t fullsearch = 0;
    qv_far_t verify_far_low = QV_FAR_5;
    qv_far_t verify_far_high = QV_FAR_1000000;
    qv_far_t verify_uptem_threshold = QV_FAR_100M;
    qv_far_t samearea_verify_threshold = QV_FAR_1000000;
    int verifyStart = 0;
    int same_area_check_num = 0;
    int algi_num = 0;
    int algi_fast_num = -1;  // none chosen yet
    int filter_len = 1;
    qv_far_t enroll_verify_far_high = QV_FAR_1000000;
    qv_far_t enroll_verify_far_low = QV_FAR_5;
    int far_zyn_shift = 3;
    uint16_t skin_score_threshold = 3220;
    uint16_t artificial_score_threshold = 2414;
    int samearea_dist = 63;
    int same_area_errors_num = 0;
    int same_area_conti_errors_num = 0;
    uint32_t same_area_check_mask = 0;
    uint32_t max_template_size = 270000;
    int dyupdatefast_set = 4;
    int segment_set = 0;
    int update_success_count_threshold = 0;
    int verify_success_count_threshold = 0;
    int verify_failed_count_threshold = 0;
    int run_update_verify_flag = 0;
    qv_far_t verify_threshold_decrease = QV_FAR_100000;
    qv_far_t verify_threshold_increase = QV_FAR_10M;
    int smart_enroll_flag = 0;
};

extern Settings g_settings;
// The per-image same-area switch: 1 skips the check (starts as enroll_same_area).
extern int g_enroll_same_area;

extern const qv_algorithmI* g_algoi;
extern const qv_algorithmI* g_algoi_fast;

// Enrolment, the same-area check and identification; template update; the
// already-enrolled check. Created once, never deleted.
extern qv_algorithm_t* g_algorithm;
extern qv_algorithm_t* g_algorithm_update;
extern qv_algorithm_t* g_algorithm_fast;

// What the latest quality judge reported.
extern uint8_t g_quality_output;
extern uint8_t g_area_output;

// 1-in-N false-accept rates as levels.
qv_far_t far_level_long(int n);
qv_far_t far_level_short(int n);

// Whether identification with algi_num (or, once made, the instance's own
// index) can hold its false-accept rate on a frame of rows x cols; logs the
// outcome when the frame is not the window the index's tables were measured
// at. false: the frame is refused.
bool frame_window_taken(int algi_num, int rows, int cols);

// The judge behind the enrolment gate and the frame judge: 0, 1, 2, 3, 5, -1.
int image_quality_judge(int16_t height, int16_t width, qv_image_t* image, morvak_image_quality_t* record,
                        uint8_t quality_threshold, uint8_t coverage_threshold, uint16_t skin_threshold,
                        uint16_t artificial_threshold);

// A new image of the frame record's pixels, both resolutions its ppi; NULL
// for a missing buffer, a non-positive size or no memory.
qv_image_t* image_of(const morvak_image_t* frame);

// Whether identification can read the template: as the multitemplate it is
// matched as, it decodes and every enrolled subtemplate comes out of it.
bool template_readable(morvak_template_t* tmpl);

inline qv_template_t* as_qv(morvak_template_t* t) { return reinterpret_cast<qv_template_t*>(t); }
inline morvak_template_t* as_morvak(qv_template_t* t) { return reinterpret_cast<morvak_template_t*>(t); }

}  // namespace txadapter
