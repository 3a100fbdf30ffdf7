// The card matcher's count of minutiae inside and outside the matched area,
// on which the score's denominator rests: the bounding box of the matched
// pairs, the quality below which an outside minutia counts against the
// score, and the unmatched minutiae inside that are moved out; the match
// of a store or probe without minutiae; and the consistency of spans longer
// than 256 units.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "moc_fixture.h"
#include "moc_layout.h"

namespace {

struct Rec {
    uint8_t x, y, dir, prop;
};

struct Geometry {
    int width, height, inside, outside;
    bool operator==(const Geometry& o) const {
        return width == o.width && height == o.height && inside == o.inside && outside == o.outside;
    }
};
void PrintTo(const Geometry& g, std::ostream* os) {
    *os << "{w " << g.width << ", h " << g.height << ", in " << g.inside << ", out " << g.outside << "}";
}

Geometry geometry_of(const std::vector<Rec>& recs, const std::vector<uint8_t>& matched) {
    std::vector<uint8_t> work(QV_MOC_WORK_SIZE, 0xCC);
    std::vector<uint8_t> bytes;
    for (const Rec& r : recs) bytes.insert(bytes.end(), {r.x, r.y, r.dir, r.prop});
    uint8_t w = 0, h = 0, in = 0, out = 0;
    lc_compute_geometrics(work.data(), bytes.data(), uint8_t(recs.size()), matched.data(), uint8_t(matched.size()), &w,
                          &h, &in, &out);
    return {w, h, in, out};
}

TEST(MocGeometry, MinutiaeInsideAndOutsideTheMatchedArea) {
    // Two matched minutiae span the box [50, 100] x [50, 100].
    const std::vector<Rec> matched = {{50, 50, 0, 0xF0}, {100, 100, 0, 0xF0}};
    struct Case {
        const char* name;
        std::vector<Rec> more;
        Geometry want;
    } cases[] = {
        {"only_the_matched", {}, {50, 50, 2, 0}},
        {"outside_quality_95_counts", {{10, 20, 0, 95}}, {90, 80, 2, 1}},
        {"outside_quality_96_does_not", {{10, 20, 0, 96}}, {90, 80, 2, 0}},
        {"outside_quality_0_counts", {{200, 20, 0, 0}}, {150, 80, 2, 1}},
        {"inside_quality_95_moves_out", {{75, 75, 0, 95}}, {50, 50, 2, 1}},
        {"inside_quality_96_stays", {{75, 75, 0, 96}}, {50, 50, 3, 0}},
        {"on_the_box_edge", {{100, 60, 0, 0xF0}, {60, 50, 0, 0xF0}}, {50, 50, 4, 0}},
        {"just_past_the_box", {{101, 60, 0, 0x20}, {60, 49, 0, 0x20}}, {51, 51, 2, 2}},
        {"close_pair_inside_moves_out", {{70, 70, 0, 0xF0}, {73, 70, 3, 0xF0}}, {50, 50, 2, 2}},
        {"apart_inside_both_stay", {{60, 60, 0, 0xF0}, {90, 90, 0, 0xF0}}, {50, 50, 4, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Rec> recs = matched;
        recs.insert(recs.end(), c.more.begin(), c.more.end());
        EXPECT_EQ(c.want, geometry_of(recs, {0, 1}));
    }
}

TEST(MocGeometry, NoMinutiaeAtAll) {
    EXPECT_EQ((Geometry{1, 1, 0, 0}), geometry_of({}, {}));
}

// A store or a probe without minutiae: no match, no pairs, no score, and
// the extended words left as they were.
TEST(MocEmpty, AnEmptySideScoresZero) {
    using namespace qv::moc;
    const auto f = moc_test::finger(21, 30, 8);
    qv_moc_persistent_mem_t store{};
    std::vector<uint8_t> work(QV_MOC_WORK_SIZE, 0);
    work[kWProbeN] = uint8_t(f.size());
    for (size_t i = 0; i < f.size(); ++i) {
        uint8_t* r = work.data() + kWProbeRec + i * kRec;
        r[0] = uint8_t(f[i].x), r[1] = uint8_t(f[i].y), r[2] = uint8_t(f[i].angle), r[3] = f[i].prop;
    }
    struct Case {
        const char* name;
        int probe, stored;
    } cases[] = {{"empty_store", int(f.size()), 0}, {"empty_probe", 0, 3}, {"both_empty", 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        work[kWProbeN] = uint8_t(c.probe);
        store.bytes[kStCount] = uint8_t(c.stored);
        work[kWPairM] = 0x5A;
        uint16_t score[12] = {0x7777, 10, 1, 0x7777, 0x7777};
        lc_match(work.data(), &store, 32, score, score);
        EXPECT_EQ(0, score[0]);
        EXPECT_EQ(0, work[kWPairM]);
        EXPECT_EQ(0x7777, score[3]);
        EXPECT_EQ(0x7777, score[4]);
    }
}

}  // namespace

namespace {

// Minutiae over the whole card, far apart.
std::vector<moc_test::Minutia> spread_over_card(uint32_t seed, int n) {
    std::mt19937 rng(seed);
    std::vector<moc_test::Minutia> ms;
    for (int tries = 0; int(ms.size()) < n && tries < 100000; ++tries) {
        const int x = int(rng() % 248) + 4, y = int(rng() % 248) + 4;
        bool close = false;
        for (const auto& m : ms)
            if ((m.x - x) * (m.x - x) + (m.y - y) * (m.y - y) < 24 * 24) close = true;
        if (!close) ms.push_back({x, y, int(rng() % 64) * 4, 0xA7});
    }
    return ms;
}

// Scaled by num / 64 about the card's centre.
std::vector<moc_test::Minutia> scaled(const std::vector<moc_test::Minutia>& ms, int num) {
    std::vector<moc_test::Minutia> out;
    for (auto m : ms) {
        m.x = 128 + ((m.x - 128) * num + (m.x >= 128 ? 32 : -32)) / 64;
        m.y = 128 + ((m.y - 128) * num + (m.y >= 128 ? 32 : -32)) / 64;
        if (m.x >= 0 && m.x <= 255 && m.y >= 0 && m.y <= 255) out.push_back(m);
    }
    return out;
}

struct Verified {
    uint16_t score, error;
    uint8_t pairs;
};

Verified verify(const qv_moc_persistent_mem_t& st, const std::vector<moc_test::Minutia>& probe) {
    const auto p = moc_test::card(probe);
    std::vector<uint8_t> work(QV_MOC_WORK_SIZE);
    uint16_t score = 0;
    EXPECT_EQ(0u, qv_moc_verify(work.data(), QV_MOC_WORK_SIZE, &st, p.data(), uint32_t(p.size()), &score, 0, nullptr,
                                nullptr, 0));
    return {score, qv::moc::get16(work.data() + qv::moc::kWErr), work[qv::moc::kWPairM]};
}

// A probe a sixty-fourth larger or smaller than the card, its directions one
// grid step off: every span changes by a few units at most, also the spans
// that cross 256 units between the two cards, so the consistency error
// barely moves and the score keeps most of its value.
TEST(MocFarSpans, ASlightlyScaledProbeKeepsItsConsistency) {
    for (uint32_t seed : {44u, 45u, 46u}) {
        const auto enrolled = spread_over_card(seed, 30);
        qv_moc_persistent_mem_t st{};
        ASSERT_EQ(0u, moc_test::enrol(moc_test::card(enrolled), st));
        auto turned_a_step = [](std::vector<moc_test::Minutia> ms) {
            for (size_t i = 0; i < ms.size(); ++i) ms[i].angle = (ms[i].angle + (i % 2 ? 4 : -4)) & 255;
            return ms;
        };
        const Verified same = verify(st, turned_a_step(enrolled));
        ASSERT_EQ(30, same.pairs);
        for (int num : {63, 65}) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << " scale " << num << "/64");
            const Verified v = verify(st, turned_a_step(scaled(enrolled, num)));
            EXPECT_EQ(30, v.pairs);
            EXPECT_LE(v.error, same.error + 1);
            EXPECT_GE(uint32_t(v.score) * 4, uint32_t(same.score) * 3);
        }
    }
}

}  // namespace
