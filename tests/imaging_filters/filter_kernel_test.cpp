// The signed 3 x 3 kernel filter and the Sobel gradients.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "bal_filter_common.h"
#include "bal_filters.h"
#include "filters_ref.h"

using ftest::View;

namespace {

// Reference for bal_filter_3x3, with k holding the nine taps row by row. Only taps inside the
// image count, both in the sum and in the divisor, so an edge pixel is divided by the |taps| its
// cut window keeps and not by those of the whole kernel.
std::vector<uint8_t> ref_kernel(const std::vector<uint8_t>& in, uint32_t rows, uint32_t cols, const int8_t* k) {
    View<uint8_t> v{in, rows, cols};
    std::vector<uint8_t> out(in.size());
    for (int64_t r = 0; r < rows; ++r)
        for (int64_t c = 0; c < cols; ++c) {
            // The widest sum, 9 * 128 * 255 = 293760, is far beyond 16 bits, so the reference adds
            // up in 64.
            int64_t s = 0, w = 0;
            for (int dr = -1; dr <= 1; ++dr)
                for (int dc = -1; dc <= 1; ++dc)
                    if (v.inside(r + dr, c + dc)) {
                        // Offset (-1, -1) reads k[0] and (1, 1) reads k[8]. Widening the tap first
                        // lets -128 have the absolute value 128, which int8 cannot hold.
                        int64_t kw = k[(dr + 1) * 3 + dc + 1];
                        s += kw * v.at(r + dr, c + dc);
                        w += std::abs(kw);
                    }
            // The division truncates toward zero and the low byte is kept, so a quotient of -10 is
            // stored as 246. As |s| <= 255 w, positive quotients fit as they are. A window whose
            // taps are all zero gives 0 in place of a division by zero.
            out[r * cols + c] = w ? uint8_t(uint64_t(s / w) & 0xFF) : 0;
        }
    return out;
}

TEST(Kernel3x3, MatchesDefinitionForRandomSignedKernels) {
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        // The nine taps are drawn as a 1 x 9 image with values -1, 0 and 1, so w is at most 9 and
        // cancelling sums are common.
        std::vector<int8_t> k = ftest::random_image<int8_t>(1, 9, seed, -1, 1);
        SCOPED_TRACE("kernel seed " + std::to_string(seed));
        // The filter is run out of place only. The reference ignores its last argument, the marker
        // image, because every pixel must be written, borders included.
        ftest::check_filter<uint8_t>(
            [&](const uint8_t* in, uint32_t r, uint32_t c, uint8_t* out) { bal_filter_3x3(in, r, c, k.data(), out); },
            [&](const std::vector<uint8_t>& in, uint32_t r, uint32_t c, const std::vector<uint8_t>&) {
                return ref_kernel(in, r, c, k.data());
            },
            /*in_place_allowed=*/false);
    }
}

// Taps over the whole int8 range, -128 included, on random and on
// black-and-white images: the widest sums and every divisor from 2 up, where
// the inner pixels' constant divisor is taken as a multiply.
TEST(Kernel3x3, MatchesDefinitionForFullRangeTaps) {
    std::vector<std::vector<int8_t>> kernels = {{-128, -128, -128, -128, -128, -128, -128, -128, -128},
                                                {127, 127, 127, 127, 127, 127, 127, 127, 127},
                                                {-128, 127, -128, 127, -128, 127, -128, 127, -128},
                                                {0, 0, 0, 0, 2, 0, 0, 0, 0},
                                                {0, 0, 0, 1, 0, -1, 0, 0, 0},
                                                {0, 0, 0, 0, -1, 0, 0, 0, 0},
                                                {3, 0, 0, 0, 0, 0, 0, 0, 0},
                                                // |taps| summing to 128, the most the 16-bit lanes take,
                                                // with the widest sums of either sign, and 129 just past it
                                                {127, 1, 0, 0, 0, 0, 0, 0, 0},
                                                {-16, -16, -16, -16, -16, -16, -16, -16, 0},
                                                {0, 0, 1, 0, -127, 0, 0, 0, 0},
                                                {64, 0, 0, 0, -64, 0, 0, 0, 0},
                                                {65, 0, 0, 0, -64, 0, 0, 0, 0},
                                                // edges whose cut window keeps a single tap or none
                                                {0, 0, 0, 0, 0, 0, 0, 0, 100},
                                                {0, 0, 0, 0, 1, 0, 0, 0, 100}};
    // Without explicit limits the taps cover all of int8. The seeds start at 101 to stay apart
    // from those of the test above.
    for (uint32_t seed = 1; seed <= 6; ++seed) kernels.push_back(ftest::random_image<int8_t>(1, 9, seed + 100));
    for (const auto& k : kernels) {
        // The taps are widened to int so that a failure prints numbers and not characters.
        SCOPED_TRACE("kernel " + ::testing::PrintToString(std::vector<int>(k.begin(), k.end())));
        ftest::check_filter<uint8_t>(
            [&](const uint8_t* in, uint32_t r, uint32_t c, uint8_t* out) { bal_filter_3x3(in, r, c, k.data(), out); },
            [&](const std::vector<uint8_t>& in, uint32_t r, uint32_t c, const std::vector<uint8_t>&) {
                return ref_kernel(in, r, c, k.data());
            },
            /*in_place_allowed=*/false);
        // Side 3 has a single inner pixel; 34 and 35 have inner rows of 32 and 33, an even and an
        // odd length.
        for (uint32_t side : {3u, 17u, 34u, 35u, 160u}) {
            std::vector<uint8_t> in = ftest::random_image<uint8_t>(side, side, side);
            // The low bit picks black or white, which drives sums to the extremes: nine taps of
            // 127 over an all-white window give 291465.
            for (uint8_t& p : in) p = (p & 1) ? 255 : 0;
            std::vector<uint8_t> out(in.size());
            bal_filter_3x3(in.data(), side, side, k.data(), out.data());
            EXPECT_EQ(out, ref_kernel(in, side, side, k.data())) << side << " x " << side << ", black and white";
        }
    }
}

// Inner pixels of kernels whose |taps| sum to w <= 128 divide |s| <= 255 w
// by a high multiply and a shift: every w has one, and it is exact over the
// whole range.
TEST(Kernel3x3, ReciprocalIsExactForEveryNarrowDivisor) {
    // The loop starts at 2 because no multiplier is offered for 1, as the last check of this test
    // shows.
    for (uint32_t w = 2; w <= 128; ++w) {
        const bal::Reciprocal16 rw = bal::reciprocal16(w, 255 * w);
        // A zero multiplier means that no reciprocal exists. Stopping here avoids comparing
        // quotients that would all be 0.
        ASSERT_NE(rw.mul, 0) << "w " << w;
        for (uint32_t n = 0; n <= 255 * w; ++n) {
            // The upper half of the product, shifted further, must equal the truncated quotient.
            // For w = 2, a multiplier of 32768 with shift 0 would do: 10 * 32768 >> 16 = 5.
            const uint32_t q = ((n * rw.mul) >> 16) >> rw.shift;
            ASSERT_EQ(q, n / w) << "n " << n << ", w " << w;
        }
    }
    // Nothing is offered where the numerator or the multiplier would not fit.
    EXPECT_EQ(bal::reciprocal16(3, 0x10000).mul, 0);
    // Dividing by 1 this way needs a multiplier of 65536, one more than 16 bits hold.
    EXPECT_EQ(bal::reciprocal16(1, 255).mul, 0);
}

TEST(Kernel3x3, ZeroIdentityAndNegativeKernels) {
    const std::vector<uint8_t> in = ftest::random_image<uint8_t>(5, 7, 2);
    // The prefill of 9 makes a skipped write visible, since the zero kernel has to store 0
    // everywhere.
    std::vector<uint8_t> out(in.size(), 9);
    const int8_t zero[9] = {};
    bal_filter_3x3(in.data(), 5, 7, zero, out.data());
    EXPECT_EQ(out, std::vector<uint8_t>(in.size(), 0));
    // The centre tap is inside the image at every pixel, so the divisor is 1 on the borders too
    // and the whole image comes back.
    const int8_t id[9] = {0, 0, 0, 0, 1, 0, 0, 0, 0};
    bal_filter_3x3(in.data(), 5, 7, id, out.data());
    EXPECT_EQ(out, in);
    // Left minus right on a rising ramp: -60 / 6 = -10, stored as 246.
    const std::vector<uint8_t> ramp = {0, 10, 20, 0, 10, 20, 0, 10, 20};
    const int8_t diff[9] = {1, 0, -1, 1, 0, -1, 1, 0, -1};
    std::vector<uint8_t> o(9);
    bal_filter_3x3(ramp.data(), 3, 3, diff, o.data());
    EXPECT_EQ(o[4], uint8_t(-(20 * 3) / 6));
    // Two rows give 2 * (0 - 20) = -40, and -40 / 4 = -10 as in the middle. Dividing by the full 6
    // would give -6.
    EXPECT_EQ(o[1], uint8_t(-(20 * 2) / 4));  // top edge: four taps of weight 1
}

struct Grad {
    std::vector<int8_t> gx, gy;
};
// Reference gradients: right minus left in gx, lower minus upper in gy. Border pixels, which lack
// a full window, keep the zeros the vectors start with.
Grad ref_sobel(const std::vector<uint8_t>& in, uint32_t rows, uint32_t cols) {
    Grad g{std::vector<int8_t>(in.size()), std::vector<int8_t>(in.size())};
    View<uint8_t> v{in, rows, cols};
    // Writing r + 1 < rows keeps an empty image out of the loop; rows - 1 would wrap round for an
    // unsigned 0.
    for (int64_t r = 1; r + 1 < rows; ++r)
        for (int64_t c = 1; c + 1 < cols; ++c) {
            int64_t x = 0, y = 0;
            for (int d = -1; d <= 1; ++d) {
                int64_t w = d == 0 ? 2 : 1;
                x += w * (v.at(r + d, c + 1) - v.at(r + d, c - 1));
                y += w * (v.at(r + 1, c + d) - v.at(r - 1, c + d));
            }
            // The weights 1, 2, 1 bound the sum by 4 * 255 = 1020, and 1020 / 8 truncates to 127,
            // so the result fits int8 with either sign.
            g.gx[r * cols + c] = int8_t(x / 8);
            g.gy[r * cols + c] = int8_t(y / 8);
        }
    return g;
}

TEST(Sobel, MatchesDefinitionAndAllThreeEntriesAgree) {
    for (const ftest::Size& s : ftest::sizes()) {
        SCOPED_TRACE(std::to_string(s.rows) + " x " + std::to_string(s.cols));
        const std::vector<uint8_t> in = ftest::random_image<uint8_t>(s.rows, s.cols, 11);
        const Grad want = ref_sobel(in, s.rows, s.cols);
        // The prefill of 3 proves that the filters write the zero border themselves.
        std::vector<int8_t> gx(in.size(), 3), gy(in.size(), 3), x1(in.size(), 3), y1(in.size(), 3);
        bal_sobel_2(in.data(), s.rows, s.cols, gx.data(), gy.data());
        bal_sobel_horizontal(in.data(), s.rows, s.cols, x1.data());
        bal_sobel_vertical(in.data(), s.rows, s.cols, y1.data());
        EXPECT_EQ(gx, want.gx);
        EXPECT_EQ(gy, want.gy);
        EXPECT_EQ(x1, want.gx);
        EXPECT_EQ(y1, want.gy);
    }
}

TEST(Sobel, StepEdgeGives127Across) {
    std::vector<uint8_t> in(5 * 6, 0);
    for (int r = 0; r < 5; ++r)
        for (int c = 3; c < 6; ++c) in[r * 6 + c] = 255;
    std::vector<int8_t> gx(30), gy(30);
    bal_sobel_2(in.data(), 5, 6, gx.data(), gy.data());
    EXPECT_EQ(gx[2 * 6 + 2], 127);  // left column 0, right column 255: 1020 / 8
    // All rows are equal, so the vertical differences cancel. At column 1, checked next, both
    // neighbour columns are still 0.
    EXPECT_EQ(gy[2 * 6 + 2], 0);
    EXPECT_EQ(gx[2 * 6 + 1], 0);
}

}  // namespace
