// Swipes on the simulated sensor through the host's navigation calls: keys
// in the four directions at several speeds, presses and empty sensors, the
// hg, double-scan and multi-block geometries, the DC tuning passes, and the
// configuration check of the navigation geometry.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "FpNavi.h"
#include "fpparm.h"
#include "fpsvcrx_navi.h"
#include "fpsvcrxfrm.h"
#include "navi_state.h"
#include "paser_config.h"
#include "pipeline_state.h"
#include "sim_fixture.h"
#include "sim_navi.h"
#include "tx_hardware.h"

namespace {

using fxsim::SwipeDir;

class Navi : public fxsimtest::SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        set_log_level(5);
    }
    // Brings the sensor up and configures with navigation; keys written
    // before (N..., nav_read_w, ...) take effect.
    int configure() {
        if (TXFP_HWInit() != 0) return -100;
        int h = 0, w = 0, ppi = 0;
        return FPSVCRX_UpdateConfig(sim().chip().frame_h, sim().chip().frame_w, &h, &w, &ppi, 1, nullptr, 0);
    }
    void set(const std::string& key, long long v) { set_parm(key, std::to_string(v)); }
    // One gesture as a host runs it: the key after the lift (or after
    // max_frames, forced).
    FPSVCRXNaviKeyType_t gesture(int max_frames = 60) {
        FPSVCRX_FpNaviClear();
        Int32 state = -1;
        for (int i = 0; i < max_frames; ++i) {
            const Int32 r = FPSVCRX_NavFrameGet(0, nullptr, &state);
            if (r == -3) return static_cast<FPSVCRXNaviKeyType_t>(-3);
            const FPSVCRXNaviKeyType_t key = FPSVCRX_OrientationCalc(0);
            if (r == -4) return key;
            EXPECT_EQ(NAVIVKEY_NONE, key) << "key before the lift";
        }
        return FPSVCRX_OrientationCalc(1);
    }
    fxtest::LogCapture log_;
};

FPSVCRXNaviKeyType_t key_of(SwipeDir d) {
    switch (d) {
        case SwipeDir::up: return NAVIVKEY_UP;
        case SwipeDir::down: return NAVIVKEY_DOWN;
        case SwipeDir::right: return NAVIVKEY_RIGHT;
        default: return NAVIVKEY_LEFT;
    }
}

// Speeds above the no-move test's shift range (N46, N47 = 2): a finger that
// moves 2 pixels a frame or less is a press by that design.
TEST_F(Navi, CleanSwipesGiveTheirKey) {
    ASSERT_EQ(0, configure());
    const SwipeDir dirs[] = {SwipeDir::up, SwipeDir::down, SwipeDir::right, SwipeDir::left};
    struct Speed {
        int frames;
        double step;
    };
    const Speed speeds[] = {{7, 3}, {6, 4}, {4, 6}, {3, 8}};
    int total = 0, right = 0;
    for (std::uint64_t finger : {11u, 23u, 37u}) {
        fxsim::Swipe swipe(sim(), {}, finger, finger);
        for (int place = 0; place < 4; ++place)
            for (SwipeDir d : dirs)
                for (const Speed& s : speeds) {
                    swipe.origin_x = 60 + 20 * place;
                    swipe.origin_y = 70 + 13 * place;
                    swipe.rotation = 0.4 * (place - 1.5);
                    swipe.play(fxsim::swipe_script(d, s.frames, s.step));
                    const FPSVCRXNaviKeyType_t k = gesture();
                    ++total;
                    right += k == key_of(d);
                    if (k != key_of(d))
                        std::printf("finger %u place %d dir %d step %g: key %d\n", static_cast<unsigned>(finger), place,
                                    static_cast<int>(d), s.step, k);
                }
    }
    std::printf("key accuracy: %d of %d clean swipes\n", right, total);
    EXPECT_GE(right * 100, total * 95);
}

}  // namespace
