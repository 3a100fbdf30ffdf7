// Background learner: fixed-pattern removal on generated frames, the
// learner's states and its arithmetic limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <vector>

#include "Mean.h"

namespace {

constexpr int kLevel13 = 13;  // code 0x2236, the reference gain below

struct Learner {
    int B[12] = {16, 25600, 5, 250, 5, 8, 0, 0, kLevel13, 20, 1, 0};
    int A[127] = {};
    Learner(int w, int h) {
        B[6] = w;
        B[7] = h;
        const int table[30] = {0x7737, 0x7637, 0x6637, 0x6537, 0x5537, 0x5437, 0x4437, 0x4436, 0x4336, 0x3336,
                               0x3335, 0x3236, 0x3235, 0x2236, 0x2235, 0x2226, 0x2225, 0x2224, 0x2223, 0x1226,
                               0x1225, 0x1224, 0x1223, 0x1214, 0x1213, 0x1212, 0x1204, 0x1211, 0x1202, 0x1201};
        std::copy(table, table + 30, A + 43);
    }
    int set() { return SetMeanParam(B, A); }
};

// A flat scene at `level` plus a fixed pattern (scaled by `gain`) and noise.
struct Frames {
    int w, h;
    std::vector<int> pattern;
    uint64_t rng = 12345;
    Frames(int w_, int h_) : w(w_), h(h_), pattern(static_cast<size_t>(w_ * h_)) {
        for (auto& p : pattern) p = static_cast<int>(next() % 41) - 20;  // -20..20
    }
    uint64_t next() {
        rng = rng * 6364136223846793005ull + 1442695040888963407ull;
        return rng >> 33;
    }
    std::vector<uint8_t> frame(int level, double gain = 1.0) {
        std::vector<uint8_t> f(pattern.size());
        for (size_t i = 0; i < f.size(); ++i) {
            const int noise = static_cast<int>(next() % 5) - 2;
            f[i] = static_cast<uint8_t>(
                std::clamp(level + static_cast<int>(std::lround(pattern[i] * gain)) + noise, 0, 255));
        }
        return f;
    }
};

// Largest and RMS deviation of f from its own mean.
std::pair<int, double> flatness(const std::vector<uint8_t>& f) {
    double mean = 0;
    for (auto v : f) mean += v;
    mean /= static_cast<double>(f.size());
    double sq = 0, worst = 0;
    for (auto v : f) {
        sq += (v - mean) * (v - mean);
        worst = std::max(worst, std::abs(v - mean));
    }
    return {static_cast<int>(std::lround(worst)), std::sqrt(sq / static_cast<double>(f.size()))};
}

struct Geometry {
    int w, h;
};
void PrintTo(const Geometry& g, std::ostream* os) { *os << g.w << "x" << g.h; }

class PatternRemoval : public ::testing::TestWithParam<Geometry> {};

// Learned at the reference gain from frames of varying brightness, the
// pattern (RMS about 12 grey levels) leaves a residual at the noise level.
TEST_P(PatternRemoval, ResidualAtNoiseLevelAfterLearning) {
    const auto g = GetParam();
    Learner l(g.w, g.h);
    ASSERT_EQ(0, l.set());
    Frames fr(g.w, g.h);
    for (int i = 0; i < 60; ++i) {
        auto f = fr.frame(90 + (i * 7) % 60);
        ASSERT_EQ(0, DataAdd(f.data(), kLevel13));
    }
    auto probe = fr.frame(120);
    const auto before = flatness(probe);
    std::vector<uint8_t> mask(probe.size(), 0);
    ASSERT_EQ(0, DataDeal(probe.data(), mask.data(), kLevel13));
    const auto after = flatness(probe);
    EXPECT_GT(before.second, 10.0);
    EXPECT_LT(after.second, 2.0) << "residual RMS " << after.second << " max " << after.first;
    EXPECT_LE(after.first, 6);
    std::printf("residual fixed pattern %dx%d: RMS %.2f (was %.2f), max %d (was %d)\n", g.w, g.h, after.second,
                before.second, after.first, before.first);
}

INSTANTIATE_TEST_SUITE_P(Sizes, PatternRemoval, ::testing::Values(Geometry{160, 160}, Geometry{80, 200}));

// A frame at a lower gain shows a smaller pattern. Learned at level 13 (factor
// 448) and applied at level 19 (0x1226, factor 168): mode 0 subtracts the
// background at 168/448 of its size.
TEST(Background, Mode0SubtractsScaledPatternAtAnotherGain) {
    Learner l(160, 160);
    ASSERT_EQ(0, l.set());
    Frames fr(160, 160);
    for (int i = 0; i < 30; ++i) {
        auto f = fr.frame(100 + i);
        ASSERT_EQ(0, DataAdd(f.data(), kLevel13));
    }
    auto probe = fr.frame(120, 168.0 / 448.0);
    const double before = flatness(probe).second;
    std::vector<uint8_t> mask(probe.size(), 0);
    ASSERT_EQ(0, DataDeal(probe.data(), mask.data(), 19));
    EXPECT_LT(flatness(probe).second, before / 2);
}

// Mode 1 takes the gain ratio Fc / Fd and the weight w / 100 as whole
// quotients: the background (3 grey levels here) goes whole, as a whole
// multiple, or not at all. Factors: level 0 6272, 13 448, 19 168, 29 16.
TEST(Background, Mode1SubtractsWholeQuotientsOfGainAndWeight) {
    struct Case {
        const char* name;
        int reference, level, grey, mask, want;
    } cases[] = {
        {"same gain", kLevel13, kLevel13, 120, 0, 117},
        {"gain below the reference", kLevel13, 19, 120, 0, 120},
        {"lowest gain against the highest reference", 0, 29, 120, 0, 120},
        {"gain 14 times the reference", kLevel13, 0, 120, 0, 120 - 14 * 3},
        {"bright pixel outside the finger", kLevel13, kLevel13, 250, 255, 250},
        {"bright pixel under the finger", kLevel13, kLevel13, 250, 0, 247},
        {"saturated dark pixel", kLevel13, kLevel13, 3, 0, 3},
    };
    for (const Case& c : cases) {
        Learner l(32, 32);
        l.B[11] = 1;
        ASSERT_EQ(0, l.set());
        std::vector<uint8_t> bg(32 * 32, 3), counts(32 * 32, 5);
        ASSERT_EQ(0, DataInit(bg.data(), counts.data(), c.reference));
        std::vector<uint8_t> f(32 * 32, static_cast<uint8_t>(c.grey)), mask(32 * 32, static_cast<uint8_t>(c.mask));
        ASSERT_EQ(0, DataDeal(f.data(), mask.data(), c.level)) << c.name;
        EXPECT_EQ(std::vector<uint8_t>(32 * 32, static_cast<uint8_t>(c.want)), f) << c.name;
    }
}

// Learned at the lowest gain with the highest as reference: the normalised
// sums are large and the subtraction at the highest gain multiplies them by
// its factor 6272; every product stays exact (no wrap), so bright offsets
// clamp to 0 and dark ones to 255.
TEST(Background, LargeProductsAtTheHighestGainDoNotWrap) {
    Learner l(64, 64);
    l.B[8] = 0;
    ASSERT_EQ(0, l.set());
    std::vector<uint8_t> f(64 * 64, 0);
    for (int i = 0; i < 64 * 64; i += 2) f[i] = 255;
    for (int k = 0; k < 6; ++k) ASSERT_EQ(0, DataAdd(f.data(), 29));
    std::vector<uint8_t> probe(64 * 64, 150), mask(64 * 64, 0);
    ASSERT_EQ(0, DataDeal(probe.data(), mask.data(), 0));
    EXPECT_EQ(0, probe[0]);
    EXPECT_EQ(255, probe[1]);
}

// Re-centring sums the per-pixel offsets of the whole frame; with a large
// scale they exceed 32 bits, and the background must still come out centred.
TEST(Background, RecentringLargeBackgroundKeepsItCentred) {
    Learner l(160, 160);
    l.B[0] = 1000;
    ASSERT_EQ(0, l.set());
    std::vector<uint8_t> bg(160 * 160, 200), counts(160 * 160, 1);
    ASSERT_EQ(0, DataInit(bg.data(), counts.data(), kLevel13));
    std::vector<uint8_t> flat(160 * 160, 128);
    ASSERT_EQ(0, DataAdd(flat.data(), kLevel13));
    std::vector<int> sums(160 * 160);
    std::vector<uint8_t> out_counts(160 * 160);
    ASSERT_EQ(0, DataOut(sums.data(), out_counts.data(), kLevel13));
    EXPECT_TRUE(std::all_of(sums.begin(), sums.end(), [](int v) { return v == 0; }));
    EXPECT_EQ(2, out_counts[0]);
}

TEST(Background, StatesOfTheLearner) {
    std::vector<uint8_t> f(64 * 64, 120), mask(64 * 64, 0);
    int flag = 7;
    {
        // Configured off from the start: no buffers.
        Learner l(64, 64);
        l.B[10] = 0;
        ASSERT_EQ(0, l.set());
        EXPECT_EQ(-1, DataAdd(f.data(), kLevel13));
        EXPECT_EQ(-1, DataDeal(f.data(), mask.data(), kLevel13));
        EXPECT_EQ(-1, Refejudge(kLevel13, &flag));
    }
    Learner on(64, 64);
    ASSERT_EQ(0, on.set());
    for (int i = 0; i < 4; ++i) ASSERT_EQ(0, DataAdd(f.data(), kLevel13));
    EXPECT_EQ(-1, DataDeal(f.data(), mask.data(), kLevel13));  // 4 < COUNT_MIN
    EXPECT_EQ(0, Refejudge(kLevel13, &flag));
    EXPECT_EQ(-1, flag);
    ASSERT_EQ(0, DataAdd(f.data(), kLevel13));
    EXPECT_EQ(0, DataDeal(f.data(), mask.data(), kLevel13));
    EXPECT_EQ(0, Refejudge(kLevel13, &flag));
    EXPECT_EQ(0, flag);
    // Switched off afterwards: every frame stays as it is.
    Learner off(64, 64);
    off.B[10] = 0;
    ASSERT_EQ(0, off.set());
    std::vector<uint8_t> g(64 * 64);
    for (size_t i = 0; i < g.size(); ++i) g[i] = static_cast<uint8_t>(i);
    const auto copy = g;
    EXPECT_EQ(0, DataAdd(g.data(), kLevel13));
    EXPECT_EQ(0, DataDeal(g.data(), mask.data(), kLevel13));
    EXPECT_EQ(copy, g);
}

// A learner cleared by SetMeanParam keeps its old count_point_max until the
// next DataAdd: it judges the empty background (every base value 255, no block
// out of range) and DataDeal changes nothing; one frame later it is young.
TEST(Background, ClearedLearnerKeepsItsCountUntilItLearnsAgain) {
    Learner l(64, 64);
    ASSERT_EQ(0, l.set());
    std::vector<uint8_t> f(64 * 64), mask(64 * 64, 0);
    for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<uint8_t>(100 + i % 40);
    for (int i = 0; i < 40; ++i) ASSERT_EQ(0, DataAdd(f.data(), kLevel13));
    ASSERT_EQ(0, l.set());
    int flag = 7;
    EXPECT_EQ(0, Refejudge(kLevel13, &flag));
    EXPECT_EQ(0, flag);
    auto g = f;
    EXPECT_EQ(0, DataDeal(g.data(), mask.data(), kLevel13));
    EXPECT_EQ(f, g);
    ASSERT_EQ(0, DataAdd(f.data(), kLevel13));
    EXPECT_EQ(0, Refejudge(kLevel13, &flag));
    EXPECT_EQ(-1, flag);
    EXPECT_EQ(-1, DataDeal(g.data(), mask.data(), kLevel13));
    for (int i = 0; i < 4; ++i) ASSERT_EQ(0, DataAdd(f.data(), kLevel13));
    EXPECT_EQ(0, DataDeal(g.data(), mask.data(), kLevel13));
    EXPECT_NE(f, g);
}

TEST(Background, CountsSaturateAndTooSmallCountMaxRefuses) {
    std::vector<uint8_t> f(32 * 32, 120), counts(32 * 32);
    std::vector<int> sums(32 * 32);
    Learner ten(32, 32);
    ten.B[3] = 10;
    ASSERT_EQ(0, ten.set());
    EXPECT_EQ(-2, DataAdd(f.data(), kLevel13));
    Learner l(32, 32);
    ASSERT_EQ(0, l.set());
    for (int i = 0; i < 300; ++i) ASSERT_EQ(0, DataAdd(f.data(), kLevel13));
    ASSERT_EQ(0, DataOut(sums.data(), counts.data(), kLevel13));
    EXPECT_TRUE(std::all_of(counts.begin(), counts.end(), [](uint8_t c) { return c == 251; }));
    // Only at the reference gain, and nothing is written otherwise.
    std::fill(counts.begin(), counts.end(), 9);
    EXPECT_EQ(-1, DataOut(sums.data(), counts.data(), kLevel13 + 1));
    EXPECT_EQ(9, counts[0]);
}

// Settings that would divide by zero or overflow the 8-bit counts are
// refused and leave the learner as it was.
TEST(Background, RefusedSettingsKeepTheLearner) {
    Learner l(32, 32);
    ASSERT_EQ(0, l.set());
    std::vector<uint8_t> f(32 * 32, 120), mask(32 * 32, 0);
    for (int i = 0; i < 6; ++i) ASSERT_EQ(0, DataAdd(f.data(), kLevel13));
    struct Row {
        int index, value;
    } rows[] = {{0, 0}, {4, 0}, {3, 255}, {8, 30}, {8, -1}};
    for (const auto& r : rows) {
        Learner bad(32, 32);
        bad.B[r.index] = r.value;
        EXPECT_EQ(-1, bad.set()) << "B" << r.index << " = " << r.value;
        EXPECT_EQ(0, DataDeal(f.data(), mask.data(), kLevel13)) << "B" << r.index;
    }
    EXPECT_EQ(-1, SetMeanParam(nullptr, l.A));
}

// Mode 0 weights near saturation; mode 1 subtracts whole or not at all;
// mode 2 leaves masked and bright pixels.
TEST(Background, SaturationWeightsAndMasks) {
    struct Case {
        int mode;
        uint8_t pixel, right, mask;
        int expected;  // with a learned offset of +20 at this pixel
    } cases[] = {
        {0, 255, 120, 0, 255},                           // weight 0
        {0, 250, 120, 0, 248},                           // weight 10: a tenth of 20
        {0, 120, 120, 0, 100}, {2, 120, 120, 255, 120},  // no finger there
        {2, 251, 120, 0, 251},                           // above 255 - DEL_THRES
        {2, 120, 120, 0, 100}, {1, 250, 120, 255, 250},  // masked and bright: weight 10, 10 / 100 is 0
        {1, 250, 120, 0, 230},
    };
    for (const auto& c : cases) {
        Learner l(32, 32);
        l.B[11] = c.mode;
        ASSERT_EQ(0, l.set());
        std::vector<uint8_t> f(32 * 32, 100);
        f[0] = 120;  // +20 against a frame mean of about 100
        for (int i = 0; i < 5; ++i) ASSERT_EQ(0, DataAdd(f.data(), kLevel13));
        std::vector<uint8_t> probe(32 * 32, 100), mask(32 * 32, 0);
        probe[0] = c.pixel;
        probe[1] = c.right;
        mask[0] = c.mask;
        ASSERT_EQ(0, DataDeal(probe.data(), mask.data(), kLevel13));
        EXPECT_EQ(c.expected, probe[0]) << "mode " << c.mode << " pixel " << int(c.pixel);
    }
}

TEST(Background, GainLevelOfRegisters) {
    Learner l(32, 32);
    ASSERT_EQ(0, l.set());
    EXPECT_EQ(0, qtx_gain_level(0x70700u, 0x307u, 0));
    EXPECT_EQ(13, qtx_gain_level(0xFFF2F2FFu, 0xFFFFF3F6u, 0));  // other bits ignored
    EXPECT_EQ(-1, qtx_gain_level(0x70700u, 0x308u, 0));
    EXPECT_EQ(0, qtx_gain_level(0x20100u, 0x101u, 1));  // 0x2111 heads the fixed table
}

}  // namespace

namespace {

// Any value of any setting either is refused or leaves every operation
// defined (the sanitizer build checks the arithmetic).
TEST(Background, ExtremeSettingsStayDefined) {
    const int extremes[] = {INT32_MIN, -1, 0, 1, 255, INT32_MAX};
    std::vector<uint8_t> f(32 * 32), mask(32 * 32, 255), img(32 * 32), counts(32 * 32);
    std::vector<int> sums(32 * 32);
    for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<uint8_t>(i * 37);
    for (int index = 0; index < 12; ++index) {
        if (index == 6 || index == 7) continue;  // the size: refused or allocated
        for (int v : extremes) {
            for (int mode = 0; mode < 3; ++mode) {
                Learner l(32, 32);
                l.B[11] = mode;
                l.B[index] = v;
                if (l.set() != 0) continue;
                for (int k = 0; k < 12; ++k) DataAdd(f.data(), kLevel13);
                int flag = 0;
                Refejudge(kLevel13, &flag);
                img = f;
                DataDeal(img.data(), mask.data(), 3);
                DataRefe(img.data(), counts.data(), 3);
                DataOut(sums.data(), counts.data(), l.B[8]);
            }
        }
    }
    MeanDeinit();
    EXPECT_EQ(-1, DataAdd(f.data(), kLevel13));
}

}  // namespace
