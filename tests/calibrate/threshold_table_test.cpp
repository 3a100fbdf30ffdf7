#include "threshold_table.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using calibrate::Built;
using calibrate::kLevels;
using calibrate::kRows;
using Scores = std::array<std::vector<int>, kRows>;

// n scores of a long-tailed population: base + an exponential of mean `mean`,
// drawn from a fixed sequence.
std::vector<int> population(size_t n, int base, double mean, uint64_t seed) {
    std::vector<int> v;
    uint64_t x = seed;
    for (size_t i = 0; i < n; ++i) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        const double u = (double((x >> 11) & ((1ull << 53) - 1)) + 0.5) / double(1ull << 53);
        v.push_back(base + int(-mean * std::log(u)));
    }
    return v;
}

Scores rows(size_t n, int base, double mean, uint64_t seed) {
    Scores s;
    for (int r = 0; r < kRows; ++r) s[size_t(r)] = population(n, base + 50 * r, mean, seed + uint64_t(r));
    return s;
}

size_t above(const std::vector<int>& v, int t) {
    size_t n = 0;
    for (int x : v) n += x > t;
    return n;
}

// Where real impostors score higher than generated ones, each entry holds the
// level's rate on both populations, wherever either measures it directly.
TEST(ThresholdTable, EveryEntryHoldsBothPopulations) {
    const Scores gen = rows(200000, 1000, 150, 1);
    const struct {
        const char* what;
        Scores real;
    } cases[] = {
        {"real higher in the bulk", rows(30000, 1600, 150, 7)},
        {"real with a heavier tail", rows(30000, 1000, 400, 9)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Built b = calibrate::build_table(gen, {}, &c.real);
        EXPECT_EQ(calibrate::broken_rule(b, {}, {}), "");
        EXPECT_GT(b.real_set, 0);
        for (int r = 0; r < kRows; ++r)
            for (int l = 1; l < kLevels; ++l) {
                const double n = calibrate::nominal_n(l);
                const int t = b.t[size_t(r)][size_t(l)];
                for (const auto* pop : {&gen[size_t(r)], &c.real[size_t(r)]}) {
                    const double allowed = double(pop->size()) / n;
                    if (allowed < calibrate::kRealMinExceed) continue;  // not measured directly
                    EXPECT_LE(double(above(*pop, t)), allowed) << "row " << r << ", level " << l;
                }
            }
    }
}

// Real trials at several windows, each window a population of its own: every
// entry holds the level's rate on each of them, not only on their pool (where
// the window that scores higher would take up the others' share).
TEST(ThresholdTable, EveryWindowHoldsOnItsOwn) {
    const Scores gen = rows(200000, 1000, 150, 1);
    const Scores own = rows(30000, 1300, 150, 7), other = rows(30000, 1000, 400, 9);
    const Built b = calibrate::build_table(gen, {}, calibrate::RealScores{&own, &other});
    EXPECT_EQ(calibrate::broken_rule(b, {}, {}), "");
    ASSERT_EQ(b.real_trials.size(), 2u);
    EXPECT_EQ(b.real_trials[1][0], other[0].size());
    for (int r = 0; r < kRows; ++r)
        for (int l = 1; l < kLevels; ++l) {
            const double n = calibrate::nominal_n(l);
            const int t = b.t[size_t(r)][size_t(l)];
            for (const auto* pop : {&gen[size_t(r)], &own[size_t(r)], &other[size_t(r)]}) {
                const double allowed = double(pop->size()) / n;
                if (allowed < calibrate::kRealMinExceed) continue;  // not measured directly
                EXPECT_LE(double(above(*pop, t)), allowed) << "row " << r << ", level " << l;
            }
        }
    // One window given as a list is the table of that window alone.
    const Built one = calibrate::build_table(gen, {}, &own);
    const Built listed = calibrate::build_table(gen, {}, calibrate::RealScores{&own});
    EXPECT_EQ(one.t, listed.t);
    EXPECT_EQ(one.prov, listed.prov);
    EXPECT_EQ(one.real_set, listed.real_set);
}

// Real trials that never call for more leave the generated table as it was.
TEST(ThresholdTable, LowerRealTrialsChangeNothing) {
    const Scores gen = rows(200000, 1000, 150, 1);
    const Scores real = rows(30000, 200, 100, 3);
    const Built a = calibrate::build_table(gen, {});
    const Built b = calibrate::build_table(gen, {}, &real);
    EXPECT_EQ(a.t, b.t);
    EXPECT_EQ(a.prov, b.prov);
    EXPECT_EQ(b.real_set, 0);
}

// Beyond the levels the few real trials measure, the real bound comes from
// their fitted tail, so a deep level is not read off the top few scores.
TEST(ThresholdTable, DeepRealLevelsComeFromTheTail) {
    const Scores gen = rows(2000000, 1000, 100, 1);
    const Scores real = rows(20000, 1000, 300, 5);
    const Built b = calibrate::build_table(gen, {}, &real);
    for (int l = 1; l < kLevels; ++l) {
        const double exceed = double(real[0].size()) / calibrate::nominal_n(l);
        const char p = b.prov[0][size_t(l)];
        SCOPED_TRACE(l);
        if (exceed < double(calibrate::kRealMinExceed)) {
            EXPECT_NE(p, calibrate::kRealMeasured);
        }
    }
    // The tail carries on past the highest real score.
    const int top = *std::max_element(real[0].begin(), real[0].end());
    EXPECT_EQ(b.prov[0][kLevels - 1], calibrate::kRealExtrapolated);
    EXPECT_GT(b.t[0][kLevels - 1], top);
}

// A fixed entry stays; where the real trials call for more than it, the rule
// check says so, and the calibration then moves the scores, not the entry.
TEST(ThresholdTable, FixedEntriesStayAndAreReportedWhenRealTrialsPassThem) {
    const Scores gen = rows(200000, 1000, 150, 1);
    const std::vector<calibrate::FixedEntry> fixed = {{0, 20, 4000}};
    const Built plain = calibrate::build_table(gen, fixed);
    ASSERT_EQ(calibrate::broken_rule(plain, fixed, {}), "");
    const Scores real = rows(30000, 1000, 600, 11);
    const Built b = calibrate::build_table(gen, fixed, &real);
    EXPECT_EQ(b.t[0][20], 4000);
    EXPECT_NE(calibrate::broken_rule(b, fixed, {}), "");
}

// The real tails fitted above a given number of top trials: only the entries
// the real tails set move, the generated table and every measured entry stay,
// and the count the default rule uses gives the default table.
TEST(ThresholdTable, RealTailTopMovesOnlyTheRealTail) {
    const Scores gen = rows(200000, 1000, 100, 1);
    const Scores real = rows(50000, 1000, 300, 5);
    const Built plain = calibrate::build_table(gen, {}, calibrate::RealScores{&real});
    EXPECT_EQ(calibrate::build_table(gen, {}, calibrate::RealScores{}, 100).t, calibrate::build_table(gen, {}).t);
    const Built same = calibrate::build_table(gen, {}, calibrate::RealScores{&real}, real[0].size() / 100);
    EXPECT_EQ(same.t, plain.t);
    EXPECT_EQ(same.prov, plain.prov);
    for (const size_t top : {size_t(30), size_t(100), size_t(5000)}) {
        SCOPED_TRACE(top);
        const Built b = calibrate::build_table(gen, {}, calibrate::RealScores{&real}, top);
        EXPECT_EQ(calibrate::broken_rule(b, {}, {}), "");
        int moved = 0;
        for (int r = 0; r < kRows; ++r)
            for (int l = 1; l < kLevels; ++l) {
                const char p = plain.prov[size_t(r)][size_t(l)];
                if (p == calibrate::kRealExtrapolated) {
                    moved += b.t[size_t(r)][size_t(l)] != plain.t[size_t(r)][size_t(l)];
                    continue;
                }
                EXPECT_EQ(b.t[size_t(r)][size_t(l)], plain.t[size_t(r)][size_t(l)]) << "row " << r << ", level " << l;
                EXPECT_EQ(b.prov[size_t(r)][size_t(l)], p) << "row " << r << ", level " << l;
            }
        EXPECT_GT(moved, 0);
    }
}

}  // namespace
