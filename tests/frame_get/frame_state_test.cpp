// What one call of the frame loop leaves for the next: whether the press
// goes on (a full frame at once) or a new one starts (detection and partial
// tuning), after each way a call can end, and the hardware-AGC scan skip,
// which belongs to the first full frame of a press only.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fpsvcrxfrm.h"
#include "fxtest.h"
#include "loop_rig.h"
#include "pipeline_state.h"
#include "tx_fphwopmode.h"
#include "tx_hardware.h"
#include "txfp_algadapter.h"

namespace {

using fpsvcrx::settings;
using looprig::script;
using looprig::Step;

constexpr Step kSettled{0, 0, 1}, kUnsettled{2, 0, 1}, kNoFinger{0, 0, 0}, kNoBlock{0, 0, -2},
    kPartialFinger{0, 0, -1}, kOdd{0, 0, 7};

class FrameState : public looprig::LoopTest {
protected:
    FrameState() { chip_name_ = "sim160160"; }
    // A second call on a settled tuner and a good judge: whether it started
    // a new press.
    bool next_call_starts_a_press() {
        script().small = {kSettled};
        script().large = {kSettled};
        script().verdicts = {0};
        script().on_step = nullptr;
        sim().scene().scans_by_mode.clear();
        const int small = script().small_calls;
        int fs = -1;  // as a caller starts each call
        EXPECT_EQ(0, frame_get(0, &fs));
        EXPECT_EQ(1, fs);
        const bool started = script().small_calls > small;
        EXPECT_EQ(started ? 1 : 0, scans("partial_read_mode"));
        return started;
    }
};

TEST_F(FrameState, EachWayACallEndsLeavesThePressOnOrOver) {
    struct Case {
        const char* name;
        std::vector<Step> large;
        std::vector<int> verdicts;
        int rc;
        bool press_over;
    } cases[] = {
        {"success", {kSettled}, {0}, 0, false},
        {"low_quality_accepted_on_sixth", {kSettled}, {1}, 0, false},
        {"low_coverage_on_sixth", {kSettled}, {2}, -2, false},
        {"partial_finger_asks_a_full_press", {kPartialFinger}, {0}, -2, false},
        {"tuning_time_out", {kUnsettled}, {0}, -1, true},
        {"no_usable_frame_on_sixth", {kSettled}, {-1}, -1, true},
        {"no_finger", {kNoFinger}, {0}, -1, true},
        {"no_finger_block", {kNoBlock}, {0}, -1, true},
        {"unknown_check_state", {kOdd}, {0}, -1, false},
        {"lifted_after_unsettled_frames", {kUnsettled, kUnsettled, {2, 0, 0}}, {0}, -1, true},
    };
    script_tuner();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetImageState();
        script().small = {kSettled};
        script().large = c.large;
        script().verdicts = c.verdicts;
        script().large_calls = script().judge_calls = 0;
        int fs = -1;
        EXPECT_EQ(c.rc, frame_get(0, &fs));
        EXPECT_EQ(c.press_over ? 0 : 1, fpsvcrx::image_state());
        EXPECT_EQ(c.press_over, next_call_starts_a_press());
    }
}

// A register that cannot be read in a tuning step fails the call and ends
// the press, in the partial step as in the full one.
TEST_F(FrameState, AFailedTuningStepEndsThePress) {
    script_tuner();
    long at_small = 0, at_large = 0;
    script().on_step = [&](int mode, int) { (mode == SMALL_IMG ? at_small : at_large) = sim().messages(); };
    int fs = -1;
    ASSERT_EQ(0, frame_get(0, &fs));
    // Messages from the partial step's choice to the full step's: the last
    // read of the full step lies that far on, the partial step's own
    // read-back somewhere before.
    const long gap = at_large - at_small;
    ASSERT_GT(gap, 0);
    struct Case {
        const char* name;
        bool partial;
    } cases[] = {{"full", false}, {"partial", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool failed = false;
        for (long k = c.partial ? 1 : gap; k <= gap && !failed; ++k) {
            resetImageState();
            script().large_calls = 0;
            script().on_step = [&](int mode, int) {
                if (mode == SMALL_IMG) sim().fail_next_message(k, 1);
            };
            fs = -1;
            const int rc = frame_get(0, &fs);
            sim().fail_next_message(0, 0);
            if (rc != -3 || (c.partial && script().large_calls != 0)) continue;
            failed = true;
            EXPECT_EQ(0, fs);
            EXPECT_EQ(0, fpsvcrx::image_state());
            EXPECT_TRUE(next_call_starts_a_press());
        }
        EXPECT_TRUE(failed);
    }
}

// With hardware AGC the first full frame of a press is the statistics
// scan's readout; every later frame of the press is scanned, and so is the
// first frame of a new press after its own statistics scan.
TEST_F(FrameState, HardwareAgcSkipsOnlyThePressesFirstScan) {
    settings.g_HWAGCFlag = 1;
    script_tuner();
    fxsim::press_script(sim(), std::vector<fxsim::Touch>(8, fxsim::full(finger_)), settings.gPartialReadHeight,
                        settings.gPartialReadWidth);
    auto scans_of_call = [&](bool new_press) {
        if (new_press) resetImageState();
        sim().scene().scans_by_mode.clear();
        int fs = -1;
        EXPECT_EQ(0, frame_get(0, &fs));
        int n = 0;
        for (const auto& [mode, count] : sim().scene().scans_by_mode) n += count;
        return n;
    };
    const std::vector<int> scans = {scans_of_call(true), scans_of_call(false), scans_of_call(false),
                                    scans_of_call(true), scans_of_call(false)};
    EXPECT_EQ((std::vector<int>{1, 1, 1, 1, 1}), scans);
    EXPECT_EQ(2, script().small_calls);  // one partial pass per press
}

// A caller's frame buffer larger than the frame: captures land in it, and
// a copy asked for with its whole length carries the frame and no more.
TEST_F(FrameState, ACallersLargerBufferHoldsTheFrameAndOnlyTheFrameIsCopied) {
    const int frame = w_ * h_, extra = 100;
    // Kept for the process: the configuration goes on pointing at it.
    static std::vector<char> caller(static_cast<std::size_t>(frame + extra));
    int ah = 0, aw = 0, ppi = 0;
    ASSERT_EQ(0, FPSVCRX_UpdateConfig(h_, w_, &ah, &aw, &ppi, 0, caller.data(), frame + extra));
    EXPECT_EQ(static_cast<void*>(caller.data()), getImageBufferPtr());
    script_tuner();
    int fs = -1;
    ASSERT_EQ(0, frame_get(0, &fs));
    for (int i = 0; i < frame + extra; ++i) caller[static_cast<std::size_t>(i)] = static_cast<char>(i * 7 + 1);
    for (int asked : {frame + extra, frame + 1, frame}) {
        SCOPED_TRACE(asked);
        std::vector<UInt8> out(static_cast<std::size_t>(frame + extra), 0xEE);
        EXPECT_EQ(frame, FPSVCRX_GetRxBuff(asked, out.data()));
        EXPECT_EQ(0, std::memcmp(out.data(), caller.data(), static_cast<std::size_t>(frame)));
        EXPECT_EQ(std::vector<UInt8>(extra, 0xEE), std::vector<UInt8>(out.begin() + frame, out.end()));
    }
}

}  // namespace
