// Background masks and the background fill.
#include <gtest/gtest.h>

#include <vector>

#include "bal_image.h"
#include "fx_alloc.h"
#include "image_test_util.h"

namespace {

TEST(Mask, MarksPixelsThatDifferFromTheValue) {
    const std::vector<uint8_t> in = {255, 0, 254, 255, 7, 255};
    std::vector<uint8_t> m(6, 9);
    bal_get_mask(in.data(), 2, 3, 255, m.data());
    EXPECT_EQ(m, (std::vector<uint8_t>{0, 1, 1, 0, 1, 0}));
}

// A flat foreground disc on white: every block takes the disc's value, so
// the whole background becomes that value and the seam stays flat.
TEST(MaskImage, FlatForegroundContinuesIntoTheBackground) {
    const uint16_t rows = 40, cols = 52;
    std::vector<uint8_t> in(rows * cols, 255), mask(rows * cols, 0);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            if ((r - 20) * (r - 20) + (c - 25) * (c - 25) < 100) in[r * cols + c] = 90, mask[r * cols + c] = 1;
    std::vector<uint8_t> out(in.size());
    bal_mask_image(in.data(), rows, cols, mask.data(), out.data());
    for (uint8_t p : out) ASSERT_EQ(p, 90);
    bal_mask_image(in.data(), rows, cols, mask.data(), in.data());  // in place
    EXPECT_EQ(in, out);
}

TEST(MaskImage, FullAndEmptyMasks) {
    const uint16_t rows = 17, cols = 23;
    const auto in = itest::random_image(rows, cols, 8, 1, 255);
    std::vector<uint8_t> out(in.size());
    std::vector<uint8_t> all(in.size(), 1), none(in.size(), 0);
    bal_mask_image(in.data(), rows, cols, all.data(), out.data());
    EXPECT_EQ(out, in);
    bal_mask_image(in.data(), rows, cols, none.data(), out.data());
    for (uint8_t p : out) ASSERT_EQ(p, 0);  // no edge marks a block
}

// Foreground on the left half with a grey ramp: the fill of each background
// block row follows the edge's value in that row, and pixels next to the
// edge are a blur of both sides.
TEST(MaskImage, FillFollowsTheEdgeValues) {
    const uint16_t rows = 32, cols = 32;
    std::vector<uint8_t> in(rows * cols, 255), mask(rows * cols, 0);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < 16; ++c) in[r * cols + c] = uint8_t(40 + 4 * r), mask[r * cols + c] = 1;
    std::vector<uint8_t> out(in.size());
    bal_mask_image(in.data(), rows, cols, mask.data(), out.data());
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < 16; ++c) EXPECT_EQ(out[r * cols + c], in[r * cols + c]);
        for (int c = 17; c < cols; ++c) {
            EXPECT_LT(out[r * cols + c], 180) << r << "," << c;
            EXPECT_GT(out[r * cols + c], 30) << r << "," << c;
        }
    }
    EXPECT_LT(out[2 * cols + 28], out[29 * cols + 28]);  // darker at the top as the edge is
}

TEST(MaskImage, MissingScratchLeavesACopy) {
    const auto in = itest::random_image(12, 12, 9);
    std::vector<uint8_t> mask(144, 0), out(144, 0);
    mask[50] = 1;
    for (long n = 1; n <= 4; ++n) {
        fx_alloc_fail_at(n);
        bal_mask_image(in.data(), 12, 12, mask.data(), out.data());
        fx_alloc_fail_at(0);
        EXPECT_EQ(out, in) << n;
    }
}

}  // namespace
