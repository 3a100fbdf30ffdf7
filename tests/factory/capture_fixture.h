// The factory tests that capture through the frame pipeline, on the
// simulated sensor with the real tuner and a generated finger. The frame
// judge is scripted, so a verdict here shows the test's own logic.
#pragma once
#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "frame_judge.h"
#include "sim_fixture.h"
#include "sim_press.h"

namespace capturetest {

class CaptureTest : public fxsimtest::SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        set_log_level(4);
        judged_ = 0;
        rule_ = [](int) { return 0; };
        self_ = this;
        fpsvcrx::set_quality_judge(judge);
        finger_ = fxsim::finger_impression(3, 1, sim().chip().frame_w, sim().chip().frame_h);
        ASSERT_FALSE(finger_.empty());
    }
    void TearDown() override {
        fpsvcrx::set_quality_judge(nullptr);
        SimTest::TearDown();
    }
    void press() { fxsim::press(sim(), finger_); }
    // With the skin's grain (sim_press.h): the bubble measure needs it.
    void press_rough() {
        rough_ = fxsim::with_skin_grain(finger_, 3);
        fxsim::press(sim(), rough_);
    }
    // Captures the tests started: each switches the sensor to partial reads once.
    int presses() const {
        const auto& h = const_cast<CaptureTest*>(this)->sim().mode_history();
        const auto& names = fxsim::mode_names();
        const auto partial = std::find(names.begin(), names.end(), "partial_read_mode") - names.begin();
        return static_cast<int>(std::count(h.begin(), h.end(), static_cast<int>(partial)));
    }
    // Frames go to the scripted judge (the default here), or the library's own.
    static void scripted_judge(bool on) { fpsvcrx::set_quality_judge(on ? judge : nullptr); }
    // The judge's answer for a frame of the n-th capture (from 1).
    static void judge_by_press(std::function<int(int press)> rule) { rule_ = std::move(rule); }
    static int judged() { return judged_; }
    std::vector<std::uint8_t> finger_, rough_;

private:
    static int judge(int, int, int*, int*, unsigned char*, int) {
        ++judged_;
        return rule_(self_->presses());
    }
    static inline int judged_ = 0;
    static inline std::function<int(int)> rule_;
    static inline CaptureTest* self_ = nullptr;
};

}  // namespace capturetest
