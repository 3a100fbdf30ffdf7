// The card matcher on pairs that take its less friendly branches: turned
// probes, partial overlap with minutiae outside the other card's area, points
// far apart, jittered and spurious minutiae, a dense card that fills the
// correspondence store. Fixtures use integer geometry only (the library's own
// fixed-point sine), so the exact results are the same on every target.
#include <gtest/gtest.h>

#include <cstring>

#include "moc_fixture.h"
#include "moc_layout.h"
#include "pinned.h"
#include "qv_math.h"

using namespace moc_test;

namespace {

int64_t round_q14(int64_t v) {
    const int64_t bias = int64_t{1} << 40;  // keeps the division on non-negative values
    return (v + 8192 + bias * 16384) / 16384 - bias;
}

// As moved(), but turned with the Q14 sine of the library.
std::vector<Minutia> turned(const std::vector<Minutia>& ms, int rot, int dx, int dy, int cx = 130, int cy = 130) {
    const int64_t c = qv_cos_(static_cast<uint8_t>(rot)), s = qv_sin_(static_cast<uint8_t>(rot));
    std::vector<Minutia> out;
    for (const auto& m : ms) {
        const int64_t x = m.x - cx, y = m.y - cy;
        const int nx = static_cast<int>(cx + round_q14(x * c + y * s)) + dx;
        const int ny = static_cast<int>(cy + round_q14(-x * s + y * c)) + dy;
        if (nx < 0 || nx > 255 || ny < 0 || ny > 255) continue;
        out.push_back({nx, ny, (m.angle + rot) & 255, m.prop});
    }
    return out;
}

// Minutiae over the whole card, so that many pairs lie 256 units or more apart.
std::vector<Minutia> spread(uint32_t seed, int n) {
    std::mt19937 rng(seed);
    std::vector<Minutia> ms;
    for (int tries = 0; static_cast<int>(ms.size()) < n && tries < 100000; ++tries) {
        const int x = static_cast<int>(rng() % 248) + 4, y = static_cast<int>(rng() % 248) + 4;
        bool close = false;
        for (const auto& m : ms)
            if ((m.x - x) * (m.x - x) + (m.y - y) * (m.y - y) < 24 * 24) close = true;
        if (!close) ms.push_back({x, y, static_cast<int>(rng() % 64) * 4, 0xA7});
    }
    return ms;
}

// Positions and directions jittered, plus spurious minutiae beside real ones.
std::vector<Minutia> jittered(const std::vector<Minutia>& ms, uint32_t seed, int spurious) {
    std::mt19937 rng(seed);
    std::vector<Minutia> out;
    for (const auto& m : ms) {
        Minutia j = m;
        j.x = std::min(255, std::max(0, m.x + static_cast<int>(rng() % 5) - 2));
        j.y = std::min(255, std::max(0, m.y + static_cast<int>(rng() % 5) - 2));
        j.angle = (m.angle + (static_cast<int>(rng() % 5) - 2) * 4) & 255;
        out.push_back(j);
    }
    for (int i = 0; i < spurious; ++i) {
        const Minutia& near = ms[rng() % ms.size()];
        Minutia s{std::min(255, near.x + 6 + static_cast<int>(rng() % 4)), std::max(0, near.y - 5),
                  static_cast<int>(rng() % 64) * 4, near.prop};
        out.push_back(s);
    }
    return out;
}

// Every minutia with a twin beside it, pointing the same way: the webs of
// the two cards then offer several partners for one neighbour.
std::vector<Minutia> twins(const std::vector<Minutia>& ms, int dx, int dy) {
    std::vector<Minutia> out = ms;
    for (size_t i = 0; i < ms.size(); i += 2) {
        Minutia t = ms[i];
        t.x = std::min(255, t.x + dx);
        t.y = std::min(255, t.y + dy);
        out.push_back(t);
    }
    return out;
}

// Two chains of minutiae along the diagonal; the far ends of the first lie
// just under 256 units apart (181, 181), and with stretch 1 just over.
std::vector<Minutia> ladder(int stretch) {
    std::vector<Minutia> out;
    for (int i = 0; i <= 9; ++i) {
        const int t = i * 181 / 9;
        out.push_back({t, t + (i == 9 ? stretch : 0), (i * 36) & 252, 0xA7});
        if (i > 0 && i < 9) out.push_back({t + 12, t - 12, (i * 52 + 16) & 252, 0xA7});
    }
    return out;
}

struct Result {
    uint32_t rc;
    uint16_t words[QV_MOC_EXTENDED_WORDS];
    qv_moc_alignment_t al;
};

Result verify(const std::vector<uint8_t>& enrolled, const std::vector<uint8_t>& probe, uint8_t flags,
              std::vector<uint8_t>* work_out = nullptr) {
    Result r{};
    r.words[1] = 10;
    r.rc = linked_cluster_match_iso_compact_card(enrolled.data(), static_cast<uint32_t>(enrolled.size()), probe.data(),
                                                 static_cast<uint32_t>(probe.size()), r.words, 0, nullptr, nullptr,
                                                 static_cast<uint8_t>(flags | QV_MOC_FLAG_EXTENDED));
    qv_moc_persistent_mem_t st{};
    EXPECT_EQ(enrol(enrolled, st), 0u);
    std::vector<uint8_t> work(QV_MOC_VERIFY_WORK_MIN);
    uint16_t score = 0;
    EXPECT_EQ(qv_moc_verify(work.data(), QV_MOC_VERIFY_WORK_MIN, &st, probe.data(), probe.size(), &score, 0, nullptr,
                            &r.al, flags),
              0u);
    EXPECT_EQ(score, r.words[0]) << "the store and the card road agree";
    if (work_out) *work_out = work;
    return r;
}

struct MatedCase {
    const char* name;
    std::vector<uint8_t> enrolled, probe;
    uint8_t flags;
    int rot;         // the probe's turn; the alignment turns by its opposite
    uint16_t floor;  // the least score a mated pair of this kind must reach
    uint16_t words[QV_MOC_EXTENDED_WORDS];
    int8_t rotation;
    int16_t dx, dy;
};

std::vector<MatedCase> mated_cases() {
    const auto f40 = finger(41, 40), f48 = finger(42, 48, 8);
    std::vector<Minutia> half;
    for (const auto& m : turned(f48, 8, 4, -3))
        if (m.x < 140) half.push_back(m);
    // Outside the enrolled area (x 60..200): a strip on the left.
    std::mt19937 rng(43);
    for (int i = 0; i < 10; ++i)
        half.push_back(
            {5 + static_cast<int>(rng() % 40), 20 + static_cast<int>(i * 22), static_cast<int>(rng() % 64) * 4, 0xA7});
    const auto wide = spread(44, 30);
    const auto dense = finger(45, 64, 7);
    const auto t1 = finger(300, 40, 7), t2 = finger(301, 44, 7);
    return {
        {"turned +12",
         card(f40),
         card(turned(f40, 12, 5, -4)),
         0,
         12,
         lc_far_thresholds[11],
         {4384, 10, 9, 390, 25, 0, 0, 0, 0, 0, 40},
         -12,
         -27,
         40},
        {"turned -20",
         card(f48),
         card(turned(f48, -20, -8, 6)),
         0,
         -20,
         lc_far_thresholds[11],
         {3300, 10, 9, 390, 25, 0, 0, 0, 0, 0, 36},
         20,
         68,
         -38},
        {"turned 60, wide search",
         card(f40),
         card(turned(f40, 60, 0, 3)),
         QV_MOC_FLAG_WIDE_ROTATION,
         60,
         lc_far_thresholds[11],
         {4305, 10, 9, 390, 25, 0, 0, 0, 0, 0, 28},
         -60,
         -12,
         250},
        {"half overlap, strangers outside",
         card(f48, true),
         card(half),
         0,
         8,
         lc_far_thresholds[7],
         {3787, 10, 9, 310, 25, 0, 923, 124, 100, 0, 55},
         -8,
         -18,
         25},
        {"spread over the card",
         card(wide),
         card(turned(wide, 4, 3, 2)),
         0,
         4,
         lc_far_thresholds[11],
         {5199, 10, 9, 260, 28, 0, 362, 47, 47, 0, 0},
         -4,
         -8,
         16},
        {"jittered with spurious",
         card(f48),
         card(jittered(turned(f48, -4, 2, 2), 46, 10)),
         0,
         -4,
         lc_far_thresholds[7],
         {1466, 10, 9, 307, 33, 0, 362, 82, 78, 0, 65},
         3,
         11,
         -5},
        {"spread, jittered",
         card(wide),
         card(jittered(turned(wide, 4, 3, 2), 47, 0)),
         0,
         4,
         lc_far_thresholds[7],
         {1253, 10, 9, 164, 22, 0, 362, 49, 47, 0, 0},
         -3,
         -6,
         13},
        {"crowded twins",
         card(twins(f40, 5, 0)),
         card(twins(turned(f40, 4, 2, 1), 0, 5)),
         0,
         4,
         lc_far_thresholds[7],
         {2926, 10, 9, 391, 35, 0, 0, 0, 0, 32, 23},
         -4,
         -10,
         15},
        {"twins 2 apart",
         card(twins(t1, 2, 0)),
         card(twins(turned(t1, -2, 1, 1), 0, 2)),
         0,
         -2,
         lc_far_thresholds[7],
         {2529, 10, 9, 353, 30, 0, 0, 0, 0, 0, 32},
         0,
         0,
         1},
        {"twins 3 apart, jittered",
         card(twins(t2, 3, 0)),
         card(jittered(twins(turned(t2, -1, 1, 1), 0, 3), 501, 6)),
         0,
         -1,
         lc_far_thresholds[7],
         {807, 10, 9, 279, 43, 0, 0, 0, 0, 71, 67},
         -2,
         -5,
         9},
        {"ends 256 apart",
         card(ladder(0)),
         card(ladder(1)),
         0,
         0,
         lc_far_thresholds[7],
         {5023, 10, 9, 217, 18, 0, 0, 0, 0, 0, 0},
         0,
         0,
         0},
        {"dense, store fills",
         card(dense),
         card(turned(dense, 0, 1, 1)),
         0,
         0,
         lc_far_thresholds[11],
         {1658, 10, 9, 391, 25, 0, 0, 0, 0, 0, 0},
         0,
         1,
         1},
    };
}

TEST(Pinned, MocMatedPairs) {
    for (const auto& c : mated_cases()) {
        SCOPED_TRACE(c.name);
        const Result r = verify(c.enrolled, c.probe, c.flags);
        ASSERT_EQ(0u, r.rc);
        EXPECT_GE(r.words[0], c.floor);
        FX_EXPECT_PINNED_TABLE(c.words, r.words, QV_MOC_EXTENDED_WORDS);
        EXPECT_EQ(c.rotation, static_cast<int8_t>(r.al.rotation));
        EXPECT_EQ(c.dx, r.al.dx);
        EXPECT_EQ(c.dy, r.al.dy);
        EXPECT_NEAR(static_cast<int8_t>(r.al.rotation), -c.rot, 3) << "the turn and its sign";
    }
}

TEST(MocCases, NonMatedPairsStayLow) {
    const struct {
        uint32_t seed;
        uint16_t score;
    } cases[] = {{61, 32}, {62, 0}, {63, 20}, {64, 0}, {65, 0}, {66, 36}};
    for (const auto& c : cases) {
        const uint32_t seed = c.seed;
        const auto a = card(finger(seed, 48, 8)), b = card(turned(finger(seed + 100, 48, 8), 8, 3, 3));
        const Result r = verify(a, b, 0);
        ASSERT_EQ(0u, r.rc);
        EXPECT_LT(r.words[0], lc_far_thresholds[3]);
        EXPECT_EQ(c.score, r.words[0]) << seed;
    }
}

// 64 minutiae with large clusters overflow the correspondence store: the
// search stops there, keeps what it had, and writes nothing past the store.
TEST(MocCases, FullCorrespondenceStoreEndsTheSearch) {
    const auto dense = finger(45, 64, 7);
    std::vector<uint8_t> work;
    const Result r = verify(card(dense), card(turned(dense, 0, 1, 1)), 0, &work);
    const unsigned fill = qv::moc::get16(work.data() + qv::moc::kWCorrFill);
    EXPECT_LE(fill, qv::moc::kMaxCorr);
    EXPECT_EQ(600u, fill);
    unsigned last = 0;
    for (unsigned p = 0; p < 64; ++p)
        if (work[qv::moc::kWBest + p * 4 + 2]) last = p;
    EXPECT_EQ(24u, last) << "no probe minutia after the overflow got a cluster";
    EXPECT_EQ(25u, r.words[4]);
}

}  // namespace
