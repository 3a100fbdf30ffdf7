// The adapter's 41 settings in TXALGADPATER_Init's order, as a phone's
// fingerprint service passes them when the chip's config file sets none of
// its own (false-accept settings are 1 in N). Shared by fpeval, the adapter
// benchmarks, the unpack fuzz target and its seed maker.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include "tarnexsession.h"

namespace fpeval {

struct AdapterSettings {
    int enrolNum = 8, enroll_coverage_threshold = 40, enroll_quality_threshold = 30, verify_coverage_threshold = 40,
        verify_quality_threshold = 30, frame_coverage_threshold = 40, frame_quality_threshold = 30,
        frame_debounce_quality_threshold = 50, mt_size = 54, enroll_same_area = 1, enhance = 0, template_type = 0,
        fullsearch = 0, verify_far_low = 5, verify_far_high = 500000, verify_uptem_threshold = 10000000,
        samearea_verify_threshold = 1000000, verifyStart = 0, same_area_check_num = 0, algi_num = 0, algi_fast_num = 1,
        filter_len = 0, enroll_far_threshold_high = 100000000, enroll_far_threshold_low = 5, far_zyn_shift = 3,
        skin_score_threshold = 3220, artificial_score_threshold = 2414, samearea_dist = 63, same_area_errors_num = 0,
        same_area_conti_errors_num = 0;
    unsigned same_area_check_mask = 0;
    int max_template_size = 270000, dyupdatefast_set = 4, segment_set = 0, update_success_count_threshold = 0,
        verify_success_count_threshold = 0, verify_failed_count_threshold = 0, run_update_verify_flag = 0,
        verify_threshold_decrease = 100000, verify_threshold_increase = 10000000, smart_enroll_flag = 0;
};

// Room for the largest packed template max_template_size allows.
constexpr int kPackedBytes = 270000 + 8;

inline int init_adapter(int rows, int cols, const AdapterSettings& s = {}) {
    return TXALGADPATER_Init(
        rows, cols, s.enrolNum, s.enroll_coverage_threshold, s.enroll_quality_threshold, s.verify_coverage_threshold,
        s.verify_quality_threshold, s.frame_coverage_threshold, s.frame_quality_threshold,
        s.frame_debounce_quality_threshold, s.mt_size, s.enroll_same_area, s.enhance, s.template_type, s.fullsearch,
        s.verify_far_low, s.verify_far_high, s.verify_uptem_threshold, s.samearea_verify_threshold, s.verifyStart,
        s.same_area_check_num, s.algi_num, s.algi_fast_num, s.filter_len, s.enroll_far_threshold_high,
        s.enroll_far_threshold_low, s.far_zyn_shift, s.skin_score_threshold, s.artificial_score_threshold,
        s.samearea_dist, s.same_area_errors_num, s.same_area_conti_errors_num, s.same_area_check_mask,
        s.max_template_size, s.dyupdatefast_set, s.segment_set, s.update_success_count_threshold,
        s.verify_success_count_threshold, s.verify_failed_count_threshold, s.run_update_verify_flag,
        s.verify_threshold_decrease, s.verify_threshold_increase, s.smart_enroll_flag);
}

// The library copies its log to standard output and standard error: sends
// both to /dev/null and gives back descriptors of the streams as they were,
// for the caller's own output. false when a descriptor cannot be made.
inline bool set_library_log_aside(int& out, int& err) {
    out = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    err = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (out < 0 || err < 0 || null < 0) return false;
    const bool ok = dup2(null, STDOUT_FILENO) >= 0 && dup2(null, STDERR_FILENO) >= 0;
    close(null);
    return ok;
}

}  // namespace fpeval
