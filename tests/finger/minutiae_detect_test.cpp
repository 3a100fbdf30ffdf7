// Minutiae found on drawn ridges are where and as the drawing has them; on a grown master they
// are plausible in number and agree with what the image shows around them.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "finger/master.h"
#include "finger/minutiae_detect.h"
#include "finger_cases.h"
#include "measure.h"

namespace {

using namespace fxfinger;
using namespace fxfinger_test;

constexpr int kW = 96, kH = 64;

// A row-major mask with one byte per pixel, 1 on a ridge and 0 elsewhere, as detect_minutiae and
// thin take it.
struct Canvas {
    std::vector<uint8_t> px = std::vector<uint8_t>(kW * kH, 0);
    // A ridge three pixels wide from (x0, y0) to (x1, y1).
    void line(double x0, double y0, double x1, double y1) {
        // Four stamps per pixel of length leave no gap at any slope. The added 1 keeps the
        // division below valid for a line of no length; a 6 pixel line gets 25 steps.
        int steps = static_cast<int>(std::hypot(x1 - x0, y1 - y0) * 4) + 1;
        for (int i = 0; i <= steps; ++i) {
            double x = x0 + (x1 - x0) * i / steps, y = y0 + (y1 - y0) * i / steps;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    int xi = static_cast<int>(std::lround(x)) + dx, yi = static_cast<int>(std::lround(y)) + dy;
                    // Clips each pixel of the stamp, so a line may start or end outside the canvas
                    // and run off its edge.
                    if (xi >= 0 && yi >= 0 && xi < kW && yi < kH) px[yi * kW + xi] = 1;
                }
        }
    }
};

// The angle is in degrees with y growing downwards, so 90 points down and 270 up. An ending points
// back along its ridge: a ridge coming from the left and stopping at x = 50 has 180. A fork points
// into the gap between its branches.
struct Expected {
    MinutiaKind kind;
    double x, y, angle_deg;
};

struct DrawnCase {
    const char* name;
    std::function<void(Canvas&)> draw;
    std::vector<Expected> want;
};

// Minutia directions cover the full circle, unlike ridge directions, so a reversed one counts as
// 180 degrees off. 350 and 10 degrees differ by 20.
double angle_difference(double a, double b) {
    double d = std::fmod(std::fabs(a - b), 2 * M_PI);
    return std::min(d, 2 * M_PI - d);
}

TEST(DetectMinutiae, DrawnRidgesGiveTheirMinutiaeWithPositionKindAndDirection) {
    const DrawnCase cases[] = {
        // Ridges leave through the image edge, which is outside the valid area.
        {"ending_pointing_left", [](Canvas& c) { c.line(-5, 32, 50, 32); }, {{MinutiaKind::ending, 50, 32, 180}}},
        {"ending_pointing_down", [](Canvas& c) { c.line(40, 20, 40, 70); }, {{MinutiaKind::ending, 40, 20, 90}}},
        {"ending_diagonal", [](Canvas& c) { c.line(30, 20, 100, 90); }, {{MinutiaKind::ending, 30, 20, 45}}},
        {"fork_opening_right",
         [](Canvas& c) {
             c.line(-5, 32, 45, 32);
             c.line(45, 32, 100, 10);
             c.line(45, 32, 100, 54);
         },
         {{MinutiaKind::bifurcation, 45, 32, 0}}},
        {"fork_opening_up",
         [](Canvas& c) {
             c.line(48, 70, 48, 36);
             c.line(48, 36, 20, -5);
             c.line(48, 36, 76, -5);
         },
         {{MinutiaKind::bifurcation, 48, 36, 270}}},
        {"short_piece_is_no_minutia", [](Canvas& c) { c.line(44, 32, 50, 32); }, {}},
        {"spur_is_no_minutia",
         [](Canvas& c) {
             c.line(-5, 32, 100, 32);
             c.line(50, 32, 50, 27);
         },
         {}},
        {"straight_ridge_has_none", [](Canvas& c) { c.line(-5, 20, 100, 44); }, {}},
    };
    std::vector<uint8_t> valid(kW * kH, 0);
    // Marks columns 8 to 87 and rows 8 to 55 as valid. Ridges that run off the canvas are cut
    // outside this area, so those cuts must not be reported as endings.
    for (int y = 8; y < kH - 8; ++y)
        for (int x = 8; x < kW - 8; ++x) valid[y * kW + x] = 1;

    for (const DrawnCase& c : cases) {
        SCOPED_TRACE(c.name);
        Canvas cv;
        c.draw(cv);
        std::vector<Minutia> got = detect_minutiae(kW, kH, cv.px, valid);
        // Ends the test on a wrong count, because the loop below pairs found and expected minutiae
        // by index.
        ASSERT_EQ(got.size(), c.want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].kind, c.want[i].kind);
            EXPECT_LE(std::hypot(got[i].x - c.want[i].x, got[i].y - c.want[i].y), 4.0);
            EXPECT_LE(angle_difference(got[i].angle, c.want[i].angle_deg * M_PI / 180), 20 * M_PI / 180)
                << got[i].angle * 180 / M_PI;
        }
    }
}

// Each checked column must hold exactly one pixel: none would mean a broken line, two a line not
// fully thinned.
TEST(DetectMinutiae, ThinningLeavesOneConnectedPixelLine) {
    Canvas cv;
    for (int y = 20; y < 28; ++y)
        for (int x = 10; x < 80; ++x) cv.px[y * kW + x] = 1;  // a bar eight pixels thick
    std::vector<uint8_t> s = thin(kW, kH, cv.px);
    // The bar covers columns 10 to 79. Four columns at either end are left out, since thinning may
    // shorten or bend the line there.
    for (int x = 14; x < 76; ++x) {
        int set = 0;
        // The sum is a pixel count because thin is expected to return 0 and 1.
        for (int y = 0; y < kH; ++y) set += s[y * kW + x];
        EXPECT_EQ(set, 1) << "column " << x;
    }
}

// Runs its test once for each entry of kClassCases, which gives the finger id and the class to
// grow.
class MinutiaeByClass : public ::testing::TestWithParam<ClassCase> {};

TEST_P(MinutiaeByClass, AFullMasterCarriesTensOfMinutiaeThatTheImageBearsOut) {
    MasterParams p;
    p.finger_id = GetParam().finger_id;
    p.cls = GetParam().cls;
    auto m = make_master(p);
    ASSERT_TRUE(m);
    int endings = 0, bifurcations = 0, agree = 0;
    for (const Minutia& mm : m->minutiae) {
        (mm.kind == MinutiaKind::ending ? endings : bifurcations)++;
        // The probes below reach 5 pixels plus a 3x3 mean, so a depth of 8 keeps them on the
        // finger and away from the white background.
        EXPECT_GE(m->outline.depth(mm.x, mm.y), 8.0);
        // Ahead along the direction lies the line that stops here; behind, the other kind.
        double ax = mm.x + 5 * std::cos(mm.angle), ay = mm.y + 5 * std::sin(mm.angle);
        double bx = mm.x - 5 * std::cos(mm.angle), by = mm.y - 5 * std::sin(mm.angle);
        // The same 136 threshold and probe length as for impressions, here on the master's own
        // image without noise or distortion from a press.
        bool ahead_dark = mean3(m->image, ax, ay) < 136, behind_dark = mean3(m->image, bx, by) < 136;
        bool ok = mm.kind == MinutiaKind::ending ? ahead_dark && !behind_dark : !ahead_dark && behind_dark;
        agree += ok;
    }
    const int n = static_cast<int>(m->minutiae.size());
    EXPECT_GE(n, 8);
    EXPECT_LE(n, 100);
    EXPECT_GT(endings, 2);
    EXPECT_GT(bifurcations, 2);
    // The share is computed in whole numbers and rounds down: of 41 minutiae, 34 must agree. Some
    // misses are allowed because a probe 5 pixels out can meet a neighbouring ridge.
    EXPECT_GE(agree, n * 85 / 100) << agree << " of " << n;
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            EXPECT_GE(std::hypot(m->minutiae[i].x - m->minutiae[j].x, m->minutiae[i].y - m->minutiae[j].y), 6.0);
}

TEST(DetectMinutiae, FingersOfAnyClassAverageTensOfMinutiae) {
    int total = 0;
    const int fingers = 10;
    for (int f = 0; f < fingers; ++f) {
        MasterParams p;
        // The class is left at its default, so the ten fingers are not tied to one the test
        // chooses.
        p.finger_id = 500 + f;
        auto m = make_master(p);
        ASSERT_TRUE(m);
        total += static_cast<int>(m->minutiae.size());
    }
    // Whole-number division drops the remainder, so the two limits accept totals from 200 to 809.
    EXPECT_GE(total / fingers, 20);
    EXPECT_LE(total / fingers, 80);
}

// The name function labels each run by its case, so a failure shows the class and not just an
// index.
INSTANTIATE_TEST_SUITE_P(Classes, MinutiaeByClass, ::testing::ValuesIn(kClassCases),
                         [](const auto& info) { return class_case_name(info.param); });

}  // namespace
