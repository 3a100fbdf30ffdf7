#include "score_fit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

using calibrate::fit_weights;
using calibrate::logistic;
using calibrate::tail_weights;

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

// The tail is each source's own: pooled, the top impostors would all be the
// real ones (they score far higher), and the generated tail would gain nothing.
// Each source and class keeps its total; within a source the top 1 % (at least
// one vector) weigh k times the rest.
TEST(ScoreFit, TailWeightsRaiseEachSourcesOwnTopImpostors) {
    std::vector<std::vector<double>> x;
    std::vector<int> y, src;
    auto add = [&](int n, int cls, int s, double base) {
        for (int i = 0; i < n; ++i) {
            x.push_back({base + 0.001 * double(i)});
            y.push_back(cls);
            src.push_back(s);
        }
    };
    add(50, 1, 0, 5);
    add(1000, 0, 0, -3);  // generated impostors, top at -2.0
    add(10, 1, 1, 6);
    add(150, 0, 1, 1);    // real impostors, all above the generated ones
    add(5, 1, 2, 0);      // a source without impostors keeps no weight
    const std::vector<double> beta = {2.0, 0.5};
    const auto w = fit_weights(y, src, 0.5);
    const auto t = tail_weights(x, y, src, w, beta, 0.01, 10);
    for (int s = 0; s < 3; ++s)
        for (int cls = 0; cls < 2; ++cls) EXPECT_NEAR(sum(t, y, src, cls, s), sum(w, y, src, cls, s), 1e-12);
    auto count_raised = [&](int s) {
        int raised = 0;
        double low = 1e300, high = 0;
        for (size_t i = 0; i < t.size(); ++i) {
            if (y[i] || src[i] != s) continue;
            low = std::min(low, t[i]);
            high = std::max(high, t[i]);
        }
        for (size_t i = 0; i < t.size(); ++i)
            if (!y[i] && src[i] == s && t[i] == high) ++raised;
        EXPECT_NEAR(high / low, 10, 1e-9);
        return raised;
    };
    EXPECT_EQ(count_raised(0), 10);
    EXPECT_EQ(count_raised(1), 2);  // 1 % of 150, rounded up
    // The raised ones are the highest scoring: the last added of each source.
    EXPECT_EQ(t[1049], t[1040]);
    EXPECT_NEAR(t[1040] / t[1039], 10, 1e-9);
    EXPECT_NEAR(t[1209] / t[1207], 10, 1e-9);
    EXPECT_EQ(t[1210], 0);
}
