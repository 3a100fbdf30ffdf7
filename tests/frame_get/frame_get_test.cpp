// The frame loop on the simulated sensor: its results across the tuner's
// and the judge's answers, the press state between calls, the register
// words it leaves, and capture faults.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fxtest.h"
#include "loop_rig.h"
#include "navi_state.h"
#include "pipeline_state.h"
#include "tx_fphwopmode.h"
#include "tx_hardware.h"
#include "txfp_algadapter.h"

namespace {

using fpsvcrx::settings;
using looprig::script;
using looprig::Step;

// The first number is the tuner's answer: 2 asks for another frame, while 0 and 1 end the tuning.
// The second marks a lifted finger, and the third is the finger check, with 1 for a finger. A
// fourth number, where given, is the DAC word the tuner chooses.
constexpr Step kSettled{0, 0, 1}, kUnsettled{2, 0, 1};

struct Row {
    const char* name;
    // Answers are used in order and the last one repeats when the list runs out, so a single
    // kUnsettled stands for an endless run of unsettled frames.
    std::vector<Step> small, large;
    // By the row names, 0 is a good frame, 1 low quality, 2 low coverage, 3 both, 5 a low skin
    // score and -1 a failure of the judge.
    std::vector<int> verdicts;
    // The pairs belong together: 0 with state 1 is an accepted frame, -2 with state 1 asks for a
    // fuller press, and -1 with state 0 means there is no frame.
    int rc, fingerstate;
    int partial_scans, full_scans;
    const char* log;  // a line the call must log, or nullptr
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name; without it a
// failing row would be shown as raw bytes.
void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

class Scenario : public looprig::LoopTest, public ::testing::WithParamInterface<Row> {
protected:
    Scenario() { chip_name_ = "sim160160"; }
    fxtest::LogCapture log_;
};

TEST_P(Scenario, ResultFingerStateAndScans) {
    const Row& row = GetParam();
    script_tuner();
    script().small = row.small;
    script().large = row.large;
    script().verdicts = row.verdicts;
    // Each row needs a new press. While one is still going on, the partial frames are skipped and
    // the partial scan counts would be 0.
    ASSERT_EQ(0, resetImageState());
    // Starting at -1 shows that frame_get wrote the state itself, since the rows expect 0 or 1.
    int fs = -1;
    EXPECT_EQ(row.rc, frame_get(0, &fs));
    EXPECT_EQ(row.fingerstate, fs);
    EXPECT_EQ(row.partial_scans, scans("partial_read_mode"));
    EXPECT_EQ(row.full_scans, scans("full_read_mode"));
    if (row.log) {
        EXPECT_TRUE(log_.contains(row.log)) << row.log;
    }
}

// These differ mainly in the third number: -1 is a partial finger, 0 no finger and -2 no finger
// block, while 7 is a value the loop does not know. kLifted is still unsettled, yet its lifted
// mark lets the frame be judged.
const Step kLifted{2, 1, 1}, kPartialFinger{0, 0, -1}, kNoFinger{0, 0, 0}, kNoBlock{0, 0, -2}, kOdd{0, 0, 7};

// The rows pin down the two budgets. Five unsettled partial frames are tolerated and the loop goes
// on, but six unsettled full frames give -1. The sixth frame is also the last chance with the
// judge: verdict 1 is then accepted, 2 and 3 give -2, and 5 and -1 give no frame.
INSTANTIATE_TEST_SUITE_P(
    Loop, Scenario,
    ::testing::Values(
        Row{"settled_first_frame", {kSettled}, {kSettled}, {0}, 0, 1, 1, 1, "CheckImage success fingerstate 1"},
        Row{"five_unsettled_partial_passes_still_go_on", {kUnsettled}, {kSettled}, {0}, 0, 1, 5, 1, nullptr},
        Row{"partial_passes_end_when_one_settles", {kUnsettled, {1, 0, 1}}, {kSettled}, {0}, 0, 1, 2, 1, nullptr},
        Row{"six_unsettled_full_frames_time_out",
            {kSettled},
            {kUnsettled},
            {0},
            -1,
            0,
            1,
            6,
            "large img tune time out"},
        Row{"unsettled_but_lifted_frame_is_judged", {kSettled}, {kLifted}, {0}, 0, 1, 1, 1, nullptr},
        Row{"quality_low_until_sixth_is_accepted", {kSettled}, {kSettled}, {1}, 0, 1, 1, 6, nullptr},
        Row{"coverage_low_on_sixth",
            {kSettled},
            {kSettled},
            {1, 1, 1, 1, 1, 2},
            -2,
            1,
            1,
            6,
            "please press your finger full"},
        Row{"both_low_on_sixth", {kSettled}, {kSettled}, {3}, -2, 1, 1, 6, "please press your finger full"},
        Row{"judge_failure_on_sixth_gives_no_frame", {kSettled}, {kSettled}, {-1}, -1, 0, 1, 6, nullptr},
        Row{"skin_score_low_on_sixth_gives_no_frame", {kSettled}, {kSettled}, {5}, -1, 0, 1, 6, nullptr},
        Row{"good_frame_after_rejected_ones", {kSettled}, {kSettled}, {2, 3, 0}, 0, 1, 1, 3, nullptr},
        Row{"partial_finger_judged_good_asks_full_press",
            {kSettled},
            {kPartialFinger},
            {0},
            -2,
            1,
            1,
            1,
            "please press your finger full"},
        Row{"partial_finger_never_good", {kSettled}, {kPartialFinger}, {1}, -2, 1, 1, 6, nullptr},
        Row{"no_finger", {kSettled}, {kNoFinger}, {0}, -1, 0, 1, 1, "CheckImage fail fingerstate 0"},
        Row{"no_finger_block", {kSettled}, {kNoBlock}, {0}, -1, 0, 1, 1, "CheckImage fail fingerstate 0"},
        Row{"unknown_check_state", {kSettled}, {kOdd}, {0}, -1, 0, 1, 1, "error return value"}),
    [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

class Loop : public looprig::LoopTest {
protected:
    Loop() { chip_name_ = "sim160160"; }
    fxtest::LogCapture log_;
};

TEST_F(Loop, PressContinuesWithoutDetectionUntilReset) {
    script_tuner();
    int fs = -1;
    ASSERT_EQ(0, frame_get(0, &fs));
    EXPECT_EQ(1, fpsvcrx::image_state());
    // The counters are cleared so that the checks below see the scans of the second call alone.
    sim().scene().scans_by_mode.clear();
    const int small = script().small_calls;
    fs = 1;
    // The argument 1 asks for finger detection, as PollModeDetection shows. During a running press
    // it is passed over, along with the partial frames, and one full frame is taken.
    ASSERT_EQ(0, frame_get(1, &fs));
    EXPECT_EQ(0, scans("partial_read_mode"));
    EXPECT_EQ(0, scans("finger_detect_mode"));
    EXPECT_EQ(1, scans("full_read_mode"));
    EXPECT_EQ(small, script().small_calls);

    // Set by hand so that the reset has something to clear.
    fpsvcrx::g_IsNaviTuned = 1;
    resetImageState();
    EXPECT_EQ(0, fpsvcrx::g_IsNaviTuned);  // navigation tunes again too
    EXPECT_EQ(0, fpsvcrx::image_state());
    sim().scene().scans_by_mode.clear();
    fs = -1;
    ASSERT_EQ(0, frame_get(0, &fs));
    EXPECT_EQ(1, scans("partial_read_mode"));
    EXPECT_EQ(small + 1, script().small_calls);
}

TEST_F(Loop, SensorHubNeverStartsAPress) {
    script_tuner();
    // No partial step will run in this call, so the test itself recovers the receive parameters
    // and puts the sensor into full read mode beforehand.
    FPSVCRX_RecoverRECParam();
    ASSERT_EQ(0, set_full_read_mode());
    FPSVCRX_SetSensorHubState(1);
    int fs = -1;
    EXPECT_EQ(0, frame_get(1, &fs));
    EXPECT_EQ(0, script().small_calls);
    EXPECT_EQ(0, scans("partial_read_mode"));
}

TEST_F(Loop, CallBeforeConfigurationTouchesNothing) {
    // A width of 0 stands for a sensor that has not been configured. The call must give up before
    // any bus traffic, which the unchanged message count proves.
    fpsvcrx::g_org_w = 0;
    const long before = sim().messages();
    int fs = -1;
    EXPECT_EQ(-1, frame_get(0, &fs));
    EXPECT_EQ(0, fs);
    EXPECT_EQ(before, sim().messages());
    EXPECT_TRUE(log_.contains("no sensor matched"));
}

// A failed capture ends the press: the next call starts a new one.
TEST_F(Loop, CaptureFailureThenANewPress) {
    struct Case {
        const char* name;
        int fail_at_mode;  // the scan that never gets ready: SMALL_IMG partial, LARGE_IMG full
    };
    for (const Case c : {Case{"partial frame", SMALL_IMG}, Case{"full frame", LARGE_IMG}}) {
        SCOPED_TRACE(c.name);
        script() = looprig::Script{};
        script_tuner();
        resetImageState();
        if (c.fail_at_mode == SMALL_IMG) {
            sim().scene().never_ready = true;
        } else {
            // The full-frame case has to get through the partial step first. The hook runs at the
            // tuner's partial step, when that frame is already captured, and blocks the scan that
            // follows.
            script().on_step = [this](int mode, int) {
                if (mode == SMALL_IMG) sim().scene().never_ready = true;
            };
        }
        int fs = -1;
        // -3 is kept for capture failures, apart from -1 for no frame, -2 for an incomplete press
        // and -4 for no finger detected.
        EXPECT_EQ(-3, frame_get(0, &fs));
        EXPECT_EQ(0, fs);
        EXPECT_EQ(0, fpsvcrx::image_state());
        sim().scene().never_ready = false;
        script().on_step = nullptr;
        const int small_before = script().small_calls;
        fs = -1;
        EXPECT_EQ(0, frame_get(0, &fs));
        // One more partial tuning step proves that the failed call dropped the press and that this
        // one began from the start.
        EXPECT_EQ(small_before + 1, script().small_calls);
    }
}

// A register that cannot be read fails the step; its value is never taken as 0.
TEST_F(Loop, FailedRegisterReadIsACaptureFailure) {
    script_tuner();
    script().large = {{0, 0, 1, 0x61}};
    long at_small = 0, at_large = 0;
    // A first, undisturbed call records the message count at both tuner steps, which locates the
    // last read before the full step without a fixed number.
    script().on_step = [&](int mode, int) { (mode == SMALL_IMG ? at_small : at_large) = sim().messages(); };
    int fs = -1;
    ASSERT_EQ(0, frame_get(0, &fs));
    const long gap = at_large - at_small;  // messages from the partial step to the full step's last read
    ASSERT_GT(gap, 0);

    resetImageState();
    // Gives the recorded values a known non-zero start, so that a failed read taken as 0 would
    // show up in the checks at the end.
    FPSVCRX_SetFineTuneAddrValue(0x55, 0x20200, 0x306);
    script().on_step = [&](int mode, int) {
        // Counting starts at the next message, so a gap of 5 would make the fifth one fail. That
        // is the last message before the full step's tuning.
        if (mode == SMALL_IMG) sim().fail_next_message(gap, 1);
    };
    const int large_before = script().large_calls;
    fs = -1;
    EXPECT_EQ(-3, frame_get(0, &fs));
    EXPECT_EQ(0, fs);
    EXPECT_EQ(large_before, script().large_calls) << "the tuner ran on a failed read";
    unsigned d = 0, a = 0, b = 0;
    getFineTuneAddrValue(&d, &a, &b);
    EXPECT_NE(0u, d);
    EXPECT_NE(0u, a);
}

// After a capture the sensor holds what the tuner chose, in every DAC register.
TEST_F(Loop, RegisterWordsAfterACapture) {
    script_tuner();
    script().large = {{0, 0, 1, 0x6A}};
    const int resets = sim().resets();
    int fs = -1;
    ASSERT_EQ(0, frame_get(0, &fs));
    unsigned d = 0, a = 0, b = 0;
    getFineTuneAddrValue(&d, &a, &b);
    EXPECT_EQ(0x6Au, d);
    // The one DAC word has to be in all three registers, not just in the one whose value is
    // recorded.
    for (std::uint32_t r : {0xFF080200u, 0xFF080204u, 0xFF080208u}) EXPECT_EQ(0x6Au, sim().reg(r)) << std::hex << r;
    EXPECT_EQ(a, sim().reg(settings.gRegAddrFineTuneAG20));
    EXPECT_EQ(b, sim().reg(settings.gRegAddrFineTuneAG2C));
    EXPECT_EQ(resets, sim().resets());
}

TEST_F(Loop, HardwareAgcWordsAndNoFrameForTheTuner) {
    settings.g_HWAGCFlag = 1;
    script_tuner();
    script().small = {{0, 0, 1, 0x123456u}};
    script().large = {{0, 0, 1, 0x00AB0042u}};
    fxsim::press_script(sim(), {fxsim::full(finger_)}, settings.gPartialReadHeight, settings.gPartialReadWidth);
    int fs = -1;
    ASSERT_EQ(0, frame_get(0, &fs));
    EXPECT_TRUE(script().null_frame_seen);
    EXPECT_EQ(1, scans("partial_read_mode:stats"));
    EXPECT_EQ(0, scans("partial_read_mode"));
    // The full frame is the statistics scan's readout: no scan of its own.
    EXPECT_EQ(0, scans("full_read_mode"));
    // The low byte is repeated in the byte above it: 0x00AB0042 from the tuner becomes 0x00AB4242
    // in the register, while the upper half stays as it was.
    EXPECT_EQ(0x00AB4242u, sim().reg(settings.gRegAddrFineTuneDAC));
    // Gain code nibbles: AG20 bits 19..16 and 11..8, AG2C bits 11..8 and 3..0.
    const std::uint32_t ag20 = sim().reg(settings.gRegAddrFineTuneAG20),
                        ag2c = sim().reg(settings.gRegAddrFineTuneAG2C);
    ASSERT_EQ(0x00020200u, ag20);
    ASSERT_EQ(0x00000306u, ag2c);
    // The four gain nibbles are packed from the top. AG20 0x00020200 gives 2 and 2, AG2C
    // 0x00000306 gives 3 and 6, and together they make 0x2236 in the upper half.
    EXPECT_EQ(0x22360000u, sim().reg(0xFF000024u));
}

TEST_F(Loop, DacReadBack) {
    struct Case {
        const char* name;
        int fault;  // 0 none, 1 byte 0 mirrored into byte 2, 2 writes ignored
        bool reset;
    };
    for (const Case c : {Case{"plain", 0, false}, Case{"mirror", 1, false}, Case{"ignored", 2, true}}) {
        SCOPED_TRACE(c.name);
        script() = looprig::Script{};
        script_tuner();
        script().large = {{0, 0, 1, 0x77}};
        resetImageState();
        // This backup differs from the tuner's 0x77, so the recorded value tells whether the
        // backup was restored.
        settings.gRegValFineTuneDAC_bk = 0x80;
        sim().read_hook = nullptr;
        // A mirrored byte makes 0x77 read back as 0x00770077. That has to count as a correct
        // write, so no reset follows.
        if (c.fault == 1) fxsim::mirror_byte0_to_byte2(sim(), settings.gRegAddrFineTuneDAC);
        // Reads give 0x33 whatever is written. The mismatch with 0x77 must lead to a reset, after
        // which the recorded DAC is the backup 0x80.
        if (c.fault == 2) fxsim::ignore_writes(sim(), settings.gRegAddrFineTuneDAC, 0x33);
        const int resets = sim().resets();
        int fs = -1;
        const int rc = frame_get(0, &fs);
        // A reset sensor has lost its gain for the rest of the call.
        if (!c.reset) {
            EXPECT_EQ(0, rc);
        }
        EXPECT_EQ(c.reset, sim().resets() > resets);
        unsigned d = 0, a = 0, b = 0;
        getFineTuneAddrValue(&d, &a, &b);
        EXPECT_EQ(c.reset ? 0x80u : 0x77u, d);
    }
    sim().read_hook = nullptr;
}

// Poll-mode detection on the frame mean and the coverage count.
TEST_F(Loop, PollModeDetection) {
    script_tuner();
    fxsim::release(sim());
    int fs = -1;
    // With detection requested and no press running, a missing finger ends the call at -4 before
    // the tuner or a full scan is used.
    EXPECT_EQ(-4, frame_get(1, &fs));
    EXPECT_EQ(0, fs);
    EXPECT_EQ(0, script().small_calls);
    EXPECT_EQ(0, scans("full_read_mode"));

    fxsim::press(sim(), finger_);
    fs = -1;
    EXPECT_EQ(0, frame_get(1, &fs));
    EXPECT_EQ(1, fs);
}

TEST_F(Loop, HardwareDetectionThresholds) {
    settings.g_HWAGCFlag = 1;
    fxsim::release(sim());
    const int ph = settings.gPartialReadHeight, pw = settings.gPartialReadWidth;
    const int n6 = settings.Navparam.p[6];
    struct Case {
        int mean;
        int expect;
    };
    // A finger lowers the mean, and the comparison is strict: a mean equal to the threshold is no
    // finger, one below it is.
    for (const Case c : {Case{n6, 0}, Case{n6 - 1, 1}}) {
        // The 40 words are used as 8 groups of 5. The first word of a group gets the wanted mean
        // times the pixels of the partial frame, so the mean per pixel comes out as c.mean.
        sim().scene().stats.assign(40, 0);
        for (int r = 0; r < 8; ++r)
            sim().scene().stats[static_cast<std::size_t>(r * 5)] = static_cast<std::uint32_t>(c.mean * ph * pw);
        EXPECT_EQ(c.expect, FPSVCRX_SWDetectFinger(fpsvcrx::g_pRxBuff, pw, ph)) << c.mean;
    }
    struct Cov {
        std::uint32_t a, b;
        int expect;
    };
    // 45 set bits is the default threshold: no finger; 46 is one.
    for (const Cov c : {Cov{0xFFFFFFFFu, 0x1FFFu, 0}, Cov{0xFFFFFFFFu, 0x3FFFu, 1}, Cov{0, 0, 0}}) {
        // The bits of both words are counted together: 32 from the first and 13 from 0x1FFF make
        // 45, and 0x3FFF adds one more for 46.
        sim().scene().cov_a = c.a;
        sim().scene().cov_b = c.b;
        EXPECT_EQ(c.expect, FPSVCRX_HGCoverageDetect());
    }
    int fs = -1;
    sim().scene().cov_a = sim().scene().cov_b = 0;
    EXPECT_EQ(-4, frame_get(1, &fs));
    EXPECT_EQ(1, scans("hg_coverage_mode:coverage"));
    // With no coverage the call ends at the coverage scan, so the statistics scan of the partial
    // frame is not started.
    EXPECT_EQ(0, scans("partial_read_mode:stats"));
}

TEST_F(Loop, RxBuffCopiesAtMostTheFrame) {
    // The 64 extra bytes catch a copy that runs past the frame, and they keep out[copied] inside
    // the vector even when the whole frame is copied.
    std::vector<UInt8> out(static_cast<std::size_t>(w_ * h_) + 64, 0xEE);
    for (int i = 0; i < w_ * h_; ++i) fpsvcrx::g_pRxBuff[i] = static_cast<UInt8>(i * 7);
    struct Case {
        int len, copied;
    };
    for (const Case c : {Case{10, 10}, Case{w_ * h_, w_ * h_}, Case{w_ * h_ + 64, w_ * h_}, Case{-5, 0}, Case{0, 0}}) {
        std::fill(out.begin(), out.end(), 0xEE);
        EXPECT_EQ(c.copied, FPSVCRX_GetRxBuff(c.len, out.data())) << c.len;
        EXPECT_EQ(0, std::memcmp(out.data(), fpsvcrx::g_pRxBuff, static_cast<std::size_t>(c.copied)));
        // The first byte after the copied part must still hold the fill value. For the lengths 0
        // and -5 this is the very first byte, so nothing at all was written.
        EXPECT_EQ(0xEE, out[static_cast<std::size_t>(c.copied)]);
    }
    EXPECT_EQ(fpsvcrx::g_pRxBuff, getImageBufferPtr());
}

TEST_F(Loop, ChargeFilterRegister) {
    struct Case {
        int onoff, status;
        long expect;  // -1: not written
    };
    // With status 1 a setting of 9 is written as 0xC009, while 0 and 10 are out of range and leave
    // the register alone. Status 0 writes 0xC001 whatever the setting, and status 2 writes
    // nothing.
    for (const Case c : {Case{9, 1, 0xC009}, Case{10, 1, -1}, Case{0, 1, -1}, Case{3, 0, 0xC001}, Case{3, 2, -1}}) {
        settings.g_Charge_Filter_OnOff = c.onoff;
        // A marker unlike both written values makes a skipped write distinguishable from a write.
        sim().set_reg(0xFF080188u, 0x5A5A);
        FPSVCRX_ChargeFilter(c.status);
        EXPECT_EQ(c.expect < 0 ? 0x5A5Au : static_cast<std::uint32_t>(c.expect), sim().reg(0xFF080188u))
            << c.onoff << " " << c.status;
    }
}

TEST_F(Loop, RecordedValueAccessors) {
    FPSVCRX_SetFineTuneAddrValue(1, 2, 3);
    unsigned d = 9, a = 9, b = 9;
    // One null pointer makes the call do nothing at all, so the two valid outputs keep their 9.
    getFineTuneAddrValue(&d, nullptr, &b);
    EXPECT_EQ(9u, d);
    EXPECT_EQ(9u, b);
    getFineTuneAddrValue(&d, &a, &b);
    EXPECT_EQ((std::vector<unsigned>{1, 2, 3}), (std::vector<unsigned>{d, a, b}));
    // A gain outside the gain table cannot be pinned; the values come back on release.
    EXPECT_EQ(-1, ObtainFineTuneAddrValue(0xFFFFFFFFu, 0xFFFFFFFFu));
    FPSVCRX_SetFineTuneAddrValue(4, 5, 6);
    // The failed pin above had still saved 1, 2 and 3, so the release brings them back over the 4,
    // 5 and 6 set in between.
    EXPECT_EQ(0, ReleaseFineTuneAddrValue());
    getFineTuneAddrValue(&d, &a, &b);
    EXPECT_EQ((std::vector<unsigned>{1, 2, 3}), (std::vector<unsigned>{d, a, b}));
}

}  // namespace
