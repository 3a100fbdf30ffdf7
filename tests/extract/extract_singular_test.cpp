// Singular points by the Poincare index and the ridge-curvature summary.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "bal_extract.h"

namespace {

// 3 x 3 orientation patch (values 64..191) whose ring (NW, N, NE, E, SE, S,
// SW, W) steps by the given amount.
std::vector<uint8_t> ring(int step) {
    // Row-major indices of the 3 x 3 patch in clockwise order from the top left; index 4, the
    // centre, is not on the ring.
    static const int ring_pos[8] = {0, 1, 2, 5, 8, 7, 6, 3};
    std::vector<uint8_t> o(9, 64);
    // The remainder of a negative number is negative in C++, hence the added 128 and the second
    // remainder. Step -16 at i = 1 gives -16, then 112, then the value 176, which stays within
    // 64..191.
    for (int i = 0; i < 8; ++i) o[ring_pos[i]] = uint8_t(64 + ((step * i) % 128 + 128) % 128);
    o[4] = 64;
    return o;
}

TEST(Singularities, PoincareSumsClassify) {
    // Values repeat every 128, so the closing step from the last ring pixel to the first wraps
    // too. Step 16 ends at 112, closes with +16 and sums to 128, a half turn; -16 sums to -128 and
    // 32 to 256. Step 8 ends at 56, closes with -56 and sums to 0, so it is no singularity
    // although the ring does turn.
    struct Case {
        int step;
        int expected_kind;  // 0: nothing
    } cases[] = {
        {16, BAL_SINGULARITY_CORE}, {-16, BAL_SINGULARITY_DELTA}, {32, BAL_SINGULARITY_DOUBLE_CORE}, {0, 0}, {8, 0}};
    for (const Case& k : cases) {
        const auto o = ring(k.step);
        std::vector<uint8_t> q(9, 100);
        bal_singularity_t e[4];
        // A start value of 99 shows that the count is written even when nothing is found.
        uint32_t n = 99;
        ASSERT_EQ(bal_find_singularities_poincare(o.data(), q.data(), 3, 3, e, &n, 4), 0u);
        if (k.expected_kind == 0) {
            EXPECT_EQ(n, 0u) << k.step;
        } else {
            ASSERT_EQ(n, 1u) << k.step;
            EXPECT_EQ(e[0].kind, k.expected_kind) << k.step;
            // The position is a row-major index: row 1, column 1 of a 3-column map is 4.
            EXPECT_EQ(e[0].position, 4u);
        }
    }
}

TEST(Singularities, LowQualityIsNotReported) {
    const auto o = ring(16);
    // The two values sit on either side of the limit: quality 40 is still rejected and 41 is the
    // first to be reported.
    for (uint8_t quality : {40, 41}) {
        std::vector<uint8_t> q(9, quality);
        bal_singularity_t e[4];
        uint32_t n = 0;
        ASSERT_EQ(bal_find_singularities_poincare(o.data(), q.data(), 3, 3, e, &n, 4), 0u);
        EXPECT_EQ(n, quality > 40 ? 1u : 0u);
    }
}

TEST(Singularities, BestFourDeltasByQualityAreKept) {
    // Five deltas in one row, three columns apart; only their centres have
    // quality, so nothing between them counts.
    const int cols = 15;
    std::vector<uint8_t> o(3 * cols, 64), q(3 * cols, 0);
    const auto patch = ring(-16);
    // The centres lie at columns 1, 4, 7, 10 and 13, so quality 50 belongs to column 1 and is the
    // one that has to go.
    const uint8_t quality[5] = {50, 90, 70, 60, 80};
    for (int k = 0; k < 5; ++k) {
        const int c0 = 3 * k;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) o[r * cols + c0 + c] = patch[r * 3 + c];
        q[cols + c0 + 1] = quality[k];
    }
    // Room for 16 lets the search return all five, so the cut to four can only come from the
    // conversion.
    bal_singularity_t e[16];
    uint32_t n = 0;
    ASSERT_EQ(bal_find_singularities_poincare(o.data(), q.data(), 3, cols, e, &n, 16), 0u);
    ASSERT_EQ(n, 5u);
    qv_ref_points_t cores{}, deltas{};
    bal_convert_singularities(e, n, cols, &cores, &deltas);
    EXPECT_EQ(cores.count, 0u);
    ASSERT_EQ(deltas.count, 4u);
    const int16_t want_cols[4] = {4, 13, 7, 10};  // qualities 90, 80, 70, 60
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(deltas.points[i].row, 1);
        EXPECT_EQ(deltas.points[i].col, want_cols[i]);
        EXPECT_EQ(deltas.points[i].angle_valid, 1u);
        // The three angles split a circle of 256 steps into thirds, rounded to 85, 85 and 86. The
        // cast wraps the sums: a first angle of 10 gives 95 and, from -76, 180.
        EXPECT_EQ(deltas.points[i].angle[1], uint8_t(deltas.points[i].angle[0] + 85));
        EXPECT_EQ(deltas.points[i].angle[2], uint8_t(deltas.points[i].angle[0] - 86));
    }
    // A record passed as NULL takes nothing.
    bal_convert_singularities(e, n, cols, &cores, nullptr);
    // All five inputs are deltas, so a count of 0 also shows that none of them ended up among the
    // cores.
    EXPECT_EQ(cores.count, 0u);
}

TEST(Singularities, ReferencePatternsFollowTheirRule) {
    // The x and y entries form vectors of length about 256: 181 x 181 twice is 65522, close to 256
    // x 256 = 65536. Along the first row they turn by a quarter circle, from (-181, 181) through
    // (-256, 0) to (-181, -181).
    const int16_t core_x_row0[9] = {-181, -205, -229, -248, -256, -248, -229, -205, -181};
    const int16_t core_y_row0[9] = {181, 154, 114, 62, 0, -62, -114, -154, -181};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(bal_core_x[i], core_x_row0[i]);
        EXPECT_EQ(bal_core_y[i], core_y_row0[i]);
    }
    // Index 40 is row 4, column 4, the centre of the 9 x 9 pattern, where x is zero.
    EXPECT_EQ(bal_core_x[40], 0);
    // The delta pattern is the core pattern with x negated, so changing one table means changing
    // the other.
    for (int i = 0; i < 81; ++i) {
        EXPECT_EQ(bal_delta_x[i], -bal_core_x[i]);
        EXPECT_EQ(bal_delta_y[i], bal_core_y[i]);
    }
}

struct Curvature {
    qv_template_container_t c{};
    bal_extract_info_t info{};
    // Only the map size is set in info; its other fields stay zero from the initialiser. The
    // summary lands in c, where nothing() and the tests read it.
    uint32_t run(std::vector<uint8_t>& skel, uint32_t rows, uint32_t cols) {
        info.rows = rows;
        info.cols = cols;
        return bal_extract_ridge_curvature(&info, skel.data(), &c);
    }
    // These four values together are what the extraction writes when it has no curvature to
    // report.
    bool nothing() const {
        return c.ridge_curvature[0] == 0 && c.ridge_curvature[1] == 128 && c.ridge_curvature[2] == 0 &&
               c.ridge_curvature[3] == 255;
    }
};

TEST(RidgeCurvature, NothingMeasuredGivesTheNeutralSummary) {
    struct Case {
        const char* name;
        uint32_t rows, cols;
        bool ring;  // a closed ridge: no ending
    } cases[] = {{"3 rows", 3, 40, false},
                 {"3 cols", 40, 3, false},
                 {"closed ring", 60, 60, true},
                 {"empty skeleton", 40, 40, false}};
    for (const Case& k : cases) {
        std::vector<uint8_t> skel(size_t(k.rows) * k.cols, 1);
        if (k.ring)
            for (uint32_t i = 10; i < 50; ++i) {
                // The ring is a one-pixel square with its sides on rows and columns 10 and 49. It
                // has plenty of ridge pixels, so the neutral result here comes from the lack of an
                // ending.
                skel[10 * k.cols + i] = skel[49 * k.cols + i] = 0;
                skel[i * k.cols + 10] = skel[i * k.cols + 49] = 0;
            }
        // The narrow maps get every second pixel as ridge, so their neutral result is due to the
        // size and not to an empty skeleton.
        if (k.rows == 3 || k.cols == 3)
            for (uint32_t i = 0; i < k.rows * k.cols; i += 2) skel[i] = 0;
        Curvature cv;
        // The value 7 occurs nowhere in the neutral summary, so the check fails if the extraction
        // returns without writing it.
        std::memset(cv.c.ridge_curvature, 7, 4);
        EXPECT_EQ(cv.run(skel, k.rows, k.cols), 0u) << k.name;
        EXPECT_TRUE(cv.nothing()) << k.name;
    }
    // Too small for a window: no vectors and no division by zero.
    std::vector<uint8_t> tiny(3 * 3, 0);
    bal_curvature_list_t v{};
    EXPECT_EQ(bal_extract_single_ridge_curvature(tiny.data(), 3, 3, 1, 1, 2, &v), 0u);
    EXPECT_EQ(v.count, 0u);
}

TEST(RidgeCurvature, BentRidgesMeasureMoreThanStraightOnes) {
    const int32_t rows = 120, cols = 120;
    // A parabola, one pixel per column, and a straight line, both running
    // from border to border.
    std::vector<uint8_t> bent(size_t(rows) * cols, 1), straight(size_t(rows) * cols, 1);
    // The row is 30 at column 60 and 30 + 3600 / 150 = 54 at column 0, well inside the map. The
    // slope stays at or below 0.8, so neighbouring columns differ by at most one row and the ridge
    // has no gaps.
    for (int32_t c = 0; c < cols; ++c) bent[size_t(30 + (c - 60) * (c - 60) / 150) * cols + size_t(c)] = 0;
    for (int32_t c = 0; c < cols; ++c) straight[size_t(60) * cols + size_t(c)] = 0;
    Curvature b, s;
    ASSERT_EQ(b.run(bent, uint32_t(rows), uint32_t(cols)), 0u);
    ASSERT_EQ(s.run(straight, uint32_t(rows), uint32_t(cols)), 0u);
    EXPECT_FALSE(b.nothing());
    EXPECT_GT(b.c.ridge_curvature[2], 0);
    // A straight ridge measures only the half-sample offset of an even
    // window's middle point (15 of 1800 per window), far less than the bend.
    EXPECT_LE(s.c.ridge_curvature[2], 15);
    // Comparing against twice the straight value keeps the sampling offset alone from passing as a
    // bend.
    EXPECT_GT(b.c.ridge_curvature[2], 2 * s.c.ridge_curvature[2]);
}

}  // namespace
