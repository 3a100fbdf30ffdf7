// The whole loop with the real tuner on every simulated chip: a generated
// finger pressed on the sensor gives a frame within the loop's budget, and
// no finger gives the no-finger result. The judge accepts every frame.
#include <gtest/gtest.h>

#include <string>

#include "loop_rig.h"
#include "pipeline_state.h"

namespace {

using looprig::script;

class EveryChip : public looprig::LoopTest, public ::testing::WithParamInterface<const char*> {
protected:
    EveryChip() { chip_name_ = GetParam(); }
};

TEST_P(EveryChip, FingerGivesAFrameAndNoFingerNone) {
    int fs = -1;
    ASSERT_EQ(0, resetImageState());
    const int rc = frame_get(0, &fs);
    const int full = scans("full_read_mode");
    EXPECT_EQ(0, rc);
    EXPECT_EQ(1, fs);
    EXPECT_LE(full, 6);
    RecordProperty("full_frames", full);
    // The accepted frame sits cropped at the start of the buffer.
    std::vector<UInt8> out(static_cast<std::size_t>(alg_h_ * alg_w_));
    EXPECT_EQ(alg_h_ * alg_w_, FPSVCRX_GetRxBuff(alg_h_ * alg_w_, out.data()));

    fxsim::release(sim());
    resetImageState();
    fs = -1;
    EXPECT_EQ(-1, frame_get(0, &fs));
    EXPECT_EQ(0, fs);
}

INSTANTIATE_TEST_SUITE_P(Chips, EveryChip,
                         ::testing::Values("sim118110", "sim128109", "sim123107", "sim104100", "sim80200", "sim80194",
                                           "sim160160", "sim132114", "sim64176", "sim160160agc"));

}  // namespace

namespace {

// Finger scripts on the real tuner: where and when the finger is decides
// the result.
class Presses : public looprig::LoopTest {
protected:
    Presses() { chip_name_ = "sim160160"; }
};

TEST_F(Presses, ScriptedPresses) {
    const auto other = fxsim::finger_impression(8, 4, w_, h_);
    const auto again = fxsim::finger_impression(3, 2, w_, h_);
    ASSERT_FALSE(other.empty());
    ASSERT_FALSE(again.empty());
    struct Case {
        const char* name;
        std::vector<fxsim::Touch> steps;
        int rc, fs;
    };
    const Case cases[] = {
        {"full press", {fxsim::full(finger_)}, 0, 1},
        {"lifted after the partial frames", {fxsim::full(finger_), fxsim::absent()}, -1, 0},
        {"on one edge only", {fxsim::edge(finger_, w_)}, -2, 1},
        {"same finger, other placement", {fxsim::full(again, 6, -4)}, 0, 1},
        {"another finger", {fxsim::full(other)}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fxsim::press_script(sim(), c.steps);
        resetImageState();
        int fs = -1;
        EXPECT_EQ(c.rc, frame_get(0, &fs));
        EXPECT_EQ(c.fs, fs);
    }
}

}  // namespace
