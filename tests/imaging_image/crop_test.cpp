// Windows, block trimming and growing, padding and the blank-margin search.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "bal_crop.h"
#include "fx_alloc.h"
#include "image_test_util.h"

namespace {

using Img = std::vector<uint8_t>;

// The destination starts filled with 77, so a pixel whose source position lies outside the 6 x 7
// image must still read 77 afterwards. The cases are a window inside the source, one overhanging
// by a pixel on all four sides, one hanging off the bottom right corner, one below the source, one
// above it, and the identity.
TEST(Crop, WindowCopiesTheOverlapOnly) {
    const Img src = itest::random_image(6, 7, 40);
    struct Case {
        int32_t orows, ocols, roff, coff;
    } const cases[] = {{3, 4, 1, 2}, {8, 9, -1, -1}, {4, 4, 4, 5}, {2, 2, 10, 0}, {3, 3, -3, 0}, {6, 7, 0, 0}};
    for (const Case& c : cases) {
        Img dst(std::size_t(c.orows) * c.ocols, 77);
        bal_crop_image(src.data(), 6, 7, c.orows, c.ocols, c.roff, c.coff, dst.data());
        for (int32_t r = 0; r < c.orows; ++r)
            for (int32_t k = 0; k < c.ocols; ++k) {
                // With offsets 4 and 5 the 4 x 4 window covers source rows 4..7 and columns 5..8,
                // so only its top left 2 x 2 pixels are copied.
                const int32_t sr = r + c.roff, sc = k + c.coff;
                const bool inside = sr >= 0 && sc >= 0 && sr < 6 && sc < 7;
                EXPECT_EQ(dst[r * c.ocols + k], inside ? src[sr * 7 + sc] : 77) << c.roff << "," << c.coff;
            }
    }
    Img centred(4);
    bal_crop_image_center(src.data(), 6, 7, 2, 2, centred.data());
    // Centring truncates the halved difference: (6 - 2) / 2 = 2 rows and (7 - 2) / 2 = 2 columns.
    EXPECT_EQ(centred[0], src[2 * 7 + 2]);
}

TEST(Crop, TrimToBlocks) {
    const Img src = itest::random_image(100, 130, 41);
    uint8_t* out = nullptr;
    int32_t r, c, ro, co;
    ASSERT_EQ(bal_crop_block_size(src.data(), 100, 130, 12, &out, &r, &c, &ro, &co), 0u);
    // Sizes round down to whole blocks, 8 * 12 = 96 and 10 * 12 = 120, and half of the excess is
    // cut in front: 4 / 2 = 2 rows, 10 / 2 = 5 columns. The caller releases the result with free.
    EXPECT_EQ(r, 96);
    EXPECT_EQ(c, 120);
    EXPECT_EQ(ro, 2);
    EXPECT_EQ(co, 5);
    EXPECT_EQ(out[0], src[2 * 130 + 5]);
    std::free(out);
    // A side shorter than one block (10 < 12) and a block size of 0 give code 14; a failed
    // allocation gives code 9.
    EXPECT_EQ(bal_crop_block_size(src.data(), 10, 130, 12, &out, &r, &c, &ro, &co), 14u);
    EXPECT_EQ(bal_crop_block_size(src.data(), 100, 130, 0, &out, &r, &c, &ro, &co), 14u);
    fx_alloc_fail_at(1);
    EXPECT_EQ(bal_crop_block_size(src.data(), 100, 130, 12, &out, &r, &c, &ro, &co), 9u);
    fx_alloc_fail_at(0);
}

TEST(Crop, FitToBlocksPerSide) {
    struct Case {
        int32_t rows, cols;
        int32_t want_rows, want_cols, want_roff, want_coff;
        int32_t exp_rows, exp_coff;  // bal_expand_block_size
    } const cases[] = {
        {110, 120, 108, 120, 1, 0, 120, 0},
        {100, 120, 108, 120, -4, 0, 108, 0},
        {110, 100, 108, 108, 1, -4, 120, -4},
        {120, 120, 120, 120, 0, 0, 120, 0},
    };
    // Resizing treats the two sides separately: 110 is trimmed to 108 at offset 1, while 100 grows
    // to 108 at offset (100 - 108) / 2 = -4, although 96 is the nearer multiple. Expanding rounds
    // up, so 110 becomes 120.
    for (const Case& c : cases)
        for (uint32_t fill : {0u, 1u}) {
            const Img src = itest::random_image(uint32_t(c.rows), uint32_t(c.cols), 42, 60, 200);
            uint8_t* out = nullptr;
            int32_t r, k, ro, co;
            ASSERT_EQ(bal_resize_block_size(src.data(), c.rows, c.cols, 12, fill, &out, &r, &k, &ro, &co), 0u);
            EXPECT_EQ(r, c.want_rows);
            EXPECT_EQ(k, c.want_cols);
            EXPECT_EQ(ro, c.want_roff);
            EXPECT_EQ(co, c.want_coff);
            // the source's inner pixels land unchanged at the offsets
            const int32_t sr = 50, sc = 50;
            // A positive offset counts cut pixels and a negative one counts added pixels, so
            // subtracting it works for both: source row 50 lands in row 49 for offset 1 and in row
            // 54 for -4.
            EXPECT_EQ(out[(sr - ro) * k + (sc - co)], src[sr * c.cols + sc]);
            std::free(out);
            ASSERT_EQ(bal_expand_block_size(src.data(), c.rows, c.cols, 12, fill, &out, &r, &k, &ro, &co), 0u);
            EXPECT_EQ(r, c.exp_rows);
            EXPECT_EQ(co, c.exp_coff);
            std::free(out);
        }
    const Img small = itest::random_image(35, 40, 43);
    // Starting from a non-null junk value means the null check below can pass only if a refused or
    // failed call wrote the pointer.
    uint8_t* out = reinterpret_cast<uint8_t*>(1);
    int32_t r, k, ro, co;
    EXPECT_EQ(bal_resize_block_size(small.data(), 35, 40, 12, 0, &out, &r, &k, &ro, &co), 14u);
    // Here the rows are trimmed and the columns padded, and failing either the first or the second
    // allocation has to give code 9.
    const Img mixed = itest::random_image(110, 100, 44);
    for (long n = 1; n <= 2; ++n) {
        fx_alloc_fail_at(n);
        EXPECT_EQ(bal_resize_block_size(mixed.data(), 110, 100, 12, 0, &out, &r, &k, &ro, &co), 9u);
        fx_alloc_fail_at(0);
        EXPECT_EQ(out, nullptr);
    }
}

TEST(Expand, RingAveragingFromTheEdges) {
    const Img src = {10, 20, 30, 40};
    Img out(16, 99);
    bal_expand_image(src.data(), 2, 2, 4, 4, 1, 1, out.data());
    // The new corners repeat the source corners, and the other ring pixels are means of the two
    // nearest edge pixels: top (10 + 20) / 2 = 15, left (10 + 30) / 2 = 20, right 30, bottom 35.
    EXPECT_EQ(out, (Img{10, 15, 15, 20, 20, 10, 20, 30, 20, 30, 40, 30, 30, 35, 35, 40}));
    // a flat source grows flat
    const Img flat(16 * 16, 123);
    Img big(27 * 29);
    bal_expand_image(flat.data(), 16, 16, 27, 29, 4, 2, big.data());
    EXPECT_EQ(big, Img(27 * 29, 123));
    bal_expand_image_w_background(flat.data(), 16, 16, 27, 29, 4, 2, big.data());
    EXPECT_EQ(big, Img(27 * 29, 123));
}

TEST(Expand, BackgroundKeepsTheSourceInside) {
    const Img src = itest::random_image(20, 24, 45, 80, 120);
    Img out(30 * 30);
    bal_expand_image_w_background(src.data(), 20, 24, 30, 30, 5, 3, out.data());
    // The two outermost source rows and columns are left out of the comparison; only the inner
    // pixels are required to arrive unchanged.
    for (int r = 2; r < 18; ++r)
        for (int c = 2; c < 22; ++c) EXPECT_EQ(out[(r + 5) * 30 + c + 3], src[r * 24 + c]);
    for (uint8_t p : out) {
        EXPECT_GE(p, 40);
        EXPECT_LE(p, 120);
    }
}

TEST(Expand, GroupMaximumPaddingAndBlankMargins) {
    std::vector<uint8_t> v = {1, 5, 2, 7, 3};
    bal_filter_max(v.data(), 5, 2);
    // The maximum replaces every member of a group of two; the odd last value forms a group alone
    // and stays 3.
    EXPECT_EQ(v, (std::vector<uint8_t>{5, 5, 7, 7, 3}));
    // Both sides round up to 108, so the padding is 108 * 108 - 100 * 100 = 1664.
    EXPECT_EQ(bal_image_pad_bytes(100, 100, 12, 1), 1664u);
    EXPECT_EQ(bal_image_pad_bytes(96, 96, 12, 2), 0u);
    EXPECT_EQ(bal_image_pad_bytes(100, 100, 0, 1), 0u);

    const Img grey(60 * 80, 100);
    int32_t cr, cc, rs, cs;
    bal_get_crop_area(grey.data(), 60, 80, &cr, &cc, &rs, &cs);
    EXPECT_EQ(cr, 60);
    EXPECT_EQ(cc, 80);
    EXPECT_EQ(rs, 0);
    EXPECT_EQ(cs, 0);
    // white columns 0..29 and 60..79, white rows 0..9
    Img framed(60 * 80, 100);
    for (int r = 0; r < 60; ++r)
        for (int c = 0; c < 80; ++c)
            if (c < 30 || c >= 60 || r < 10) framed[r * 80 + c] = 250;
    bal_get_crop_area(framed.data(), 60, 80, &cr, &cc, &rs, &cs);
    // The search keeps 16 pixels beyond the content: columns run from 29 - 16 = 13 to 60 + 16 =
    // 76, which makes 64. The value 250 already counts as blank.
    EXPECT_EQ(cs, 29 - 16);
    EXPECT_EQ(cc, (60 + 16) - (29 - 16) + 1);
    EXPECT_EQ(rs, 0);  // 9 - 16 is negative
    EXPECT_EQ(cr, 60);
}

}  // namespace
