// The keypoint matcher's score on hand-made keypoint sets whose answer is
// known: turned and shifted copies, a few outliers, descriptors at exactly
// the candidates' mean distance, keypoints exactly at and just past the
// inlier radius, and the fewest candidates that are searched at all.
#include <gtest/gtest.h>

#include <vector>

#include "tavro_fixtures.h"

namespace {

using namespace tavrotest;

using Keypoints = std::vector<tavro_keypoint_t>;

constexpr uint16_t kSide = 160;

// Every keypoint with its twin: all 2n candidates agree, all 2n keypoints lie
// in the shared frame, and the score is 2n * agreeing / max(2n, 250).
uint16_t expected_score(uint32_t keypoints, uint32_t agreeing) {
    const uint32_t total = 2 * keypoints, denominator = total > 250 ? total : 250;
    return uint16_t(agreeing * total / denominator);
}

void flip_bit(tavro_keypoint_t& k, int v) { k.descriptor[v] = k.descriptor[v] > 100 ? 10 : 200; }

TEST(TavroExactScores, TurnedAndShiftedCopiesAgreeEverywhere) {
    const Keypoints a = lattice(100, kSide, kSide);
    struct Case {
        const char* name;
        int dx, dy;
        uint8_t rotation;
    } cases[] = {
        {"quarter_turn", kSide - 1, 0, 64},
        {"half_turn", kSide - 1, kSide - 1, 128},
        {"three_quarter_turn", 0, kSide - 1, 192},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Keypoints b = a;
        for (tavro_keypoint_t& k : b) {
            const int x = a[size_t(&k - b.data())].x, y = a[size_t(&k - b.data())].y;
            // Exact turns: cosine and sine are 0 or +-1.
            const int cs = c.rotation == 0 ? 1 : c.rotation == 128 ? -1 : 0;
            const int sn = c.rotation == 64 ? 1 : c.rotation == 192 ? -1 : 0;
            k.x = uint16_t(c.dx + cs * x - sn * y);
            k.y = uint16_t(c.dy + cs * y + sn * x);
            k.angle = uint8_t(k.angle + c.rotation);
        }
        const Match m = match(encode(a, kSide, kSide), encode(b, kSide, kSide));
        ASSERT_EQ(0u, m.rc);
        EXPECT_EQ(expected_score(100, 200), m.score);
        EXPECT_EQ(c.dx, m.alignment.dx);
        EXPECT_EQ(c.dy, m.alignment.dy);
        EXPECT_EQ(c.rotation, m.alignment.rotation);
    }
}

TEST(TavroExactScores, OutliersCountAgainstTheScore) {
    // A shifted copy in which some keypoints moved far from where the shift
    // puts them; their two candidates each no longer agree.
    const Keypoints a = lattice(100, 140, 140);
    for (int outliers : {0, 1, 10, 30}) {
        SCOPED_TRACE(outliers);
        Keypoints b = a;
        for (tavro_keypoint_t& k : b) k.x = uint16_t(k.x + 7), k.y = uint16_t(k.y + 3);
        for (int i = 0; i < outliers; ++i) {
            tavro_keypoint_t& k = b[size_t(i * 3)];
            k.x = uint16_t(kSide - 1 - k.x / 2);
            k.y = uint16_t(kSide - 1 - k.y / 3);
        }
        const Match m = match(encode(a, kSide, kSide), encode(b, kSide, kSide));
        ASSERT_EQ(0u, m.rc);
        EXPECT_EQ(expected_score(100, uint32_t(200 - 2 * outliers)), m.score);
        EXPECT_EQ(7, m.alignment.dx);
        EXPECT_EQ(3, m.alignment.dy);
        EXPECT_EQ(0, m.alignment.rotation);
    }
}

TEST(TavroBoundaries, CandidatesAtTheMeanDistanceAreKept) {
    const Keypoints a = lattice(100, kSide, kSide);
    struct Case {
        const char* name;
        int one_bit, two_bits;  // keypoints of b so changed, from the first on
        uint32_t agreeing;
    } cases[] = {
        {"all_at_the_mean", 100, 0, 200},     // every distance is the mean
        {"none_changed", 0, 0, 200},          // the mean is 0 and every distance too
        {"a_fifth_above", 0, 20, 160},        // the farther fifth is dropped
        {"mean_between", 50, 50, 100},        // the mean lies between 1 and 2 bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Keypoints b = a;
        for (int i = 0; i < c.one_bit; ++i) flip_bit(b[size_t(i)], 3);
        for (int i = c.one_bit; i < c.one_bit + c.two_bits; ++i) flip_bit(b[size_t(i)], 3), flip_bit(b[size_t(i)], 77);
        const Match m = match(encode(a, kSide, kSide), encode(b, kSide, kSide));
        ASSERT_EQ(0u, m.rc);
        EXPECT_EQ(expected_score(100, c.agreeing), m.score);
    }
}

TEST(TavroBoundaries, TheInlierRadiusIsStrictlyBelowSqrt17) {
    // Two halves, the second shifted by (8, dy) from the first: a transform
    // half way between misses both halves by (4, dy / 2), and nothing brings
    // both closer, so the two halves agree together only inside the radius.
    const Keypoints a = lattice(100, 140, 140);
    struct Case {
        int dy;
        uint32_t agreeing;
    } cases[] = {
        {0, 200},  // a miss of 16 on both sides: every candidate agrees
        {2, 100},  // a miss of 17: only one half
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dy);
        Keypoints b = a;
        for (size_t i = 50; i < b.size(); ++i) b[i].x = uint16_t(b[i].x + 8), b[i].y = uint16_t(b[i].y + c.dy);
        const Match m = match(encode(a, kSide, kSide), encode(b, kSide, kSide));
        ASSERT_EQ(0u, m.rc);
        EXPECT_EQ(expected_score(100, c.agreeing), m.score);
    }
}

TEST(TavroBoundaries, EightCandidatesAreSearchedAndFewerAreNot) {
    struct Case {
        int keypoints;
        bool searched;
    } cases[] = {{1, false}, {2, false}, {3, false}, {4, true}, {5, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keypoints);
        const auto t = encode(lattice(c.keypoints, 100, 100), 100, 100);
        // Self-matches: 2n candidates. The search finds the identity; an
        // unsearched set leaves the caller's record (for the refinement too).
        for (uint32_t flags : {0u, 1u}) {
            if (c.searched && flags) continue;
            const Match m = match(t, t, flags, qv_tavro_alignment_t{5, 6, 7});
            ASSERT_EQ(0u, m.rc);
            EXPECT_EQ(1, m.count);
            EXPECT_EQ(0, m.score);  // 2n * 2n / 250 rounds to 0 at these counts
            EXPECT_EQ(c.searched ? 0 : 5, m.alignment.dx);
            EXPECT_EQ(c.searched ? 0 : 6, m.alignment.dy);
            EXPECT_EQ(c.searched ? 0 : 7, m.alignment.rotation);
        }
    }
    // One keypoint against the most a template holds, both ways round.
    const auto one = encode(lattice(1, 100, 100), 100, 100);
    const auto many = encode(lattice(QV_TAVRO_MAX_KEYPOINTS, 100, 100), 100, 100);
    EXPECT_EQ(1, match(one, many).count);
    EXPECT_EQ(1, match(many, one).count);
}

TEST(TavroBoundaries, TheRefinementReachesOneRotationStepEitherSideOfItsSeed) {
    // A quarter turn exactly, over a frame wide enough that a turn of one
    // step moves most keypoints out of the radius; seeds with the right
    // shift and a rotation d steps off.
    constexpr uint16_t kWide = 400;
    const Keypoints a = lattice(100, kWide, kWide);
    Keypoints b = a;
    for (size_t i = 0; i < a.size(); ++i) {
        b[i].x = uint16_t(kWide - 1 - a[i].y);
        b[i].y = a[i].x;
        b[i].angle = uint8_t(a[i].angle + 64);
    }
    const auto ta = encode(a, kWide, kWide), tb = encode(b, kWide, kWide);
    for (int d : {-2, -1, 0, 1, 2}) {
        SCOPED_TRACE(d);
        const Match m = match(ta, tb, 1, qv_tavro_alignment_t{kWide - 1, 0, uint8_t(64 + d)});
        ASSERT_EQ(0u, m.rc);
        // Every candidate agrees, over the refinement's fixed denominator.
        if (d >= -1 && d <= 1) {
            EXPECT_EQ(200 * 200 / 250, m.score);
            EXPECT_EQ(64, m.alignment.rotation);
        } else {
            EXPECT_LT(m.score, 200 * 200 / 250);
        }
    }
}

}  // namespace
