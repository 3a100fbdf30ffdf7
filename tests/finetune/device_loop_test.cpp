// The fine tune on the simulated device: the configured chip, the register
// writes the tuner's words become, the frames the sensor reads out, and the
// per-frame dispatcher in between. The frame mean settles and the gain chosen
// at the lift gives the next press a contrast in range_diff.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FineTune.h"
#include "finetune_rig.h"
#include "fpparm.h"
#include "fpsvcrxfrm.h"
#include "sim_fixture.h"
#include "tx_fphwopmode.h"
#include "tx_frame.h"
#include "tx_hardware.h"
#include "txfp_algadapter.h"

namespace {

class DeviceLoop : public fxsimtest::SimTest, public ::testing::WithParamInterface<const char*> {
protected:
    DeviceLoop() { chip_name_ = GetParam(); }
    void SetUp() override {
        SimTest::SetUp();
        ASSERT_EQ(0, TXFP_HWInit());
        int h = 0, w = 0, ppi = 0;
        ASSERT_EQ(0, FPSVCRX_UpdateConfig(sim().chip().frame_h, sim().chip().frame_w, &h, &w, &ppi, 0, nullptr, 0));
        w_ = sim().chip().frame_w;
        h_ = sim().chip().frame_h;
        finger_ = ftrig::finger_image(3, 1, w_, h_);
        ASSERT_FALSE(finger_.empty());
    }
    // One capture: the words go to the sensor, a full frame comes back and is tuned.
    int capture(bool with_finger) {
        const auto& rp = sim().chip().response;
        EXPECT_EQ(0, set_rxadc_values(&dac_, 1));
        EXPECT_EQ(0, TXFP_HWRegisterSet(rp.ag20_reg, ag20_));
        EXPECT_EQ(0, TXFP_HWRegisterSet(rp.ag2c_reg, ag2c_));
        if (with_finger)
            sim().scene().response_finger = fxsim::finger_from_image(finger_.data(), w_, h_, w_, h_, 0, 0, 100);
        else sim().scene().response_finger = {};
        EXPECT_EQ(0, set_full_read_mode());
        std::vector<unsigned char> frame(static_cast<size_t>(w_) * h_);
        EXPECT_EQ(0, TXFP_HWFrameGet(static_cast<UInt32>(frame.size()), frame.data(), w_, h_, 0, 0));
        int finger = 0, state = 0;
        return MatchData(frame.data(), 1, &dac_, &ag20_, &ag2c_, h_, w_, &finger, LARGE_IMG, &state, nullptr);
    }
    unsigned dac_ = 0, ag20_ = 0, ag2c_ = 0;
    int w_ = 0, h_ = 0;
    std::vector<std::uint8_t> finger_;
};

TEST_P(DeviceLoop, PressesSettleAndTheGainFollowsTheContrast) {
    // Start at DC 128 and the middle of the gain table.
    const bool difference = sim().chip().response.dc_mode == fxsim::kDcModeDifference;
    dac_ = difference ? 0xFF00FFFFu - 128 + ((255u - 128) << 16) : 128u;
    SetGain(13, &ag20_, &ag2c_);
    std::string trail;
    bool in_range = false;
    for (int press = 1; press <= 3; ++press) {
        int frames = 0;
        bool settled = false;
        while (frames < 10 && !settled) {
            ++frames;
            settled = capture(true) < 2 && flag_effective == 0;
        }
        EXPECT_TRUE(settled) << "press " << press << ": mean " << mean << " dc " << dc_current;
        in_range = diff_val >= range_diff.RANGE_LOW && diff_val <= range_diff.RANGE_HIGH;
        trail += " [level " + std::to_string(gain_level) + " contrast " + std::to_string(diff_val) + "]";
        capture(false);  // the lift
    }
    EXPECT_TRUE(in_range) << trail;
    RecordProperty("trail", trail);
}

INSTANTIATE_TEST_SUITE_P(Chips, DeviceLoop, ::testing::Values("sim160160", "sim128109", "sim64176"));

}  // namespace
