// The legacy DC and gear tuning on synthetic frames: the per-frame step and
// its ladder, the image judge on the median block, the bisection, the
// calibration's first phases, and the check state the dispatcher derives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "legacy_tune.h"
#include "sim_press.h"
#include "txfp_algadapter.h"

namespace {

// Width comes first here, while the judge and calibration calls below take height before width, so
// swapping the two compiles without complaint.
struct Size {
    int w, h;
};
constexpr Size kSquare{118, 110}, kStrip{80, 200};

// One grey everywhere makes the mean and each block mean equal to that grey, with no contrast at
// all. Expected results can therefore be worked out from a single number.
std::vector<unsigned char> flat(Size s, int grey) {
    return std::vector<unsigned char>(static_cast<std::size_t>(s.w * s.h), static_cast<unsigned char>(grey));
}

const sParam kSquareParam{9, 1500, 10, 10, 110, 30}, kStripParam{10, 1500, 15, 15, 230, 20};

// The width picks the family: 118 goes to the 7307 step, anything else to the 7316 step with the
// strip parameters. The word behind dac is both input and output, so a caller can chain frames.
int step(Size s, int grey, unsigned* dac, int on = 1) {
    auto f = flat(s, grey);
    const sSizeInfo size{s.w, s.h, 0, 0, 0, 0};
    const sNewMatchTuneInfo unused{};
    return s.w == 118 ? MatchData_7307(f.data(), &kSquareParam, &size, on, unused, dac)
                      : MatchData_7316(f.data(), &kStripParam, &size, on, unused, dac);
}

struct StepRow {
    // One tuning run. The test walks means and indexes dc and results with the same counter, so
    // the three vectors must have equal length.
    const char* name;
    Size size;
    unsigned start;
    std::vector<int> means;
    std::vector<unsigned> dc;  // after each frame
    std::vector<int> results;
};
// gtest finds this by argument-dependent lookup, so it has to stay in StepRow's namespace. A
// failing row then prints its name instead of a dump of its bytes.
void PrintTo(const StepRow& r, std::ostream* os) { *os << r.name; }

class Step : public ::testing::TestWithParam<StepRow> {};

TEST_P(Step, DcFollowsTheLadderInsideTheGear) {
    const StepRow& row = GetParam();
    // The word is carried from frame to frame and not reset, so a row describes a sequence. In
    // ladder_bands, 140 climbs by 8, 6, 4, 2 and 1 to 161.
    unsigned dac = row.start;
    for (std::size_t i = 0; i < row.means.size(); ++i) {
        const int r = step(row.size, row.means[i], &dac);
        EXPECT_EQ(row.dc[i], dac) << "frame " << i;
        EXPECT_EQ(row.results[i], r) << "frame " << i;
    }
}

// The result is 1 when the word moved, 0 when it stayed and -1 when it lies in no gear. From 130 a
// step of 8 down would give 122, so it is cut to the edge 128 and still counts as a move; the next
// frame gives 0. In the overshoot row the last two frames have the same grey 250 and the same word
// 154, yet one rests and the other steps to 146: the step also depends on what earlier frames did.
INSTANTIATE_TEST_SUITE_P(
    Legacy, Step,
    ::testing::Values(
        StepRow{"dark_45_steps_up_1", kSquare, 150, {45}, {151}, {1}},
        StepRow{"bright_250_steps_down_8", kSquare, 150, {250}, {142}, {1}},
        StepRow{"ladder_bands", kSquare, 140, {10, 11, 21, 31, 41}, {148, 154, 158, 160, 161}, {1, 1, 1, 1, 1}},
        StepRow{"in_range_does_nothing", kSquare, 150, {100, 51, 179}, {150, 150, 150}, {0, 0, 0}},
        StepRow{"stops_at_the_gear_edge", kSquare, 191, {5, 5}, {191, 191}, {0, 0}},
        StepRow{"stops_at_the_low_edge", kSquare, 130, {255, 255}, {128, 128}, {1, 0}},
        StepRow{"overshoot_bridges_then_rests", kSquare, 150, {5, 200, 250, 250}, {158, 154, 154, 146}, {1, 1, 0, 1}},
        StepRow{"strip_190_steps_down_1", kStrip, 150, {190}, {149}, {1}},
        StepRow{"word_outside_the_gears_is_left", kSquare, 300, {5}, {300}, {-1}}),
    [](const ::testing::TestParamInfo<StepRow>& i) { return std::string(i.param.name); });

// Grey 5 is dark enough to move the word by 8 when tuning is on, so an unchanged 150 can only come
// from the switch.
TEST(LegacyStep, SwitchedOffLeavesTheWord) {
    unsigned dac = 150;
    EXPECT_EQ(0, step(kSquare, 5, &dac, 0));
    EXPECT_EQ(150u, dac);
}

// Five (or three) 50 x 50 blocks of different brightness: the median decides.
TEST(LegacyJudge, MedianBlockAndVerdicts) {
    {
        auto f = flat(kSquare, 0);
        const int W = kSquare.w, H = kSquare.h;
        // Pairs are column, row. The blocks overlap in this small frame and later ones overwrite
        // earlier ones, so the block expected to be the median is painted last and keeps all its
        // pixels. After the overwriting the block means are about 48, 187, 120, 60 and 110, and
        // 110 is still the middle one.
        const int corners[5][2] = {{8, 8}, {W - 58, 8}, {(W - 50) / 2, (H - 50) / 2}, {8, H - 58}, {W - 58, H - 58}};
        const int grey[5] = {10, 210, 160, 60, 110};
        for (int b = 0; b < 5; ++b)
            for (int r = 0; r < 50; ++r)
                for (int c = 0; c < 50; ++c)
                    f[static_cast<std::size_t>((corners[b][1] + r) * W + corners[b][0] + c)] =
                        static_cast<unsigned char>(grey[b]);
        unsigned hist[256] = {};
        BlkHistogram_7307(f.data(), H, W, hist);
        // 2500 is 50 x 50: the histogram holds the whole median block.
        EXPECT_EQ(2500u, hist[110]);
    }
    {
        auto f = flat(kStrip, 0);
        const int W = kStrip.w, H = kStrip.h, c0 = (W - 50) / 2;
        // On 200 rows the three blocks start at 8, 75 and 142 and do not overlap, so the painting
        // order is free here.
        const int rows[3] = {8, (H - 50) / 2, H - 58}, grey[3] = {200, 40, 90};
        for (int b = 0; b < 3; ++b)
            for (int r = 0; r < 50; ++r)
                for (int c = 0; c < 50; ++c)
                    f[static_cast<std::size_t>((rows[b] + r) * W + c0 + c)] = static_cast<unsigned char>(grey[b]);
        unsigned hist[256] = {};
        BlkHistogramStrip_7316(f.data(), H, W, hist);
        EXPECT_EQ(2500u, hist[90]);
        float means[3] = {};
        // The result is the index of the median block, 2 for grey 90. The means stay in
        // top-to-bottom order and are not sorted, which is why entry 1 is 40.
        EXPECT_EQ(2, GetOrderStrip_7316(f.data(), H, W, means));
        EXPECT_FLOAT_EQ(40.0f, means[1]);
    }
    struct Case {
        int grey, b8fixed, verdict;
    };
    const sParam& p = kSquareParam;
    // -2 means too dark, -1 too bright, -3 acceptable brightness without the contrast, 0 fine. The
    // pair 139 and 140 pins the upper end of the -3 band, and 80 already lies outside it at the
    // lower end. With b8fixed set, the -3 of grey 110 becomes 0.
    for (const Case c : {Case{50, 0, -2}, Case{30, 0, -2}, Case{200, 0, -1}, Case{110, 0, -3}, Case{110, 1, 0},
                         Case{140, 0, 0}, Case{139, 0, -3}, Case{80, 0, 0}}) {
        auto f = flat(kSquare, c.grey);
        EXPECT_EQ(c.verdict,
                  adjustImage_7307(f.data(), kSquare.h, kSquare.w, p.bright, p.dark, p.mean, p.var, c.b8fixed))
            << c.grey << " " << c.b8fixed;
        // The unsuffixed judge must agree with the 7307 one on these frames.
        EXPECT_EQ(c.verdict, adjustImage(f.data(), kSquare.h, kSquare.w, p.bright, p.dark, p.mean, p.var, c.b8fixed));
    }
    // Ridges and valleys: enough dark and bright pixels for the contrast.
    auto ridges = flat(kSquare, 0);
    // Runs of three pixels at 20 and 220 average about 120, between the flat greys 110 and 139
    // that both gave -3. The 0 below is therefore owed to the spread of greys, not to the mean.
    for (std::size_t i = 0; i < ridges.size(); ++i) ridges[i] = (i / 3) % 2 ? 220 : 20;
    EXPECT_EQ(0, adjustImage_7307(ridges.data(), kSquare.h, kSquare.w, p.bright, p.dark, p.mean, p.var, 0));
}

TEST(LegacyJudge, BisectionNarrowsInsideTheGear) {
    const sParam& p = kSquareParam;
    unsigned dc = 160, b8 = 0x104047;
    // dc and b8 are captured by reference, so each run continues from the word the previous one
    // left.
    auto run = [&](int grey) {
        auto f = flat(kSquare, grey);
        return FingerImageAdjust_7307(f.data(), kSquare.h, kSquare.w, p.bright, p.dark, p.mean, p.var, 1, 0, &dc, &b8);
    };
    EXPECT_EQ(-1, run(200));
    // Too bright at 160: the search goes halfway to the gear's lower edge, (160 + 128) / 2 = 144.
    EXPECT_EQ(144u, dc);
    EXPECT_EQ(-2, run(50));
    // Too dark at 144: halfway back to 160, not to the gear's top at 191. The 160 is no longer in
    // the arguments, so the bounds are remembered between calls.
    EXPECT_EQ(152u, dc);
    EXPECT_EQ(-3, run(110));
    EXPECT_EQ(0x104040u, b8);  // the low three bits wrap
    EXPECT_EQ(0x104047, GetB8Value_7307());
    EXPECT_EQ((0 - 10) + (0 - 10), GetB8Measure_7307());
    // Not uploading: the verdict only.
    auto f = flat(kSquare, 200);
    EXPECT_EQ(-1,
              FingerImageAdjust_7307(f.data(), kSquare.h, kSquare.w, p.bright, p.dark, p.mean, p.var, 0, 0, &dc, &b8));
    EXPECT_EQ(152u, dc);
    EXPECT_EQ(0, GetiFFTMeasure_7307());
    EXPECT_EQ(0x104047u, GetBestB8Value_7307());
    EXPECT_EQ(0x108047u, GetBestB8ValueStrip_7316());
}

// Coarse search: the gear edge in the frame's direction, then the middle.
TEST(LegacyCalibration, CoarseSearchThenFixedWithAFinger) {
    const sSizeInfo size{118, 110, 0, 4, 1, 4};
    // Calibration progress is kept between calls outside the arguments, so it has to be restarted
    // before the first frame.
    InitIsFirst_7307();
    unsigned dc = 160;
    auto bright = flat(kSquare, 200), dark = flat(kSquare, 50);
    EXPECT_EQ(0, FuncInitial_7307(bright.data(), &kSquareParam, &size, 1, &dc));
    EXPECT_EQ(128u, dc);
    EXPECT_EQ(-1, ReturnAdState_7307());
    EXPECT_EQ(0, FuncInitial_7307(dark.data(), &kSquareParam, &size, 1, &dc));
    // 160 was judged too bright and 128 too dark, so the next try is their middle, 144.
    EXPECT_EQ(144u, dc);
    EXPECT_EQ(-2, ReturnAdState_7307());

    // A finger judged fine fixes the 0C and the match-tune window around it.
    auto print = fxsim::finger_impression(3, 1, kSquare.w, kSquare.h);
    ASSERT_FALSE(print.empty());
    int r = 0;
    // A result of 0 means calibration wants another frame. The limit of 20 keeps a calibration
    // that never settles from hanging the test.
    for (int i = 0; i < 20 && r == 0; ++i) r = FuncInitial_7307(print.data(), &kSquareParam, &size, 1, &dc);
    // The window is checked only once the print counts as a finger with a fine verdict; otherwise
    // the test fails and reports both states.
    if (ReturnFdState_7307() == 1 && ReturnAdState_7307() == 0) {
        EXPECT_EQ(1, r);
        unsigned f0c = 0, fb8 = 0, down = 0, up = 0;
        GetParamMatchTune_7307(&f0c, &fb8, &down, &up);
        EXPECT_EQ(dc, f0c);
        EXPECT_EQ(f0c - 10, down);
        EXPECT_EQ(f0c + 10, up);
        // Calibrated: later calls hand back the 0C they get.
        unsigned other = 150;
        EXPECT_EQ(1, FuncInitial_7307(print.data(), &kSquareParam, &size, 1, &other));
        EXPECT_EQ(150u, other);
    } else {
        ADD_FAILURE() << "the print was not taken as a fine finger frame: finger " << ReturnFdState_7307()
                      << " verdict " << ReturnAdState_7307();
    }
}

TEST(LegacyCalibration, WithoutMatchTuneFinishesOnTheFixedValue) {
    const sSizeInfo size{80, 200, 0, 5, 0, 2};
    InitIsFirst_7316();
    auto print = fxsim::finger_impression(5, 2, kStrip.w, kStrip.h);
    ASSERT_FALSE(print.empty());
    unsigned dc = 150;
    int r = 0;
    // The 0 before the last argument switches match tuning off, so calibration has to end on the
    // 0C alone.
    for (int i = 0; i < 40 && r == 0; ++i) r = FuncInitial_7316(print.data(), &kStripParam, &size, 0, &dc);
    EXPECT_EQ(1, r) << "verdict " << ReturnAdState_7316() << " finger " << ReturnFdState_7316();
    unsigned f0c = 0;
    // Outputs that are not wanted may be passed as null.
    GetParamMatchTune_7316(&f0c, nullptr, nullptr, nullptr);
    EXPECT_EQ(dc, f0c);
}

// The named steps, called on their own: each family has its own state and
// both share the gear table.
struct Family {
    const char* name;
    void (*find_min_max)(unsigned, unsigned*, unsigned*);
    void (*set_config)(int, int, unsigned*);
    int (*out_of_gear)(unsigned, unsigned);
    void (*set_boundary)(int);
    int (*reg_compare)(int);
};
// Both families expose the same signatures, so one set of cases can run on either through these
// pointers.
const Family kFamilies[2] = {
    {"7307", FindMinMax_7307, SetConfig_7307, JudgeIsOutOfGear_7307, SetBoundary0C_7307, RegCompare_7307},
    {"7316", FindMinMax_7316, SetConfig_7316, JudgeIsOutOfGear_7316, SetBoundary0C_7316, RegCompare_7316}};

TEST(LegacySteps, GearWindowsOfBothFamilies) {
    struct Case {
        unsigned v, lo, hi;
    };
    const Case cases[] = {{255, 192, 255}, {192, 192, 255}, {191, 128, 191}, {160, 128, 191}, {127, 64, 127},
                          {64, 64, 127},   {63, 0, 63},     {0, 0, 63},      {256, 7, 9}};  // above 255: kept
    for (const Family& f : kFamilies)
        for (const Case& c : cases) {
            // Set afresh for each case, so that the 7 and 9 expected for 256 prove nothing was
            // written.
            unsigned lo = 7, hi = 9;
            f.find_min_max(c.v, &lo, &hi);
            EXPECT_EQ(c.lo, lo) << f.name << " " << c.v;
            EXPECT_EQ(c.hi, hi) << f.name << " " << c.v;
        }
    FindMinMax_7307(100, nullptr, nullptr);  // refused, no crash
}

TEST(LegacySteps, EachFamilyKeepsItsOwnWindow) {
    unsigned start = 0, kept = 77;
    SetConfig_7307(4, 1, &start);  // gear 4: 0..63, start 32
    EXPECT_EQ(32u, start);
    SetConfig_7316(1, 0, &kept);  // gear 1: 192..255, the 0C untouched
    EXPECT_EQ(77u, kept);
    SetConfig_7316(9, 1, &kept);  // no such gear
    EXPECT_EQ(77u, kept);
    struct Case {
        unsigned v;
        int square, strip;
    };
    // Margin 10: -2 / 2 outside 0..255, -1 below the window, 1 near its top.
    const Case cases[] = {{5, -2, -2}, {250, 2, 2}, {30, 0, -1}, {60, 1, -1}, {210, 1, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.square, JudgeIsOutOfGear_7307(c.v, 10)) << c.v;
        EXPECT_EQ(c.strip, JudgeIsOutOfGear_7316(c.v, 10)) << c.v;
    }

    // The 0C under test at an edge of the window is a hit in that direction.
    unsigned ignored = 0;
    for (const Family& f : kFamilies) f.set_config(2, 0, &ignored);  // 128..191
    SetBoundary0C_7307(-2);
    EXPECT_EQ(1, RegCompare_7307(-2));
    EXPECT_EQ(0, RegCompare_7307(-1));
    SetBoundary0C_7316(-1);
    EXPECT_EQ(1, RegCompare_7316(-1));
    EXPECT_EQ(0, RegCompare_7316(-2));
    EXPECT_EQ(1, RegCompare_7307(-2));  // the other family's move left it alone
    // 0 names no direction, so it is no hit even with the word on an edge.
    EXPECT_EQ(0, RegCompare_7307(0));
}

TEST(LegacySteps, CutNeedsTheCalibrationsSize) {
    auto f = flat(kSquare, 90);
    // Column 1 carries the row number, which makes a cut shifted by a row or a column visible.
    for (int r = 0; r < kSquare.h; ++r) f[static_cast<std::size_t>(r * kSquare.w + 1)] = static_cast<unsigned char>(r);
    const sSizeInfo size{118, 110, 0, 4, 1, 4};
    EXPECT_EQ(-1, CutForProcess_7307(f.data(), &size));  // no calibration yet: no cut size
    EXPECT_EQ(-1, CutForProcess_7307(nullptr, &size));
    InitIsFirst_7307();
    unsigned dc = 160;
    FuncInitial_7307(f.data(), &kSquareParam, &size, 1, &dc);  // takes the cut size, 106 x 113
    // Row 0 expects the value 0, which an unwritten buffer could also hold; the marker shows that
    // the cut really wrote there.
    IMGCut_7307[0] = 0xAB;
    EXPECT_EQ(0, CutForProcess_7307(f.data(), &size));
    // The cut is packed 113 wide, 118 less the margins 1 and 4, so frame column 1 lands at the
    // start of each cut row.
    for (int r = 0; r < 106; ++r) EXPECT_EQ(r, IMGCut_7307[r * 113]) << r;  // column 1 of the frame
    EXPECT_EQ(-1, CutForProcess_7316(f.data(), &size));  // the other family has none
}

TEST(LegacyStrip, FixedThresholdVerdictAndDarkShare) {
    struct Case {
        int grey, result;
    };
    for (const Case c : {Case{50, -2}, Case{150, -1}, Case{100, -3}, Case{140, 0}}) {
        auto f = flat(kStrip, c.grey);
        int r = 9, m = 0, d = 0, b = 0;
        GetAdjustValueStrip_7316(f.data(), kStrip.h, kStrip.w, &r, &m, &d, &b);
        EXPECT_EQ(c.result, r) << c.grey;
        EXPECT_EQ(c.grey, m);
    }
    auto f = flat(kStrip, 100);
    // The first 50 rows of 80 pixels: 4000 of 16000, hence a quarter.
    for (int i = 0; i < 4000; ++i) f[static_cast<std::size_t>(i)] = 10;
    EXPECT_FLOAT_EQ(0.25f, DarkCount_7316(f.data(), kStrip.h, kStrip.w, 10));
}

// The dispatcher gives legacy frames a check state from the block finger test.
TEST(LegacyDispatch, CheckStateFromTheBlockTest) {
    TXFP_AlgInit(118, 110, nullptr, nullptr, nullptr, nullptr, 8, 0, 0);
    auto print = fxsim::finger_impression(3, 1, kSquare.w, kSquare.h);
    ASSERT_FALSE(print.empty());
    struct Case {
        std::vector<unsigned char> frame;
        int state;
    };
    for (Case c : {Case{flat(kSquare, 120), -2}, Case{print, 1}}) {
        // Start values no case expects as a result show which outputs the dispatcher writes: the
        // state changes, while the finger flag and the ag20 gain must come back as given.
        unsigned dac = 150, ag20 = 7, ag2c = 9;
        int finger = -1, state = 99;
        MatchData(c.frame.data(), 1, &dac, &ag20, &ag2c, 110, 118, &finger, LARGE_IMG, &state, nullptr);
        EXPECT_EQ(c.state, state);
        EXPECT_EQ(-1, finger);
        EXPECT_EQ(7u, ag20);
    }
    unsigned dac = 150, ag20 = 0, ag2c = 0;
    int finger = -1, state = 99;
    EXPECT_EQ(-1, MatchData(nullptr, 1, &dac, &ag20, &ag2c, 110, 118, &finger, LARGE_IMG, &state, nullptr));
    // A null frame is refused before the state is written.
    EXPECT_EQ(99, state);
}

}  // namespace
