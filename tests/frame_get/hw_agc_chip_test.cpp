// The hardware-AGC road on the chip that has it, with the real tuner and the
// sensor's own block statistics and coverage maps: the press is tuned on
// statistics scans and read out without a scan of its own, and both finger
// detections see the finger and its absence.
#include <gtest/gtest.h>

#include "loop_rig.h"
#include "pipeline_state.h"

namespace {

using fpsvcrx::settings;

class HwAgcChip : public looprig::LoopTest {
protected:
    HwAgcChip() { chip_name_ = "sim160160agc"; }
};

TEST_F(HwAgcChip, PressIsTunedOnStatisticsAndReadWithoutAPixelScan) {
    ASSERT_EQ(1, settings.g_HWAGCFlag);
    int fs = -1;
    ASSERT_EQ(0, resetImageState());
    EXPECT_EQ(0, frame_get(0, &fs));
    EXPECT_EQ(1, fs);
    EXPECT_GE(scans("partial_read_mode:stats"), 1);
    EXPECT_EQ(0, scans("partial_read_mode"));
    EXPECT_EQ(0, scans("full_read_mode"));
    // The tuner's gain goes to the hardware-AGC word as well.
    const std::uint32_t ag20 = sim().reg(settings.gRegAddrFineTuneAG20),
                        ag2c = sim().reg(settings.gRegAddrFineTuneAG2C);
    const std::uint32_t code =
        ((ag20 >> 16) & 0xF) << 12 | ((ag20 >> 8) & 0xF) << 8 | ((ag2c >> 8) & 0xF) << 4 | (ag2c & 0xF);
    EXPECT_EQ(code << 16, sim().reg(0xFF000024u));

    fxsim::release(sim());
    resetImageState();
    fs = -1;
    EXPECT_EQ(-1, frame_get(0, &fs));
    EXPECT_EQ(0, fs);
}

TEST_F(HwAgcChip, DetectionsSeeTheFingerAndItsAbsence) {
    const int pw = settings.gPartialReadWidth, ph = settings.gPartialReadHeight;
    EXPECT_EQ(1, FPSVCRX_SWDetectFinger(fpsvcrx::g_pRxBuff, pw, ph));
    EXPECT_EQ(1, FPSVCRX_HGCoverageDetect());
    int fs = -1;
    resetImageState();
    EXPECT_EQ(0, frame_get(1, &fs));
    EXPECT_EQ(1, fs);
    EXPECT_EQ(1, scans("hg_coverage_mode:coverage"));

    fxsim::release(sim());
    EXPECT_EQ(0, FPSVCRX_SWDetectFinger(fpsvcrx::g_pRxBuff, pw, ph));
    EXPECT_EQ(0, FPSVCRX_HGCoverageDetect());
    resetImageState();
    fs = -1;
    EXPECT_EQ(-4, frame_get(1, &fs));
    EXPECT_EQ(0, fs);
}

}  // namespace
