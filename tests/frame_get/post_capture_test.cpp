// Processing of an accepted frame: which fixed-pattern removal runs, what
// is learned into the background, and the judge's verdict passed on.
#include <gtest/gtest.h>

#include <vector>

#include "Mean.h"
#include "fxtest.h"
#include "loop_rig.h"
#include "pipeline_state.h"
#include "tx_fphwopmode.h"
#include "tx_frame.h"

namespace {

using fpsvcrx::settings;
using looprig::script;

class PostCapture : public looprig::LoopTest {
protected:
    PostCapture() { chip_name_ = "sim160160"; }
    void SetUp() override {
        LoopTest::SetUp();
        FPSVCRX_RecoverRECParam();
    }
    std::vector<unsigned char> frame() {
        std::vector<unsigned char> f(static_cast<std::size_t>(w_ * h_));
        EXPECT_EQ(0, set_full_read_mode());
        EXPECT_EQ(0, TXFP_HWFrameGet(static_cast<UInt32>(f.size()), f.data(), w_, h_, 0, 0));
        return f;
    }
    int process(std::vector<unsigned char>& f) {
        return FPSVCRX_ProcessAfterCaptureImage(f.data(), w_, h_, static_cast<int>(f.size()));
    }
    fxtest::LogCapture log_;
};

// Coverage on the judge's 30-point scale against an 80 percent threshold.
TEST_F(PostCapture, LearnsOnlyWellCoveredFramesInModeOne) {
    struct Case {
        int base_flag, coverage, verdict;
        int learned;
    };
    for (const Case c :
         {Case{1, 24, 0, 1}, Case{1, 23, 0, 0}, Case{1, 30, 1, 1}, Case{2, 30, 0, 0}, Case{0, 30, 0, 0}}) {
        settings.g_BaseFlag = c.base_flag;
        script().coverage = c.coverage;
        script().verdicts = {c.verdict};
        const int before = fpsvcrx::imgtotalcount;
        auto f = frame();
        EXPECT_EQ(c.verdict, process(f));
        EXPECT_EQ(before + c.learned, fpsvcrx::imgtotalcount) << c.base_flag << " " << c.coverage;
    }
}

// While the background is young the stripe correction runs; once enough
// frames are learned it is subtracted without asking whether it is flat.
TEST_F(PostCapture, YoungBackgroundUsesTheStripeCorrection) {
    settings.g_BaseFlag = 1;
    script().coverage = 30;
    auto f = frame();
    ASSERT_EQ(0, process(f));
    EXPECT_TRUE(
        log_.contains("BaseImage Count is not enough and Judge is not OK Count is 0 g_imgnumThresholdSmall = 40"));
    EXPECT_LT(fpsvcrx::g_flagBaseGrey, 0);
    fpsvcrx::imgtotalcount = settings.g_imgnumThresholdSmall;
    log_.clear();
    // The learner itself holds only one frame: subtracting fails and says so.
    auto g = frame();
    const int r = process(g);
    EXPECT_TRUE(r == -1 ? log_.contains("DataDeal1 return Error!")
                        : log_.contains("BaseImage Count is enough to Deal!"))
        << r;
}

// With 39 frames learned the young background is used only when its
// flatness verdict is within the acceptance; otherwise the stripe
// correction runs and says how far the count is.
TEST_F(PostCapture, YoungBackgroundNeedsItsFlatnessVerdict) {
    settings.g_BaseFlag = 1;
    script().coverage = 30;
    for (int i = 0; i < 39; ++i) {
        auto f = frame();
        ASSERT_EQ(0, process(f)) << i;
    }
    ASSERT_EQ(39, fpsvcrx::imgtotalcount);
    script().coverage = 0;  // learn nothing more
    struct Case {
        int acceptance;
        const char* line;
    };
    for (const Case c :
         {Case{1000, "BaseImage Judge is OK to Deal"},
          Case{-1, "BaseImage Count is not enough and Judge is not OK Count is 39 g_imgnumThresholdSmall = 40"}}) {
        settings.g_imgBlockNumThreshold = c.acceptance;
        log_.clear();
        auto f = frame();
        EXPECT_EQ(0, process(f));
        EXPECT_TRUE(log_.contains(c.line)) << c.line << " (flatness " << fpsvcrx::g_flagBaseGrey << ")";
        EXPECT_GE(fpsvcrx::g_flagBaseGrey, 0);
    }
}

}  // namespace
