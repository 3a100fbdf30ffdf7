// Image difference, noise image, noise level, denoising and stripe removal
// on small hand-worked images.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bal_quality.h"
#include "fingertip.h"
#include "fx_alloc.h"

namespace {

// All pixels are 0 but one, so the noise image around it shows the kernel's weights directly,
// scaled by v.
std::vector<uint8_t> impulse(uint32_t rows, uint32_t cols, uint32_t r, uint32_t c, uint8_t v) {
    std::vector<uint8_t> px(std::size_t(rows) * cols, 0);
    px[r * cols + c] = v;
    return px;
}

TEST(ImageNoise, SecondDifferencesInsideOnTheEdgesAndAtTheCorners) {
    struct Case {
        std::string name;
        std::vector<uint8_t> px;
        uint32_t rows, cols;
        // Lists only the pixels that differ from 0. Divisions drop the fraction toward zero: with
        // v = 100, -200 / 16 gives -12 and 100 / 16 gives 6.
        std::vector<std::pair<uint32_t, int8_t>> want;  // index, value; every other pixel 0
    };
    const uint32_t R = 7, C = 8;
    const std::vector<Case> cases = {
        // inner: 4 v / 16 at the impulse, -2 v / 16 beside it, v / 16 on the diagonals
        {"inner impulse",
         impulse(R, C, 3, 4, 100),
         R,
         C,
         {{3 * C + 4, 25},
          {3 * C + 3, -12},
          {3 * C + 5, -12},
          {2 * C + 4, -12},
          {4 * C + 4, -12},
          {2 * C + 3, 6},
          {2 * C + 5, 6},
          {4 * C + 3, 6},
          {4 * C + 5, 6}}},
        // the corner (2 v) / 4; its row and column neighbours (0 - 2 v) / 12 (toward zero)
        {"corner impulse", impulse(R, C, 0, 0, 100), R, C, {{0, 50}, {1, -16}, {C, -16}, {C + 1, 6}}},
        {"far corner impulse",
         impulse(R, C, R - 1, C - 1, 100),
         R,
         C,
         {{R * C - 1, 50}, {R * C - 2, -16}, {(R - 1) * C - 1, -16}, {(R - 1) * C - 2, 6}}},
        {"constant", std::vector<uint8_t>(R * C, 200), R, C, {}},
        {"three by three constant", std::vector<uint8_t>(9, 31), 3, 3, {}},
    };
    for (const auto& c : cases) {
        // Eight spare bytes follow the image. They hold 99, a value that no case expects, so a
        // write past the last pixel shows.
        std::vector<int8_t> n(c.rows * c.cols + 8, 99);
        ASSERT_EQ(bal_image_noise(c.px.data(), c.rows, c.cols, n.data()), 0u) << c.name;
        std::vector<int8_t> want(c.rows * c.cols, 0);
        // Spreads the short list over a full image of zeros, so that pixels outside the kernel's
        // reach are checked too.
        for (auto [i, v] : c.want) want[i] = v;
        for (uint32_t i = 0; i < c.rows * c.cols; ++i) EXPECT_EQ(n[i], want[i]) << c.name << " pixel " << i;
        EXPECT_EQ(n[c.rows * c.cols], 99) << c.name << " guard";
    }
    // Linear in rows and columns: no noise inside.
    std::vector<uint8_t> ramp(R * C);
    // The largest value is 10 + 7 x 6 + 3 x 7 = 73, so the ramp never wraps in a byte and stays
    // truly linear.
    for (uint32_t r = 0; r < R; ++r)
        for (uint32_t c = 0; c < C; ++c) ramp[r * C + c] = uint8_t(10 + 7 * r + 3 * c);
    std::vector<int8_t> n(R * C);
    ASSERT_EQ(bal_image_noise(ramp.data(), R, C, n.data()), 0u);
    // The border is left out because it uses other, one-sided weights, as the corner cases show.
    for (uint32_t r = 1; r + 1 < R; ++r)
        for (uint32_t c = 1; c + 1 < C; ++c) EXPECT_EQ(n[r * C + c], 0) << r << "," << c;
    // Below 3 x 3 the kernels would read outside.
    for (auto [r, c] : {std::pair{2u, 8u}, {8u, 2u}, {1u, 1u}, {0u, 5u}})
        EXPECT_EQ(bal_image_noise(ramp.data(), r, c, n.data()), 14u) << r << "x" << c;
}

TEST(ImageNoise, LevelOverTheForegroundInSixtyFourBits) {
    // The inner impulse's nine noise values square to 1,345 over 256 pixels:
    // sqrt(1,345 x 1,024 / 256) = 73.
    const auto one = impulse(16, 16, 8, 8, 100);
    // The mask has one entry per block. At block size 16 a single entry covers the whole 16 x 16
    // image.
    const std::vector<uint8_t> full(1, 1), none(1, 0);
    EXPECT_EQ(bal_image_noise_value_5(one.data(), 16, 16, full.data(), 1, 1, 16), 73u);
    // With no foreground there are no pixels to average over; the answer has to be 0, not a
    // division by zero. The empty grid on the next line is the same case.
    EXPECT_EQ(bal_image_noise_value_5(one.data(), 16, 16, none.data(), 1, 1, 16), 0u);
    EXPECT_EQ(bal_image_noise_value_5(one.data(), 16, 16, full.data(), 0, 0, 16), 0u);
    // A 64 x 64 checkerboard: noise about +-127 everywhere, whose squared sum shifted by 10
    // passes 2^32 and must still read as the top level.
    std::vector<uint8_t> board(64 * 64);
    // Black and white alternate in both directions. An inner white pixel gets (4 x 255 + 4 x 255)
    // / 16 = 127 and a black one -8 x 255 / 16 = -127.
    for (uint32_t i = 0; i < 64 * 64; ++i) board[i] = ((i / 64 + i % 64) % 2) ? 255 : 0;
    const std::vector<uint8_t> mask(16, 1);
    // The level is 32 times the root mean square of the noise, here about 32 x 127 = 4,064, so it
    // has to be capped at 255.
    EXPECT_EQ(bal_image_noise_value_5(board.data(), 64, 64, mask.data(), 4, 4, 16), 255u);
    const std::vector<uint8_t> flat(64 * 64, 90);
    EXPECT_EQ(bal_image_noise_value_5(flat.data(), 64, 64, mask.data(), 4, 4, 16), 0u);
}

TEST(ImageDenoise, SubtractsTheNoiseImage) {
    const auto one = impulse(7, 8, 3, 4, 100);
    // Filled with 7, so a pixel that the call leaves unwritten cannot pass for a computed 0.
    std::vector<uint8_t> out(56, 7);
    ASSERT_EQ(bal_image_denoise(one.data(), 7, 8, out.data()), 0u);
    // 100 - 25. Beside the impulse the noise is -12, so subtracting it lifts the 0 there to 12.
    EXPECT_EQ(out[3 * 8 + 4], 75);
    EXPECT_EQ(out[3 * 8 + 3], 12);
    EXPECT_EQ(out[2 * 8 + 3], 0) << "0 - 6 is clamped";
    EXPECT_EQ(out[0], 0);
    // Two rows are too few for the noise kernels, and denoising refuses them with the same 14.
    EXPECT_EQ(bal_image_denoise(one.data(), 2, 8, out.data()), 14u);
    fx_alloc_fail_at(1);
    // The noise image needs memory of its own, and losing it is reported as 9.
    EXPECT_EQ(bal_image_denoise(one.data(), 7, 8, out.data()), 9u);
    fx_alloc_fail_at(0);
}

// rows x cols of 100 with line `at` raised by 30.
std::vector<uint8_t> stripe(uint32_t rows, uint32_t cols, uint32_t at, bool row) {
    std::vector<uint8_t> px(std::size_t(rows) * cols, 100);
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < cols; ++c)
            if ((row ? r : c) == at) px[std::size_t(r) * cols + c] = 130;
    return px;
}

TEST(ImageDenoise, StripesAreSpreadOverTheirNeighbours) {
    // A = 2 L^2 s^2, B = 6 L^2 s^2: k = 21845 / L; the stripe loses 20 and each
    // neighbour gains 10, the rest stays. 1,024-pixel lines make the products pass
    // 32 bits.
    for (uint32_t length : {64u, 1024u}) {
        // The column image is the row image transposed, so both directions must give the same
        // result line by line.
        auto rows_img = stripe(20, length, 9, true);
        ASSERT_EQ(bal_image_denoise_rows(rows_img.data(), 20, length), 0u);
        auto cols_img = stripe(length, 20, 9, false);
        ASSERT_EQ(bal_image_denoise_columns(cols_img.data(), length, 20), 0u);
        for (uint32_t line = 0; line < 20; ++line) {
            // Across the stripe the second differences are 30, -60, 30, and a third of each is
            // added: 100 + 10, 130 - 20, 100 + 10. All three lines therefore end at 110.
            const uint8_t want = line >= 8 && line <= 10 ? 110 : 100;
            // One pixel from the middle of each line is enough, since the correction is the same
            // along the whole line.
            EXPECT_EQ(rows_img[std::size_t(line) * length + length / 2], want) << length << " row " << line;
            EXPECT_EQ(cols_img[std::size_t(length / 2) * 20 + line], want) << length << " column " << line;
        }
    }
    std::vector<uint8_t> flat(20 * 30, 77);
    ASSERT_EQ(bal_image_denoise_rows(flat.data(), 20, 30), 0u);
    EXPECT_EQ(flat, std::vector<uint8_t>(20 * 30, 77)) << "no second difference, nothing to remove";
    auto s = stripe(20, 30, 9, true);
    // The filter works in place, so a copy is needed to show that a failed call has left the image
    // as it was.
    const auto before = s;
    fx_alloc_fail_at(1);
    EXPECT_EQ(bal_image_denoise_rows(s.data(), 20, 30), 9u);
    fx_alloc_fail_at(0);
    EXPECT_EQ(s, before);
}

TEST(ImageDifference, CountsDifferingPixelsAtFullResolution) {
    const auto t = qtest::fingertip(11, 128, 128);
    ASSERT_FALSE(t.px.empty());
    // The patch is read from the untouched t.px, not from the copy. Turning it within the copy
    // would read back rows already overwritten once the loop passes the middle.
    auto moved = t.px;
    // A 32 x 32 patch turned upside down.
    for (uint32_t r = 0; r < 32; ++r)
        for (uint32_t c = 0; c < 32; ++c) moved[(40 + r) * 128 + 40 + c] = t.px[(40 + 31 - r) * 128 + 40 + c];
    for (uint32_t scale : {1u, 2u}) {
        EXPECT_EQ(bal_image_difference_scale(t.px.data(), t.px.data(), 128, 128, scale), 0u) << scale;
        const uint32_t d = bal_image_difference_scale(t.px.data(), moved.data(), 128, 128, scale);
        EXPECT_GT(d, 150u) << scale;
        // The patch starts at the even position 40 and covers 32 x 32 = 1,024 pixels, or 16 x 16
        // after halving. The further 256 leave room for halved pixels on its rim.
        EXPECT_LT(d, 1024u + 256u) << scale << ": at most the patch, with a rim at half resolution";
        if (scale == 1) {
            EXPECT_EQ(d % 4, 0u) << "each halved pixel stands for four";
        }
    }
    EXPECT_EQ(bal_image_difference(t.px.data(), moved.data(), 128, 128),
              bal_image_difference_scale(t.px.data(), moved.data(), 128, 128, 1));
    const auto copy = t.px;
    // An unknown scale answers 0, the same as two equal images, so the caller cannot tell them
    // apart by the count.
    for (uint32_t scale : {0u, 3u})
        EXPECT_EQ(bal_image_difference_scale(t.px.data(), moved.data(), 128, 128, scale), 0u) << scale;
    EXPECT_EQ(t.px, copy) << "inputs unchanged";
    fx_alloc_fail_at(1);
    // Lost memory has a value of its own: a count can be at most 128 x 128 = 16,384 here, so all
    // bits set cannot be mistaken for one.
    EXPECT_EQ(bal_image_difference_scale(t.px.data(), moved.data(), 128, 128, 2), 0xFFFFFFFFu);
    fx_alloc_fail_at(0);
}

}  // namespace
