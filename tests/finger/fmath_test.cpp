// The generator's own elementary functions agree with the C library to near the last bit, and
// keep their ranges at the wrap points.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "finger/fmath.h"

namespace {

using namespace fxfinger;

// Mixes signed zeros, a tiny and a large value, a dense sweep, and points 1e-9 either side of each
// multiple of pi/4 from -2pi to 2pi, where a quadrant picked wrongly would show as a jump.
std::vector<double> arguments() {
    std::vector<double> xs = {0.0, -0.0, kPi / 4, -kPi / 4, kPi / 2, kPi, 3 * kPi / 2, kTwoPi, 1e-300, 5e5};
    for (double x = -1000.0; x <= 1000.0; x += 0.7371) xs.push_back(x);
    for (int k = -8; k <= 8; ++k)
        for (double e : {-1e-9, 0.0, 1e-9}) xs.push_back(k * kPi / 4 + e);  // quadrant boundaries
    return xs;
}

TEST(FMath, SineAndCosineMatchTheCLibrary) {
    for (double x : arguments()) {
        // The bound widens with the argument, since taking out multiples of pi loses absolute
        // precision: 2e-15 at 0, 4e-15 at 1000 and about 1e-12 at 5e5.
        EXPECT_NEAR(dsin(x), std::sin(x), 2e-15 * (1 + std::fabs(x) / 1000)) << x;
        EXPECT_NEAR(dcos(x), std::cos(x), 2e-15 * (1 + std::fabs(x) / 1000)) << x;
    }
}

TEST(FMath, Atan2MatchesTheCLibraryInEveryQuadrantAndOnTheAxes) {
    std::vector<double> vals = {0.0, 1e-12, 0.3, 0.41421356237309503, 0.5, 1.0, 2.4142135623730951, 3.0, 1e6};
    for (double a : vals)
        for (double b : vals)
            for (int sy : {1, -1})
                for (int sx : {1, -1}) {
                    double y = sy * a, x = sx * b;
                    // With two zeros the C library answers 0 or pi by their signs, so that point
                    // is left out here and pinned to 0 below.
                    if (a == 0 && b == 0) continue;
                    double want = std::atan2(y, x);
                    // For y = -0 and x = -1 the C library gives -pi, while datan2 must give +pi.
                    if (a == 0 && sy < 0) want = std::atan2(0.0, x);  // -0 and +0 are one angle here
                    EXPECT_NEAR(datan2(y, x), want, 1e-14) << y << "," << x;
                }
    EXPECT_EQ(datan2(0.0, 0.0), 0.0);
}

TEST(FMath, ExpMatchesTheCLibraryAndSaturates) {
    // Results run from e^-700 to e^700, so the error is checked as a ratio; one absolute bound
    // could not fit both ends.
    for (double x = -700.0; x <= 700.0; x += 0.913) EXPECT_NEAR(dexp(x) / std::exp(x), 1.0, 1e-14) << x;
    for (double x : {0.0, 1e-10, -1e-10, 0.5, -0.5, 1.0, -1.0}) EXPECT_NEAR(dexp(x), std::exp(x), 1e-15) << x;
    // e^-701 still fits in a double, so this pins a cutoff to exact zero and not mere underflow.
    EXPECT_EQ(dexp(-701.0), 0.0);
    EXPECT_EQ(dexp(-1e300), 0.0);
    EXPECT_TRUE(std::isfinite(dexp(1e300)));
}

TEST(FMath, WrapsStayInsideTheirHalfOpenRanges) {
    struct Case {
        double in, axial, full;
    } cases[] = {
        {0.0, 0.0, 0.0},
        {kPi, 0.0, kPi},
        {-kPi, 0.0, kPi},
        {kTwoPi, 0.0, 0.0},
        {-1e-17, 0.0, 0.0},  // rounds onto the upper bound, which is outside
        {-0.5, kPi - 0.5, kTwoPi - 0.5},
        {7.0, 7.0 - 2 * kPi, 7.0 - kTwoPi},
        {-100.0, -100.0 + 32 * kPi, -100.0 + 16 * kTwoPi},
    };
    for (const Case& c : cases) {
        // The range checks are exact and the value checks allow 1e-12. For -0.5 the axial wrap
        // adds pi once, while -100 needs 32 pi and lands near 0.53.
        double a = wrap_axial(c.in), f = wrap_full(c.in);
        EXPECT_GE(a, 0.0) << c.in;
        EXPECT_LT(a, kPi) << c.in;
        EXPECT_GE(f, 0.0) << c.in;
        EXPECT_LT(f, kTwoPi) << c.in;
        EXPECT_NEAR(a, c.axial, 1e-12) << c.in;
        EXPECT_NEAR(f, c.full, 1e-12) << c.in;
    }
}

// Halves round away from zero, so 0.5 gives 1 and -2.5 gives -3. At 1e15 a double still holds the
// half, so a version that lost the fraction would fail.
TEST(FMath, RoundingAndFloorAtTheirEdges) {
    struct Case {
        double in, round, floor;
    } cases[] = {{0.5, 1, 0},
                 {-0.5, -1, -1},
                 {2.4999, 2, 2},
                 {-2.5, -3, -3},
                 {-3.0, -3, -3},
                 {-0.0, 0, 0},
                 {1e15 + 0.5, 1e15 + 1, 1e15}};
    for (const Case& c : cases) {
        EXPECT_EQ(round_nearest(c.in), c.round) << c.in;
        EXPECT_EQ(floor_exact(c.in), c.floor) << c.in;
    }
}

}  // namespace
