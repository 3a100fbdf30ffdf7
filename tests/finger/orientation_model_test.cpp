// The ridges a master shows run where its orientation model says, and turn around its cores and
// deltas (and nowhere else) as a reader measuring the image would find.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "finger/master.h"
#include "finger_cases.h"
#include "measure.h"

namespace {

using namespace fxfinger;
using namespace fxfinger_test;

class ByClass : public ::testing::TestWithParam<ClassCase> {
protected:
    Master master() const {
        MasterParams p;
        p.finger_id = GetParam().finger_id;
        p.cls = GetParam().cls;
        auto m = make_master(p);
        EXPECT_TRUE(m.has_value());
        return *m;
    }
};

double distance_to_singular(const Master& m, double x, double y) {
    double d = 1e9;
    for (const SingularPoint& s : m.singular_points) d = std::min(d, std::hypot(s.x - x, s.y - y));
    return d;
}

TEST_P(ByClass, MeasuredRidgeDirectionFollowsTheModelAwayFromSingularPoints) {
    Master m = master();
    const int radius = 10;
    int blocks = 0;
    double worst = 0;
    for (int y = 16; y < m.height; y += 12)
        for (int x = 16; x < m.width; x += 12) {
            if (m.outline.depth(x, y) < radius + 8 || distance_to_singular(m, x, y) < 40) continue;
            double err = axial_difference(gradient_direction(m.image, x, y, radius), m.orientation.angle_at(x, y));
            ++blocks;
            worst = std::max(worst, err);
        }
    ASSERT_GT(blocks, 150);
    EXPECT_LE(worst * 180 / M_PI, 10.0);
}

TEST_P(ByClass, CoresAndDeltasOfTheClassAreWhereTheImageTurns) {
    Master m = master();
    int cores = 0, deltas = 0;
    for (const SingularPoint& s : m.singular_points) {
        (s.kind == SingularKind::core ? cores : deltas)++;
        EXPECT_GE(m.outline.depth(s.x, s.y), 20.0) << "a singular point off the finger";
        double nearest_other = 1e9;
        for (const SingularPoint& o : m.singular_points)
            if (&o != &s) nearest_other = std::min(nearest_other, std::hypot(o.x - s.x, o.y - s.y));
        double r = std::min(14.0, 0.45 * nearest_other);
        double index = poincare_index(m.image, s.x, s.y, r);
        // A core turns the ridges half a turn one way, a delta half a turn the other.
        EXPECT_NEAR(index, s.kind == SingularKind::core ? 0.5 : -0.5, 0.05)
            << (s.kind == SingularKind::core ? "core" : "delta") << " at " << s.x << "," << s.y;
    }
    EXPECT_EQ(cores, GetParam().cores);
    EXPECT_EQ(deltas, GetParam().deltas);

    // Away from them, the ridges do not turn.
    int probes = 0;
    for (int y = 40; y < m.height - 40; y += 30)
        for (int x = 40; x < m.width - 40; x += 30) {
            if (m.outline.depth(x, y) < 30 || distance_to_singular(m, x, y) < 40) continue;
            ++probes;
            EXPECT_NEAR(poincare_index(m.image, x, y, 14), 0.0, 0.05) << "at " << x << "," << y;
        }
    EXPECT_GT(probes, 12);

    if (m.cls == FingerClass::left_loop || m.cls == FingerClass::right_loop) {
        // A left loop opens to the left: its delta is on the right of its core.
        const SingularPoint& c =
            m.singular_points[0].kind == SingularKind::core ? m.singular_points[0] : m.singular_points[1];
        const SingularPoint& d = &c == &m.singular_points[0] ? m.singular_points[1] : m.singular_points[0];
        EXPECT_EQ(d.x > c.x, m.cls == FingerClass::left_loop);
        EXPECT_GT(d.y, c.y);
    }
}

// The index measurement itself, on patterns whose index is known, so that a core read as a
// delta cannot pass unnoticed.
TEST(PoincareIndex, ReadsRingsLoopsAndDeltasWithTheirSigns) {
    struct Case {
        const char* name;
        double (*phase)(double x, double y);  // ridges are the level lines of the phase
        double index;
    } cases[] = {
        {"rings", [](double x, double y) { return std::hypot(x, y); }, 1.0},
        {"straight", [](double x, double y) { return 0.8 * x + 0.6 * y; }, 0.0},
        {"saddle", [](double x, double y) { return (x * x - y * y) / 12; }, -1.0},
    };
    for (const Case& c : cases) {
        GreyImage img{128, 128, std::vector<uint8_t>(128 * 128)};
        for (int y = 0; y < 128; ++y)
            for (int x = 0; x < 128; ++x)
                img.pixels[y * 128 + x] =
                    static_cast<uint8_t>(std::lround(127.5 + 100 * std::cos(2 * M_PI * c.phase(x - 64, y - 64) / 9)));
        EXPECT_NEAR(poincare_index(img, 64, 64, 24), c.index, 0.05) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Classes, ByClass, ::testing::ValuesIn(kClassCases),
                         [](const auto& info) { return class_case_name(info.param); });

}  // namespace
