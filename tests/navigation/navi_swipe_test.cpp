// Swipes on the simulated sensor through the host's navigation calls: keys
// in the four directions at several speeds, presses and empty sensors, the
// hg, double-scan and multi-block geometries, the DC tuning passes, and the
// configuration check of the navigation geometry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ostream>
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
    std::uint32_t settings_dac() const { return fpsvcrx::settings.gRegValNavFineTuneDAC; }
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

// The finger touching only a disc of the window that travels with it: the
// centroid moves too, and coverage changes from frame to frame.
TEST_F(Navi, PartialContactSwipes) {
    ASSERT_EQ(0, configure());
    int total = 0, right = 0;
    for (int contact : {60, 75, 90}) {
        fxsim::Swipe swipe(sim(), {}, 23, 5);
        for (int place = 0; place < 4; ++place)
            for (SwipeDir d : {SwipeDir::up, SwipeDir::down, SwipeDir::right, SwipeDir::left})
                for (double step : {3.0, 4.0, 6.0}) {
                    swipe.origin_x = 60 + 20 * place;
                    swipe.origin_y = 70 + 13 * place;
                    swipe.play(fxsim::swipe_script(d, static_cast<int>(20 / step) + 1, step, contact));
                    const FPSVCRXNaviKeyType_t k = gesture();
                    ++total;
                    right += k == key_of(d);
                    if (k != key_of(d))
                        std::printf("contact %d place %d dir %d step %g: key %d\n", contact, place, static_cast<int>(d),
                                    step, k);
                }
    }
    std::printf("key accuracy: %d of %d partial-contact swipes\n", right, total);
    EXPECT_GE(right * 100, total * 95);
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

TEST_F(Navi, PressAndAnEmptySensorAreNoMove) {
    ASSERT_EQ(0, configure());
    fxsim::Swipe swipe(sim(), {}, 11);
    for (int frames : {3, 6, 12}) {
        swipe.play(fxsim::press_script(frames));
        EXPECT_EQ(NAVIKEY_NOMOVE, gesture()) << frames;
    }
    // A press that drifts by a pixel a frame is still a press.
    swipe.play(fxsim::swipe_script(SwipeDir::right, 6, 1));
    EXPECT_EQ(NAVIKEY_NOMOVE, gesture());
    // No frame with a finger: the vote on the empty record.
    swipe.play({});
    EXPECT_EQ(NAVIKEY_NOMOVE, gesture());
    EXPECT_EQ(0, PrintNaviLog()->calc_cnt);
    // Asked again, the record gives the same key until it is cleared.
    swipe.play(fxsim::swipe_script(SwipeDir::left, 5, 4));
    EXPECT_EQ(NAVIVKEY_LEFT, gesture());
    EXPECT_EQ(NAVIVKEY_LEFT, FPSVCRX_OrientationCalc(0));
}

// A finger still down when the host forces the vote: a long swipe counts,
// a press held too long is no move.
TEST_F(Navi, ForcedVote) {
    ASSERT_EQ(0, configure());
    fxsim::Swipe swipe(sim(), {}, 23);
    auto script = fxsim::swipe_script(SwipeDir::down, 10, 4);
    script.pop_back();  // the finger stays
    swipe.play(script);
    EXPECT_EQ(NAVIVKEY_DOWN, gesture(10));
    swipe.play(fxsim::press_script(10));
    EXPECT_EQ(NAVIKEY_NOMOVE, gesture(8));
}

// Tuning runs on the first frames of a gesture after a clear: the DAC is
// written before the first capture and after every pass, and the passes end
// at the pass limit even when the block never reaches its band.
TEST_F(Navi, TuningPassesAndDacWrites) {
    set("N15", 4);
    set("N18", 100);  // a floor well below the DC
    ASSERT_EQ(0, configure());
    int dac_writes = 0;
    sim().write_hook = [&](fxsim::Sensor&, std::uint32_t addr, std::uint32_t) { dac_writes += addr == 0xFF080200u; };
    fxsim::Swipe swipe(sim(), {}, 11);
    swipe.play({});  // bare sensor: far brighter than the band
    Int32 state = -1;
    EXPECT_EQ(-4, FPSVCRX_NavFrameGet(0, nullptr, &state));
    EXPECT_EQ(0, state);
    EXPECT_EQ(4, swipe.scans());
    EXPECT_EQ(1 + 4, dac_writes);
    EXPECT_NE(0, fpsvcrx::g_IsNaviTuned);
    EXPECT_LT(settings_dac() & 0xFFu, 128u);  // lowered
    // Tuned: one capture per call, no DAC write.
    EXPECT_EQ(-4, FPSVCRX_NavFrameGet(0, nullptr, &state));
    EXPECT_EQ(5, swipe.scans());
    EXPECT_EQ(5, dac_writes);
    // A finger in the band settles in one pass.
    FPSVCRX_FpNaviClear();
    swipe.play(fxsim::press_script(3));
    state = -1;
    EXPECT_EQ(0, FPSVCRX_NavFrameGet(0, nullptr, &state));
    EXPECT_EQ(1, state);
    EXPECT_EQ(1, swipe.scans());
}

// A sensor whose grey follows the DC one level per step, started far too
// bright: the first capture tunes the DC down into the band in a few passes,
// and the swipe that follows reads at that DC.
TEST_F(Navi, TuningBringsABrightSensorIntoTheBand) {
    set_parm("navi_tune_val_dac", "0x000000fa");
    set("N20", 21);  // K = 40 x 21 x 28 / 240 = 98 grey per 100 DC steps
    ASSERT_EQ(0, configure());
    fxsim::Swipe swipe(sim(), {}, 11);
    swipe.dc_slope = 1;
    swipe.play(fxsim::swipe_script(SwipeDir::up, 7, 4));
    FPSVCRX_FpNaviClear();
    Int32 state = -1;
    ASSERT_EQ(0, FPSVCRX_NavFrameGet(0, nullptr, &state));
    EXPECT_EQ(1, state);
    EXPECT_NE(0, fpsvcrx::g_IsNaviTuned);
    EXPECT_LE(swipe.scans(), 3);
    const std::uint32_t dc = sim().reg(0xFF080200u) & 0xFFu;
    EXPECT_EQ(settings_dac(), sim().reg(0xFF080200u));
    EXPECT_LT(dc, 250u);
    // The darkest corner block (the one N16 = 0 tunes on) now sits in 60..190.
    const std::vector<uint8_t> img = swipe.raster({0, 0, 100, false});
    int64_t darkest = 255;
    for (int corner = 0; corner < 4; ++corner) {
        int64_t sum = 0;
        for (int r = 0; r < 10; ++r)
            for (int c = 0; c < 10; ++c)
                sum += img[static_cast<size_t>((r + corner / 2 * 30) * 40 + c + corner % 2 * 30)];
        darkest = std::min(darkest, sum / 100);
    }
    EXPECT_GE(darkest, 60);
    EXPECT_LE(darkest, 190);
    EXPECT_EQ(NAVIVKEY_NONE, FPSVCRX_OrientationCalc(0));
    for (int i = 0; i < 10; ++i) {
        const Int32 r = FPSVCRX_NavFrameGet(0, nullptr, &state);
        const FPSVCRXNaviKeyType_t key = FPSVCRX_OrientationCalc(0);
        if (r == -4) {
            EXPECT_EQ(NAVIVKEY_UP, key);
            return;
        }
    }
    ADD_FAILURE() << "no lift";
}

TEST_F(Navi, HgModeFollowsTheDarkBlob) {
    set("N14", 1);
    set("N6", 170);
    ASSERT_EQ(0, configure());
    int dac_writes = 0;
    sim().write_hook = [&](fxsim::Sensor&, std::uint32_t addr, std::uint32_t) { dac_writes += addr == 0xFF080200u; };
    fxsim::NaviGeometry g;
    g.block_cols = g.block_rows = 4;
    fxsim::Swipe swipe(sim(), g, 11);
    swipe.look = fxsim::Swipe::Look::dark_blob;
    const SwipeDir dirs[] = {SwipeDir::up, SwipeDir::down, SwipeDir::right, SwipeDir::left};
    for (SwipeDir d : dirs) {
        swipe.play(fxsim::swipe_script(d, 8, 3, 45));
        EXPECT_EQ(key_of(d), gesture()) << static_cast<int>(d);
    }
    swipe.play(fxsim::press_script(6, 45));
    EXPECT_EQ(NAVIKEY_NOMOVE, gesture());
    EXPECT_EQ(0, dac_writes);
    EXPECT_EQ(0, fpsvcrx::g_IsNaviTuned);
    EXPECT_EQ("hg_nav_read_mode", sim().mode_name());
}

// Settings written before the bring-up (each case in its own process, as the
// configuration store caches the parameter file).
struct KeyCase {
    const char* name;
    std::vector<std::pair<const char*, int>> keys;
    int gap;
    const char* log;
};
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class NaviGeometries : public Navi, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(NaviGeometries, SwipesGiveTheirKey) {
    const KeyCase& c = GetParam();
    for (auto [k, v] : c.keys) set(k, v);
    ASSERT_EQ(0, configure());
    fxsim::NaviGeometry g;
    g.gap_w = g.gap_h = c.gap;
    fxsim::Swipe swipe(sim(), g, 37);
    int total = 0, right = 0;
    for (SwipeDir d : {SwipeDir::up, SwipeDir::down, SwipeDir::right, SwipeDir::left})
        for (double step : {3.0, 5.0, 8.0}) {
            swipe.play(fxsim::swipe_script(d, static_cast<int>(24 / step) + 1, step));
            const FPSVCRXNaviKeyType_t k = gesture();
            right += k == key_of(d);
            ++total;
            if (k != key_of(d)) std::printf("dir %d step %g: key %d\n", static_cast<int>(d), step, k);
        }
    std::printf("%s: %d of %d\n", c.name, right, total);
    EXPECT_GE(right * 100, total * 95);
    swipe.play(fxsim::press_script(5));
    EXPECT_EQ(NAVIKEY_NOMOVE, gesture());
    swipe.play({});
    EXPECT_EQ(NAVIKEY_NOMOVE, gesture());
}

INSTANTIATE_TEST_SUITE_P(
    Modes, NaviGeometries,
    ::testing::Values(KeyCase{"double scan", {{"N14", 2}}, 0, ""},
                      KeyCase{"multi-block", {{"N58", 1}, {"N42", 4}, {"N43", 4}}, 4, ""},
                      KeyCase{"double scan, multi-block", {{"N14", 2}, {"N58", 1}, {"N42", 3}, {"N43", 3}}, 3, ""}));

// A status the finger test cannot judge is no finger, never -1.
TEST_F(Navi, UnjudgedStatusIsNoFinger) {
    set("N14", 1);
    ASSERT_EQ(0, configure());
    fxsim::NaviGeometry g;
    g.block_cols = g.block_rows = 4;
    fxsim::Swipe swipe(sim(), g, 11);
    swipe.play(fxsim::press_script(3));
    std::vector<int> n(fpsvcrx::settings.Navparam.p, fpsvcrx::settings.Navparam.p + 78);
    n[10] = 0;  // empty hg mean area
    ASSERT_EQ(0, SetNaviParam(n.data()));
    Int32 state = -1;
    EXPECT_EQ(-4, FPSVCRX_NavFrameGet(0, nullptr, &state));
    EXPECT_EQ(0, state);
}

TEST_F(Navi, CaptureFailureAndMissingConfiguration) {
    Int32 state = -1;
    EXPECT_EQ(-3, FPSVCRX_NavFrameGet(0, nullptr, &state));  // not configured
    EXPECT_EQ(0, state);
    EXPECT_EQ(-3, FPSVCRX_NavFrameGet(0, nullptr, nullptr));
    // A configuration without navigation leaves the geometry unchecked: a
    // navigation image larger than its buffers is not captured.
    set("N34", 200);
    if (TXFP_HWInit() != 0) FAIL();
    int h = 0, w = 0, ppi = 0;
    ASSERT_EQ(0, FPSVCRX_UpdateConfig(sim().chip().frame_h, sim().chip().frame_w, &h, &w, &ppi, 0, nullptr, 0));
    state = -1;
    EXPECT_EQ(-3, FPSVCRX_NavFrameGet(0, nullptr, &state));
    EXPECT_EQ(NAVIVKEY_NONE, FPSVCRX_OrientationCalc(1));
    std::vector<int> n(fpsvcrx::settings.Navparam.p, fpsvcrx::settings.Navparam.p + 78);
    n[34] = 8;
    fpsvcrx::settings.Navparam.p[34] = 8;
    ASSERT_EQ(0, SetNaviParam(n.data()));
    fxsim::Swipe swipe(sim(), {}, 11);
    swipe.play(fxsim::press_script(3));
    state = -1;
    EXPECT_EQ(0, FPSVCRX_NavFrameGet(0, nullptr, &state));
    sim().scene().never_ready = true;
    state = -1;
    EXPECT_EQ(-3, FPSVCRX_NavFrameGet(0, nullptr, &state));
    EXPECT_EQ(0, state);
}

// The navigation geometry is checked before the configuration is taken.
class NaviRefused : public Navi, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(NaviRefused, ConfigurationIsRefused) {
    const KeyCase& c = GetParam();
    for (auto [k, v] : c.keys) set(k, v);
    EXPECT_EQ(-1, configure());
    EXPECT_TRUE(log_.contains(c.log)) << c.log;
}

INSTANTIATE_TEST_SUITE_P(
    Geometry, NaviRefused,
    ::testing::Values(
        KeyCase{"template outside", {{"N50", 40}}, 0, "template 0 outside the navigation image"},
        KeyCase{"border template outside", {{"N58", 1}, {"N50", 9}}, 0, "template 4 outside the navigation image"},
        KeyCase{"search area outside", {{"N38", 40}}, 0, "search area outside the navigation image"},
        KeyCase{"block buffer",
                {{"nav_read_w", 32}, {"nav_read_h", 32}, {"N34", 10}, {"N35", 10}},
                0,
                "navigation image exceeds its block buffer"},
        KeyCase{"frame buffer",
                {{"nav_read_w", 64}, {"nav_read_h", 100}, {"N34", 7}, {"N36", 12}, {"N37", 10}},
                0,
                "navigation image exceeds the frame buffer"},
        KeyCase{"below 32 x 32", {{"N34", 6}, {"N35", 6}}, 0, "navigation image smaller than 32 x 32"}));

}  // namespace
