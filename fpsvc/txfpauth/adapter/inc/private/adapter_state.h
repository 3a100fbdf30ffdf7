// What the adapter's operations share: the settings enrolSet keeps, the
// three algorithm instances, the last quality judge's outputs and the
// counters of identification. Process-wide, one caller thread.
#pragma once
#include <cstdint>

#include "init_settings.h"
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

// What enrolSet keeps of the settings, in their order (init_settings.h).
struct Settings {
#define TXADAPTER_FIELD(type, name, how, field_type, field, initial, ...) \
    TXADAPTER_IF_KEPT(how, field_type field = initial;)
    TXADAPTER_INIT_SETTINGS(TXADAPTER_FIELD, )
#undef TXADAPTER_FIELD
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
