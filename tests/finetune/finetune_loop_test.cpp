// The tuner in closed loop on the sensor response model, for every sensor
// geometry the fine tune serves: the DC brings the mean into its window, the
// gain chosen at finger lift gives the next press a contrast in range_diff,
// and a finger on one edge only does not push the gain to an end.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "finetune_rig.h"

namespace {

// Frames until the mean is in its window, from any DC at a level whose DC
// floor lets the window be reached (the slowest start is a saturated frame
// at DC 255, which the law leaves in steps of 16).
constexpr int kFramesToWindow = 10;
// Presses until the contrast is in range_diff, from any level where the
// finger is seen at all.
constexpr int kPressesToContrast = 3;

class FineTuneLoop : public ::testing::TestWithParam<ftrig::Geometry> {
protected:
    void SetUp() override {
        auto a = ftrig::builtin_settings();
        SetFineTuneCoeff(a.data());
        finger_ = ftrig::finger_image(3, 1, GetParam().w, GetParam().h);
        ASSERT_FALSE(finger_.empty());
    }
    // A new press: state of the previous run forgotten, a small frame first.
    void start(ftrig::Rig& r, unsigned level, unsigned dc) {
        dac_call_back = 0;
        FineTune_Param_Reset();
        r.set_level(level);
        r.set_dc(dc);
        r.lift();
        r.frame(1);
    }
    // Large frames of one press until one is usable; false after max frames.
    bool settle(ftrig::Rig& r, int max, int& frames) {
        for (frames = 1; frames <= max; ++frames) {
            const auto s = r.frame(1);
            if (s.result < 2 && s.check_image_state == 1 && flag_effective == 0) return true;
        }
        return false;
    }
    std::vector<std::uint8_t> finger_;
};

TEST_P(FineTuneLoop, MeanEntersItsWindowFromAnyDc) {
    int worst = 0;
    for (unsigned level : {1u, 4u, 8u, 12u, 16u, 19u})
        for (unsigned dc : {0u, 51u, 102u, 153u, 204u, 255u}) {
            ftrig::Rig r(GetParam());
            start(r, level, dc);
            r.press(finger_);
            r.frame(0);
            int frames = 0;
            ASSERT_TRUE(settle(r, kFramesToWindow, frames))
                << "level " << level << " dc " << dc << ": mean " << mean << " top " << top_mean << " at dc "
                << dc_current << " level " << gain_level;
            if (frames > worst) worst = frames;
            EXPECT_GE(mean, range_mean[1].RANGE_LOW);
            EXPECT_LE(mean, range_mean[1].RANGE_HIGH);
        }
    RecordProperty("worst_frames", worst);
}

TEST_P(FineTuneLoop, ContrastOfTheNextPressLiesInRangeDiff) {
    for (unsigned level : {5u, 8u, 13u, 16u, 20u, 24u}) {
        ftrig::Rig r(GetParam());
        start(r, level, 140);
        std::string trail;
        int in_range_at = 0;
        for (int press = 1; press <= kPressesToContrast + 2; ++press) {
            r.press(finger_);
            r.frame(0);
            int frames = 0;
            settle(r, 12, frames);
            const bool ok = diff_val >= range_diff.RANGE_LOW && diff_val <= range_diff.RANGE_HIGH;
            trail += " [level " + std::to_string(gain_level) + " contrast " + std::to_string(diff_val) + "]";
            if (ok && !in_range_at) in_range_at = press;
            // Once in range it stays there.
            if (in_range_at) {
                EXPECT_TRUE(ok) << "from level " << level << trail;
            }
            r.lift();
            r.frame(1);  // the lift: gain decision
        }
        EXPECT_NE(0, in_range_at) << "from level " << level << trail;
        EXPECT_LE(in_range_at, kPressesToContrast) << "from level " << level << trail;
    }
}

TEST_P(FineTuneLoop, FingerOnOneEdgeLeavesTheGainInside) {
    const auto& g = GetParam();
    for (int side = 0; side < 4; ++side) {
        ftrig::Rig r(g);
        start(r, 13, 140);
        // Only a band of a quarter of the frame at one edge touches.
        const int dx = side == 0 ? -3 * g.w / 4 : side == 1 ? 3 * g.w / 4 : 0;
        const int dy = side == 2 ? -3 * g.h / 4 : side == 3 ? 3 * g.h / 4 : 0;
        for (int press = 0; press < 4; ++press) {
            r.press(finger_, dx, dy);
            r.frame(0);
            for (int i = 0; i < 6; ++i) r.frame(1);
            r.lift();
            r.frame(1);
            EXPECT_GT(gain_level, gain_min) << "side " << side << " press " << press;
            EXPECT_LT(gain_level, gain_max) << "side " << side << " press " << press;
        }
    }
}

std::string geometry_name(const ::testing::TestParamInfo<ftrig::Geometry>& i) {
    return std::to_string(i.param.w) + "x" + std::to_string(i.param.h);
}

INSTANTIATE_TEST_SUITE_P(Sensors, FineTuneLoop, ::testing::ValuesIn(ftrig::geometries()), geometry_name);

}  // namespace
