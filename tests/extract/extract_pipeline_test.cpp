// bal_extract as a whole: path selection, the caller's coordinates for
// images that are not whole blocks, the half-resolution doubling and the
// crop of oversized images.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "bal_scaling.h"
#include "extract_truth.h"

namespace {

// Runs the whole extraction and checks that results come back in the coordinates of the image the
// caller passed, whatever was padded, scaled or cut inside. The container works both ways: flags,
// capacity and wanted fields are set before the call, and counts, sizes and offsets are read after
// it. Unsupported requests must return their own error codes.
TEST(Extract, FastAndHalfResolutionTogetherAreRefused) {
    std::vector<uint8_t> px(96 * 96, 128);
    xtest::Container c;
    c.c->flags = QV_TC_FAST_FREQUENCY | QV_TC_HALF_RESOLUTION;
    EXPECT_EQ(bal_extract(px.data(), 96, 96, c.c), 13u);
    // A side below three blocks.
    c.c->flags = 0;
    // Three blocks of 12 need 36 pixels, so 35 is one short. The flags are cleared first, or the
    // refusal above could answer instead.
    EXPECT_EQ(bal_extract(px.data(), 35, 96, c.c), 14u);
}

TEST(Extract, ImagesOfAnySizeComeBackInTheCallersCoordinates) {
    auto p = xtest::press(77, 2, 160, 4);
    ASSERT_TRUE(p);
    struct Case {
        // Besides whole blocks (96 = 8 * 12) there are sides just over a block edge (157 = 13 * 12
        // + 1) and just under one (143 = 12 * 12 - 1).
        int rows, cols;
    } cases[] = {{150, 130}, {160, 160}, {157, 143}, {96, 96}, {100, 61}};
    for (const Case& k : cases) {
        std::vector<uint8_t> px;
        for (int r = 0; r < k.rows; ++r)
            for (int c = 0; c < k.cols; ++c) px.push_back(p->imp.image.at(c, r));
        xtest::Container c;
        c.c->minutiae.max_count = 255;
        c.c->orientation.flags = QV_BLOCK_FIELD_WANTED;
        ASSERT_EQ(bal_extract(px.data(), uint32_t(k.rows), uint32_t(k.cols), c.c), 0u) << k.rows << "x" << k.cols;
        const auto& ms = c.c->minutiae;
        EXPECT_EQ(ms.rows, k.rows);
        EXPECT_EQ(ms.cols, k.cols);
        EXPECT_EQ(ms.resolution, 197);
        EXPECT_GT(ms.count, 0u);
        for (uint32_t i = 0; i < ms.count; ++i) {
            EXPECT_GE(ms.minutiae[i].row, 0);
            EXPECT_GE(ms.minutiae[i].col, 0);
            EXPECT_LT(ms.minutiae[i].row, k.rows);
            EXPECT_LT(ms.minutiae[i].col, k.cols);
            EXPECT_LE(ms.minutiae[i].wavelength, 13);
        }
        // The block grid covers the image, its origin within a block of it.
        const auto& f = c.c->orientation;
        EXPECT_EQ(f.block_size, 12);
        EXPECT_LE(std::abs(f.row_offset), 11);
        EXPECT_LE(std::abs(f.col_offset), 11);
        // Up to three pixels at the far edge may stay uncovered. For 100 rows, eight blocks from
        // offset 0 end at 96, short of the 97 needed, while nine blocks reach 108.
        EXPECT_GE(f.rows * 12 + f.row_offset, k.rows - 3);
        EXPECT_GE(f.cols * 12 + f.col_offset, k.cols - 3);
    }
}

TEST(Extract, HalfResolutionResultsAreAtFullResolution) {
    auto p = xtest::press(78, 1, 160, 4);
    ASSERT_TRUE(p);
    std::vector<uint8_t> half(80 * 80);
    bal_scale_bilinear(p->imp.image.pixels.data(), 160, 160, half.data(), 80, 80);
    xtest::Container c;
    c.c->flags = QV_TC_HALF_RESOLUTION;
    c.c->minutiae.max_count = 255;
    c.c->orientation.flags = c.c->frequency.flags = QV_BLOCK_FIELD_WANTED;
    c.c->zonal_quality.enabled = 1;
    ASSERT_EQ(bal_extract(half.data(), 80, 80, c.c), 0u);
    const auto& ms = c.c->minutiae;
    EXPECT_EQ(ms.rows, 160);
    EXPECT_EQ(ms.cols, 160);
    ASSERT_GT(ms.count, 0u);
    for (uint32_t i = 0; i < ms.count; ++i) {
        // Doubled coordinates are even, and the last row of the small image, 79, becomes 158.
        EXPECT_EQ(ms.minutiae[i].row % 2, 0);
        EXPECT_EQ(ms.minutiae[i].col % 2, 0);
        EXPECT_LT(ms.minutiae[i].row, 160);
        EXPECT_LT(ms.minutiae[i].col, 160);
    }
    EXPECT_EQ(c.c->orientation.block_size, 12);
    EXPECT_EQ(c.c->frequency.block_size, 12);
    EXPECT_EQ(c.c->zonal_quality.cell_height, 12);
    EXPECT_EQ(c.c->zonal_quality.cell_width, 12);
    // One pixel at half resolution stands for 2 x 2 at full resolution, so the area grows by four.
    EXPECT_EQ(c.c->area % 4, 0u);
    EXPECT_GT(c.c->area, 0u);
    EXPECT_EQ(c.c->centre_row % 2, 0u);
}

TEST(Extract, OversizedImagesAreCutToAWindowAroundTheFinger) {
    // A 1300 x 900 frame, white but for a print near the bottom edge.
    auto p = xtest::press(79, 1, 256, 4);
    ASSERT_TRUE(p);
    const int rows = 1300, cols = 900;
    std::vector<uint8_t> px(size_t(rows) * cols, 255);
    for (int r = 0; r < 256; ++r)
        for (int c = 0; c < 256; ++c) px[size_t(rows - 256 + r) * cols + 300 + c] = p->imp.image.at(c, r);
    xtest::Container c;
    c.c->minutiae.max_count = 255;
    c.c->orientation.flags = QV_BLOCK_FIELD_WANTED;
    ASSERT_EQ(bal_extract(px.data(), rows, cols, c.c), 0u);
    const auto& f = c.c->orientation;
    // The window is 93 x 67 whole blocks, smaller than the image both ways, so its offset matters.
    EXPECT_EQ(f.rows, 1116 / 12);
    EXPECT_EQ(f.cols, 804 / 12);
    // The window runs to the bottom of the image.
    EXPECT_GE(f.row_offset + f.rows * 12, rows - 3);
    EXPECT_EQ(c.c->minutiae.rows, rows);
    // Rows count from the top of the full image, so a forgotten window offset would put minutiae
    // above row 1044.
    for (uint32_t i = 0; i < c.c->minutiae.count; ++i) EXPECT_GE(c.c->minutiae.minutiae[i].row, rows - 256);
    EXPECT_GT(c.c->minutiae.count, 5u);
}

}  // namespace
