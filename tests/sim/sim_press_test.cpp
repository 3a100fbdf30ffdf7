// Presses on the simulated sensor as the library's captures see them: a
// series of fingers press by press, the skin's grain and a bubble.
#include <algorithm>

#include "fpsvcrx_frame.h"
#include "fpsvcrxfrm.h"
#include "sim_fixture.h"
#include "sim_press.h"
#include "tx_fphwopmode.h"
#include "tx_hardware.h"

namespace {

// Puts generated prints on the simulated sensor, captures frames through the library and reads
// back from the scene which finger the capture met. SetUp makes two prints of the chip's frame
// size, so the base SetUp has to run first: until then sim() has no sensor to return. The press
// series and the bubble are set before TXFP_HWInit, and capture() is called only after it.
class SimPress : public fxsimtest::SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        w_ = sim().chip().frame_w;
        h_ = sim().chip().frame_h;
        a_ = fxsim::finger_impression(3, 1, w_, h_);
        b_ = fxsim::finger_impression(4, 1, w_, h_);
        ASSERT_FALSE(a_.empty());
        ASSERT_FALSE(b_.empty());
    }
    // One capture: its partial reads start a press.
    void capture() {
        int ah = 0, aw = 0, ppi = 0, fs = -1;
        ASSERT_EQ(0, FPSVCRX_UpdateConfig(h_, w_, &ah, &aw, &ppi, 0, nullptr, 0));
        resetImageState();
        FPSVCRX_FrameGet(static_cast<UInt32>(w_ * h_), nullptr, &fs, 0);
    }
    // Builds a finger from the print and compares the ridge data exactly, so a match identifies
    // this print and not merely some finger.
    bool shows(const std::vector<std::uint8_t>& print) {
        return sim().scene().response_finger.ridge ==
               fxsim::finger_from_image(print.data(), w_, h_, w_, h_, 0, 0, 100).ridge;
    }
    int w_ = 0, h_ = 0;
    std::vector<std::uint8_t> a_, b_;
};

TEST_F(SimPress, SeriesChangesFingerPressByPressAndStartsAgainAtEachBringUp) {
    fxsim::press_series(sim(), {&a_, &a_, &b_});
    ASSERT_EQ(0, TXFP_HWInit());
    // The series a, a, b has three entries but four captures follow; the fourth must still show
    // b_, so the last print stays once the series is used up.
    const bool expected[] = {true, true, false, false};
    for (bool first : expected) {
        capture();
        EXPECT_EQ(first, shows(a_));
        EXPECT_EQ(!first, shows(b_));
    }
    TXFP_HWDeinit();
    ASSERT_EQ(0, TXFP_HWInit());
    capture();
    EXPECT_TRUE(shows(a_)) << "the count starts again with the bring-up";
}

TEST_F(SimPress, SkinGrainStaysInsideThePrint) {
    const auto grainy = fxsim::with_skin_grain(a_, 7);
    ASSERT_EQ(a_.size(), grainy.size());
    long changed = 0;
    for (std::size_t i = 0; i < a_.size(); ++i) {
        // Holds both ways: a 255 pixel takes no grain, and grain lifts no other pixel to 255.
        EXPECT_EQ(a_[i] == 255, grainy[i] == 255) << i;
        changed += a_[i] != grainy[i];
    }
    EXPECT_GT(changed, static_cast<long>(a_.size() / 2));
    EXPECT_EQ(grainy, fxsim::with_skin_grain(a_, 7));
    EXPECT_EQ(a_, fxsim::with_skin_grain(a_, 7, 0));
}

TEST_F(SimPress, BubbleShowsFringesUnderAFingerOnly) {
    ASSERT_TRUE(fxsim::apply_scene_fault("bubble", sim().scene()));
    ASSERT_EQ(0, TXFP_HWInit());
    // Touching and air fringes along the row through the centre, 8 pixels apart.
    auto fringe_contrast = [&] {
        capture();
        set_full_read_mode();
        const std::vector<std::uint8_t> f = sim().scene().render();
        const int cy = h_ / 2, cx = w_ / 2;
        int lo = 255, hi = 0;
        // Sixteen columns span two steps of 8 pixels, so bright and dark fringes both fall inside.
        for (int c = cx - 8; c < cx + 8; ++c) {
            const int v = f[static_cast<std::size_t>(cy * w_ + c)];
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        return hi - lo;
    };
    EXPECT_LT(fringe_contrast(), 20) << "no finger, no bubble";
    fxsim::press(sim(), a_);
    EXPECT_GT(fringe_contrast(), 100);
}

}  // namespace
