// The bubble test: its verdict on simulated presses, and the measurement on
// frames built in the test.
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "alloc_fail.h"
#include "bubble_internal.h"
#include "capture_fixture.h"
#include "capturetests.h"
#include "fpsvcrx_frame.h"

namespace {

// Checks the bubble verdict from the whole factory test down to its arithmetic. The fixture tests
// press a generated finger on the simulated sensor, let the scripted judge accept or refuse each
// frame, then read the return code, the log and the running capture count. The later tests need no
// sensor: they pass hand-made float arrays to the window, block, deviation and ratio functions. A
// ratio from the last of these becomes a verdict in factory::bubble_verdict, which the table of
// cases covers separately.
class Bubble : public capturetest::CaptureTest {};

TEST_F(Bubble, FingerPassesAndAnEmptySensorFailsAfterTwoCaptures) {
    press_rough();
    {
        fxtest::LogCapture logs;
        EXPECT_EQ(0, bubble_test());
        EXPECT_TRUE(logs.contains("\n Enter bubble test !!!\n"));
        EXPECT_TRUE(logs.contains("bubble--test val = "));
        EXPECT_TRUE(logs.contains("bubble test result -- PASS\n"));
    }
    EXPECT_EQ(1, presses());
    EXPECT_EQ(0, sim().open_fds());

    fxsim::release(sim());
    // A second capture object, because the passing run above did log a measured value and the
    // check below requires that none appears.
    fxtest::LogCapture logs;
    EXPECT_EQ(-1, bubble_test());
    // The count runs on through the test: one capture for the pass plus two for the empty sensor.
    EXPECT_EQ(3, presses());
    EXPECT_TRUE(logs.contains("Bubble Test: FrameGet Fail!\n"));
    EXPECT_FALSE(logs.contains("bubble--test val = ")) << "a refused frame is never measured";
    EXPECT_TRUE(logs.contains("bubble test result -- FAIL\n"));
    EXPECT_EQ(0, sim().open_fds());
}

TEST_F(Bubble, BubbleUnderTheCoverFails) {
    ASSERT_TRUE(fxsim::apply_scene_fault("bubble", sim().scene()));
    press_rough();
    EXPECT_EQ(-5, checkBubble());
}

TEST_F(Bubble, RefusedFirstCaptureIsRetriedOnce) {
    press_rough();
    // The rule receives the capture number within this test, so 1 is refused and 2 accepted.
    judge_by_press([](int press) { return press == 1 ? -1 : 0; });
    EXPECT_EQ(0, checkBubble());
    EXPECT_EQ(2, presses());
    judge_by_press([](int) { return -1; });
    EXPECT_EQ(-1, checkBubble());
    // Two captures from the first call and two from this one; a second refusal ends the attempt
    // with -1 and no third capture.
    EXPECT_EQ(4, presses());
}

TEST_F(Bubble, EveryRefusedAllocationFailsCleanly) {
    press_rough();
    ASSERT_EQ(0, checkBubble());  // the sensor's first bring-up allocates for the process
    int no_buffer = 0;
    fxtest::for_each_alloc_failure([&] {
        const int r = checkBubble();
        no_buffer += r == -10;
        // A refused allocation may still end in 0 or in an ordinary capture failure, but never in
        // the bubble verdict -5.
        EXPECT_TRUE(r == 0 || r == -1 || r == -10) << r;
        if (!fxtest::alloc_failed()) {
            EXPECT_EQ(0, r);
        }
    });
    EXPECT_GE(no_buffer, 6) << "the two frame buffers and the four of the measurement";
}

TEST_F(Bubble, NoSensor) {
    sim().faults().open_fails = true;
    EXPECT_EQ(-1, checkBubble());
}

// A sensor whose cut is not empty: the accepted frame is measured at its cut
// size, not indexed with the raw width.
class BubbleCutFrame : public capturetest::CaptureTest {
protected:
    // The chip is named in the constructor because gtest runs it before SetUp, which already sizes
    // the finger from the chip.
    BubbleCutFrame() { chip_name_ = "sim128109"; }
};

TEST_F(BubbleCutFrame, MeasuresTheAcceptedFrameAtItsOwnSize) {
    press_rough();
    fxtest::LogCapture logs;
    ASSERT_EQ(0, checkBubble());
    const auto* frame = static_cast<const unsigned char*>(getImageBufferPtr());
    ASSERT_NE(nullptr, frame);
    auto ratio_of = [&](int w, int h) {
        std::vector<float> img(static_cast<std::size_t>(w * h));
        for (std::size_t i = 0; i < img.size(); ++i) img[i] = frame[i];
        return BubbleTest(img.data(), w, h);
    };
    // The same bytes read with two strides: row 1 starts at byte 120 in the cut frame but at byte
    // 128 in the raw reading.
    const float cut = ratio_of(120, 107), raw = ratio_of(128, 109);
    char line[64];
    std::snprintf(line, sizeof line, "bubble--test val = %f !\n", static_cast<double>(cut));
    EXPECT_TRUE(logs.contains(line)) << line;
    // Without this difference the log check above could not tell which of the two sizes was
    // measured.
    EXPECT_NE(cut, raw);
}

// The ratio is cut to a whole number before the comparison, so 25.999998 counts as 25 and passes
// while 26.0 gives -5. The sign has to be judged first: -0.5 would truncate to 0 and pass, yet -1
// is expected. Infinity and 1e12 do not fit an int and must still give -5.
TEST(BubbleVerdict, TruncatedRatioBelow26PassesAndNothingMeasuredFails) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const struct {
        float ratio;
        int verdict;
    } cases[] = {
        {0.0f, 0},    {1.5f, 0},   {25.0f, 0}, {25.99f, 0}, {25.999998f, 0}, {26.0f, -5},
        {26.01f, -5}, {1e12f, -5}, {inf, -5},  {-1.0f, -1}, {-0.5f, -1},     {nan, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(c.verdict, factory::bubble_verdict(c.ratio)) << c.ratio;
}

// Pixel (x, y) of a w-wide test image holds y * w + x, so a window's first
// pixel tells where it was taken.
struct Placement {
    const char* name;
    int w, h;
    std::vector<std::pair<int, int>> maxima;  // (map column, map row), all equal
    // Expected top left corner of the window in image pixels.
    int x0, y0;
};

TEST(BubbleWindow, PlacementAroundTheMapMaximum) {
    // A map cell lies 2 pixels further in on the image, and the window starts 8 before that
    // centre: column 7 has centre 9 and starts at 1. Starts are held between 0 and the size minus
    // 17, so column 35 wants 37 - 8 = 29 but gets 23. In the equal maxima case row 5 wins, giving
    // 20 + 2 - 8 = 14 across and -1 raised to 0 down.
    const Placement cases[] = {
        {"constant map", 40, 30, {}, 0, 0},
        {"column 0", 40, 30, {{0, 10}}, 0, 4},
        {"column 6: centre 8", 40, 30, {{6, 10}}, 0, 4},
        {"column 7: centre 9", 40, 30, {{7, 10}}, 1, 4},
        {"column w - 12", 40, 30, {{28, 10}}, 22, 4},
        {"column w - 11: centre w - 9", 40, 30, {{29, 10}}, 23, 4},
        {"last column", 40, 30, {{35, 10}}, 23, 4},
        {"row 6", 40, 30, {{12, 6}}, 6, 0},
        {"row 7", 40, 30, {{12, 7}}, 6, 1},
        {"row h - 11", 40, 30, {{12, 19}}, 6, 13},
        {"last row", 40, 30, {{12, 25}}, 6, 13},
        {"equal maxima: the first in row order", 40, 30, {{30, 20}, {3, 21}, {20, 5}}, 14, 0},
        {"smallest frame", 17, 17, {{12, 12}}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int sw = c.w - 4, sh = c.h - 4;
        std::vector<float> img(static_cast<std::size_t>(c.w * c.h)), map(static_cast<std::size_t>(sw * sh), 1.0f);
        for (std::size_t i = 0; i < img.size(); ++i) img[i] = static_cast<float>(i);
        for (auto [col, row] : c.maxima) map[static_cast<std::size_t>(row * sw + col)] = 9.0f;
        std::vector<float> window(256, -1.0f);
        GetBubble(img.data(), map.data(), sw, sh, window.data());
        // For column 7 the first value is 4 * 40 + 1 = 161 and the last 19 * 40 + 16 = 776.
        EXPECT_EQ(static_cast<float>(c.y0 * c.w + c.x0), window[0]);
        EXPECT_EQ(static_cast<float>((c.y0 + 15) * c.w + c.x0 + 15), window[255]) << "16 x 16 at the image's stride";
    }
}

TEST(BubbleMeasure, BlocksAndStandardDeviation) {
    std::vector<float> img(20 * 18);
    for (std::size_t i = 0; i < img.size(); ++i) img[i] = static_cast<float>(i);
    float block[25];
    GetBLK(img.data(), 20, 18, 3, 2, block);
    EXPECT_EQ(2 * 20 + 3, block[0]);
    EXPECT_EQ(6 * 20 + 7, block[24]);
    GetBLK(img.data(), 20, 18, 15, 13, block);
    EXPECT_EQ(17 * 20 + 19, block[24]) << "the last block inside";
    // A 5 x 5 block fits up to x = 15 and y = 13 here; one step beyond, or a negative origin,
    // leaves the output as it was.
    const struct { int x, y; } outside[] = {{16, 0}, {0, 14}, {-1, 0}, {0, -1}};
    for (auto o : outside) {
        float untouched[25];
        std::fill(std::begin(untouched), std::end(untouched), -3.0f);
        GetBLK(img.data(), 20, 18, o.x, o.y, untouched);
        EXPECT_EQ(-3.0f, untouched[0]) << o.x << ", " << o.y;
    }

    float same[25];
    std::fill(std::begin(same), std::end(same), 7.0f);
    EXPECT_EQ(0.0f, STDCalc(same, 25));
    for (float v : same) EXPECT_EQ(0.0f, v);
    float five[5] = {1, 2, 3, 4, 5};
    // The sum of squares 10 is divided by n - 1 = 4. The call also overwrites its input with the
    // squared deviations, so the values cannot be reused afterwards.
    EXPECT_FLOAT_EQ(std::sqrt(2.5f), STDCalc(five, 5));
    EXPECT_EQ((std::vector<float>{4, 1, 0, 1, 4}), std::vector<float>(five, five + 5));
    EXPECT_EQ(0.0f, STDCalc(five, 0));
    // One value means 0 / 0, hence NaN, which the verdict maps to -1.
    EXPECT_TRUE(std::isnan(STDCalc(five, 1)));
}

TEST(BubbleMeasure, FringesStandOutNoiseAndFlatFramesDoNot) {
    auto noise = [](int i) { return static_cast<float>((i * 7919u + (i * i) % 251u) % 23u); };
    const int w = 40, h = 36;
    std::vector<float> fringes(static_cast<std::size_t>(w * h)), rough(fringes.size()), flat(fringes.size(), 90.0f);
    for (int i = 0; i < w * h; ++i) {
        const int x = i % w, y = i / w;
        // Adding 8 before the second remainder keeps it non-negative where y exceeds x: -1 becomes
        // 7 and falls in the dark half.
        fringes[static_cast<std::size_t>(i)] = (((x - y) % 8 + 8) % 8 < 4 ? 200.0f : 60.0f) + noise(i) / 8;
        rough[static_cast<std::size_t>(i)] = 60.0f + noise(i) * 4;
    }
    EXPECT_GE(BubbleTest(fringes.data(), w, h), 26.0f);
    const float r = BubbleTest(rough.data(), w, h);
    EXPECT_GT(r, 0.0f);
    EXPECT_LT(r, 26.0f);
    EXPECT_EQ(-1.0f, BubbleTest(flat.data(), w, h)) << "a flat corner measures nothing";
    EXPECT_EQ(-1.0f, BubbleTest(flat.data(), 16, 40)) << "narrower than the window";
    EXPECT_EQ(-1.0f, BubbleTest(flat.data(), 40, 16));
    EXPECT_EQ(-1.0f, BubbleTest(nullptr, w, h));
}

}  // namespace
