#include "score_fit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

using calibrate::fit_weights;
using calibrate::logistic;

namespace {

double sum(const std::vector<double>& w, const std::vector<int>& y, const std::vector<int>& src, int cls, int s) {
    double t = 0;
    for (size_t i = 0; i < w.size(); ++i)
        if (y[i] == cls && src[i] == s) t += w[i];
    return t;
}

}  // namespace

TEST(ScoreFit, WeightsGiveEachSourceTheSameShareOfBothClasses) {
    struct Case {
        int gen0, imp0, gen1, imp1;
        double genuine;
    };
    for (const Case& c : {Case{100, 5000, 20, 300, 0.5}, Case{50, 900, 50, 10, 0.8}, Case{7, 7, 1, 1, 0.5}}) {
        std::vector<int> y, src;
        auto add = [&](int n, int cls, int s) {
            for (int i = 0; i < n; ++i) y.push_back(cls), src.push_back(s);
        };
        add(c.gen0, 1, 0);
        add(c.imp0, 0, 0);
        add(c.gen1, 1, 1);
        add(c.imp1, 0, 1);
        const auto w = fit_weights(y, src, c.genuine);
        const double share1 = double(c.gen1) / (c.gen0 + c.gen1);
        EXPECT_NEAR(sum(w, y, src, 1, 0) + sum(w, y, src, 1, 1), c.genuine, 1e-12);
        EXPECT_NEAR(sum(w, y, src, 0, 0) + sum(w, y, src, 0, 1), 1 - c.genuine, 1e-12);
        EXPECT_NEAR(sum(w, y, src, 1, 1) / c.genuine, share1, 1e-12);
        EXPECT_NEAR(sum(w, y, src, 0, 1) / (1 - c.genuine), share1, 1e-12);
    }
}

TEST(ScoreFit, OneSourceWeighsAsBeforeAndAOneClassSourceNotAtAll) {
    const std::vector<int> y = {1, 1, 0, 0, 0, 1, 1};
    const std::vector<int> one(7, 0);
    const auto w = fit_weights(y, one, 0.5);
    for (size_t i = 0; i < y.size(); ++i) EXPECT_EQ(w[i], y[i] ? 0.5 / 4 : 0.5 / 3);
    // The last two genuine vectors come from a source without impostors.
    const std::vector<int> src = {0, 0, 0, 0, 0, 1, 1};
    const auto v = fit_weights(y, src, 0.5);
    EXPECT_EQ(v[5], 0);
    EXPECT_EQ(v[6], 0);
    EXPECT_DOUBLE_EQ(v[0], 0.25);
    EXPECT_DOUBLE_EQ(v[2], 0.5 / 3);
}

// Feature 0 tells genuine from impostor in both sources; feature 1 only tells the
// sources apart (as quality does generated prints from real ones), and the real
// source has few impostors. Weighted by class alone the fit takes feature 1 for
// evidence of a genuine pair; weighted by source it gives it almost nothing.
TEST(ScoreFit, AFeatureThatOnlyMarksTheSourceGetsNoWeight) {
    std::mt19937 rng(7);
    auto u = [&] { return double(rng() % 100000) / 100000.0 - 0.5; };
    std::vector<std::vector<double>> x;
    std::vector<int> y, src;
    auto add = [&](int n, int cls, int s) {
        for (int i = 0; i < n; ++i) {
            x.push_back({(cls ? 0.6 : -0.6) + 2 * u(), (s ? 1.5 : 0.0) + 0.5 * u()});
            y.push_back(cls);
            src.push_back(s);
        }
    };
    add(1000, 1, 0);
    add(20000, 0, 0);
    add(200, 1, 1);
    add(600, 0, 1);
    const std::vector<int> pooled(y.size(), 0);
    const auto by_class = logistic(x, y, fit_weights(y, pooled, 0.5), 1e-3);
    const auto by_source = logistic(x, y, fit_weights(y, src, 0.5), 1e-3);
    ASSERT_EQ(by_class.size(), 3u);
    EXPECT_GT(by_class[1], 0.2 * by_class[0]);
    EXPECT_GT(by_source[0], 1.0);
    EXPECT_LT(std::fabs(by_source[1]), 0.1 * by_source[0]);
}
