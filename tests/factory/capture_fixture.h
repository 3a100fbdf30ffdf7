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
    // Generated prints are smoother than skin: their clean ridges alone
    // stand out of a spectrum as a bubble does. This one has skin's grain.
    void press_rough() {
        rough_ = finger_;
        std::uint32_t x = 2654435761u;
        for (auto& p : rough_) {
            if (p == 255) continue;  // outside the print
            x = x * 1664525u + 1013904223u;
            p = static_cast<std::uint8_t>(std::clamp(p + static_cast<int>((x >> 24) % 161) - 80, 0, 254));
        }
        fxsim::press(sim(), rough_);
    }
    // Captures the tests started: each switches the sensor to partial reads once.
    int presses() const {
        const auto& h = const_cast<CaptureTest*>(this)->sim().mode_history();
        const auto& names = fxsim::mode_names();
        const auto partial = std::find(names.begin(), names.end(), "partial_read_mode") - names.begin();
        return static_cast<int>(std::count(h.begin(), h.end(), static_cast<int>(partial)));
    }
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
