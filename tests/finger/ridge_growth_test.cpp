// The grown ridges keep the period the map asks for, as the image's spectrum shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "finger/master.h"
#include "finger/ridge_growth.h"
#include "finger_cases.h"
#include "measure.h"

namespace {

using namespace fxfinger;
using namespace fxfinger_test;

// Measures grown ridges against the period and direction that were asked for. The parameterised
// test makes a whole master finger per class case and compares the spectral period of 64-pixel
// blocks with the period map at each block's centre. The other tests call grow_ridges directly
// with hand-made angle, period and region arrays of w * h values, so a failure there points at the
// growth itself and not at the maps.
class PeriodByClass : public ::testing::TestWithParam<ClassCase> {};

TEST_P(PeriodByClass, SpectralPeriodIsWithinTenPercentOfTheMap) {
    MasterParams p;
    p.finger_id = GetParam().finger_id;
    p.cls = GetParam().cls;
    auto m = make_master(p);
    ASSERT_TRUE(m);
    const int n = 64;
    int blocks = 0, within = 0;
    double lo = 1e9, hi = 0, sum = 0;
    for (int y = n / 2; y < m->height - n / 2; y += n / 4)
        for (int x = n / 2; x < m->width - n / 2; x += n / 4) {
            // The centre must have a depth of at least 38.4, a little more than the block's half
            // side of 32, which keeps blocks near the outline out of the figures.
            if (m->outline.depth(x, y) < n * 0.6) continue;
            bool near_singular = false;
            // Around a singular point the ridges turn sharply, so a block centred within 32 pixels
            // of one has no single period to compare.
            for (const SingularPoint& s : m->singular_points) near_singular |= std::hypot(s.x - x, s.y - y) < n * 0.5;
            if (near_singular) continue;
            double want = m->period_map.period_at(x, y);
            double got = spectral_period(m->image, x, y, n);
            ++blocks;
            lo = std::min(lo, want), hi = std::max(hi, want);
            sum += got / want;
            within += std::fabs(got / want - 1) <= 0.10;
            // Where growth fronts met, a few ridges crowd or spread; never by much.
            EXPECT_NEAR(got / want, 1.0, 0.15) << "block at " << x << "," << y;
        }
    EXPECT_GE(blocks, 20);
    // The integer division rounds the quota down: of 25 blocks, 22 must be within ten percent.
    EXPECT_GE(within, blocks * 90 / 100);
    // Catches a common bias that the block checks let through: ratios of 1.08 everywhere would
    // pass both of them and fail here.
    EXPECT_NEAR(sum / blocks, 1.0, 0.03);
    // The blocks must see the map vary, or a constant period would pass too.
    EXPECT_GT(hi / lo, 1.10);
}

INSTANTIATE_TEST_SUITE_P(Classes, PeriodByClass, ::testing::ValuesIn(kClassCases),
                         [](const auto& info) { return class_case_name(info.param); });

TEST(RidgeGrowth, UniformFlowGivesUniformRidgesAtEveryDirectionAndPeriod) {
    struct Case {
        double angle, period;
    } cases[] = {{0.0, 9.0}, {0.6, 7.0}, {1.5707963, 9.0}, {2.4, 11.0}, {3.0, 8.0}};
    for (const Case& c : cases) {
        const int w = 128, h = 128;
        std::vector<float> a(w * h, static_cast<float>(c.angle)), per(w * h, static_cast<float>(c.period));
        std::vector<uint8_t> region(w * h, 1);
        std::vector<float> f = grow_ridges(w, h, a, per, region, 7);
        GreyImage img{w, h, std::vector<uint8_t>(w * h)};
        // A field value of 1 becomes 0, -1 becomes 255 and 0 becomes 128. Values must stay within
        // -1 to 1 to fit the byte.
        for (int i = 0; i < w * h; ++i) img.pixels[i] = static_cast<uint8_t>(std::lround(127.5 - 127.5 * f[i]));
        EXPECT_NEAR(spectral_period(img, 64, 64, 64) / c.period, 1.0, 0.10) << c.angle << " " << c.period;
        EXPECT_LT(axial_difference(gradient_direction(img, 64, 64, 24), c.angle), 5.0 * M_PI / 180)
            << c.angle << " " << c.period;
        // Fully grown: the field swings between ridge and valley everywhere.
        int flat = 0;
        for (float v : f) flat += std::fabs(v) < 0.05f;
        // At most 818 of the 16384 pixels may lie close to zero.
        EXPECT_LT(flat, w * h / 20) << c.angle << " " << c.period;
    }
}

TEST(RidgeGrowth, NothingGrowsOutsideTheRegion) {
    const int w = 80, h = 64;
    std::vector<float> a(w * h, 0.3f), per(w * h, 9.0f);
    std::vector<uint8_t> region(w * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w / 2; ++x) region[y * w + x] = 1;
    std::vector<float> f = grow_ridges(w, h, a, per, region, 3);
    double inside = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (x >= w / 2) EXPECT_EQ(f[y * w + x], 0.0f) << x << "," << y;
            else inside += std::fabs(f[y * w + x]);
        }
    // The mean is over the 40 * 64 pixels of the left half. Without it, a field of zeros would
    // pass the test.
    EXPECT_GT(inside / (w / 2 * h), 0.3);
}

}  // namespace
