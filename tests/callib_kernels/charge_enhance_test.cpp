/*
 * Compares tx_charge_enhance, which rewrites an 8-bit frame in place, with a direct evaluation: an
 * 11 x 11 weighted sum with replicated borders, then a stretch of the result to 0..255. The
 * expected frame is built before the call because the call overwrites its input. A second test
 * covers flat frames and failed allocations.
 */
#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "enhance.h"
#include "filter_kernels.h"
#include "fx_alloc.h"

namespace {

TEST(ChargeEnhance, MatchesDefinitionOnNonSquareFrames) {
    for (auto [rows, cols] : {std::pair{13, 40}, {40, 13}, {1, 1}, {3, 200}}) {
        std::vector<uint8_t> in(size_t(rows) * cols);
        std::mt19937 rng(unsigned(rows * cols));
        for (uint8_t& v : in) v = uint8_t(rng());
        std::vector<int32_t> F(in.size());
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                int32_t s = 0;
                for (int i = 0; i < 11; ++i)
                    for (int j = 0; j < 11; ++j)
                        s += callib::kernels::charge[i][j] *
                             in[size_t(std::clamp(r + i - 5, 0, rows - 1)) * cols + std::clamp(c + j - 5, 0, cols - 1)];
                // The shift rounds towards minus infinity, unlike a division: -5 >> 2 is -2, while
                // -5 / 4 is -1.
                F[size_t(r) * cols + c] = s >> 2;
            }
        const auto [mn, mx] = std::minmax_element(F.begin(), F.end());
        std::vector<uint8_t> want(in.size());
        // Truncating division: with a range of 1000, an offset of 500 gives 127. A flat response
        // has range 0 and maps to 0 instead of dividing.
        for (size_t i = 0; i < F.size(); ++i)
            want[i] = *mx == *mn ? 0 : uint8_t(int64_t(F[i] - *mn) * 255 / (*mx - *mn));
        tx_charge_enhance(in.data(), rows, cols);
        EXPECT_EQ(in, want) << rows << "x" << cols;
        if (rows * cols > 1) {
            EXPECT_EQ(*std::max_element(in.begin(), in.end()), 255);
            EXPECT_EQ(*std::min_element(in.begin(), in.end()), 0);
        }
    }
}

TEST(ChargeEnhance, ConstantFrameBecomesZeroAndFailureKeepsIt) {
    std::vector<uint8_t> f(20 * 30, 123);
    tx_charge_enhance(f.data(), 20, 30);
    EXPECT_EQ(f, std::vector<uint8_t>(f.size(), 0));
    std::vector<uint8_t> g(20 * 30, 123);
    g[17] = 9;
    const auto before = g;
    // Fails the first, then the second allocation; g must stay untouched both times.
    for (long nth = 1; nth <= 2; ++nth) {
        fx_alloc_fail_at(nth);
        tx_charge_enhance(g.data(), 20, 30);
        fx_alloc_fail_at(0);
        EXPECT_EQ(g, before);
    }
}

}  // namespace
