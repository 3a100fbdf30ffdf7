// Segmentation of synthetic finger pictures and the block-mask helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "bal_segment.h"
#include "fx_alloc.h"

namespace {

// A finger: an ellipse of ridges (period 8 pixels, dark around 100) on a
// flat bright background with mild noise.
struct Finger {
    uint32_t rows, cols;
    // Centre and half axes of the ellipse in pixels, vertical value first.
    double cy, cx, ry, rx;
    std::vector<uint8_t> px;
    // hole is compared with level(), not with a distance in pixels: pixels whose level is below it
    // stay background. The default 0 leaves no hole, as a level is never negative.
    Finger(uint32_t r, uint32_t c, double cy_, double cx_, double ry_, double rx_, uint32_t seed, double hole = 0)
        : rows(r), cols(c), cy(cy_), cx(cx_), ry(ry_), rx(rx_), px(std::size_t(r) * c) {
        std::mt19937 gen(seed);
        std::uniform_int_distribution<int> noise(-3, 3);
        for (uint32_t y = 0; y < rows; ++y)
            for (uint32_t x = 0; x < cols; ++x) {
                // The half pixel samples the ellipse at the pixel's centre.
                const double d = level(y + 0.5, x + 0.5);
                int v = 225;
                // Ridges swing between 40 and 180 and so stay darker than the background of 225
                // even with the noise of 3. The 0.6 * y term slants them; the period of 8 is
                // measured along a row.
                if (d < 1 && d >= hole) v = int(110 + 70 * std::sin((x + 0.6 * y) * 2 * M_PI / 8));
                px[y * cols + x] = uint8_t(std::clamp(v + noise(gen), 0, 255));
            }
    }
    // Squared relative distance from the centre: 0 there, 1 on the outline, above 1 outside.
    // Halfway out it is 0.25, not 0.5.
    double level(double y, double x) const {
        return ((y - cy) / ry) * ((y - cy) / ry) + ((x - cx) / rx) * ((x - cx) / rx);
    }
};

// Blocks well inside the outline are foreground, blocks well outside are
// background: only blocks within one block of the outline may go either way.
void expect_blob(const Finger& f, const std::vector<uint8_t>& mask, uint32_t bs) {
    const uint32_t br = f.rows / bs, bc = f.cols / bs;
    int fg = 0;
    for (uint32_t i = 0; i < br; ++i)
        for (uint32_t j = 0; j < bc; ++j) {
            // Smallest and largest level over a 4 x 4 grid of block corners. For block (10, 10)
            // with bs = 8 the samples lie at 72, 80, 88 and 96 in both directions, the corners of
            // the block and its eight neighbours.
            double lo = 1e9, hi = 0;
            for (int dy = -1; dy <= 2; ++dy)
                for (int dx = -1; dx <= 2; ++dx) {
                    const double l = f.level(double(i + dy) * bs, double(j + dx) * bs);
                    lo = std::min(lo, l), hi = std::max(hi, l);
                }
            const uint8_t m = mask[i * bc + j];
            fg += m != 0;
            // All samples inside the ellipse demand foreground, and below, all samples outside
            // demand background. When the outline passes between the samples, lo < 1 < hi, neither
            // check applies and the block may be either.
            if (hi < 1) {
                EXPECT_EQ(m, 1) << "inside block " << i << "," << j;
            }
            if (lo > 1) {
                EXPECT_EQ(m, 0) << "outside block " << i << "," << j;
            }
        }
    // An empty mask would pass the loop if no block lay deep enough inside, so at least one
    // foreground block is required.
    EXPECT_GT(fg, 0);
}

TEST(Segment, FingerBlobIsForegroundWithinOneBlock) {
    struct Case {
        // Each side is a whole multiple of bs, since bal_segment_image returns 14 when grid and
        // picture sizes disagree.
        uint32_t rows, cols, bs;
        double cy, cx, ry, rx;
    } const cases[] = {{160, 160, 8, 80, 80, 55, 45},
                       {192, 144, 12, 90, 70, 70, 50},
                       {160, 160, 8, 60, 100, 45, 40},
                       {150, 120, 10, 75, 60, 55, 45}};
    uint32_t seed = 1;
    for (const Case& c : cases) {
        const Finger f(c.rows, c.cols, c.cy, c.cx, c.ry, c.rx, seed++);
        // Prefilled with 9, a value that is neither result, so a checked block the call left
        // unwritten shows up.
        std::vector<uint8_t> mask((c.rows / c.bs) * (c.cols / c.bs), 9);
        ASSERT_EQ(bal_segment_image(f.px.data(), c.rows, c.cols, c.rows / c.bs, c.cols / c.bs, c.bs, mask.data()), 0u);
        expect_blob(f, mask, c.bs);
    }
}

TEST(Segment, HalfResolutionInputAndEnclosedHoles) {
    // the same finger given already halved (scale 2)
    const Finger f(80, 80, 40, 40, 28, 22, 7);
    std::vector<uint8_t> mask(100);
    ASSERT_EQ(bal_segment_image_scale(f.px.data(), 80, 80, 10, 10, 8, mask.data(), 2), 0u);
    expect_blob(f, mask, 8);
    // a flat hole inside the finger is filled
    const Finger holed(160, 160, 80, 80, 60, 50, 8, 0.15);
    std::vector<uint8_t> m2(400);
    ASSERT_EQ(bal_segment_image(holed.px.data(), 160, 160, 20, 20, 8, m2.data()), 0u);
    // Blocks (10, 10) and (9, 9) meet at the centre (80, 80), and their levels stay below 0.05.
    // Both are wholly inside the flat hole and can be foreground only because it was filled.
    EXPECT_EQ(m2[10 * 20 + 10], 1);
    EXPECT_EQ(m2[9 * 20 + 9], 1);
}

TEST(Segment, OnlyTheLargerOfTwoFingersRemains) {
    Finger big(160, 200, 80, 60, 55, 40, 9);
    const Finger small(160, 200, 80, 160, 25, 20, 10);
    // The darker pixel wins, which lays the small finger's ridges over the big one's bright
    // background. The outlines span columns 20 to 100 and 140 to 180, leaving a gap of five blocks
    // that keeps the regions apart.
    for (std::size_t i = 0; i < big.px.size(); ++i) big.px[i] = std::min(big.px[i], small.px[i]);
    std::vector<uint8_t> mask(20 * 25);
    ASSERT_EQ(bal_segment_image(big.px.data(), 160, 200, 20, 25, 8, mask.data()), 0u);
    // Block (10, 7) lies at the centre of the big finger and block (10, 20) at that of the small
    // one.
    EXPECT_EQ(mask[10 * 25 + 7], 1);
    EXPECT_EQ(mask[10 * 25 + 20], 0);
}

// Two equal dark squares: of regions of equal size the one met first in
// raster order stays.
TEST(Segment, OfEqualRegionsTheFirstRemains) {
    const uint32_t bs = 8, n = 20;
    std::vector<uint8_t> px(n * bs * n * bs, 200);
    // Both squares are 5 x 5 blocks in block rows 6 to 10, at columns 2 to 6 and 11 to 15. They
    // start in the same row, so raster order meets the left one first.
    for (uint32_t r = 6 * bs; r < 11 * bs; ++r)
        for (uint32_t c = 0; c < n * bs; ++c)
            if ((c >= 2 * bs && c < 7 * bs) || (c >= 11 * bs && c < 16 * bs)) px[r * n * bs + c] = 60;
    std::vector<uint8_t> mask(n * n);
    ASSERT_EQ(bal_segment_image(px.data(), n * bs, n * bs, n, n, bs, mask.data()), 0u);
    EXPECT_EQ(mask[8 * n + 4], 1);
    EXPECT_EQ(mask[8 * n + 13], 0);
    // Covers block rows 0 to 4 only; row 5 touches the square and is left unchecked.
    EXPECT_EQ(std::count(mask.begin() + 0, mask.begin() + 5 * n, 1), 0);  // nothing above
}

TEST(Segment, UniformImagesAndErrors) {
    std::vector<uint8_t> flat(96 * 96, 140), mask(144, 9);
    ASSERT_EQ(bal_segment_image(flat.data(), 96, 96, 12, 12, 8, mask.data()), 0u);
    EXPECT_EQ(mask, std::vector<uint8_t>(144, 0));
    // 12 blocks of 8 need 96 rows, so 95 is refused with 14. The empty picture below does agree
    // with its grid, 0 = 0 * 8, and is refused all the same.
    EXPECT_EQ(bal_segment_image(flat.data(), 95, 96, 12, 12, 8, mask.data()), 14u);
    EXPECT_EQ(bal_segment_image(flat.data(), 96, 96, 12, 12, 1, mask.data()), 14u);
    EXPECT_EQ(bal_segment_image(flat.data(), 0, 0, 0, 0, 8, mask.data()), 14u);
    const Finger f(96, 96, 48, 48, 35, 30, 11);
    // Fails each of the first five allocations in turn; every one must be reported as 9. The
    // failure is cleared before the check so that it cannot reach later code.
    for (long n = 1; n <= 5; ++n) {
        fx_alloc_fail_at(n);
        const uint32_t rc = bal_segment_image(f.px.data(), 96, 96, 12, 12, 8, mask.data());
        fx_alloc_fail_at(0);
        EXPECT_EQ(rc, 9u) << n;
    }
}

TEST(Segment, ThresholdSearch) {
    std::vector<uint8_t> v(30, 100);
    EXPECT_EQ(bal_find_opt_threshold(v.data(), 5, 6, 128), 100);
    // two classes 20 and 220: T converges toward the weighted point
    std::vector<uint8_t> two(40, 20);
    std::fill(two.begin() + 20, two.end(), 220);
    const uint8_t t = bal_find_opt_threshold(two.data(), 4, 10, 128);
    // The dark mean counts four times: (220 + 80) / 5 = 60, where a plain midpoint would be 120.
    // Splitting at 60 parts the values just as splitting at 128 does, so 60 reproduces itself.
    EXPECT_EQ(t, (220 + 4 * 20) / 5);
}

TEST(SegmentMask, EdgesCentreAndApply) {
    std::vector<uint8_t> full(9, 1);
    // Edge blocks gain bit 2 on top of their 1, giving 3, and the mask is changed in place. Here
    // the picture border alone makes the outer eight blocks edges; in the next mask it is the
    // background around the square.
    bal_segmentation_flag_edge(full.data(), 3, 3);
    EXPECT_EQ(full, (std::vector<uint8_t>{3, 3, 3, 3, 1, 3, 3, 3, 3}));
    std::vector<uint8_t> plus = {0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 1, 1, 1, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0};
    bal_segmentation_flag_edge(plus.data(), 5, 5);
    EXPECT_EQ(plus[12], 1);
    EXPECT_EQ(plus[6], 3);
    EXPECT_EQ(plus[0], 0);

    // Foreground is the lower right 2 x 2. Flag 2 asks for a foreground block at an edge, where
    // the grid's border suffices, as for (2, 2). Flag 4 asks for a background block beside
    // foreground: (0, 1) qualifies, but (0, 0) touches it only diagonally. A position off the grid
    // gives 0.
    const std::vector<uint8_t> m = {0, 0, 0, 0, 1, 1, 0, 1, 1};
    struct Case {
        uint32_t r, c, flags;
        int want;
    } const cases[] = {{1, 1, 2, 1}, {2, 2, 2, 1}, {0, 1, 4, 1}, {0, 0, 4, 0},
                       {1, 1, 4, 0}, {0, 1, 2, 0}, {5, 5, 6, 0}};
    for (const Case& c : cases) EXPECT_EQ(bal_segmentation_at_edge(m.data(), 3, 3, c.r, c.c, c.flags), c.want);

    uint32_t cr = 0, cc = 0;
    std::vector<uint8_t> none(12 * 10, 0);
    bal_segmentation_center(none.data(), 12, 10, 10, 120, 96, &cr, &cc);
    // With no foreground the centre falls back to the middle of the picture, 120 / 2 and 96 / 2.
    EXPECT_EQ(cr, 60u);
    EXPECT_EQ(cc, 48u);
    bal_segmentation_center(m.data(), 3, 3, 8, 24, 24, &cr, &cc);
    // The four foreground rows 1, 1, 2, 2 sum to 6: 6 * 8 / 4 = 12, plus half a block gives 16.
    // Multiplying first matters, as 6 / 4 would lose its fraction. The columns have the same sum.
    EXPECT_EQ(cr, 6u * 8 / 4 + 4);
    EXPECT_EQ(cc, 6u * 8 / 4 + 4);

    std::vector<uint8_t> in(16 * 16, 9), out(16 * 16, 1);
    // Only the diagonal blocks are foreground and keep the input's 9; out[8] is the first pixel of
    // block (0, 1) and turns white.
    const std::vector<uint8_t> two = {1, 0, 0, 1};
    bal_segment_apply(two.data(), 2, 2, 8, in.data(), 16, 16, out.data());
    EXPECT_EQ(out[0], 9);
    EXPECT_EQ(out[8], 255);
    EXPECT_EQ(out[15 * 16 + 15], 9);
}

}  // namespace
