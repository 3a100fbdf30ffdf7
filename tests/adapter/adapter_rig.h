// The adapter as a phone's fingerprint service drives it: Init with a
// chip's settings, generated presses as raw frames, enrolment into slots.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "impression.h"
#include "master.h"
#include "tarnexsession.h"

namespace adtest {

// The 41 settings in Init's order; defaults as a chip's config file gives them.
struct Settings {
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

inline int init(int rows, int cols, const Settings& s = {}) {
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

using Frame = std::vector<uint8_t>;

// Press k of generated finger `finger` as a rows x cols frame: near the
// place of press 0, turned a little, lightly noisy, so presses of one finger
// overlap as a user's do.
inline Frame press(uint64_t finger, uint64_t k, int rows, int cols) {
    static std::map<uint64_t, std::optional<fxfinger::Master>> masters;
    auto it = masters.find(finger);
    if (it == masters.end()) {
        fxfinger::MasterParams mp;
        mp.finger_id = finger;
        it = masters.emplace(finger, fxfinger::make_master(mp)).first;
    }
    const fxfinger::Master& m = *it->second;
    const auto first = fxfinger::random_impression_params(m, 0, cols, rows);
    auto p = fxfinger::random_impression_params(m, k, cols, rows);
    p.centre_x = first.centre_x + (p.centre_x - first.centre_x) * 0.4;
    p.centre_y = first.centre_y + (p.centre_y - first.centre_y) * 0.4;
    p.rotation *= 0.35;
    p.noise_grey = 2.0;
    auto im = fxfinger::make_impression(m, k, p);
    return im ? im->image.pixels : Frame(size_t(rows) * cols, 255);
}

// Frames of `finger` until the progress reaches 100 (at most `budget`);
// the progress reached.
inline int enrol(uint64_t finger, int rows, int cols, int budget = 16, uint64_t first_press = 100) {
    int percent = 0;
    for (int k = 0; k < budget && percent < 100; ++k) {
        Frame f = press(finger, first_press + uint64_t(k), rows, cols);
        int area = 0;
        TXALGADPATER_Enroll(f.data(), 0, nullptr, 0, nullptr, nullptr, 0, &percent, &area, nullptr);
    }
    return percent;
}

// Room for the largest multitemplate the default settings allow.
constexpr int kFeatureBytes = 270000 + 8;

}  // namespace adtest
