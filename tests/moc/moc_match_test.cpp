#include <gtest/gtest.h>

#include <cstring>

#include "moc_fixture.h"
#include "moc_layout.h"
#include "pinned.h"

using namespace moc_test;

namespace {

TEST(MocMatchTest, ScoreBands) {
    const uint16_t accept = lc_far_thresholds[11];
    for (uint32_t seed : {11u, 22u, 33u, 44u}) {
        SCOPED_TRACE(seed);
        const auto f = finger(seed, 40);
        const auto e = card(f);
        EXPECT_GE(match_score(e, e), accept);
        EXPECT_GE(match_score(e, card(moved(f, 6, 9, -7))), accept);
        EXPECT_GE(match_score(e, card(moved(f, -5, -12, 4))), accept);
        // A different finger stays below the loosest level.
        EXPECT_LT(match_score(e, card(finger(seed + 1000, 40))), lc_far_thresholds[3]);
    }
}

TEST(MocMatchTest, WideRotationFindsLargeTurns) {
    const auto f = finger(7, 40);
    const auto e = card(f);
    const auto turned = card(moved(f, 40, 0, 0));
    EXPECT_GE(match_score(e, turned, QV_MOC_FLAG_WIDE_ROTATION), lc_far_thresholds[11]);
}

TEST(MocMatchTest, AlignmentRecoversTheMove) {
    // The alignment turns enrolled points by its rotation (as a plain x/y
    // rotation, the card's y axis pointing down) and then shifts them.
    struct Case {
        int rot, dx, dy;
    } cases[] = {{0, 11, -6}, {8, 0, 0}, {-8, 5, 9}};  // card angles step by 4
    const auto f = finger(5, 40);
    qv_moc_persistent_mem_t st{};
    ASSERT_EQ(enrol(card(f), st), 0u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rot);
        const auto probe = card(moved(f, c.rot, c.dx, c.dy));
        std::vector<uint8_t> work(QV_MOC_VERIFY_WORK_MIN);
        uint16_t score = 0;
        qv_moc_alignment_t al{};
        ASSERT_EQ(qv_moc_verify(work.data(), QV_MOC_VERIFY_WORK_MIN, &st, probe.data(), probe.size(), &score, 0,
                                nullptr, &al, 0),
                  0u);
        EXPECT_NEAR(static_cast<int8_t>(al.rotation), -c.rot, 1);
        const double t = -c.rot * 2.0 * M_PI / 256.0;
        const double ex = 130 - (130 * std::cos(t) - 130 * std::sin(t)) + c.dx;
        const double ey = 130 - (130 * std::cos(t) + 130 * std::sin(t)) + c.dy;
        EXPECT_NEAR(al.dx, ex, 3);
        EXPECT_NEAR(al.dy, ey, 3);
    }
}

TEST(MocMatchTest, AgreeingStrongClustersNarrowTheRotationSearch) {
    const auto f = finger(13, 48, 8);
    qv_moc_persistent_mem_t st{};
    ASSERT_EQ(enrol(card(f), st), 0u);
    const auto probe = card(f);
    for (uint8_t flags : {uint8_t{0}, uint8_t{QV_MOC_FLAG_WIDE_ROTATION}}) {
        std::vector<uint8_t> work(QV_MOC_VERIFY_WORK_MIN);
        uint16_t score = 0;
        ASSERT_EQ(qv_moc_verify(work.data(), QV_MOC_VERIFY_WORK_MIN, &st, probe.data(), probe.size(), &score, 0,
                                nullptr, nullptr, flags),
                  0u);
        EXPECT_EQ(work[qv::moc::kWRotInit], flags ? 128 : 32);
        EXPECT_GE(work[qv::moc::kWRotCount], 3);
        EXPECT_EQ(work[qv::moc::kWRotTol], 7);  // perfect agreement
        EXPECT_EQ(work[qv::moc::kWRotEst], 0);
    }
}

TEST(MocMatchTest, ExtendedResult) {
    const auto f = finger(9, 40);
    const auto e = card(f);
    const auto p = card(moved(f, 3, 4, 4));
    uint16_t block[QV_MOC_EXTENDED_WORDS] = {0, 10, 0};
    ASSERT_EQ(linked_cluster_match_iso_compact_card(e.data(), e.size(), p.data(), p.size(), block, 0, nullptr, nullptr,
                                                    QV_MOC_FLAG_EXTENDED),
              0u);
    EXPECT_EQ(block[2], 9);
    EXPECT_GE(block[0], lc_far_thresholds[11]);
    EXPECT_GE(block[4], 10);  // matched pairs
    // Without the request the block's words past the score stay as set.
    uint16_t plain[QV_MOC_EXTENDED_WORDS] = {0, 10, 0};
    ASSERT_EQ(
        linked_cluster_match_iso_compact_card(e.data(), e.size(), p.data(), p.size(), plain, 0, nullptr, nullptr, 0),
        0u);
    EXPECT_EQ(plain[2], 0);
    EXPECT_EQ(plain[0], block[0]);
}

TEST(MocMatchTest, SingleMatchedPairScoresZero) {
    // Two minutiae each: one web neighbour, so no cluster of two pairs.
    const std::vector<Minutia> f = {{100, 100, 0, 0xA7}, {120, 100, 64, 0xA7}};
    EXPECT_EQ(match_score(card(f), card(f)), 0);
    EXPECT_EQ(match_score(card(f), card(std::vector<Minutia>{})), 0);
}

// A stored neighbour 257 units away whose squared distance, taken to 16 bits,
// looks like a near one must not pair with a near probe neighbour.
TEST(MocMatchTest, FarStoredNeighbourDoesNotWrapIntoNearOne) {
    using namespace qv::moc;
    qv_moc_persistent_mem_t st{};
    uint8_t* s = st.bytes;
    // Enrolled minutia 0 at (0,0), neighbours 1 and 2 at squared distances
    // 65025 + 1156 and 65025 + 1444 (low 16 bits 645 and 933: roots 25, 31).
    const uint8_t recs[3][4] = {{0, 0, 0, 0xF0}, {255, 34, 0, 0xF0}, {255, 38, 0, 0xF0}};
    s[0] = 3;
    std::memcpy(s + 1, recs, sizeof recs);
    // Probe: neighbours 25 and 31 away (the wrapped roots), then the centre
    // minutia, whose web lc_match builds last; the stored web takes the
    // probe's relative directions, so only the distances tell them apart.
    std::vector<Minutia> probe = {{125, 100, 0, 0xF0}, {100, 131, 0, 0xF0}};
    uint8_t* web = s + kStWeb;
    web[0] = 2;
    web[1] = static_cast<uint8_t>(0 - lc_atan2f_(-25, 0));
    web[2] = static_cast<uint8_t>(0 - lc_atan2f_(0, -31));
    web[25] = 0x06;
    probe.push_back({100, 100, 0, 0xF0});
    const auto pc = card(probe);
    std::vector<uint8_t> work(QV_MOC_VERIFY_WORK_MIN);
    uint16_t score = 0;
    ASSERT_EQ(
        qv_moc_verify(work.data(), QV_MOC_VERIFY_WORK_MIN, &st, pc.data(), pc.size(), &score, 0, nullptr, nullptr, 0),
        0u);
    ASSERT_EQ(work[kWWebN], 2);

    // Against the centre's web, the far neighbours give no cluster.
    std::memset(work.data() + kWBest, 0, 64 * 4);
    work[kWRotEst] = 0;
    work[kWRotTol] = 32;
    put16(work.data() + kWCorrFill, 0);
    EXPECT_EQ(lc_match_clusters(work.data(), &st, 2, 0), 1);
    EXPECT_EQ(work[kWBest + 2 * 4 + 2], 0);
}

TEST(MocMatchTest, ConsistencyErrorSaturates) {
    using qv::moc::consistency_error;
    struct Case {
        uint32_t r, a, d;
        uint16_t e;
    } cases[] = {
        {1, 0, 0, 3},         // floor
        {1, 63, 63, 64},      // 4096: root 64
        {129, 128, 3, 64},    // 66,564 would wrap to 1,028 (root 32)
        {128, 127, 3, 64},    // exactly 65,536 would wrap to 0 (clamped 3)
        {129, 128, 255, 64},  // the largest inputs
        {2, 31, 15, 32},      // 1,024: in range, root 32
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.r << " " << c.a << " " << c.d);
        EXPECT_EQ(consistency_error(c.r, c.a, c.d), c.e);
    }
}

}  // namespace

namespace {

// Parallel ridge flow: every enrolled minutia points along +x. The probe
// carries the same minutiae with noisy directions; only when exactly one of
// the two cards has proprietary data are its directions re-estimated from
// the flow around each minutia.
TEST(MocMatchTest, SecondPassReestimatesNoisyDirections) {
    for (uint32_t seed : {17u, 18u, 19u, 20u, 21u, 22u}) {
        SCOPED_TRACE(seed);
        auto f = finger(seed, 40);
        for (auto& m : f) m.angle = 0;
        std::mt19937 rng(seed);
        auto noisy = f;
        for (auto& m : noisy) m.angle = (static_cast<int>(rng() % 81) - 40) & 255;
        const auto enrolled = card(f, true);
        const uint16_t second_pass = match_score(enrolled, card(noisy, false));
        const uint16_t one_pass = match_score(enrolled, card(noisy, true));
        EXPECT_GE(second_pass, lc_far_thresholds[7]);
        EXPECT_GT(second_pass, one_pass + 100);
    }
}

}  // namespace

namespace {

// Whole-number fixtures (a pure translation, no trigonometry in the fixture)
// with their exact results, which both targets must reproduce bit for bit;
// recorded after the score bands above had checked the matcher.
TEST(Pinned, MocExtendedResultsOfTranslatedFixtures) {
    struct Case {
        uint32_t seed;
        uint16_t words[QV_MOC_EXTENDED_WORDS];
    } cases[] = {
        {3, {3913, 10, 9, 392, 30, 0, 627, 66, 65, 0, 65}},
        {6, {4059, 10, 9, 396, 29, 0, 627, 67, 65, 0, 65}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seed);
        const auto f = finger(c.seed, 48, 8);
        const auto e = card(f, true);
        auto mv = moved(f, 0, 7, -5);
        mv.resize(mv.size() - 6);
        const auto p = card(mv);
        uint16_t block[QV_MOC_EXTENDED_WORDS] = {0, 10, 0};
        ASSERT_EQ(linked_cluster_match_iso_compact_card(e.data(), e.size(), p.data(), p.size(), block, 0, nullptr,
                                                        nullptr, QV_MOC_FLAG_EXTENDED),
                  0u);
        FX_EXPECT_PINNED_TABLE(c.words, block, QV_MOC_EXTENDED_WORDS);
        EXPECT_EQ(match_score(e, card(finger(c.seed + 50, 48, 8))), 0);
    }
}

}  // namespace
