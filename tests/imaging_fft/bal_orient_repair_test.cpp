// Filling blocks without a value, replacing deviating directions, weighted
// smoothing.
#include "bal_orientation.h"
#include "fx_alloc.h"
#include "fxtest.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// Checks three in-place repairs of block grids: filling blocks whose value is 0, replacing
// directions that deviate from agreeing neighbours, and smoothing with weights. Small hand-made
// grids are passed in and compared with worked results or with a floating-point reference.
// Directions here run from 0 to 127 per half turn without the offset of 64, and the grids are
// stored row by row. Because the routines overwrite their input, tests that need the earlier state
// copy it first.
constexpr double kPi = 3.14159265358979323846;

double direction_distance(double a, double b) {
    double d = std::fmod(std::fabs(a - b), 128.0);
    return std::min(d, 128 - d);
}

// Direction, value and weight per block, in parallel arrays with one index. A value of 0 marks a
// block as empty; the weight does not decide that.
struct Grids {
    std::vector<uint8_t> o, v, w;
};

TEST(OrientationNullFill, HoleTakesItsNeighbours) {
    // 3 x 3 of value 9, direction 20, weight 100 around one empty block.
    Grids g{std::vector<uint8_t>(9, 20), std::vector<uint8_t>(9, 9), std::vector<uint8_t>(9, 100)};
    g.v[4] = 0;
    // A leftover direction far from 20, so the test fails if the old entry of an empty block is
    // kept or mixed into the mean.
    g.o[4] = 77;
    g.w[4] = 0;
    ASSERT_EQ(0u, bal_orientation_replace_null_values(g.o.data(), g.v.data(), g.w.data(), 3, 3));
    EXPECT_EQ(9, g.v[4]);
    EXPECT_LE(direction_distance(g.o[4], 20), 1.0);
    // K is the kernel sum of the neighbours: four sides at 2 and four corners at 1 make 12. The
    // empty centre adds nothing to W but its 4 still counts in the divisor, so a filled block gets
    // less weight than its sources, here 75.
    EXPECT_EQ(100 * 12 / 16, g.w[4]) << "W / (K + 4)";
    for (int k = 0; k < 9; ++k) {
        if (k != 4) {
            EXPECT_EQ(9, g.v[k]);
        }
    }
}

TEST(OrientationNullFill, FillsAcrossPassesInBothDirections) {
    // A seed row at the bottom: weights are read as they were at the start
    // of a pass, so the fill climbs one row per pass.
    const uint32_t rows = 4, cols = 5, n = rows * cols;
    Grids g{std::vector<uint8_t>(n, 0), std::vector<uint8_t>(n, 0), std::vector<uint8_t>(n, 0)};
    for (uint32_t k = n - cols; k < n; ++k) g.v[k] = 7, g.o[k] = 100, g.w[k] = 255;
    ASSERT_EQ(0u, bal_orientation_replace_null_values(g.o.data(), g.v.data(), g.w.data(), rows, cols));
    for (uint32_t k = 0; k < n; ++k) {
        EXPECT_EQ(7, g.v[k]) << k;
        EXPECT_LE(direction_distance(g.o[k], 100), 1.0) << k;
    }
    // Weights fall off with the distance from the seed: 63, 15, 5 on the inner columns.
    EXPECT_EQ(63, g.w[2 * cols + 2]);
    EXPECT_EQ(15, g.w[1 * cols + 2]);
    EXPECT_EQ(5, g.w[2]);
}

TEST(OrientationNullFill, StopsWhenAPassGivesNoBlockAValue) {
    // Block 0 has weight but no value. Block 1 is filled from it with the
    // value 0, so it stays empty; block 3 never sees any weight. Without a
    // progress rule every pass would repeat the one before it.
    Grids g{{0, 0, 0, 0}, {0, 0, 0, 0}, {5, 0, 0, 0}};
    ASSERT_EQ(0u, bal_orientation_replace_null_values(g.o.data(), g.v.data(), g.w.data(), 1, 4));
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 0}), g.v);
    // Block 1 gets 2 * 5 / (4 + 4) = 1 after truncation. Block 2 stays at 0 because the pass reads
    // the weight block 1 had at its start.
    EXPECT_EQ((std::vector<uint8_t>{5, 1, 0, 0}), g.w) << "one pass was made";

    // The same trap in two dimensions beside a region that does fill.
    const uint32_t rows = 5, cols = 5;
    Grids h{std::vector<uint8_t>(25, 0), std::vector<uint8_t>(25, 0), std::vector<uint8_t>(25, 0)};
    h.w[0] = 200;  // weight without a value
    h.v[24] = 3, h.w[24] = 1, h.o[24] = 10;
    // Only the status is checked here; the point is that the call returns even though the weighted
    // block without a value sits in the same grid.
    ASSERT_EQ(0u, bal_orientation_replace_null_values(h.o.data(), h.v.data(), h.w.data(), rows, cols));
}

TEST(OrientationNullFill, NothingToDoAndBadArguments) {
    Grids g{{5, 6}, {1, 2}, {3, 4}};
    const Grids before = g;
    ASSERT_EQ(0u, bal_orientation_replace_null_values(g.o.data(), g.v.data(), g.w.data(), 1, 2));
    EXPECT_EQ(before.o, g.o);
    EXPECT_EQ(before.v, g.v);
    EXPECT_EQ(before.w, g.w);
    EXPECT_EQ(14u, bal_orientation_replace_null_values(nullptr, g.v.data(), g.w.data(), 1, 2));
    // No block is empty in this grid, yet the call still returns the allocation error, so its
    // working memory is requested before it is known whether there is anything to fill.
    fx_alloc_fail_at(1);
    EXPECT_EQ(9u, bal_orientation_replace_null_values(g.o.data(), g.v.data(), g.w.data(), 1, 2));
    fx_alloc_fail_at(0);
}

TEST(OrientationPerpendicular, ReplacesIsolatedDeviations) {
    struct Case {
        const char* name;
        uint32_t rows, cols;
        std::vector<uint8_t> in, want;
    } cases[] = {
        {"inner block against agreeing rows and columns",
         3,
         3,
         {10, 10, 10, 10, 60, 10, 10, 10, 10},
         {10, 10, 10, 10, 10, 10, 10, 10, 10}},
        {"deviation of 20 is kept", 3, 3, {10, 10, 10, 10, 30, 10, 10, 10, 10}, {10, 10, 10, 10, 30, 10, 10, 10, 10}},
        {"vertical pair wins over the horizontal one",
         3,
         3,
         {0, 40, 0, 10, 90, 10, 0, 40, 0},
         {0, 0, 0, 10, 40, 10, 0, 0, 0}},
        {"neighbours disagreeing by 17 leave it", 1, 3, {0, 60, 17}, {0, 60, 17}},
        {"neighbours 16 apart replace it on an edge row", 1, 3, {0, 60, 16}, {0, 8, 16}},
        {"mean taken across the wrap", 1, 3, {126, 64, 2}, {126, 0, 2}},
        {"edge column uses upper and lower", 3, 1, {30, 100, 30}, {30, 30, 30}},
        {"corners are never changed", 3, 3, {90, 10, 10, 10, 10, 10, 10, 10, 90}, {90, 10, 10, 10, 10, 10, 10, 10, 90}},
        {"a 2 x 2 field is left alone", 2, 2, {0, 60, 60, 0}, {0, 60, 60, 0}},
        {"tests read the field as it came in", 1, 5, {0, 60, 0, 60, 0}, {0, 0, 60, 0, 0}},
    };
    // In the last case the middle 0 becomes 60 because both its neighbours were 60 on input. Had
    // the update of the second block already been visible, the middle would have seen 0 and 60,
    // which disagree, and stayed 0. In the wrap case 126 and 2 are only 4 apart and their mean is
    // 0, not 64.
    for (auto& c : cases) {
        std::vector<uint8_t> f = c.in;
        ASSERT_EQ(0u, bal_orientation_replace_perpendicular_orientations(f.data(), nullptr, c.rows, c.cols));
        EXPECT_EQ(c.want, f) << c.name;
    }
}

// Doubled-angle weighted mean in double, for comparison.
double reference_direction(const std::vector<uint8_t>& o, const std::vector<uint8_t>& w, uint32_t rows, uint32_t cols,
                           uint32_t r, uint32_t c) {
    double x = 0, y = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const int rr = int(r) + dy, cc = int(c) + dx;
            if (rr < 0 || cc < 0 || rr >= int(rows) || cc >= int(cols)) continue;
            const double k = (dy == 0 && dx == 0) ? 4 : (dy == 0 || dx == 0) ? 2 : 1;
            // Doubling the angle maps a half turn onto a full circle, so directions next to the
            // wrap average correctly: 126 and 2 become about 354 and 6 degrees, whose mean is 0.
            const double a = 2 * o[rr * cols + cc] * 2 * kPi / 256;
            x += k * w[rr * cols + cc] * std::cos(a);
            y += k * w[rr * cols + cc] * std::sin(a);
        }
    // Halves the angle again while converting to units, which gives -64 to 64. Adding 128 before
    // the modulo makes negative results positive, so -1 becomes 127.
    return std::fmod(std::atan2(y, x) * 128 / (2 * kPi) + 128, 128.0);
}

TEST(OrientationBlurWeighted, SmoothsInsideTheMaskOnly) {
    const uint32_t rows = 4, cols = 4, n = 16;
    std::vector<uint8_t> o(n), v(n), w(n), mask(n, 1);
    for (uint32_t k = 0; k < n; ++k) {
        o[k] = uint8_t((k * 23) % 128);
        v[k] = uint8_t(10 + k * 7);
        // Weights stay between 20 and 219, so no weighted sum is zero and the expected means below
        // are always defined.
        w[k] = uint8_t(20 + (k * 37) % 200);
    }
    mask[5] = 0;  // keeps its entries
    v[6] = 0;     // no value: keeps its entries
    // The expected results are computed from these copies, since a smoothed block must not feed
    // into the mean of the next one.
    const auto o0 = o, v0 = v, w0 = w;
    ASSERT_EQ(0u, bal_orientation_blur_weighted(o.data(), v.data(), w.data(), mask.data(), int32_t(rows), cols));
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < cols; ++c) {
            const uint32_t k = r * cols + c;
            if (k == 5 || k == 6) {
                EXPECT_EQ(o0[k], o[k]);
                EXPECT_EQ(v0[k], v[k]);
                EXPECT_EQ(w0[k], w[k]);
                continue;
            }
            double sw = 0, sv = 0, sk = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int rr = int(r) + dy, cc = int(c) + dx;
                    if (rr < 0 || cc < 0 || rr >= int(rows) || cc >= int(cols)) continue;
                    const double kk = (dy == 0 && dx == 0) ? 4 : (dy == 0 || dx == 0) ? 2 : 1;
                    // Blocks 5 and 6 keep their own entries but still count as neighbours, so the
                    // value 0 of block 6 lowers the means around it. Positions off the grid are
                    // left out of the divisor as well: a corner block divides its weight by 4 + 2
                    // + 2 + 1 = 9.
                    sw += kk * w0[rr * cols + cc];
                    sv += kk * w0[rr * cols + cc] * v0[rr * cols + cc];
                    sk += kk;
                }
            // The sums are whole numbers, so the cast reproduces an integer division that drops
            // the remainder. Directions get a tolerance instead, because the field holds whole
            // units while the reference does not.
            EXPECT_EQ(int(sv / sw), v[k]) << k;
            EXPECT_EQ(int(sw / sk), w[k]) << k;
            EXPECT_LE(direction_distance(o[k], reference_direction(o0, w0, rows, cols, r, c)), 1.5) << k;
        }
}

TEST(OrientationBlurWeighted, UniformFieldIsAFixedPointAndZeroWeightsKeep) {
    std::vector<uint8_t> o(9, 40), v(9, 50), w(9, 60), mask(9, 1);
    ASSERT_EQ(0u, bal_orientation_blur_weighted(o.data(), v.data(), w.data(), mask.data(), 3, 3));
    for (int k = 0; k < 9; ++k) {
        EXPECT_LE(direction_distance(o[k], 40), 1.0);
        EXPECT_EQ(50, v[k]);
        EXPECT_EQ(60, w[k]);
    }
    // With all weights at zero there is no mean to form, so directions and values have to come
    // back unchanged instead of being divided by zero.
    std::vector<uint8_t> zero_w(9, 0), o2(9, 33), v2(9, 44);
    ASSERT_EQ(0u, bal_orientation_blur_weighted(o2.data(), v2.data(), zero_w.data(), mask.data(), 3, 3));
    EXPECT_EQ(std::vector<uint8_t>(9, 33), o2);
    EXPECT_EQ(std::vector<uint8_t>(9, 44), v2);
    EXPECT_EQ(14u, bal_orientation_blur_weighted(o2.data(), v2.data(), zero_w.data(), mask.data(), -1, 3));
    // Lets the first allocation succeed and fails the second, so the error is reported from a call
    // that already holds memory.
    fx_alloc_fail_at(2);
    EXPECT_EQ(9u, bal_orientation_blur_weighted(o2.data(), v2.data(), zero_w.data(), mask.data(), 3, 3));
    fx_alloc_fail_at(0);
}

}  // namespace
