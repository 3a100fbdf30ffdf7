// Histograms and their statistics against sums written in the test.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "bal_image.h"
#include "image_test_util.h"

namespace {

struct Stats {
    uint32_t mean, var, std;
};

// The expected values truncate at every stage: the mean is cut to an integer, the variance is
// taken around that cut mean and cut again, and the deviation is the floor of its root. An exact
// floating-point variance would not match.
Stats reference(const std::vector<uint8_t>& px) {
    if (px.empty()) return {0, 0, 0};
    long double s = 0;
    for (uint8_t p : px) s += p;
    const auto m = uint32_t(s / px.size());
    unsigned long long q = 0;
    for (uint8_t p : px) q += (int64_t(p) - m) * (int64_t(p) - m);
    const auto v = uint32_t(q / px.size());
    return {m, v, uint32_t(std::floor(std::sqrt(double(v))))};
}

TEST(Histogram, CountsAndStatisticsMatchDirectSums) {
    const uint32_t sizes[][2] = {{1, 1}, {3, 7}, {64, 64}, {160, 160}, {321, 17}};
    uint32_t seed = 1;
    for (const auto& sz : sizes) {
        const auto px = itest::random_image(sz[0], sz[1], seed++);
        uint32_t h[256];
        bal_image_histogram(px.data(), int32_t(sz[0]), int32_t(sz[1]), h);
        for (int g = 0; g < 256; ++g) EXPECT_EQ(h[g], uint32_t(std::count(px.begin(), px.end(), uint8_t(g))));
        for (uint8_t bits : {1, 3, 5, 8}) {
            // The bins start at 77, so a histogram that adds to old contents instead of clearing
            // them fails.
            std::vector<uint32_t> hn(1u << bits, 77), ref(1u << bits, 0);
            // A bin is chosen by the top bits of the pixel: with 3 bits, 200 >> 5 = 6.
            for (uint8_t p : px) ++ref[p >> (8 - bits)];
            bal_image_histogram_n(px.data(), int32_t(sz[0]), int32_t(sz[1]), bits, hn.data());
            EXPECT_EQ(hn, ref) << int(bits);
        }
        const Stats r = reference(px);
        uint8_t mean = 0;
        EXPECT_EQ(bal_image_var(px.data(), int32_t(sz[0]), int32_t(sz[1]), &mean), r.var);
        EXPECT_EQ(mean, r.mean);
        // Passing null for the mean is allowed when only the deviation is wanted.
        EXPECT_EQ(bal_image_std(px.data(), int32_t(sz[0]), int32_t(sz[1]), nullptr), r.std);
        EXPECT_EQ(bal_hist_std(h, uint8_t(r.mean), uint32_t(px.size())), r.std);
    }
}

TEST(Histogram, FlatAndTwoLevelImages) {
    std::vector<uint8_t> flat(50, 200);
    uint8_t m = 0;
    EXPECT_EQ(bal_image_var(flat.data(), 5, 10, &m), 0u);
    EXPECT_EQ(m, 200);
    std::vector<uint8_t> two(100, 0);
    std::fill(two.begin() + 50, two.end(), 255);
    // The mean 127.5 is cut to 127, so the variance is (127 * 127 + 128 * 128) / 2 = 16256, and
    // its root, just below 127.5, is cut to 127.
    EXPECT_EQ(bal_image_var(two.data(), 10, 10, &m), 16256u);
    EXPECT_EQ(m, 127);
    EXPECT_EQ(bal_image_std(two.data(), 10, 10, nullptr), 127u);

    uint32_t h[256] = {};
    // A pixel count of 0 must give 0 rather than divide by it.
    EXPECT_EQ(bal_hist_mean(h, 0), 0u);
    EXPECT_EQ(bal_hist_var(h, 10, 0), 0u);
    // A leftover count shows whether the call for an image with no rows still clears the bins.
    h[7] = 3;
    bal_image_histogram(flat.data(), 0, 10, h);  // empty image: cleared, nothing counted
    for (uint32_t v : h) EXPECT_EQ(v, 0u);
}

TEST(Histogram, LargeImageSumsDoNotWrap) {
    // 1,000,000 pixels at distance 127/128 from the mean: the squared sum
    // is about 1.6e10, far past 32 bits.
    std::vector<uint8_t> two(1000 * 1000, 0);
    std::fill(two.begin() + two.size() / 2, two.end(), 255);
    uint8_t m = 0;
    EXPECT_EQ(bal_image_var(two.data(), 1000, 1000, &m), 16256u);
    EXPECT_EQ(m, 127);
    EXPECT_EQ(bal_image_std(two.data(), 1000, 1000, nullptr), 127u);
    // 20,000,000 pixels of 255: the mean's sum passes 2^32 too.
    std::vector<uint8_t> white(4000 * 5000, 255);
    // The sum is 5,100,000,000; wrapped to 32 bits it would give a mean of 40 instead of 255.
    EXPECT_EQ(bal_image_var(white.data(), 4000, 5000, &m), 0u);
    EXPECT_EQ(m, 255);
    // A deviation around a far mean (variance above 2^14) is still the floor
    // of the root.
    uint32_t h[256] = {};
    h[255] = 10;
    // The given mean is used as it is, not recomputed: all ten pixels are 255 but the mean passed
    // is 0, so the variance is 255 * 255 = 65025.
    EXPECT_EQ(bal_hist_var(h, 0, 10), 65025u);
    EXPECT_EQ(bal_hist_std(h, 0, 10), 255u);
}

}  // namespace
