// Block means, variances and extremes, and the slow Fourier period search.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "bal_block_stats.h"
#include "filters_ref.h"

namespace {

// Checks the block statistics by recomputing them from their definition on random images, over one
// shared list of grids, and the period search on sampled cosines. A grid lays br x bc square
// blocks of side bs over an image of rows x cols; block (i, j) starts at row i * bs, column j *
// bs, and its result is element i * bc + j. Pixels beyond the last block belong to no result.
// Hand-worked cases cover rounding, wide sums and empty input.
struct Grid {
    uint32_t rows, cols, bs, br, bc;
};
// Grids that fill the image, leave a margin, use one block, and blocks of 1.
const Grid kGrids[] = {{8, 8, 4, 2, 2},   {13, 10, 3, 4, 3}, {5, 7, 5, 1, 1}, {3, 4, 1, 3, 4},
                       {40, 24, 8, 5, 3}, {17, 17, 2, 8, 8}, {6, 6, 6, 1, 1}};

template <typename T, typename Fn>
void check_means(Fn fn) {
    SCOPED_TRACE(ftest::type_name<T>());
    for (const Grid& g : kGrids) {
        const std::vector<T> img = ftest::random_image<T>(g.rows, g.cols, g.bs);
        // One element more than the grid needs; it must still be 7 afterwards, which shows that
        // nothing was written past the end.
        std::vector<T> out(g.br * g.bc + 1, T(7));
        fn(img.data(), g.rows, g.cols, g.bs, g.br, g.bc, out.data());
        for (uint32_t i = 0; i < g.br; ++i)
            for (uint32_t j = 0; j < g.bc; ++j) {
                int64_t s = 0;
                for (uint32_t y = 0; y < g.bs; ++y)
                    for (uint32_t x = 0; x < g.bs; ++x) s += img[(i * g.bs + y) * g.cols + j * g.bs + x];
                EXPECT_EQ(out[i * g.bc + j], T(s / int64_t(g.bs * g.bs)));
            }
        EXPECT_EQ(out.back(), T(7));
    }
    std::vector<T> keep(4, T(7));
    const std::vector<T> img(16, T(1));
    // A side of 0 leaves no pixels to divide by, so the outputs must keep their 7s.
    fn(img.data(), 4, 4, 0, 2, 2, keep.data());
    EXPECT_EQ(keep, std::vector<T>(4, T(7))) << "bs = 0 writes nothing";
}

TEST(BlockMeans, MatchDefinitionOnEveryType) {
    check_means<uint8_t>(bal_mean_blockwise_uint8);
    check_means<int8_t>(bal_mean_blockwise_int8);
    check_means<uint16_t>(bal_mean_blockwise_uint16);
    check_means<int16_t>(bal_mean_blockwise_int16);
    const std::vector<int8_t> neg = {-1, -1, -1, -2};
    int8_t m = 0;
    // The sum is -5, and -5 / 4 truncates to -1 where rounding down would give -2.
    bal_mean_blockwise_int8(neg.data(), 2, 2, 2, 1, 1, &m);
    EXPECT_EQ(m, -1);
    // A 300 x 300 block of 65535 sums past 32 bits.
    const std::vector<uint16_t> big(300 * 300, 65535);
    uint16_t bm = 0;
    // The sum is 90000 * 65535 = 5898150000, while 32 bits hold at most 4294967295.
    bal_mean_blockwise_uint16(big.data(), 300, 300, 300, 1, 1, &bm);
    EXPECT_EQ(bm, 65535);
}

TEST(BlockVariance, SubsampledAroundGivenMeans) {
    const std::vector<uint8_t> b = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const uint8_t zero = 0;
    uint16_t v = 0;
    // Every second row and column is sampled: 1, 3, 7 and 9 around 0 give 1 + 9 + 49 + 81 = 140,
    // and 140 / 4 = 35.
    bal_var_blockwise_uint8(b.data(), 3, 3, &zero, 3, 1, 1, &v);
    EXPECT_EQ(v, 35);
    const uint8_t m5 = 5;
    bal_var_blockwise_uint8(b.data(), 3, 3, &m5, 1, 1, 1, &v);
    EXPECT_EQ(v, 16);
    for (const Grid& g : kGrids) {
        const std::vector<uint8_t> img = ftest::random_image<uint8_t>(g.rows, g.cols, 4);
        // Random values instead of the true means: deviations must be taken from whatever the
        // caller passes.
        const std::vector<uint8_t> means = ftest::random_image<uint8_t>(g.br, g.bc, 5);
        std::vector<uint16_t> out(g.br * g.bc);
        bal_var_blockwise_uint8(img.data(), g.rows, g.cols, means.data(), g.bs, g.br, g.bc, out.data());
        // Samples per side at step 2, rounded up: a side of 5 takes 0, 2 and 4, so n = 3 and the
        // divisor is 9.
        const uint32_t n = (g.bs + 1) / 2;
        for (uint32_t i = 0; i < g.br; ++i)
            for (uint32_t j = 0; j < g.bc; ++j) {
                int64_t s = 0;
                for (uint32_t y = 0; y < g.bs; y += 2)
                    for (uint32_t x = 0; x < g.bs; x += 2) {
                        int64_t d = int64_t(img[(i * g.bs + y) * g.cols + j * g.bs + x]) - means[i * g.bc + j];
                        s += d * d;
                    }
                EXPECT_EQ(out[i * g.bc + j], uint16_t(s / (n * n)));
            }
    }
    std::vector<uint16_t> z(4, 9);
    const std::vector<uint8_t> means(4, 1);
    // A side of 0 writes zeros here, whereas the mean functions leave their output alone.
    bal_var_blockwise_uint8(b.data(), 3, 3, means.data(), 0, 2, 2, z.data());
    EXPECT_EQ(z, std::vector<uint16_t>(4, 0));
}

template <typename T, typename Fn>
void check_extremes(Fn fn) {
    SCOPED_TRACE(ftest::type_name<T>());
    for (const Grid& g : kGrids) {
        const std::vector<T> img = ftest::random_image<T>(g.rows, g.cols, 6);
        std::vector<T> lo(g.br * g.bc), hi(g.br * g.bc), lo_only(g.br * g.bc), hi_only(g.br * g.bc);
        fn(img.data(), g.rows, g.cols, g.bs, g.br, g.bc, lo.data(), hi.data());
        fn(img.data(), g.rows, g.cols, g.bs, g.br, g.bc, lo_only.data(), nullptr);
        fn(img.data(), g.rows, g.cols, g.bs, g.br, g.bc, nullptr, hi_only.data());
        // Both outputs may be null at once; the call then has nothing to deliver and must simply
        // return.
        fn(img.data(), g.rows, g.cols, g.bs, g.br, g.bc, nullptr, nullptr);
        for (uint32_t i = 0; i < g.br; ++i)
            for (uint32_t j = 0; j < g.bc; ++j) {
                // Starts from the reversed extremes, so the first pixel replaces both.
                T mn = std::numeric_limits<T>::max(), mx = std::numeric_limits<T>::min();
                for (uint32_t y = 0; y < g.bs; ++y)
                    for (uint32_t x = 0; x < g.bs; ++x) {
                        T p = img[(i * g.bs + y) * g.cols + j * g.bs + x];
                        mn = std::min(mn, p), mx = std::max(mx, p);
                    }
                EXPECT_EQ(lo[i * g.bc + j], mn);
                EXPECT_EQ(hi[i * g.bc + j], mx);
            }
        EXPECT_EQ(lo_only, lo);
        EXPECT_EQ(hi_only, hi);
    }
}

TEST(BlockExtremes, MatchDefinitionAndEitherOutputAlone) {
    check_extremes<uint8_t>(bal_min_max_blockwise_uint8);
    check_extremes<int8_t>(bal_min_max_blockwise_int8);
    const std::vector<int8_t> flat(9, -7);
    int8_t mn = 0, mx = 0;
    bal_min_max_blockwise_int8(flat.data(), 3, 3, 3, 1, 1, &mn, &mx);
    EXPECT_EQ(mn, -7);
    EXPECT_EQ(mx, -7);
}

std::vector<uint8_t> cosine(int n, double period, double amp = 100, double mean = 128) {
    std::vector<uint8_t> s;
    // The cast does not clamp, so mean +/- amp has to stay within 0 to 255: 28 to 228 by default,
    // 1 to 255 with amp = 127.
    for (int i = 0; i < n; ++i) s.push_back(uint8_t(std::lround(mean + amp * std::cos(2 * M_PI * i / period))));
    return s;
}

TEST(SlowFourier, FindsThePeriodAndRefusesEmptySearches) {
    const std::vector<uint8_t> s = cosine(24, 6);
    // 24 samples of period 6 hold 4 cycles; the result counts 1/256 of a sample, so 6 * 256 =
    // 1536.
    EXPECT_EQ(bal_SFT_8(s.data(), 1, 12, 24), 1536);
    // These three give 0: a range holding just frequency 0, a range with its ends reversed, and a
    // length of 0.
    EXPECT_EQ(bal_SFT_8(s.data(), 0, 0, 24), 0);
    EXPECT_EQ(bal_SFT_8(s.data(), 5, 4, 24), 0);
    EXPECT_EQ(bal_SFT_8(s.data(), 1, 12, 0), 0);
    const std::vector<uint8_t> flat(32, 0);
    EXPECT_EQ(bal_SFT_8(flat.data(), 1, 16, 32), 0) << "no positive power";
    // Frequency 0 (the mean) wins the search from 0: no period.
    EXPECT_EQ(bal_SFT_8(s.data(), 0, 12, 24), 0);
    // Other wavelengths, including a fractional one (32 / 3 samples).
    const std::vector<uint8_t> w = cosine(32, 32.0 / 3);
    // Three cycles fit in 32 samples, and 8192 / 3 truncates to 2730.
    EXPECT_EQ(bal_SFT_8(w.data(), 1, 16, 32), (32 << 8) / 3);
    // A long bright signal would wrap 32-bit sums; the period stays right.
    const std::vector<uint8_t> longer = cosine(4096, 16, 127, 128);
    // The signal holds 4096 / 16 = 256 cycles, inside the searched 200 to 300.
    EXPECT_EQ(bal_SFT_8(longer.data(), 200, 300, 4096), 16 * 256);
    // Frequencies near the int32 limit alias to low ones; the angle products
    // must not overflow on the way (the sanitizer run checks).
    const uint16_t aliased = bal_SFT_8(s.data(), 0x7FFFFFF0, 0x7FFFFFFF, 24);
    EXPECT_LT(aliased, 256) << "a period below one sample";
}

}  // namespace
