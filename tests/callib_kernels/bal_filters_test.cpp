/*
 * Checks image filters on 8-bit and 16-bit frames against plain reference computations. blur_ref
 * is the base: the blur test compares with it directly, and the construction and glass cover tests
 * rebuild longer chains from it. The row offset test uses hand-set levels instead, and the last
 * test makes allocations fail one at a time. Random frames come from fixed seeds, so a failure
 * repeats.
 */
#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "bal_periodic_interferce.h"
#include "fx_alloc.h"

namespace {

using Img = std::vector<uint8_t>;

Img random_img(int rows, int cols, unsigned seed) {
    Img v(size_t(rows) * cols);
    std::mt19937 rng(seed);
    for (uint8_t& x : v) x = uint8_t(rng());
    return v;
}

// Binomial blur by definition, border pixels repeated (clamped coordinates).
template <class T>
std::vector<T> blur_ref(const std::vector<T>& in, int rows, int cols) {
    static const int k[3][3] = {{1, 2, 1}, {2, 4, 2}, {1, 2, 1}};
    std::vector<T> out(in.size());
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            int32_t s = 0;
            for (int i = -1; i <= 1; ++i)
                for (int j = -1; j <= 1; ++j)
                    s += k[i + 1][j + 1] *
                         in[size_t(std::clamp(r + i, 0, rows - 1)) * cols + std::clamp(c + j, 0, cols - 1)];
            // The weights add up to 16, so bytes sum to at most 4080. The 16-bit sum is cut to
            // int16_t before the division: nine pixels of 3000 give 48000, which wraps to -17536
            // and yields -1096. Division rounds towards zero, so a sum of -1 gives 0 where a shift
            // would give -1.
            if constexpr (sizeof(T) == 1) out[size_t(r) * cols + c] = T(s >> 4);
            else out[size_t(r) * cols + c] = T(int16_t(s) / 16);
        }
    return out;
}

// Single rows and columns take most of their taps from the repeated border, and 255 is the largest
// side a uint8_t size can carry.
const std::pair<int, int> kSizes[] = {{1, 1}, {1, 9}, {9, 1}, {7, 30}, {30, 7}, {255, 255}, {254, 3}};

TEST(BinomialBlur, MatchesDefinitionWithRepeatedBorders) {
    for (auto [rows, cols] : kSizes) {
        const Img in = random_img(rows, cols, unsigned(rows * 3 + cols));
        Img out(in.size());
        bal_blur_uint8_(out.data(), const_cast<uint8_t*>(in.data()), uint8_t(rows), uint8_t(cols));
        EXPECT_EQ(out, blur_ref(in, rows, cols)) << rows << "x" << cols;

        std::vector<int16_t> in16(in.size()), out16(in.size());
        std::mt19937 rng(9);
        for (int16_t& v : in16) v = int16_t(rng());  // full range: the 16-bit sum wraps
        bal_blur_int16_(out16.data(), in16.data(), uint8_t(rows), uint8_t(cols));
        EXPECT_EQ(out16, blur_ref(in16, rows, cols)) << rows << "x" << cols;
    }
    Img one = {77}, o1 = {0};
    bal_blur_uint8_(o1.data(), one.data(), 1, 1);
    EXPECT_EQ(o1[0], 77);
}

TEST(Construction, ConstantFramesPassAndDetailIsBoosted) {
    for (auto [rows, cols] : kSizes) {
        // A flat frame equals its own blur, so the detail term is zero and nothing may be added,
        // borders included.
        Img flat(size_t(rows) * cols, 140), out(flat.size());
        bal_image_construction(out.data(), flat.data(), uint8_t(rows), uint8_t(cols));
        EXPECT_EQ(out, flat) << rows << "x" << cols;
        bal_periodic_interferce(out.data(), flat.data(), uint8_t(rows), uint8_t(cols));
        EXPECT_EQ(out, flat) << rows << "x" << cols;
    }
    const int rows = 20, cols = 33;
    const Img in = random_img(rows, cols, 4);
    const Img S = blur_ref(in, rows, cols);
    std::vector<int16_t> D(in.size());
    // The signed detail lies within -255 to 255, so its blur sums cannot wrap. Twice the blurred
    // detail is then added and clamped: 100 + 2 * -60 ends at 0.
    for (size_t i = 0; i < in.size(); ++i) D[i] = int16_t(in[i] - S[i]);
    const auto D2 = blur_ref(D, rows, cols);
    Img want(in.size()), out(in.size());
    for (size_t i = 0; i < in.size(); ++i) want[i] = uint8_t(std::clamp(S[i] + 2 * D2[i], 0, 255));
    bal_image_construction(out.data(), const_cast<uint8_t*>(in.data()), rows, cols);
    EXPECT_EQ(out, want);
}

TEST(LinearOffset, OffLevelGroupsTakeTheRowsAround) {
    const int rows = 10, cols = 21;  // last group of five columns
    Img in(rows * cols, 120);
    // A level is the group's sum divided by eight, even for the short last group. An off-level
    // group takes, pixel by pixel, the mean of the rows above and below, here 110.
    for (int c = 0; c < 8; ++c) in[5 * cols + c] = 30;     // group 0 of row 5: level 30
    for (int c = 8; c < 16; ++c) in[5 * cols + c] = 50;    // exactly 50: stays
    for (int c = 16; c < 21; ++c) in[3 * cols + c] = 250;  // short group: 1250 / 8 = 156, stays
    for (int c = 16; c < 21; ++c) in[7 * cols + c] = 40;   // short group 200 / 8 = 25: replaced
    for (int c = 0; c < 8; ++c) in[4 * cols + c] = 100;    // the row above, itself in range
    for (int c = 0; c < 8; ++c) in[0 * cols + c] = 10;     // first row: never changed
    Img out(in.size());
    bal_linear_offset(out.data(), in.data(), rows, cols);
    for (int c = 0; c < 8; ++c) EXPECT_EQ(out[5 * cols + c], (100 + 120) >> 1);
    for (int c = 8; c < 16; ++c) EXPECT_EQ(out[5 * cols + c], 50);
    for (int c = 16; c < 21; ++c) EXPECT_EQ(out[3 * cols + c], 250);
    for (int c = 16; c < 21; ++c) EXPECT_EQ(out[7 * cols + c], 120);
    for (int c = 0; c < 8; ++c) EXPECT_EQ(out[c], 10);

    // Two off rows in a row: the lower one uses the corrected upper one.
    Img two(rows * cols, 100);
    // Row 2 becomes 55 from its neighbours 100 and 10, then row 3 averages that 55 with 200 to
    // 127. Using the uncorrected 10 would give 105.
    for (int c = 0; c < cols; ++c) two[2 * cols + c] = two[3 * cols + c] = 10;
    for (int c = 0; c < cols; ++c) two[4 * cols + c] = 200;
    bal_linear_offset(out.data(), two.data(), rows, cols);
    EXPECT_EQ(out[2 * cols], (100 + 10) >> 1);
    EXPECT_EQ(out[3 * cols], (55 + 200) >> 1);

    // Neither of two rows has a neighbour on both sides, so even a level of 20 / 8 = 2 stays.
    Img small = {10, 10, 10, 10}, so(4);
    bal_linear_offset(so.data(), small.data(), 2, 2);
    EXPECT_EQ(so, small);
}

TEST(ImageInitial, WholeBlocksOnly) {
    const int rows = 20, cols = 40;
    Img in = random_img(rows, cols, 5), out(in.size(), 3);
    bal_image_initial(out.data(), in.data(), rows, cols);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            if (r >= 16 || c >= 32) {
                EXPECT_EQ(out[r * cols + c], 3) << r << "," << c;
                continue;
            }
            const int by = r / 16 * 16, bx = c / 16 * 16;
            int mn = 255, mx = 0, S = 0;
            for (int y = by; y < by + 16; ++y)
                for (int x = bx; x < bx + 16; ++x) {
                    const int p = in[y * cols + x];
                    mn = std::min(mn, p), mx = std::max(mx, p), S += p;
                }
            // Pixels above the mean map to half and up, those below to at most half, and a zero
            // result keeps the pixel. With minimum 20, mean 100 and maximum 200, 150 gives 5000 /
            // 100 + 100 = 150 and 60 gives -4000 / -80 = 50. Neither divisor can be zero, since a
            // nonzero d puts the matching extreme off the mean.
            const int mean = S >> 8, half = mx >> 1, p = in[r * cols + c];
            const int d = (p - mean) * half;
            const int v = d > 0 ? d / (mx - mean) + half : d < 0 ? d / (mn - mean) : 0;
            EXPECT_EQ(out[r * cols + c], std::min(v ? v : p, 255)) << r << "," << c;
        }
    // Fifteen rows hold no whole block, so the prefilled 3 must survive everywhere.
    Img tiny(15 * 40, 1), tout(tiny.size(), 3);
    bal_image_initial(tout.data(), tiny.data(), 15, 40);
    EXPECT_EQ(tout, Img(tiny.size(), 3));
}

TEST(GlassCover, ChainOfBoostStretchAndBlurs) {
    const int rows = 36, cols = 50;
    const Img in = random_img(rows, cols, 6);
    const Img S = blur_ref(in, rows, cols);
    std::vector<int16_t> D(in.size());
    for (size_t i = 0; i < in.size(); ++i) D[i] = int16_t(in[i] - S[i]);
    const auto D2 = blur_ref(D, rows, cols);
    Img A(in.size());
    for (size_t i = 0; i < in.size(); ++i) A[i] = uint8_t(std::clamp<int>(int16_t(S[i] + 6 * D2[i]), 0, 255));
    const Img C = blur_ref(A, rows, cols);
    // The zero fill matters: only 32 by 48 pixels lie in whole blocks, so the margin stays 0 and
    // the final blur mixes it into the neighbouring pixels.
    Img B(in.size(), 0);
    bal_image_initial(B.data(), const_cast<uint8_t*>(C.data()), rows, cols);
    const Img want = blur_ref(B, rows, cols);
    Img out(in.size());
    bal_image_glasscover(out.data(), const_cast<uint8_t*>(in.data()), rows, cols);
    EXPECT_EQ(out, want);
}

TEST(BalFilters, AllocationFailureGivesTheInput) {
    const int rows = 30, cols = 40;
    const Img in = random_img(rows, cols, 7);
    for (long nth = 1; nth <= 8; ++nth) {
        Img out(in.size(), 0);
        fx_alloc_fail_at(nth);
        bal_periodic_interferce(out.data(), const_cast<uint8_t*>(in.data()), rows, cols);
        long used = fx_alloc_count();
        fx_alloc_fail_at(0);
        // A run with fewer than nth allocations never met the failure, so there is nothing to
        // compare. The output began as zeros, so equality shows the input was copied.
        if (used >= nth) {
            EXPECT_EQ(out, in) << nth;
        }
        Img g(in.size(), 0);
        fx_alloc_fail_at(nth);
        bal_image_glasscover(g.data(), const_cast<uint8_t*>(in.data()), rows, cols);
        used = fx_alloc_count();
        fx_alloc_fail_at(0);
        if (used >= nth) {
            EXPECT_EQ(g, in) << nth;
        }
    }
}

}  // namespace
