// The generator's random streams: fixed by the seed, independent per purpose, and with the
// ranges and spreads the stages rely on.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "finger/rng.h"
#include "pinned.h"

namespace {

using namespace fxfinger;

TEST(Rng, StreamIsFixedBySeedAndSeedsDifferPerFingerImpressionAndPurpose) {
    Rng a(42), b(42);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(a.next(), b.next());
    std::set<uint64_t> seeds;
    for (uint64_t f = 0; f < 4; ++f)
        for (uint64_t i = 0; i < 4; ++i)
            for (uint64_t p = 0; p < 4; ++p) seeds.insert(derive_seed(f, i, p));
    EXPECT_EQ(seeds.size(), 64u);
    EXPECT_NE(derive_seed(1, 2, 3), derive_seed(2, 1, 3));
}

// A change here changes every generated finger, and every figure measured on them.
TEST(Pinned, FirstWordOfTheGeneratorsRandomStream) { FX_EXPECT_PINNED_DIGEST(0xe220a8397b1dcdafull, Rng(0).next()); }

TEST(Rng, DrawsHaveTheirRangesAndSpreads) {
    Rng r(7);
    const int n = 200000;
    double su = 0, sn = 0, sn2 = 0, umin = 1, umax = 0;
    uint32_t below_max = 0;
    for (int i = 0; i < n; ++i) {
        double u = r.uniform();
        umin = std::min(umin, u), umax = std::max(umax, u);
        su += u;
        double g = r.normal();
        sn += g, sn2 += g * g;
        below_max = std::max(below_max, r.below(10));
    }
    EXPECT_GE(umin, 0.0);
    EXPECT_LT(umax, 1.0);
    EXPECT_NEAR(su / n, 0.5, 0.005);
    EXPECT_NEAR(sn / n, 0.0, 0.01);
    EXPECT_NEAR(sn2 / n, 1.0, 0.02);
    EXPECT_EQ(below_max, 9u);
    for (int i = 0; i < 1000; ++i) {
        double v = r.uniform(-3.0, 5.0);
        EXPECT_GE(v, -3.0);
        EXPECT_LT(v, 5.0);
    }
}

TEST(SmoothNoise, StaysInRangeVariesSmoothlyAndFollowsItsSeed) {
    SmoothNoise a(1, 20.0), b(1, 20.0), c(2, 20.0);
    double lo = 1, hi = -1, worst_step = 0;
    int differ = 0;
    for (double y = -50; y < 50; y += 1.3)
        for (double x = -50; x < 50; x += 0.7) {
            double v = a.at(x, y);
            lo = std::min(lo, v), hi = std::max(hi, v);
            worst_step = std::max(worst_step, std::fabs(a.at(x + 0.1, y) - v));
            EXPECT_EQ(v, b.at(x, y));
            differ += c.at(x, y) != v;
        }
    EXPECT_GE(lo, -1.0);
    EXPECT_LE(hi, 1.0);
    EXPECT_GT(hi - lo, 1.0);         // it does vary
    EXPECT_LT(worst_step, 0.1 * 3);  // slope bounded by about 3 / scale
    EXPECT_GT(differ, 1000);
}

}  // namespace
