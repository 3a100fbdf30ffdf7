/*
 * Runs card reading and thinning on hand-built cards and checks which records come out and in what
 * order. Up to the maximum, records pass through as they stand; above it, minutiae far from the
 * centre, later duplicates and the closest pairs give way. The capacity cases share one wrapper
 * that calls the library and collects the records, while the pair values and the refusals are
 * checked on direct calls.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "moc_fixture.h"

using namespace moc_test;

namespace {

struct Pruned {
    uint32_t rc;
    std::vector<std::array<uint8_t, 4>> recs;
    uint8_t prop;
};

// Collects n records of four bytes: x, y, angle and a property byte. The buffer holds 256 records,
// more than n can count, and recs stays empty when the call fails. Both outputs start at 0xEE so
// that one left unwritten shows.
Pruned prune(const std::vector<uint8_t>& c, uint8_t max = 64) {
    uint8_t scratch[768];
    uint8_t out[256 * 4];
    uint8_t n = 0xEE, prop = 0xEE;
    Pruned p;
    p.rc = lc_prune(c.data(), static_cast<uint32_t>(c.size()), max, scratch, out, &n, &prop);
    p.prop = prop;
    if (p.rc == 0)
        for (unsigned i = 0; i < n; ++i) p.recs.push_back({out[4 * i], out[4 * i + 1], out[4 * i + 2], out[4 * i + 3]});
    return p;
}

// Lays n minutiae in rows of ten, 12 units apart from (70, 50), so index 23 sits at (106, 74). No
// two share a place.
std::vector<Minutia> grid(int n, int angle = 0) {
    std::vector<Minutia> ms;
    for (int i = 0; i < n; ++i) ms.push_back({70 + (i % 10) * 12, 50 + (i / 10) * 12, angle, 0xA7});
    return ms;
}

TEST(MocPruneTest, ReadsRecordsInCardOrder) {
    const auto ms = grid(64);
    auto dup = ms;
    dup[10].x = dup[3].x;
    dup[10].y = dup[3].y;
    for (const auto& [with_prop, prop_byte] : {std::pair{false, 0xF0}, {true, 0xA7}}) {
        const auto p = prune(card(dup, with_prop));
        ASSERT_EQ(p.rc, 0u);
        ASSERT_EQ(p.recs.size(), 64u);  // at capacity: the duplicate stays
        EXPECT_EQ(p.prop, with_prop ? 1 : 0);
        for (unsigned i = 0; i < 64; ++i) {
            EXPECT_EQ(p.recs[i][0], dup[i].x);
            EXPECT_EQ(p.recs[i][1], dup[i].y);
            EXPECT_EQ(p.recs[i][2], dup[i].angle);
            EXPECT_EQ(p.recs[i][3], prop_byte);
        }
    }
}

TEST(MocPruneTest, LaterDuplicateGoesFirst) {
    auto ms = grid(65);
    ms[40].x = ms[7].x;
    ms[40].y = ms[7].y;
    // One minutia too many forces a single removal. Entry 40 now differs from entry 7 in angle, so
    // place alone makes it a duplicate.
    ms[40].angle = 128;
    const auto p = prune(card(ms));
    ASSERT_EQ(p.rc, 0u);
    ASSERT_EQ(p.recs.size(), 64u);
    for (unsigned i = 0, j = 0; i < 65; ++i) {
        if (i == 40) continue;
        EXPECT_EQ(p.recs[j][0], ms[i].x);
        EXPECT_EQ(p.recs[j][1], ms[i].y);
        EXPECT_EQ(p.recs[j][2], ms[i].angle);
        ++j;
    }
}

TEST(MocPruneTest, ForeignProprietaryDataIsIgnored) {
    const auto ms = grid(5);
    // Five minutiae call for 4 + 5 = 9 bytes, so one of these lengths even fits. All three are
    // ignored because the lead bytes are not 98 EC 15 E1; with the right lead, a wrong length is
    // an error, as MalformedCards checks.
    for (size_t len : {3u, 9u, 40u}) {
        std::vector<uint8_t> prop(len, 0x11);
        const auto c = card_from(minutiae_bytes(ms), &prop);
        const auto p = prune(c);
        ASSERT_EQ(p.rc, 0u);
        EXPECT_EQ(p.prop, 0);
        for (const auto& r : p.recs) EXPECT_EQ(r[3], 0xF0);
    }
}

TEST(MocPruneTest, KeepsUnpairedMinutiaeAndDropsTheClosestPairs) {
    // 58 parallel minutiae at least 9 units apart: none is a close pair.
    auto clean = finger(3, 58);
    for (auto& m : clean) m.angle = 0;
    ASSERT_EQ(clean.size(), 58u);
    // Six broken ridges: two minutiae facing each other across gaps 6..16.
    std::vector<Minutia> all = clean;
    std::vector<std::pair<Minutia, Minutia>> breaks;
    for (int i = 0; i < 6; ++i) {
        const int gap = 6 + 2 * i, x = 75 + 22 * i, y = 150;
        breaks.push_back({{x, y, 64, 0xA7}, {x, y - gap, 192, 0xA7}});
        all.push_back(breaks.back().first);
        all.push_back(breaks.back().second);
    }
    const auto p = prune(card(all));
    ASSERT_EQ(p.rc, 0u);
    ASSERT_EQ(p.recs.size(), 64u);
    std::set<std::pair<int, int>> kept;
    for (const auto& r : p.recs) kept.insert({r[0], r[1]});
    for (const auto& m : clean) EXPECT_TRUE(kept.count({m.x, m.y})) << m.x << "," << m.y;
    for (int i = 0; i < 6; ++i) {
        // The 58 + 12 = 70 minutiae are six over the maximum, which costs three whole pairs: gaps
        // 6, 8 and 10 go, and gaps 12, 14 and 16 stay.
        const bool widest = i >= 3;
        EXPECT_EQ(kept.count({breaks[i].first.x, breaks[i].first.y}), widest ? 1u : 0u) << i;
        EXPECT_EQ(kept.count({breaks[i].second.x, breaks[i].second.y}), widest ? 1u : 0u) << i;
    }
    // The unpaired come first, the widest gap right after them.
    for (unsigned i = 0; i < 58; ++i) EXPECT_EQ(p.recs[i][2], 0);
    // Either side of the pair may come first, as 64 and 192 both leave 64.
    EXPECT_EQ(p.recs[58][2] % 128, 64);
}

TEST(MocPruneTest, WindowDropsMinutiaeFarFromTheCentre) {
    auto ms = grid(64);
    for (int i = 0; i < 3; ++i) ms.push_back({250, 60 + 12 * i, 0, 0xA7});
    const auto p = prune(card(ms));
    ASSERT_EQ(p.rc, 0u);
    ASSERT_EQ(p.recs.size(), 64u);
    for (unsigned i = 0; i < 64; ++i) EXPECT_EQ(p.recs[i][0], ms[i].x) << i;
    // A centre pulled to one side cuts the far columns: x from 70 to 250
    // puts it at 160 and the window at 85..235.
    auto wide = grid(64);
    for (int i = 0; i < 6; ++i) wide.push_back({250, 60 + 12 * i, 0, 0xA7});
    const auto q = prune(card(wide));
    ASSERT_EQ(q.rc, 0u);
    // The columns at x 70 and 82 hold seven minutiae each and fall below 85, and the six at 250
    // lie above 235, so 70 - 14 - 6 = 50 remain. The window can thus leave fewer than the maximum.
    EXPECT_EQ(q.recs.size(), 50u);
    for (const auto& r : q.recs) {
        EXPECT_GE(r[0], 85);
        EXPECT_LE(r[0], 235);
    }
}

// A value of 255 means no close partner. In these cases a facing pair scores its distance and a
// parallel pair 20 more, so 5 apart gives 25. In the last case the first minutia takes 12 from its
// facing partner over 26 from the parallel one, while the third has only the 26.
TEST(MocPruneTest, ClosePairValues) {
    struct Case {
        const char* what;
        std::vector<Minutia> ms;
        std::vector<uint8_t> values;
    } cases[] = {
        {"facing across 1.5 mm", {{100, 100, 0, 0}, {115, 100, 128, 0}}, {15, 15}},
        {"parallel 0.5 mm apart", {{100, 100, 40, 0}, {100, 105, 44, 0}}, {25, 25}},
        {"facing but off the line", {{100, 100, 0, 0}, {110, 108, 128, 0}}, {255, 255}},
        {"parallel but 1 mm apart", {{100, 100, 40, 0}, {100, 110, 40, 0}}, {255, 255}},
        {"crossing", {{100, 100, 0, 0}, {104, 100, 64, 0}}, {255, 255}},
        {"smaller value wins", {{100, 100, 0, 0}, {112, 100, 128, 0}, {100, 106, 0, 0}}, {12, 12, 26}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> recs;
        for (const auto& m : c.ms) recs.insert(recs.end(), {uint8_t(m.x), uint8_t(m.y), uint8_t(m.angle), 0xF0});
        std::vector<uint8_t> v(c.ms.size());
        lc_find_minutiae_pairs(recs.data(), static_cast<uint8_t>(c.ms.size()), v.data());
        EXPECT_EQ(v, c.values);
    }
}

TEST(MocPruneTest, MalformedCards) {
    const auto ms = grid(10);
    const auto good = card(ms, true);
    std::vector<uint8_t> many(3 * 256, 0x40);
    auto short_prop = proprietary_bytes(ms);
    short_prop.pop_back();
    struct Case {
        const char* what;
        std::vector<uint8_t> card;
        uint32_t length;
    } cases[] = {
        {"no minutiae element", card_from(minutiae_bytes(ms), nullptr, 0x83), 0},
        {"root is not 0x7F2E", std::vector<uint8_t>(good.begin() + 2, good.end()), 0},
        {"length cuts the card", good, static_cast<uint32_t>(good.size() - 1)},
        {"more minutiae than a byte counts", card_from(many, nullptr), 0},
        {"proprietary data one byte short", card_from(minutiae_bytes(ms), &short_prop), 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t scratch[768], out[256], n = 0xEE, prop = 0xEE;
        // A length of 0 stands for the card's whole size; only the cut card states its own.
        const uint32_t len = c.length ? c.length : static_cast<uint32_t>(c.card.size());
        EXPECT_EQ(lc_prune(c.card.data(), len, 64, scratch, out, &n, &prop), 4u);
        EXPECT_EQ(n, 0xEE);
    }
    EXPECT_EQ(prune(good).rc, 0u);
    EXPECT_EQ(prune(card_from({}, nullptr)).recs.size(), 0u);
}

}  // namespace
