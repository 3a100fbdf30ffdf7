/*
 * Checks the correlation of two padded grids at a given shift against a slow version written
 * straight from its definition. The reference first sums weights and pairs over the overlap, then
 * turns them into a score, so pair counts and scores can be compared separately. Boxes,
 * subsampling, minimum overlap and large scores are tested on top of that. The remaining tests
 * cover the block of extra statistics, which must come with the same score as the plain
 * correlation, and the entropy of histograms.
 */
#include "qv_spectral_grid.h"
#include "spectral_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace spectral_fixture;
using namespace qv::spectral;

namespace {

struct Padded {
    uint8_t cols = 0, rows = 0;
    Bytes bytes;
    // Zero-filled, so padding and cells not set afterwards count as having no data.
    Padded(uint8_t c, uint8_t r) : cols(c), rows(r), bytes(size_t{padded_stride_bytes(c)} * r, 0) {}
    uint8_t* cell(unsigned r, unsigned k) { return &bytes[r * padded_stride_bytes(cols) + 2 * k]; }
    const uint8_t* cell(unsigned r, unsigned k) const { return &bytes[r * padded_stride_bytes(cols) + 2 * k]; }
    const uint8_t* data() const { return bytes.data(); }
};

// Orientations near 0 (wrapping), frequencies near 70, a quarter without data.
Padded random_grid(uint8_t cols, uint8_t rows, unsigned seed) {
    std::mt19937 rng(seed);
    Padded p(cols, rows);
    for (unsigned r = 0; r < rows; ++r)
        for (unsigned k = 0; k < cols; ++k) {
            if (rng() % 4 == 0) continue;
            // The unsigned subtraction wraps, giving bytes 236 to 255 and 0 to 19. Differences
            // reach 39, so some pairs fall outside the weight's range of 21.
            p.cell(r, k)[0] = static_cast<uint8_t>(rng() % 40 - 20);
            p.cell(r, k)[1] = static_cast<uint8_t>(60 + rng() % 25);
        }
    return p;
}

Padded uniform(uint8_t cols, uint8_t rows, uint8_t o, uint8_t f) {
    Padded p(cols, rows);
    for (unsigned r = 0; r < rows; ++r)
        for (unsigned k = 0; k < cols; ++k) {
            p.cell(r, k)[0] = o;
            p.cell(r, k)[1] = f;
        }
    return p;
}

// The definition, cell by cell over the whole of A: cell (r, k) of A meets
// (r - dy, k - dx) of B. Only every step-th row and column from the start of
// the overlap (for one subsampling phase).
struct Sums {
    uint64_t weight = 0;
    uint32_t pairs = 0;
};
Sums reference_sums(const Padded& a, const Padded& b, int dx, int dy, int step = 1, int row_off = 0, int col_off = 0) {
    Sums s;
    // Subsampling phases count from the first overlapping row and column of A, not from cell (0,
    // 0).
    const int r0 = std::max(dy, 0), k0 = std::max(dx, 0);
    for (int r = 0; r < a.rows; ++r)
        for (int k = 0; k < a.cols; ++k) {
            const int rb = r - dy, kb = k - dx;
            if (rb < 0 || kb < 0 || rb >= b.rows || kb >= b.cols) continue;
            if ((r - r0 - row_off) % step != 0 || (k - k0 - col_off) % step != 0) continue;
            const uint8_t *ca = a.cell(r, k), *cb = b.cell(rb, kb);
            if (!ca[1] || !cb[1]) continue;
            // Taking the byte difference as signed gives the short way round: 250 against 5 is
            // 245, read as -11, so the distance is 11.
            const int dor = std::abs(int(int8_t(uint8_t(ca[0] - cb[0]))));
            const int dfr = std::abs(int(ca[1]) - int(cb[1]));
            s.weight += uint64_t(std::max(21 - dor, 0) * std::max(21 - dfr, 0));
            // A pair counts as soon as both cells have data, even if its weight is 0; such pairs
            // lower the score through the norm.
            ++s.pairs;
        }
    return s;
}

// The similarity is the mean weight relative to the perfect 441, scaled to 32768, with at least 20
// pairs in the divisor. It is multiplied by a gain that grows with the pair count. For 10 perfect
// pairs and multiplier 59 the similarity is 16384, inner is 202 and g is 109, so the score is 109
// * 16384 >> 8 = 6976.
uint32_t reference_score(const Sums& s, uint32_t weighting, uint32_t mult) {
    const long double norm = std::max<uint32_t>(s.pairs, 20);
    const uint64_t similarity = static_cast<uint64_t>(std::floor(s.weight * 32768.0L / (norm * 441)));
    const uint64_t inner = static_cast<uint64_t>(std::floor(std::sqrt(4096.0L * weighting)));
    const uint64_t g = static_cast<uint64_t>(std::floor(std::sqrt(static_cast<long double>(inner * mult))));
    // 0x7FFFFF >> 8 is 32767, so larger products are capped at the value where the shifted result
    // would otherwise pass it.
    return g * similarity <= 0x7FFFFF ? static_cast<uint32_t>(g * similarity >> 8) : 32767;
}

uint32_t xcorr(const Padded& a, const Box* ba, const Padded& b, const Box* bb, int dx, int dy, uint32_t* score,
               uint32_t min_ov = 0, uint32_t subsample = 0, uint32_t mult = 59) {
    // Starts nonzero so that the check below proves the call writes 0 here.
    uint32_t reserved = 7;
    const uint32_t n = xcorr_features(a.data(), a.cols, a.rows, ba, b.data(), b.cols, b.rows, bb, dx, dy, score,
                                      &reserved, min_ov, subsample, mult);
    EXPECT_EQ(0u, reserved);
    return n;
}

}  // namespace

TEST(SpectralXcorr, FullCorrelationMatchesTheCellDefinitionWithAndWithoutBoxes) {
    const Padded a = random_grid(13, 11, 1), b = random_grid(9, 14, 2);
    Box a0{}, b0{}, a1{}, b1{};
    get_bounding_box(a.data(), a.cols, a.rows, &a0, 0);
    get_bounding_box(b.data(), b.cols, b.rows, &b0, 0);
    get_bounding_box(a.data(), a.cols, a.rows, &a1, 1);
    get_bounding_box(b.data(), b.cols, b.rows, &b1, 1);
    // The shifts run past the last overlap on every side (rows meet for dy from -13 to 10, columns
    // for dx from -8 to 12), so pairs and score of 0 are covered too.
    for (int dy = -15; dy <= 12; ++dy)
        for (int dx = -10; dx <= 14; ++dx) {
            SCOPED_TRACE(testing::Message() << dx << "," << dy);
            const Sums ref = reference_sums(a, b, dx, dy);
            const uint32_t want = reference_score(ref, ref.pairs, 59);
            uint32_t s = 1;
            EXPECT_EQ(ref.pairs, xcorr(a, nullptr, b, nullptr, dx, dy, &s));
            EXPECT_EQ(want, s);
            // Boxes only leave out cells without data, so neither kind may change the pair count
            // or the score.
            EXPECT_EQ(ref.pairs, xcorr(a, &a0, b, &b0, dx, dy, &s));
            EXPECT_EQ(want, s);
            EXPECT_EQ(ref.pairs, xcorr(a, &a1, b, &b1, dx, dy, &s));
            EXPECT_EQ(want, s);
        }
}

TEST(SpectralXcorr, SubsamplingStopsAfterAPhaseThatIsEnough) {
    const Padded a = random_grid(30, 26, 3), b = random_grid(28, 30, 4);
    const int dx = 3, dy = -2;
    const Sums full = reference_sums(a, b, dx, dy);
    uint32_t s = 0;
    // Minimum overlap 1: the first phase (even rows and columns) is enough.
    const Sums first = reference_sums(a, b, dx, dy, 2, 0, 0);
    ASSERT_GT(first.pairs, 31u);
    // The returned count is scaled up to stand for all four phases. The similarity still uses the
    // pairs really visited; only the gain uses the scaled count.
    EXPECT_EQ(4 * first.pairs, xcorr(a, nullptr, b, nullptr, dx, dy, &s, 1, 1));
    EXPECT_EQ(reference_score(first, 4 * first.pairs, 59), s);
    // A minimum overlap as large as the overlap is never reached early: all four
    // phases run, which is the full correlation.
    const uint32_t area = 27 * 26;
    EXPECT_EQ(full.pairs, xcorr(a, nullptr, b, nullptr, dx, dy, &s, area, 1));
    EXPECT_EQ(reference_score(full, full.pairs, 59), s);
}

TEST(SpectralXcorr, MinimumOverlapAndBoxRulesGiveZero) {
    const Padded a = random_grid(10, 10, 5), b = random_grid(10, 10, 6);
    Box a0{}, b1{};
    get_bounding_box(a.data(), a.cols, a.rows, &a0, 0);
    get_bounding_box(b.data(), b.cols, b.rows, &b1, 1);
    uint32_t s = 1;
    // The shift leaves 6 columns and 5 rows in common. The minimum is compared with this rectangle
    // of 30 positions, so 30 passes and 31 does not.
    EXPECT_EQ(0u, xcorr(a, nullptr, b, nullptr, 4, 5, &s, 6 * 5 + 1));
    EXPECT_EQ(0u, s);
    EXPECT_NE(0u, xcorr(a, nullptr, b, nullptr, 4, 5, &s, 6 * 5));
    // Both grids overlap fully here, so the zeros come from the boxes: the two must be of the same
    // mode, and one box without the other is refused.
    EXPECT_EQ(0u, xcorr(a, &a0, b, &b1, 0, 0, &s));
    EXPECT_EQ(0u, s);
    EXPECT_EQ(0u, xcorr(a, &a0, b, nullptr, 0, 0, &s));
    EXPECT_EQ(0u, xcorr(a, nullptr, b, nullptr, 10, 0, &s));
}

TEST(SpectralXcorr, ScoresOfLargePerfectOverlapsDoNotWrap) {
    struct Case {
        const char* what;
        uint8_t cols, rows;
        uint32_t mult;
        uint32_t score;
    };
    // With 400 pairs and multiplier 40, inner is 1280 and g is 226; full similarity then gives 226
    // * 32768 >> 8 = 28928. The 119 x 80 grids exceed the cap.
    const Case cases[] = {
        // 400 perfect pairs: the weight sum times 32768 passes 32 bits.
        {"20 x 20, multiplier 40", 20, 20, 40, 28928},
        {"119 x 80, multiplier 59", 119, 80, 59, 32767},
        {"119 x 80, multiplier of a 1-dpi probe", 119, 80, 627692, 32767},
        // Fewer than 20 pairs count as 20.
        {"10 pairs", 10, 1, 59, 6976},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Padded a = uniform(c.cols, c.rows, 40, 70);
        uint32_t s = 0;
        EXPECT_EQ(uint32_t{c.cols} * c.rows, xcorr(a, nullptr, a, nullptr, 0, 0, &s, 0, 0, c.mult));
        EXPECT_EQ(c.score, s);
    }
}

TEST(SpectralExtraScores, BlockOfIdenticalGrids) {
    const Padded a = uniform(5, 4, 40, 70);
    uint16_t ext[19];
    for (uint16_t& w : ext) w = 0xBEEF;
    uint32_t s = 0, reserved = 3;
    EXPECT_EQ(20u, calc_extra_scores(a.data(), 5, 4, nullptr, a.data(), 5, 4, nullptr, 0, 0, &s, &reserved, 59, ext));
    EXPECT_EQ(0u, reserved);
    // Words 0 and 1 keep their fill, so the block starts at word 2. Word 3 is the pair count, word
    // 4 the mean weight 21 * 21, and words 16 to 18 reach their best value of 21.
    const uint16_t want[19] = {0xBEEF, 0xBEEF, 17, 20, 441, 42, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 21, 21, 21};
    for (int i = 0; i < 19; ++i) EXPECT_EQ(want[i], ext[i]) << i;
    uint32_t xs = 0;
    xcorr(a, nullptr, a, nullptr, 0, 0, &xs);
    EXPECT_EQ(xs, s);
}

TEST(SpectralExtraScores, OrientationDifferencesWrapAsSignedBytes) {
    const Padded a = uniform(5, 4, 250, 70), b = uniform(5, 4, 5, 73);
    uint16_t ext[19] = {};
    uint32_t s = 0;
    EXPECT_EQ(20u, calc_extra_scores(a.data(), 5, 4, nullptr, b.data(), 5, 4, nullptr, 0, 0, &s, nullptr, 59, ext));
    EXPECT_EQ(10 * 18, ext[4]);  // (21 - 11) x (21 - 3)
    EXPECT_EQ(28, ext[5]);       // 10 + 18
    EXPECT_EQ(45, ext[6]);       // sqrt(64 x 33)
    EXPECT_EQ(53, ext[7]);       // sqrt(256 x 11)
    EXPECT_EQ(27, ext[8]);       // sqrt(256 x 3)
    // Words 16 and 17 hold the frequency and the orientation closeness, in that order; unequal
    // differences of 3 and 11 keep them apart.
    EXPECT_EQ(18, ext[16]);
    EXPECT_EQ(10, ext[17]);
    EXPECT_EQ(180 / 21, ext[18]);
}

TEST(SpectralExtraScores, StatisticsFollowTheScoreOfTheCorrelation) {
    const Padded a = random_grid(12, 9, 7), b = random_grid(10, 12, 8);
    for (auto [dx, dy] : {std::pair{0, 0}, {2, -3}, {-4, 1}}) {
        uint16_t ext[19] = {};
        uint32_t s = 0, xs = 0;
        const uint32_t n = calc_extra_scores(a.data(), a.cols, a.rows, nullptr, b.data(), b.cols, b.rows, nullptr, dx,
                                             dy, &s, nullptr, 59, ext);
        const Sums ref = reference_sums(a, b, dx, dy);
        EXPECT_EQ(ref.pairs, n);
        EXPECT_EQ(ref.pairs, ext[3]);
        // The mean weight uses the same floor of 20 pairs as the score and is rounded down.
        EXPECT_EQ(ref.weight / std::max<uint32_t>(ref.pairs, 20), ext[4]);
        xcorr(a, nullptr, b, nullptr, dx, dy, &xs);
        EXPECT_EQ(xs, s);
    }
}

TEST(SpectralEntropy, KnownHistograms) {
    uint32_t two[2] = {7, 7}, one[5] = {0, 0, 9, 0, 0}, none[32] = {};
    uint32_t flat[32];
    for (uint32_t& v : flat) v = 3;
    // The score is close to hundredths of a bit, so two equal bins give 100. The flat cases are
    // pinned to the integer results 480 and 296, slightly under the exact 500 and 300.
    EXPECT_EQ(100, calculate_entropy_score(two, 2, 1));
    EXPECT_EQ(480, calculate_entropy_score(flat, 32, 1));
    // The last argument merges neighbouring bins first: 32 bins in groups of 4 become 8 equal
    // ones.
    EXPECT_EQ(296, calculate_entropy_score(flat, 32, 4));
    EXPECT_EQ(0, calculate_entropy_score(none, 32, 1));
    EXPECT_EQ(0, calculate_entropy_score(one, 5, 1));
    // A last run shorter than the group still counts.
    uint32_t five[5] = {1, 1, 1, 1, 4};
    // The groups are 1 + 1 + 1 + 1 and the lone 4, two equal halves, hence 100 again.
    EXPECT_EQ(100, calculate_entropy_score(five, 5, 4));
}

TEST(SpectralXcorr, PerRowBoxesBeyondTheirTablesGiveNoPairs) {
    // Data down to row 85: the box cannot hold per-row extents for it.
    const Padded a = uniform(4, 90, 40, 70);
    Box box{};
    // The area of 0 marks the box as unusable. The correlation below must honour that, although
    // the grid against itself would match in every cell.
    ASSERT_EQ(0, get_bounding_box(a.data(), a.cols, a.rows, &box, 1));
    uint32_t s = 1;
    EXPECT_EQ(0u, xcorr(a, &box, a, &box, 0, 0, &s));
    EXPECT_EQ(0u, s);
}
