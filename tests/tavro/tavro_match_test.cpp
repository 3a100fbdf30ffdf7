// The keypoint matcher: the worked cases of its candidate stage and score,
// its refusals, allocation failures, and on generated fingers the score bands
// of mated and non-mated pairs and the recovery of a known transform.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "alloc_fail.h"
#include "tavro_fixtures.h"

namespace {

using namespace tavrotest;

TEST(TavroL2, DistancesOfBytesAndOfPackedDescriptors) {
    const uint8_t a[4] = {0, 255, 10, 7}, b[4] = {255, 0, 13, 7};
    EXPECT_EQ(qv_L2norm(a, b, 4), 255u * 255 * 2 + 9);
    EXPECT_EQ(qv_L2norm(a, b, 0), 0u);

    tavro_keypoint_t x{}, y{};
    for (int v = 0; v < 128; ++v) x.descriptor[v] = 255;
    x.bits[0] = 0xF0;
    x.bits[15] = 0x01;
    y.bits[0] = 0x0F;
    // Both at quantisation 7: only the packed bits count, 9 differ.
    x.quantisation = y.quantisation = 7;
    EXPECT_EQ(qv_L2norm_descriptor(&x, &y), 9u * 16384);
    // Otherwise the values.
    y.quantisation = 0;
    EXPECT_EQ(qv_L2norm_descriptor(&x, &y), 128u * 255 * 255);
}

TEST(TavroMatch, TemplateAgainstItselfFindsTheIdentityWithEveryCandidate) {
    // Every keypoint is its own nearest neighbour both ways, so all 2n
    // candidates agree; the 2n keypoints in the shared frame divide once
    // they outnumber 250.
    const struct {
        int n;
        uint16_t score;
    } cases[] = {{8, 16 * 16 / 250}, {100, 200 * 200 / 250}, {125, 250}, {200, 400}, {350, 700}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        const auto t = encode(lattice(c.n, 160, 160), 160, 160);
        const Match m = match(t, t, 0, qv_tavro_alignment_t{33, -7, 9});
        ASSERT_EQ(m.rc, 0u);
        EXPECT_EQ(m.count, 1);
        EXPECT_EQ(m.score, c.score);
        EXPECT_EQ(m.alignment.dx, 0);
        EXPECT_EQ(m.alignment.dy, 0);
        EXPECT_EQ(m.alignment.rotation, 0);
        // Same pair, same answer.
        EXPECT_EQ(match(t, t).score, m.score);
    }
}

TEST(TavroMatch, TooFewCandidatesScoreZeroAndLeaveTheAlignment) {
    const auto a = encode(lattice(3, 100, 100), 100, 100);
    for (uint32_t flags : {0u, 1u}) {
        const Match m = match(a, a, flags, qv_tavro_alignment_t{5, 6, 7});
        ASSERT_EQ(m.rc, 0u);
        EXPECT_EQ(m.count, 1);
        EXPECT_EQ(m.score, 0);
        EXPECT_EQ(m.alignment.dx, 5);
        EXPECT_EQ(m.alignment.dy, 6);
        EXPECT_EQ(m.alignment.rotation, 7);
    }
}

TEST(TavroMatch, EqualDistancesGoToTheLaterKeypoint) {
    // B holds every keypoint of A twice with the same descriptor: first a
    // decoy far from where A's keypoint lands, then the true copy. A's
    // nearest neighbours are the later, true copies (20 inliers), and B's
    // true copies find A too (20 more); the decoys' own slots do not agree.
    const auto kps = lattice(20, 120, 120);
    std::vector<tavro_keypoint_t> twice;
    for (auto k : kps) {
        k.x = uint16_t(k.x + 300);
        twice.push_back(k);
    }
    twice.insert(twice.end(), kps.begin(), kps.end());
    const Match m = match(encode(kps, 120, 120), encode(twice, 400, 120));
    ASSERT_EQ(m.rc, 0u);
    EXPECT_EQ(m.score, 40 * 60 / 250);
    EXPECT_EQ(m.alignment.dx, 0);
    EXPECT_EQ(m.alignment.dy, 0);
}

// Whether the alignment carries every keypoint of a onto its twin in b
// within the matcher's inlier radius.
bool carries_all(const qv_tavro_alignment_t& al, const std::vector<tavro_keypoint_t>& a,
                 const std::vector<tavro_keypoint_t>& b) {
    const double t = al.rotation * 2 * M_PI / 256;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double x = al.dx + std::cos(t) * a[i].x - std::sin(t) * a[i].y;
        const double y = al.dy + std::sin(t) * a[i].x + std::cos(t) * a[i].y;
        if (std::hypot(x - b[i].x, y - b[i].y) > 4.5) return false;
    }
    return true;
}

TEST(TavroMatch, RefinementSearchesAroundTheSeedAndScoresWithoutTheOverlap) {
    auto kps = lattice(100, 160, 160);
    auto moved = kps;
    for (auto& k : moved) {
        k.x = uint16_t(k.x + 6);
        k.y = uint16_t(k.y - 5);
    }
    const auto a = encode(kps, 160, 160), b = encode(moved, 160, 160);
    const Match m = match(a, b, 1, qv_tavro_alignment_t{4, -3, 0});
    ASSERT_EQ(m.rc, 0u);
    EXPECT_EQ(m.score, 160);
    EXPECT_TRUE(carries_all(m.alignment, kps, moved));
    EXPECT_LE(std::abs(m.alignment.dx - 4), 4);
    EXPECT_LE(std::abs(m.alignment.dy + 3), 4);
    // Out of reach of the +-4 window: nothing agrees, and the record is reset.
    const Match far = match(a, b, 1, qv_tavro_alignment_t{-20, 20, 3});
    ASSERT_EQ(far.rc, 0u);
    EXPECT_EQ(far.score, 0);
    EXPECT_EQ(far.alignment.dx, 0);
    EXPECT_EQ(far.alignment.dy, 0);
    EXPECT_EQ(far.alignment.rotation, 0);
    // The nearest the window gets to a shift of (8, 5) from the identity is
    // (4, 4), a squared miss of 17: not an inlier.
    auto near = lattice(20, 16, 16);
    for (auto& k : near) k.x = uint16_t(k.x - 2), k.y = uint16_t(k.y - 2);
    auto near_moved = near;
    for (auto& k : near_moved) k.x = uint16_t(k.x + 8), k.y = uint16_t(k.y + 5);
    const Match miss = match(encode(near, 16, 16), encode(near_moved, 16, 16), 1, qv_tavro_alignment_t{0, 0, 0});
    EXPECT_EQ(miss.score, 0);
    // The search finds the shift on its own; B's frame now leaves part of A's,
    // but fewer than 250 keypoints are inside, so the score stays 160.
    const Match found = match(a, b);
    EXPECT_EQ(found.score, 160);
    EXPECT_TRUE(carries_all(found.alignment, kps, moved));
}

TEST(TavroMatch, RefusesUnreadableAndEmptyTemplatesAndMissingOutputs) {
    const auto good = encode(lattice(20, 100, 100), 100, 100);
    const auto empty = encode({}, 100, 100);
    std::vector<uint8_t> cut(good.begin(), good.end() - 1);
    EXPECT_EQ(match(good, empty).rc, 13u);
    EXPECT_EQ(match(empty, good).rc, 13u);
    EXPECT_EQ(match(cut, good).rc, 13u);
    EXPECT_EQ(match(good, cut).rc, 13u);
    uint16_t* scores = nullptr;
    uint8_t count = 0;
    const auto n = uint32_t(good.size());
    EXPECT_EQ(qv_tavro_matcher(good.data(), n, good.data(), n, nullptr, &count, nullptr, 0), 13u);
    EXPECT_EQ(qv_tavro_matcher(good.data(), n, good.data(), n, &scores, nullptr, nullptr, 0), 13u);
    EXPECT_EQ(qv_tavro_matcher(good.data(), n, good.data(), n, &scores, &count, nullptr, 1), 13u);
    EXPECT_EQ(scores, nullptr);
    EXPECT_EQ(qv_tavro_matcher(good.data(), n, good.data(), n, &scores, &count, nullptr, 0), 0u);
    std::free(scores);
}

TEST(TavroMatch, AllocationFailuresGiveNoScoreBuffer) {
    const auto t = encode(lattice(60, 120, 120), 120, 120);
    const long runs = fxtest::for_each_alloc_failure([&] {
        uint16_t* scores = nullptr;
        uint8_t count = 0;
        qv_tavro_alignment_t al{};
        const uint32_t rc =
            qv_tavro_matcher(t.data(), uint32_t(t.size()), t.data(), uint32_t(t.size()), &scores, &count, &al, 0);
        if (fxtest::alloc_failed()) {
            EXPECT_EQ(rc, 9u);
            EXPECT_EQ(scores, nullptr);
        } else {
            EXPECT_EQ(rc, 0u);
            ASSERT_NE(scores, nullptr);
            EXPECT_EQ(scores[0], 120 * 120 / 250);
        }
        std::free(scores);
    });
    EXPECT_GE(runs, 5);
}

// Two presses of each of ten generated fingers, shifted, turned and a little
// distorted; every finger's first press against every finger's second.
struct PressPair {
    fxfinger::Impression first, second;
    std::vector<uint8_t> a, b;
};

std::vector<PressPair> press_pairs(int size, int fingers) {
    std::vector<PressPair> out;
    for (int i = 0; i < fingers; ++i) {
        const auto m = master(600 + uint64_t(i));
        const double turn = (i % 2 ? 1 : -1) * (0.1 + 0.03 * i);
        PressPair p{*fxfinger::make_impression(m, 1, press(m, size, -6 + i % 3, 5 - i % 4, 0.0, 1.5, 5.0)),
                    *fxfinger::make_impression(m, 2, press(m, size, 8 - i % 5, -7 + i % 3, turn, 1.5, 5.0)),
                    {},
                    {}};
        p.a = extract(image_of(p.first));
        p.b = extract(image_of(p.second));
        out.push_back(std::move(p));
    }
    return out;
}

void print_scores(const char* what, std::vector<int> v) {
    std::sort(v.begin(), v.end());
    std::printf("%s scores (%zu):", what, v.size());
    for (int s : v) std::printf(" %d", s);
    std::printf("\n");
}

TEST(TavroMatch, MatedPressesOfGeneratedFingersScoreAboveNonMated) {
    // Small frames share less skin, so fewer of their mated pairs clear the
    // non-mated scores.
    const struct {
        int size;
        int mated_above;
        int non_mated_max;
    } cases[] = {{160, 9, 30}, {96, 6, 35}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const auto pairs = press_pairs(c.size, 10);
        std::vector<int> mated, non_mated;
        for (std::size_t i = 0; i < pairs.size(); ++i)
            for (std::size_t j = 0; j < pairs.size(); ++j) {
                const Match m = match(pairs[i].a, pairs[j].b);
                ASSERT_EQ(m.rc, 0u);
                (i == j ? mated : non_mated).push_back(m.score);
            }
        std::printf("%dx%d\n", c.size, c.size);
        print_scores("mated", mated);
        print_scores("non-mated", non_mated);
        const int highest_non_mated = *std::max_element(non_mated.begin(), non_mated.end());
        EXPECT_LE(highest_non_mated, c.non_mated_max);
        EXPECT_GE(std::count_if(mated.begin(), mated.end(), [&](int s) { return s > highest_non_mated; }),
                  c.mated_above);
        std::sort(mated.begin(), mated.end());
        std::sort(non_mated.begin(), non_mated.end());
        EXPECT_GE(mated[mated.size() / 2], 3 * non_mated[non_mated.size() / 2]);
    }
}

TEST(TavroMatch, RecoversAKnownTurnAndShift) {
    const auto m = master(700);
    const auto first = *fxfinger::make_impression(m, 1, press(m, 160, 0, 0, 0.0));
    const auto a = extract(image_of(first));
    const struct {
        double dx, dy, turn;
    } cases[] = {{0, 0, 0.0}, {12, -9, 0.0}, {-10, 6, 0.3}, {7, 11, -0.45}, {-15, -12, 0.15}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.turn);
        const auto second = *fxfinger::make_impression(m, 2, press(m, 160, c.dx, c.dy, c.turn));
        const Match found = match(a, extract(image_of(second)));
        ASSERT_EQ(found.rc, 0u);
        EXPECT_GE(found.score, 60);
        const int turn = int(std::lround(c.turn * 128 / M_PI));
        EXPECT_LE(std::abs(int8_t(uint8_t(found.alignment.rotation - turn))), 2);
        // Points over the whole frame land within a few pixels of where the
        // generator puts them.
        const double t = found.alignment.rotation * 2 * M_PI / 256;
        for (double u : {30.0, 80.0, 130.0})
            for (double v : {30.0, 80.0, 130.0}) {
                double x, y, bu, bv;
                first.to_master(u, v, x, y);
                second.from_master(x, y, bu, bv);
                const double mu = found.alignment.dx + std::cos(t) * u - std::sin(t) * v;
                const double mv = found.alignment.dy + std::sin(t) * u + std::cos(t) * v;
                EXPECT_LE(std::hypot(mu - bu, mv - bv), 3.5) << u << "," << v;
            }
    }
}

}  // namespace
