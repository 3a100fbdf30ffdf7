// An established background learner configured again starts over, and the
// frames that follow are still processed and learned.
#include <gtest/gtest.h>

#include <vector>

#include "fpsvcrxfrm.h"
#include "loop_rig.h"
#include "pipeline_state.h"
#include "tx_fphwopmode.h"
#include "tx_frame.h"

namespace {

using fpsvcrx::settings;
using looprig::script;

class Relearn : public looprig::LoopTest {
protected:
    Relearn() { chip_name_ = "sim160160"; }
    void SetUp() override {
        LoopTest::SetUp();
        FPSVCRX_RecoverRECParam();
        settings.g_BaseFlag = 1;
        script().coverage = 30;
    }
    int process() {
        std::vector<unsigned char> f(static_cast<std::size_t>(w_ * h_));
        EXPECT_EQ(0, set_full_read_mode());
        EXPECT_EQ(0, TXFP_HWFrameGet(static_cast<UInt32>(f.size()), f.data(), w_, h_, 0, 0));
        return FPSVCRX_ProcessAfterCaptureImage(f.data(), w_, h_, static_cast<int>(f.size()));
    }
    void establish_and_reconfigure() {
        for (int i = 0; i < settings.g_imgnumThresholdSmall; ++i) ASSERT_EQ(0, process()) << i;
        int ppi = 0;
        ASSERT_EQ(0, FPSVCRX_UpdateConfig(h_, w_, &alg_h_, &alg_w_, &ppi, 0, nullptr, 0));
        settings.g_BaseFlag = 1;
    }
};

TEST_F(Relearn, ReconfiguredLearnerKeepsLearning) {
    establish_and_reconfigure();
    EXPECT_EQ(0, fpsvcrx::imgtotalcount);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(0, process()) << i;
    EXPECT_EQ(10, fpsvcrx::imgtotalcount);
}

// Why the pipeline's count starts over with the learner: an established count
// sends a frame straight to DataDeal, which refuses a learner that holds fewer
// than COUNT_MIN frames, and a refused frame is not learned.
TEST_F(Relearn, KeptCountWouldRefuseEveryFrameAfterTheFirst) {
    establish_and_reconfigure();
    fpsvcrx::imgtotalcount = settings.g_imgnumThresholdSmall;
    EXPECT_EQ(0, process());
    for (int i = 0; i < 5; ++i) EXPECT_EQ(-1, process()) << i;
    EXPECT_EQ(settings.g_imgnumThresholdSmall + 1, fpsvcrx::imgtotalcount);
}

}  // namespace
