/*
 * Exercises the histogram comparison of two templates, which yields one agreement count for
 * orientation and one for frequency, and the decision that turns a score into 1 or 2 by level. The
 * templates are tiny raw byte blocks, so the expected counts can be worked out from their cells by
 * hand. Rejected calls are checked both for the return code 1 and for what they leave in the
 * outputs.
 */
#include "qv_spectral_match.h"
#include "spectral_fixtures.h"

#include <gtest/gtest.h>

using namespace spectral_fixture;

TEST(SpectralQuickMatch, HistogramAgreement) {
    // Orientations 0, 21, 42 (bins 0, 1, 2) against the same turned by two bins.
    Bytes ca, cb;
    // Bins 0, 1, 2, 2 become 2, 3, 4, 4. All four cells agree only when the histograms are
    // compared under a shift of two bins; unshifted, just one cell in bin 2 would match.
    for (uint8_t o : {0, 21, 42, 42}) {
        ca.insert(ca.end(), {o, 80});
        cb.insert(cb.end(), {uint8_t(o + 42), 80});
    }
    const Bytes a = raw_template(2, 2, 12, 500, ca), b = raw_template(2, 2, 12, 500, cb);
    uint16_t scores[2] = {9, 9};
    ASSERT_EQ(0u, qv_spectral_quick_match(a.data(), a.size(), b.data(), b.size(), scores));
    EXPECT_EQ(4, scores[0]);
    EXPECT_EQ(4, scores[1]);
}

TEST(SpectralQuickMatch, FrequencyBinsAndTheValuesBelowThem) {
    struct Case {
        uint8_t fa, fb;
        uint16_t agree;
    };
    const Case cases[] = {
        {57, 67, 1},                             // bin 0 both
        {57, 68, 0},                             // bins 0 and 1
        {47, 57, 1},                             // 47 is still bin 0
        {46, 57, 0},                             // 46 lies below the first bin and is not counted
        {46, 46, 0}, {1, 40, 0}, {200, 255, 1},  // the top bin takes everything above
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.fa) << " " << int(c.fb));
        const Bytes a = raw_template(1, 1, 12, 500, {30, c.fa}), b = raw_template(1, 1, 12, 500, {30, c.fb});
        uint16_t scores[2] = {};
        ASSERT_EQ(0u, qv_spectral_quick_match(a.data(), a.size(), b.data(), b.size(), scores));
        // Both cells have orientation 30 and a nonzero frequency, so orientation agrees even where
        // the frequency is too low for a bin.
        EXPECT_EQ(1, scores[0]);
        EXPECT_EQ(c.agree, scores[1]);
    }
}

TEST(SpectralQuickMatch, BadInputs) {
    const Bytes good = raw_template(1, 1, 12, 500, {30, 80});
    Bytes bad = good;
    bad[2] = 1;
    uint16_t scores[2] = {5, 5};
    EXPECT_EQ(1u, qv_spectral_quick_match(bad.data(), bad.size(), good.data(), good.size(), scores));
    EXPECT_EQ(0, scores[0]);
    EXPECT_EQ(1u, qv_spectral_quick_match(good.data(), good.size(), bad.data(), bad.size(), scores));
    EXPECT_EQ(1u, qv_spectral_quick_match(good.data(), good.size(), good.data(), good.size(), nullptr));
    const Bytes empty = raw_template(0, 3, 12, 500, {});
    scores[0] = 5;
    EXPECT_EQ(0u, qv_spectral_quick_match(empty.data(), empty.size(), good.data(), good.size(), scores));
    EXPECT_EQ(0, scores[0]);
}

TEST(SpectralDecision, ThresholdsPerLevelAndTable) {
    struct Case {
        uint16_t score;
        uint32_t level, flags, decision;
    };
    // Neighbouring scores pin each threshold: at level 1 it is 6079, or 6700 with the full-turn
    // flag. Reaching it gives 1, staying below gives 2.
    const Case cases[] = {
        {6079, 1, 0, 1},
        {6078, 1, 0, 2},
        {6699, 1, QV_SPECTRAL_FULL_TURN, 2},
        {6700, 1, QV_SPECTRAL_FULL_TURN, 1},
        {12777, 12, 0, 1},
        {12776, 12, 0, 2},
        {12963, 12, QV_SPECTRAL_FULL_TURN | 8, 1},
        {65535, 7, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.score << " level " << c.level);
        uint32_t d = 0;
        EXPECT_EQ(0u, qv_spectral_decision(c.score, c.level, &d, c.flags));
        EXPECT_EQ(c.decision, d);
    }
    for (uint32_t level : {0u, 13u}) {
        // 42 is not a decision value, so finding it again shows that a rejected level leaves the
        // output untouched.
        uint32_t d = 42;
        EXPECT_EQ(1u, qv_spectral_decision(9000, level, &d, 0));
        EXPECT_EQ(42u, d);
    }
    EXPECT_EQ(1u, qv_spectral_decision(9000, 3, nullptr, 0));
}
