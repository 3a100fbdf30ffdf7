/*
 * Runs the spectral matcher through its public calls and checks score, decision, alignment and
 * extended words. Templates come from synthetic fields put through the library's converter, or
 * from raw bytes where the converter would not write the values needed. The match helper asks for
 * the work size, runs the match in a guarded buffer and gathers the outputs in an Outcome, while
 * expected works out the alignment that a known motion should produce. The tests go from known
 * motions through flags, levels and quality to refused inputs and work sizes, and end with one
 * pair whose exact outputs are pinned.
 */
#include "fx_alloc.h"
#include "qv_spectral_match.h"
#include "pinned.h"
#include "spectral_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace spectral_fixture;

namespace {

constexpr unsigned kBlock = 12;
// At 12 pixels a cell the grid covers 192 x 240 pixels, so its centre (95.5, 119.5) falls almost
// on the default field's finger area centre (96, 120).
constexpr uint8_t kCols = 16, kRows = 20;
// Keeps image quality out of the score, so that scores of different pairs can be compared
// directly.
constexpr uint32_t kRaw = QV_SPECTRAL_RAW_SCORE;

// The 99s are values no test expects, so an output the matcher failed to write shows up as a
// mismatch.
struct Outcome {
    uint32_t rc = 99;
    uint16_t result[19] = {};
    uint32_t decision = 99;
    qv_spectral_state_t state{};
    uint16_t need = 0;
};

// Matches with a work area of exactly the size asked for, followed by guard
// bytes that must stay untouched.
Outcome match(const Bytes& a, const Bytes& b, uint32_t flags, uint32_t level = 0, bool extended = false,
              const qv_spectral_state_t* given = nullptr) {
    Outcome o;
    // The size depends on the flags as well as on the templates, so the query gets the same flags
    // as the match.
    o.need = qv_spectral_match_required_mem(a.data(), a.size(), b.data(), b.size(), flags);
    std::vector<uint8_t> work(o.need + 64, 0xA5);
    // The caller asks for the extended words by presetting the array: 18 is the number of words
    // after the score, and the next word starts at 0.
    if (extended) {
        o.result[1] = 18;
        o.result[2] = 0;
    }
    // The state is handed over in any case, so with the given-alignment flag and no given state
    // the zero alignment would be scored.
    if (given) o.state = *given;
    o.rc = qv_spectral_match(work.data(), o.need, a.data(), a.size(), b.data(), b.size(), level, o.result, &o.decision,
                             &o.state, flags);
    for (size_t i = o.need; i < work.size(); ++i) {
        EXPECT_EQ(0xA5, work[i]) << "work area overrun at " << i;
        // One report is enough; an overrun would otherwise fail once for each guard byte.
        if (work[i] != 0xA5) break;
    }
    return o;
}

Bytes finger(double rot = 0, double tx = 0, double ty = 0, const Field& f = Field{}) {
    return make_template(sample(f, kCols, kRows, kBlock, rot, tx, ty), kBlock);
}

// Both grids show the same motion of the same field. The fine one has three cells to a side of
// each coarse cell: 48 x 60 cells of 4 pixels.
Bytes finger_with_fine(double rot = 0, double tx = 0, double ty = 0) {
    const Grid coarse = sample(Field{}, kCols, kRows, kBlock, rot, tx, ty);
    const Grid fine = sample(Field{}, kCols, kRows, kBlock, rot, tx, ty, 3);
    return make_template(coarse, kBlock, &fine);
}

// The alignment of a grid turned by rot (1/512 turn) about its centre and
// shifted by (tx, ty) pixels: p -> R p + t.
struct Expected {
    int rotation;  // 1/256 turn
    double dx, dy;
};
// Turning about the centre m and then shifting gives R(p - m) + m + t, so the constant part is m +
// t - R m. For rot = 128 without a shift on 16 x 20 cells, a quarter turn, this is (95.5 + 119.5,
// 119.5 - 95.5) = (215, 24) with rotation 64. Even a pure turn therefore has a large dx.
Expected expected(double rot, double tx, double ty, unsigned cols, unsigned rows) {
    const double phi = rot * 2 * std::acos(-1.0) / 512;
    const double mx = (kBlock * cols - 1) / 2.0, my = (kBlock * rows - 1) / 2.0;
    return {static_cast<int>(std::lround(rot / 2)), mx + tx - (std::cos(phi) * mx - std::sin(phi) * my),
            my + ty - (std::sin(phi) * mx + std::cos(phi) * my)};
}

}  // namespace

TEST(SpectralMatch, TemplateAgainstItselfScoresHighestWithZeroAlignment) {
    const Bytes a = finger();
    const Outcome self = match(a, a, kRaw);
    ASSERT_EQ(0u, self.rc);
    EXPECT_EQ(0, self.state.rotation);
    EXPECT_EQ(0, self.state.dx);
    EXPECT_EQ(0, self.state.dy);
    EXPECT_GT(self.result[0], 20000);
    // The first copy is moved by two whole cells, the second only turned, and the third turned and
    // shifted together.
    for (const Bytes& b : {finger(0, 24, 0), finger(21, 0, 0), finger(-7, -12, 12)}) {
        const Outcome o = match(a, b, kRaw);
        ASSERT_EQ(0u, o.rc);
        EXPECT_LT(o.result[0], self.result[0]);
    }
}

TEST(SpectralMatch, RecoversAKnownRotationAndShift) {
    struct Case {
        double rot, tx, ty;  // 1/512 turn, pixels
        uint32_t flags;
    };
    // The turns of 128 and -171 are a quarter turn and about 120 degrees. They carry the full-turn
    // flag because the default search does not reach that far.
    const Case cases[] = {
        {0, 36, -24, kRaw},
        {0, -30, 17, kRaw},
        {21, 0, 0, kRaw},
        {28, 24, 12, kRaw},
        {-40, -12, 0, kRaw},
        {-14, 10, -20, kRaw | QV_SPECTRAL_NO_SUBSAMPLING},
        {128, 0, 0, kRaw | QV_SPECTRAL_FULL_TURN},
        {-171, 12, 0, kRaw | QV_SPECTRAL_FULL_TURN},
        {21, 12, 12, kRaw | QV_SPECTRAL_SQUARE_GRID},
    };
    const Bytes a = finger();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rot << " " << c.tx << "," << c.ty << " flags " << c.flags);
        const Outcome o = match(a, finger(c.rot, c.tx, c.ty), c.flags);
        ASSERT_EQ(0u, o.rc);
        // Rotations live on a circle of 256, so the check below narrows their difference to a
        // signed byte. For rot = -171 the expected value is -86, and a reported 170 is 256 away,
        // which narrows to 0.
        const Expected e = expected(c.rot, c.tx, c.ty, kCols, kRows);
        // Within one fine rotation step and one cell.
        EXPECT_LE(std::abs(int8_t(uint8_t(o.state.rotation - e.rotation))), 4);
        EXPECT_LE(std::abs(o.state.dx - e.dx), kBlock);
        EXPECT_LE(std::abs(o.state.dy - e.dy), kBlock);
        EXPECT_GT(o.result[0], 15000);
    }
}

TEST(SpectralMatch, HalfTurnSearchNeedsTheFullTurnFlag) {
    const Bytes a = finger(), b = finger(128, 0, 0);
    const Outcome half = match(a, b, kRaw), full = match(a, b, kRaw | QV_SPECTRAL_FULL_TURN);
    EXPECT_LT(half.result[0], full.result[0] / 2);
    // 128 steps of 1/512 turn are 64 steps of 1/256, the unit of the state.
    EXPECT_EQ(64, full.state.rotation);
}

TEST(SpectralMatch, UnrelatedFingersScoreLow) {
    const Bytes a = finger();
    const Outcome self = match(a, a, kRaw);
    // The full turn gives an unrelated pair more rotations in which to agree by chance, so the low
    // score has to hold there too.
    for (uint32_t flags : {kRaw, kRaw | QV_SPECTRAL_FULL_TURN}) {
        const Outcome o = match(a, finger(0, 0, 0, other_field()), flags, 4);
        ASSERT_EQ(0u, o.rc);
        EXPECT_LT(o.result[0], self.result[0] / 4);
        // At a nonzero level a pair scoring this low is decided as 2, while 0 is what level 0
        // gives.
        EXPECT_EQ(2u, o.decision);
    }
}

TEST(SpectralMatch, FineGridsRefineTheAlignment) {
    const Bytes a = finger_with_fine();
    const Outcome self = match(a, a, kRaw);
    ASSERT_EQ(0u, self.rc);
    EXPECT_EQ(0, self.state.dx);
    EXPECT_EQ(0, self.state.dy);
    EXPECT_EQ(0, self.state.rotation);
    for (uint32_t flags : {kRaw, kRaw | QV_SPECTRAL_WIDE_FINE_RADIUS}) {
        // The shift of (16, -8) pixels is 4 and -2 fine cells but no whole number of coarse ones,
        // so it falls between the steps of the coarse grid.
        const Outcome o = match(a, finger_with_fine(14, 16, -8), flags);
        ASSERT_EQ(0u, o.rc);
        const Expected e = expected(14, 16, -8, kCols, kRows);
        EXPECT_LE(std::abs(int8_t(uint8_t(o.state.rotation - e.rotation))), 4);
        // A fine cell is a third of a coarse one.
        EXPECT_LE(std::abs(o.state.dx - e.dx), kBlock / 3 + 1);
        EXPECT_LE(std::abs(o.state.dy - e.dy), kBlock / 3 + 1);
    }
}

TEST(SpectralMatch, ScoringTheFoundAlignmentGivesItsScoreBack) {
    const Bytes a = finger(), b = finger(21, 12, -12);
    // The given-alignment run below starts from this state, so the search has to succeed before
    // the comparison means anything.
    const Outcome found = match(a, b, kRaw | QV_SPECTRAL_NO_SUBSAMPLING);
    ASSERT_EQ(0u, found.rc);
    const Outcome given = match(a, b, kRaw | QV_SPECTRAL_SCORE_GIVEN_ALIGNMENT, 0, false, &found.state);
    ASSERT_EQ(0u, given.rc);
    // The state holds whole pixels and half the rotation resolution, so the
    // alignment scored is the found one rounded.
    EXPECT_NEAR(found.result[0], given.result[0], found.result[0] / 25);
    EXPECT_EQ(found.state.rotation, given.state.rotation);
    EXPECT_LE(std::abs(found.state.dx - given.state.dx), 1);
    EXPECT_LE(std::abs(found.state.dy - given.state.dy), 1);
    // Five cells are 60 pixels. If the matcher searched around the given state instead of scoring
    // it as it stands, the score would recover and the check would fail.
    qv_spectral_state_t off = found.state;
    off.dx += 5 * kBlock;
    EXPECT_LT(match(a, b, kRaw | QV_SPECTRAL_SCORE_GIVEN_ALIGNMENT, 0, false, &off).result[0], given.result[0] / 2);
    // Without a state the flag searches.
    std::vector<uint8_t> work(found.need);
    uint16_t result[19] = {};
    // The decision pointer is null as well, so this also covers a caller that wants the score
    // alone.
    ASSERT_EQ(0u, qv_spectral_match(work.data(), found.need, a.data(), a.size(), b.data(), b.size(), 0, result, nullptr,
                                    nullptr, kRaw | QV_SPECTRAL_SCORE_GIVEN_ALIGNMENT));
    EXPECT_EQ(found.result[0], result[0]);
}

TEST(SpectralMatch, ExtendedResultOnlyWhenAskedForAndPreset) {
    // A shift of 12 pixels is exactly one cell and there is no turn, so overlapping cells sample
    // the field at the same points. That is why most pairs can agree in frequency exactly.
    const Bytes a = finger(), b = finger(0, 12, 0);
    const Outcome ext = match(a, b, kRaw | QV_SPECTRAL_EXTENDED_RESULT, 0, true);
    ASSERT_EQ(0u, ext.rc);
    EXPECT_EQ(18, ext.result[1]);
    EXPECT_EQ(17, ext.result[2]);
    EXPECT_GT(ext.result[3], 100);  // pairs
    EXPECT_GT(ext.result[4], 300);  // mean weight of a good alignment
    EXPECT_EQ(21, ext.result[16]);  // most pairs agree in frequency exactly
    // Each of these two runs lacks one of the two conditions. The score must not change, and the
    // words from index 3 on must stay zero.
    const Outcome not_preset = match(a, b, kRaw | QV_SPECTRAL_EXTENDED_RESULT, 0, false);
    const Outcome no_flag = match(a, b, kRaw, 0, true);
    for (const Outcome* o : {&not_preset, &no_flag}) {
        EXPECT_EQ(ext.result[0], o->result[0]);
        for (int i = 3; i < 19; ++i) EXPECT_EQ(0, o->result[i]) << i;
    }
    // Without the flag even the preset header is left alone.
    EXPECT_EQ(0, no_flag.result[2]);
    // Scoring a given alignment also fills it.
    const Outcome given =
        match(a, b, kRaw | QV_SPECTRAL_EXTENDED_RESULT | QV_SPECTRAL_SCORE_GIVEN_ALIGNMENT, 0, true, &ext.state);
    EXPECT_EQ(17, given.result[2]);
    EXPECT_EQ(ext.result[3], given.result[3]);
}

TEST(SpectralMatch, EarlyAcceptanceSkipsTheStatistics) {
    const Bytes a = finger();
    // Level 1 lets a self match be accepted before the statistics are reached, although flag and
    // preset both ask for them.
    const Outcome o = match(a, a, kRaw | QV_SPECTRAL_EXTENDED_RESULT, 1, true);
    ASSERT_EQ(0u, o.rc);
    EXPECT_EQ(1u, o.decision);
    EXPECT_EQ(1, o.result[2]);  // in use, but never computed
    EXPECT_EQ(0, o.result[3]);
}

TEST(SpectralMatch, DecisionsAndLevels) {
    const Bytes a = finger();
    // Level 0 asks for no decision, so even a perfect match reports 0.
    const Outcome level0 = match(a, a, kRaw, 0);
    EXPECT_EQ(0u, level0.decision);
    for (uint32_t level : {1u, 6u, 12u}) EXPECT_EQ(1u, match(a, a, kRaw, level).decision) << level;
    // 12 is the highest level accepted. Beyond it the call fails, and the decision is set to 0
    // instead of keeping the 99 it came with.
    const Outcome over = match(a, a, kRaw, 13);
    EXPECT_EQ(1u, over.rc);
    EXPECT_EQ(0u, over.decision);
    EXPECT_EQ(0, over.result[0]);
}

TEST(SpectralMatch, ScoreIsNormalisedByTheBetterImageQuality) {
    const Grid g = sample(Field{}, kCols, kRows, kBlock);
    const Bytes plain = make_template(g, kBlock);
    const Outcome raw = match(plain, plain, kRaw);
    struct Case {
        uint8_t qa, qb;
        uint32_t root;  // isqrt(1024 x max(q - 35, 40))
    };
    // The larger quality of the pair counts. For 90 and 10 it is 90 - 35 = 55, and isqrt(56320) =
    // 237 leaves the score as it is; 0 and 0 fall to the floor of 40, whose root 202 raises it;
    // 100 gives 65 and 257, which lowers it.
    for (const Case& c : {Case{0, 0, 202}, Case{90, 10, 237}, Case{20, 100, 257}}) {
        SCOPED_TRACE(testing::Message() << int(c.qa) << " " << int(c.qb));
        const Bytes a = make_template(g, kBlock, nullptr, &c.qa), b = make_template(g, kBlock, nullptr, &c.qb);
        // The product comes before the division, because the division truncates and the expected
        // value has to match to the unit.
        EXPECT_EQ(237u * raw.result[0] / c.root, match(a, b, 0).result[0]);
        EXPECT_EQ(raw.result[0], match(a, b, kRaw).result[0]);
    }
}

TEST(SpectralMatch, EmptyInputsScoreZero) {
    const Bytes a = finger();
    const Bytes no_cols = raw_template(0, 5, 12, 500, {});
    // Every cell has frequency 0, so the grid has its full size but no cell with data.
    const Bytes no_data = raw_template(kCols, kRows, 12, 500, uniform_cells(kCols, kRows, 30, 0));
    const Bytes tiny_scale = raw_template(2, 2, 1, 500, uniform_cells(2, 2, 30, 80));  // probe cells 1/12 of b's
    for (const auto& [pa, pb] : {std::pair{&no_cols, &a}, {&a, &no_data}, {&tiny_scale, &a}}) {
        // An empty pair is valid input: the call succeeds, decides 0 rather than 2 although a
        // level is given, and leaves the caller's state alone.
        qv_spectral_state_t st{7, 8, 9};
        const Outcome o = match(*pa, *pb, kRaw, 3, false, &st);
        EXPECT_EQ(0u, o.rc);
        EXPECT_EQ(0, o.result[0]);
        EXPECT_EQ(0u, o.decision);
        EXPECT_EQ(7, o.state.rotation);
        EXPECT_EQ(8, o.state.dx);
    }
}

TEST(SpectralMatch, MalformedOrUnsupportedInputsAreRefused) {
    const Bytes a = finger();
    Bytes bad_magic = a;
    bad_magic[0] = 0;
    Bytes truncated(a.begin(), a.end() - 1);
    struct Case {
        const char* what;
        Bytes pa, pb;
    };
    // The last two cases are one column over the limit of 119. In the last the probe itself is
    // narrow, but 60 cells of 24 pixels become 120 cells at the reference's 12 pixels.
    const Case cases[] = {
        {"probe malformed", bad_magic, a},
        {"reference malformed", a, truncated},
        {"reference 120 columns wide", a, raw_template(120, 3, 12, 500, uniform_cells(120, 3, 10, 80))},
        {"probe resampled 120 columns wide", raw_template(60, 3, 24, 500, uniform_cells(60, 3, 10, 80)), a},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // This is the largest size a 16-bit length can state, so the refusal cannot be blamed on
        // too little memory.
        std::vector<uint8_t> work(65535);
        // The 5s show that a refused call clears score and decision.
        uint16_t result[19] = {5};
        uint32_t decision = 5;
        EXPECT_EQ(1u, qv_spectral_match(work.data(), 65535, c.pa.data(), c.pa.size(), c.pb.data(), c.pb.size(), 1,
                                        result, &decision, nullptr, 0));
        EXPECT_EQ(0, result[0]);
        EXPECT_EQ(0u, decision);
        EXPECT_EQ(0, qv_spectral_match_required_mem(c.pa.data(), c.pa.size(), c.pb.data(), c.pb.size(), 0));
    }
}

TEST(SpectralMatch, FineGridsTallerThan80RowsAreRefused) {
    auto with_fine = [](uint8_t cols, uint8_t rows) {
        const Grid g{cols, rows, uniform_cells(cols, rows, 20, 80)};
        const Grid f{uint8_t(3 * cols), uint8_t(3 * rows), uniform_cells(3 * cols, 3 * rows, 20, 80)};
        return make_template(g, 12, &f);
    };
    // Three fine cells to a coarse one give 78 rows for 26 and 81 for 27, on either side of the
    // limit of 80. The last one has few rows but 3 * 40 = 120 fine columns, which is too wide.
    const Bytes ok = with_fine(6, 26), tall = with_fine(6, 27), wide = with_fine(40, 4);
    EXPECT_NE(0, qv_spectral_match_required_mem(ok.data(), ok.size(), ok.data(), ok.size(), 0));
    for (const Bytes* t : {&tall, &wide}) {
        EXPECT_EQ(0, qv_spectral_match_required_mem(t->data(), t->size(), t->data(), t->size(), 0));
        std::vector<uint8_t> work(65535);
        EXPECT_EQ(1u, qv_spectral_match(work.data(), 65535, t->data(), t->size(), t->data(), t->size(), 0, nullptr,
                                        nullptr, nullptr, 0));
    }
    // Without fine grids on both sides the same coarse grids are fine.
    const Bytes coarse = make_template(Grid{6, 27, uniform_cells(6, 27, 20, 80)}, 12);
    EXPECT_NE(0, qv_spectral_match_required_mem(tall.data(), tall.size(), coarse.data(), coarse.size(), 0));
}

TEST(SpectralMatch, WorkAreaSizeIsExactAndChecked) {
    const Bytes a = finger(), b = make_template(sample(Field{}, 12, 15, kBlock), kBlock);
    // Resampled probe 16 x 20 plus reference 12 x 15, both padded by 8 cells a row.
    EXPECT_EQ((16 + 8) * 2 * 20 + (12 + 8) * 2 * 15,
              qv_spectral_match_required_mem(a.data(), a.size(), b.data(), b.size(), 0));
    // The square form takes its side from the larger dimension.
    EXPECT_EQ((20 + 8) * 2 * 20 + (12 + 8) * 2 * 15,
              qv_spectral_match_required_mem(a.data(), a.size(), b.data(), b.size(), QV_SPECTRAL_SQUARE_GRID));
    // By the sum above two grids of one cell would take 18 + 18 = 36 bytes, but 48 are asked for,
    // so the sum does not hold for the smallest grids.
    const Bytes one = raw_template(1, 1, 12, 500, {10, 80});
    EXPECT_EQ(48, qv_spectral_match_required_mem(one.data(), one.size(), one.data(), one.size(), 0));
    // The probe's 2 pixels do not fill one cell of 12, so nothing is left to store. The answer is
    // 1 because 0 stands for refused input.
    const Bytes coarse_probe = raw_template(2, 2, 1, 500, uniform_cells(2, 2, 30, 80));
    EXPECT_EQ(1, qv_spectral_match_required_mem(coarse_probe.data(), coarse_probe.size(), a.data(), a.size(), 0));

    const uint16_t need = qv_spectral_match_required_mem(a.data(), a.size(), b.data(), b.size(), 0);
    std::vector<uint8_t> work(need);
    uint16_t result[19] = {};
    // The sum here is 960 + 600 = 1560 bytes; 1559 must be refused, and so must a null work area
    // of the right size.
    EXPECT_EQ(1u, qv_spectral_match(work.data(), need - 1, a.data(), a.size(), b.data(), b.size(), 0, result, nullptr,
                                    nullptr, 0));
    EXPECT_EQ(1u,
              qv_spectral_match(nullptr, need, a.data(), a.size(), b.data(), b.size(), 0, result, nullptr, nullptr, 0));
    EXPECT_EQ(0u, qv_spectral_match(work.data(), need, a.data(), a.size(), b.data(), b.size(), 0, result, nullptr,
                                    nullptr, 0));
}

TEST(SpectralMatch, WorkSizesBeyond16BitsAreRefusedNotWrapped) {
    // 119 x 255 on both sides needs 2 x 127 x 2 x 255 = 129540 bytes.
    const Bytes big = raw_template(119, 255, 12, 500, uniform_cells(119, 255, 20, 80));
    // The template takes 10 + 2 * 119 * 255 = 60700 bytes, so its own length still fits 16 bits
    // and only the work size goes beyond them.
    ASSERT_LT(big.size(), 65536u);
    EXPECT_EQ(0, qv_spectral_match_required_mem(big.data(), big.size(), big.data(), big.size(), 0));
    // Cut to 16 bits, 129540 would become 64004, and this buffer would then pass as large enough.
    std::vector<uint8_t> work(65535);
    EXPECT_EQ(1u, qv_spectral_match(work.data(), 65535, big.data(), big.size(), big.data(), big.size(), 0, nullptr,
                                    nullptr, nullptr, 0));
}

TEST(SpectralMatch, NeverAllocates) {
    // Both templates are built before the failure is armed, since the converter returns memory it
    // has allocated.
    const Bytes a = finger(), b = finger(21, 12, 0);
    fx_alloc_fail_at(1);
    const Outcome o = match(a, b, kRaw | QV_SPECTRAL_FULL_TURN | QV_SPECTRAL_EXTENDED_RESULT, 0, true);
    // Disarmed before the checks, so that the setting does not carry over into later tests.
    fx_alloc_fail_at(0);
    EXPECT_EQ(0u, o.rc);
    EXPECT_GT(o.result[0], 15000);
}

TEST(SpectralMatch, ReferenceBlocksPruneRotations) {
    // Reference directions that rule out every rotation but the true one.
    // The reference's direction is the probe's turned by the rotation.
    const uint8_t ra[4] = {0, 4, 50, 0}, rb_true[4] = {10, 4, 50, 0}, rb_wrong[4] = {100, 4, 50, 0};
    // Shifted beyond the reach of the refinement around a failed coarse search.
    const Grid ga = sample(Field{}, kCols, kRows, kBlock), gb = sample(Field{}, kCols, kRows, kBlock, 21, 60, 36);
    const Bytes a = make_template(ga, kBlock, nullptr, nullptr, ra);
    // Both references hold the same cells and differ only in the first byte of the block. A turn
    // of 21/512 is about 10/256, which fits the 10 but not the 100, so a drop in score can only
    // come from that byte.
    const Bytes b_true = make_template(gb, kBlock, nullptr, nullptr, rb_true);
    const Bytes b_wrong = make_template(gb, kBlock, nullptr, nullptr, rb_wrong);
    const Outcome t = match(a, b_true, kRaw), w = match(a, b_wrong, kRaw);
    EXPECT_GT(t.result[0], 15000);
    EXPECT_LT(w.result[0], t.result[0] / 2);
}

TEST(SpectralMatch, MuchSmallerReferenceStillSearches) {
    // The reference shows the middle of the probe's finger: its pixel p is
    // the probe's p + (24, 36).
    const Bytes a = finger();
    const Bytes b = make_template(sample(Field{}, 8, 10, kBlock, 0, -24, -36), kBlock);
    // The alignment maps probe pixels to reference pixels, so the offset (24, 36) comes back with
    // its sign reversed, as (-24, -36).
    const Outcome o = match(a, b, kRaw);
    ASSERT_EQ(0u, o.rc);
    EXPECT_GT(o.result[0], 15000);
    EXPECT_EQ(0, o.state.rotation);
    EXPECT_LE(std::abs(o.state.dx + 24), int(kBlock));
    EXPECT_LE(std::abs(o.state.dy + 36), int(kBlock));
}

// A field from integers alone, so the bytes are the same wherever built: the
// probe, and the reference shifted by (2, -1) cells with every orientation
// turned by 10.
Bytes integer_finger(int shift_c, int shift_r, int turn) {
    Bytes cells;
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kCols; ++c) {
            // Cell (c, r) shows the pattern's cell (sc, sr), which can lie outside the unshifted
            // grid: with a shift of (2, -1), cell (0, 0) shows (-2, 1).
            const int sc = c - shift_c, sr = r - shift_r;
            const int u = 2 * sc - 15, v = 2 * sr - 19;
            if (u * u * 25 + v * v * 16 > 25 * 16 * 64) {
                cells.insert(cells.end(), {0, 0});
                continue;
            }
            // Integer division truncates toward zero and the cast wraps modulo 256, both fixed by
            // the language. Cell (-2, 1) with a turn of 10 gives -12 + 4 + 0 + 10 = 2.
            cells.push_back(static_cast<uint8_t>(6 * sc + 4 * sr + sc * sr / 3 + turn));
            // The remainder keeps the sign of its left side, so cell (-2, 1) gives 70 - 7 = 63.
            // The value cannot reach 0, which would mark the cell as empty.
            cells.push_back(static_cast<uint8_t>(70 + (3 * sr + 5 * sc) % 23));
        }
    return raw_template(kCols, kRows, kBlock, 500, cells);
}

TEST(Pinned, SpectralMatchOfOnePair) {
    // Exact outputs of one pair, the same on every target.
    const Bytes a = integer_finger(0, 0, 0), b = integer_finger(2, -1, 10);
    // The raw flag is absent, so the pinned score includes the normalisation by quality.
    const Outcome o = match(a, b, QV_SPECTRAL_FULL_TURN | QV_SPECTRAL_EXTENDED_RESULT, 0, true);
    ASSERT_EQ(0u, o.rc);
    const uint16_t words[19] = {27047, 18, 17, 221, 336, 36, 20, 29, 21, 0, 441, 22, 255, 23, 313, 324, 20, 20, 19};
    FX_EXPECT_PINNED_TABLE(words, o.result, 19);
    // The cells are shifted by (24, -12) pixels without being turned, while their orientations are
    // turned. No single motion explains both, so the pinned alignment is not that plain shift.
    const int alignment[3] = {2, 41, -40};  // rotation, dx, dy
    const int got[3] = {o.state.rotation, o.state.dx, o.state.dy};
    FX_EXPECT_PINNED_TABLE(alignment, got, 3);
}
