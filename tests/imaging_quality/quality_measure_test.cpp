// Quality, area and condition: the driver on small, flat and generated
// images, the block-quality mapping, the area scaling and the condition's
// interior blocks.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bal_quality.h"
#include "fingertip.h"
#include "fx_alloc.h"

namespace {

using qtest::flat;
using qtest::ridges;

struct Figures {
    uint32_t rc;
    uint8_t quality;
    uint32_t area;
    uint8_t condition;
};

Figures measure(const std::vector<uint8_t>& px, uint32_t rows, uint32_t cols, uint32_t scale) {
    // The figures start at 77, so a zero in the result was written by the call and is not left
    // from the start.
    Figures f{0, 77, 77, 77};
    f.rc = bal_image_quality_scale(px.data(), rows, cols, &f.quality, &f.area, &f.condition, scale);
    return f;
}

TEST(ImageQuality, NoFingerOrTooSmallGivesZerosAndBadScalesAreRefused) {
    struct Case {
        std::string name;
        std::vector<uint8_t> px;
        uint32_t rows, cols, scale, rc;
    };
    // A block is 12 pixels at full and 6 at half resolution, so 11 and 5 are each one short. Too
    // small or empty is an ordinary answer with code 0; only the unknown scales are errors, and
    // they clear the figures as well.
    const std::vector<Case> cases = {
        {"11 rows", ridges(11, 200), 11, 200, 1, 0},
        {"11 cols", ridges(200, 11), 200, 11, 1, 0},
        {"5 rows at half resolution", ridges(5, 100), 5, 100, 2, 0},
        {"uniform", flat(160, 160, 128), 160, 160, 1, 0},
        {"uniform white at half resolution", flat(80, 80, 255), 80, 80, 2, 0},
        {"scale 0", ridges(160, 160), 160, 160, 0, 14},
        {"scale 3", ridges(160, 160), 160, 160, 3, 14},
    };
    for (const auto& c : cases) {
        const Figures f = measure(c.px, c.rows, c.cols, c.scale);
        EXPECT_EQ(f.rc, c.rc) << c.name;
        EXPECT_EQ(f.quality, 0) << c.name;
        EXPECT_EQ(f.area, 0u) << c.name;
        EXPECT_EQ(f.condition, 0) << c.name;
    }
    uint8_t q = 0, cond = 0;
    uint32_t a = 0;
    // A null image is an error, unlike one that is merely too small.
    EXPECT_EQ(bal_image_quality(nullptr, 100, 100, &q, &a, &cond), 14u);
}

TEST(ImageQuality, FingertipsScoreWithinTheirRanges) {
    for (uint64_t id : {3u, 11u, 27u}) {
        const auto t = qtest::fingertip(id, 160, 160);
        ASSERT_FALSE(t.px.empty());
        uint8_t q = 0, cond = 0;
        uint32_t a = 0;
        ASSERT_EQ(bal_image_quality(t.px.data(), t.rows, t.cols, &q, &a, &cond), 0u);
        // The limits are wide on purpose: they hold the range and the rough level, not exact
        // figures that would change with the generated images.
        EXPECT_GE(q, 40) << "finger " << id;
        EXPECT_LE(q, 100) << "finger " << id;
        // The generated tip fills most of the frame.
        EXPECT_GT(a, t.rows * t.cols / 3) << "finger " << id;
        EXPECT_LE(a, t.rows * t.cols) << "finger " << id;
        EXPECT_GT(cond, 10) << "finger " << id;
        EXPECT_LT(cond, 90) << "finger " << id;
    }
}

TEST(ImageQuality, MissingMemoryGivesNineWithZeroFigures) {
    const auto t = qtest::fingertip(11, 160, 160);
    // Only the first three allocations are taken, each of which must end the whole measurement
    // with 9.
    for (long n = 1; n <= 3; ++n) {
        Figures f{0, 77, 77, 77};
        fx_alloc_fail_at(n);
        f.rc = bal_image_quality(t.px.data(), t.rows, t.cols, &f.quality, &f.area, &f.condition);
        fx_alloc_fail_at(0);
        EXPECT_EQ(f.rc, 9u) << "allocation " << n;
        EXPECT_EQ(f.quality, 0) << "allocation " << n;
        EXPECT_EQ(f.area, 0u) << "allocation " << n;
    }
}

// Orientation quality on given coherence values.
struct Qual {
    uint32_t rc;
    uint8_t quality;
    uint32_t area;
};

Qual qual(const std::vector<uint8_t>& mask, const std::vector<uint8_t>& coherence, uint32_t br, uint32_t bc,
          uint32_t bs, uint32_t urows, uint32_t ucols) {
    // The image is a plain grey without any orientation. The score can therefore come only from
    // the coherence passed in, and the pixels just supply a valid size.
    const std::vector<uint8_t> img(std::size_t(br) * bs * bc * bs, 128);
    Qual q{0, 77, 77};
    q.rc = bal_image_quality_qual(img.data(), br * bs, bc * bs, br, bc, bs, mask.data(), coherence.data(), urows, ucols,
                                  &q.quality, &q.area, 1);
    return q;
}

TEST(ImageQuality, MeanBlockQualityMapsOntoOneToHundred) {
    // t = ((c x 99) >> 8) + 1; quality = ((S - 30 n) x 100 / 60) / n, clamped.
    struct Case {
        uint8_t c0, c1;  // coherence of the even and the odd blocks
        uint8_t want;
    };
    // For 154, t = (15,246 >> 8) + 1 = 60, the sum over 16 blocks less 480 is 480, 480 x 100 / 60
    // = 800, and 800 / 16 = 50. For 0 the difference is 16 - 480, below zero, so it must be taken
    // with a sign before it is clamped to 1.
    const std::vector<Case> cases = {
        {255, 255, 100},  // t = 99
        {0, 0, 1},        // t = 1
        {75, 75, 1},      // t = 30: the floor
        {80, 80, 1},      // t = 31: (16 x 100 / 60) / 16 truncates to 1
        {83, 83, 5},      // t = 33
        {154, 154, 50},   // t = 60
        {230, 230, 98},   // t = 89
        {231, 231, 100},  // t = 90
        {0, 255, 33},     // mean t = 50: (320 x 100 / 60) / 16
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> mask(16, 1), coh(16);
        // Alternating the values gives eight blocks of each, so the mixed case tests the mean: 8 x
        // 1 + 8 x 99 = 800, or 50 per block.
        for (int i = 0; i < 16; ++i) coh[i] = i % 2 ? c.c1 : c.c0;
        const Qual q = qual(mask, coh, 4, 4, 12, 48, 48);
        EXPECT_EQ(q.rc, 0u);
        EXPECT_EQ(q.quality, c.want) << int(c.c0) << "/" << int(c.c1);
    }
}

TEST(ImageQuality, AreaScalesTheFingerBlocksToTheUncroppedSize) {
    struct Case {
        std::string name;
        uint32_t br, bc, bs, n, urows, ucols, want;
    };
    // The area is the finger's share of the grid times the uncropped size: 50 of 100 blocks on 125
    // x 130 gives 16,250 / 2 = 8,125, although the grid itself covers only 120 x 120.
    const std::vector<Case> cases = {
        {"half of a trimmed grid", 10, 10, 12, 50, 125, 130, 8125},
        {"whole grid is the whole image", 10, 10, 12, 100, 125, 130, 125 * 130},
        {"no finger block", 4, 4, 12, 0, 48, 48, 0},
        // 144 x 65535 x 900 passes 2^32: the product is taken in 64 bits.
        {"large uncropped image", 30, 30, 12, 900, 65535, 65535, 65535u * 65535u},
        {"half resolution blocks", 8, 8, 6, 16, 100, 100, 2500},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> mask(c.br * c.bc, 0), coh(c.br * c.bc, 200);
        for (uint32_t i = 0; i < c.n; ++i) mask[i] = 1;
        const Qual q = qual(mask, coh, c.br, c.bc, c.bs, c.urows, c.ucols);
        EXPECT_EQ(q.rc, 0u) << c.name;
        EXPECT_EQ(q.area, c.want) << c.name;
        // A coherence of 200 maps to t = 78 and a quality of 80, so the score is 0 only where the
        // mask holds no block.
        EXPECT_EQ(q.quality == 0, c.n == 0) << c.name;
    }
}

TEST(ImageQuality, ComputedCoherenceOfStraightRidgesIsHigh) {
    const auto px = ridges(96, 96);
    const std::vector<uint8_t> mask(64, 1);
    uint8_t q = 0;
    uint32_t a = 0;
    // Without coherence values the call works them out from the pixels, which takes memory; the
    // failing call below depends on that.
    ASSERT_EQ(bal_image_quality_qual(px.data(), 96, 96, 8, 8, 12, mask.data(), nullptr, 96, 96, &q, &a, 1), 0u);
    EXPECT_GE(q, 90);
    EXPECT_EQ(a, 96u * 96u);
    fx_alloc_fail_at(1);
    EXPECT_EQ(bal_image_quality_qual(px.data(), 96, 96, 8, 8, 12, mask.data(), nullptr, 96, 96, &q, &a, 1), 9u);
    fx_alloc_fail_at(0);
    // q and a still held the good result of the first call, so the failed one must have cleared
    // them.
    EXPECT_EQ(q, 0);
    EXPECT_EQ(a, 0u);
}

// 60 x 60 pixels, 5 x 5 blocks of 12: black columns left of `edge`, white from it.
std::vector<uint8_t> step(uint32_t rows, uint32_t cols, uint32_t edge) {
    std::vector<uint8_t> px(std::size_t(rows) * cols);
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < cols; ++c) px[r * cols + c] = c >= edge ? 255 : 0;
    return px;
}

TEST(ImageCondition, OnlyInteriorBlocksWithFourFingerNeighboursCount) {
    const std::vector<uint8_t> full(25, 1);
    // Blocks are numbered row by row, five to a row, so 12 is the centre (2, 2) and 7, 11, 13 and
    // 17 are its four neighbours.
    std::vector<uint8_t> plus(25, 0), ring(25, 1), hole(25, 1);
    for (int k : {7, 11, 12, 13, 17}) plus[k] = 1;
    // Clears the inner 3 x 3 and leaves the 16 border blocks, none of which can have four
    // neighbours inside the grid.
    for (int k : {6, 7, 8, 11, 12, 13, 16, 17, 18}) ring[k] = 0;
    hole[7] = 0;  // takes out (1, 2) and its neighbours (1, 1), (1, 3), (2, 2)
    struct Case {
        std::string name;
        std::vector<uint8_t> mask;
        uint32_t br, bc;
        uint8_t want;
    };
    // The result is the percentage of white pixels in the blocks that count, rounded down: 21 of
    // 36 columns is 58.3, so 58. The hole leaves five blocks with 108 + 288 = 396 white of 720
    // pixels, which is 55. Where no block counts the answer is 0, not a division by zero.
    const std::vector<Case> cases = {
        // interior columns 12..47, white from 27: 21 of 36
        {"full mask", full, 5, 5, 58},
        // block (2, 2) only: columns 24..35, white from 27: 9 of 12
        {"plus around the centre", plus, 5, 5, 75},
        {"ring without interior", ring, 5, 5, 0},
        // blocks (2, 1), (2, 3), (3, 1..3) count: columns 12..23 none, 24..35 9, 36..47 12, per row
        {"hole", hole, 5, 5, uint8_t((9 * 12 + 2 * 12 * 12) * 100 / (5 * 144))},
        {"two block rows", std::vector<uint8_t>(10, 1), 2, 5, 0},
    };
    // The edge at 27 cuts through the third block column, so leaving out or adding a block on
    // either side shifts the percentage.
    const auto px = step(60, 60, 27);
    for (const auto& c : cases) {
        uint8_t cond = 77;
        EXPECT_EQ(bal_image_quality_cond(px.data(), 60, 60, c.br, c.bc, 12, c.mask.data(), &cond), 0u) << c.name;
        EXPECT_EQ(cond, c.want) << c.name;
    }
    uint8_t cond = 77;
    fx_alloc_fail_at(1);
    EXPECT_EQ(bal_image_quality_cond(px.data(), 60, 60, 5, 5, 12, full.data(), &cond), 9u);
    fx_alloc_fail_at(0);
    // The 77 set before the call must be gone: a failure clears the figure.
    EXPECT_EQ(cond, 0);
    // Six block rows of 12 need 72 pixels and the image has 60. A grid smaller than the image is
    // accepted, as the case with two block rows shows.
    EXPECT_EQ(bal_image_quality_cond(px.data(), 60, 60, 6, 5, 12, full.data(), &cond), 14u) << "grid too large";
}

}  // namespace
