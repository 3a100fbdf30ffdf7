// The 41 settings of TXALGADPATER_Init and enrolSet, in their order, once.
// The settings struct, enrolSet's copy into it, its log of them and the two
// definitions' parameter lists are made from this list; the public
// prototypes stay written out, and a check beside each definition holds
// them to the list's types and order.
//
// X(type, name, how, field_type, field, initial, line, label, conv)
//   type, name  the parameter as the prototypes declare it
//   how         how enrolSet keeps it in `field`:
//               CUT16  cut to a signed 16-bit value
//               U16    cut to 16 bits, then read as unsigned
//               INT    as given
//               FAR    a 1-in-N rate as a level, long rule
//               LOW    a 1-in-N rate as a level, short rule
//               OWN    by a rule of its own, written out in enrolSet
//               NONE   not kept (the other columns are "-")
//   initial     the field's value before the first enrolSet
//   line, label, conv
//               enrolSet logs the field as "label value" (printf conversion
//               conv) on its log line `line`: 1-5 at the error level, the
//               same-area settings 6-8 each alone at the debug level
// SEP comes between two rows.
#pragma once

// clang-format off
#define TXADAPTER_INIT_SETTINGS(X, SEP)                                                                        \
    X(int, enrolNum, OWN, int16_t, enroll_max, 8, 1, "enroll_max", 'd')                                        \
    SEP X(int, enroll_coverage_threshold, CUT16, int16_t, enroll_coverage_threshold, 75, 1, "enroll_coverage", 'd') \
    SEP X(int, enroll_quality_threshold, CUT16, int16_t, enroll_quality_threshold, 30, 1, "enroll_quality", 'd') \
    SEP X(int, verify_coverage_threshold, CUT16, int16_t, verify_coverage_threshold, 75, 1, "verify_coverage", 'd') \
    SEP X(int, verify_quality_threshold, CUT16, int16_t, verify_quality_threshold, 30, 1, "verify_quality", 'd') \
    SEP X(int, frame_coverage_threshold, CUT16, int16_t, frame_coverage_threshold, 75, 1, "frame_coverage", 'd') \
    SEP X(int, frame_quality_threshold, CUT16, int16_t, frame_quality_threshold, 30, 1, "frame_quality", 'd')  \
    SEP X(int, frame_debounce_quality_threshold, NONE, -, -, -, -, -, -)                                       \
    SEP X(int, mt_size, OWN, int16_t, update_max, 54, 2, "update_max", 'd')                                    \
    SEP X(int, enroll_same_area, OWN, int16_t, enroll_same_area, 0, 2, "enroll_same_area", 'd')                \
    SEP X(int, enhance, NONE, -, -, -, -, -, -)                                                                \
    SEP X(int, template_type, NONE, -, -, -, -, -, -)                                                          \
    SEP X(int, fullsearch, CUT16, int16_t, fullsearch, 0, 2, "fullsearch", 'd')                                \
    SEP X(int, verify_far_low, LOW, qv_far_t, verify_far_low, QV_FAR_5, 2, "verify_far_low", 'd')              \
    SEP X(int, verify_far_high, FAR, qv_far_t, verify_far_high, QV_FAR_1000000, 2, "verify_far_high", 'd')     \
    SEP X(int, verify_uptem_threshold, FAR, qv_far_t, verify_uptem_threshold, QV_FAR_100M, 3, "verify_uptem", 'd') \
    SEP X(int, samearea_verify_threshold, FAR, qv_far_t, samearea_verify_threshold, QV_FAR_1000000, 3,        \
          "samearea_verify", 'd')                                                                              \
    SEP X(int, verifyStart, INT, int, verifyStart, 0, 3, "verifyStart", 'd')                                   \
    SEP X(int, same_area_check_num, INT, int, same_area_check_num, 0, 3, "same_area_check_num", 'd')           \
    SEP X(int, algi_num, OWN, int, algi_num, 0, 3, "algi_num", 'd')                                            \
    SEP X(int, algi_fast_num, OWN, int, algi_fast_num, -1 /* none chosen yet */, 3, "algi_fast_num", 'd')      \
    SEP X(int, filter_len, INT, int, filter_len, 1, 3, "filter_len", 'd')                                      \
    SEP X(int, enroll_far_threshold_high, FAR, qv_far_t, enroll_verify_far_high, QV_FAR_1000000, 4,            \
          "enroll_far_high", 'd')                                                                              \
    SEP X(int, enroll_far_threshold_low, LOW, qv_far_t, enroll_verify_far_low, QV_FAR_5, 4, "enroll_far_low", 'd') \
    SEP X(int, far_zyn_shift, INT, int, far_zyn_shift, 3, 4, "far_zyn_shift", 'd')                             \
    SEP X(int, skin_score_threshold, U16, uint16_t, skin_score_threshold, 3220, 4, "skin", 'd')                \
    SEP X(int, artificial_score_threshold, U16, uint16_t, artificial_score_threshold, 2414, 4, "artificial", 'd') \
    SEP X(int, samearea_dist, INT, int, samearea_dist, 63, 4, "samearea_dist", 'd')                            \
    SEP X(int, same_area_errors_num, INT, int, same_area_errors_num, 0, 6, "same_area_errors_num", 'd')        \
    SEP X(int, same_area_conti_errors_num, INT, int, same_area_conti_errors_num, 0, 7,                         \
          "same_area_conti_errors_num", 'd')                                                                   \
    SEP X(unsigned int, same_area_check_mask, INT, uint32_t, same_area_check_mask, 0, 8, "same_area_check_mask", 'x') \
    SEP X(int, max_template_size, OWN, uint32_t, max_template_size, 270000, 4, "max_template_size", 'u')       \
    SEP X(int, dyupdatefast_set, INT, int, dyupdatefast_set, 4, 5, "dyupdatefast", 'd')                        \
    SEP X(int, segment_set, INT, int, segment_set, 0, 5, "segment", 'd')                                       \
    SEP X(int, update_success_count_threshold, INT, int, update_success_count_threshold, 0, 5, "update_success", 'd') \
    SEP X(int, verify_success_count_threshold, INT, int, verify_success_count_threshold, 0, 5, "verify_success", 'd') \
    SEP X(int, verify_failed_count_threshold, INT, int, verify_failed_count_threshold, 0, 5, "verify_failed", 'd') \
    SEP X(int, run_update_verify_flag, INT, int, run_update_verify_flag, 0, 5, "run_update_verify", 'd')       \
    SEP X(int, verify_threshold_decrease, FAR, qv_far_t, verify_threshold_decrease, QV_FAR_100000, 5, "decrease", 'd') \
    SEP X(int, verify_threshold_increase, FAR, qv_far_t, verify_threshold_increase, QV_FAR_10M, 5, "increase", 'd') \
    SEP X(int, smart_enroll_flag, INT, int, smart_enroll_flag, 0, 5, "smart_enroll", 'd')
// clang-format on

// Row pieces for the uses above.
#define TXADAPTER_COMMA ,
#define TXADAPTER_TYPE(type, ...) type
#define TXADAPTER_PARAM(type, name, ...) type name
#define TXADAPTER_ARG(type, name, ...) name

// Its arguments for a kept setting, nothing for one that is not kept.
#define TXADAPTER_IF_KEPT(how, ...) TXADAPTER_IF_KEPT_##how(__VA_ARGS__)
#define TXADAPTER_IF_KEPT_CUT16(...) __VA_ARGS__
#define TXADAPTER_IF_KEPT_U16(...) __VA_ARGS__
#define TXADAPTER_IF_KEPT_INT(...) __VA_ARGS__
#define TXADAPTER_IF_KEPT_FAR(...) __VA_ARGS__
#define TXADAPTER_IF_KEPT_LOW(...) __VA_ARGS__
#define TXADAPTER_IF_KEPT_OWN(...) __VA_ARGS__
#define TXADAPTER_IF_KEPT_NONE(...)
