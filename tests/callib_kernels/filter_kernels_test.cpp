#include <cstdint>
#include <cstdlib>

#include <gtest/gtest.h>

#include "filter_kernels.h"

namespace {

namespace K = callib::kernels;

template <class T, int N>
long sum(const T (&k)[N][N]) {
    long s = 0;
    for (auto& row : k)
        for (T v : row) s += v;
    return s;
}

// Mirror (i -> N-1-i), flip (j -> N-1-j) and transpose symmetry.
template <class T, int N>
void expect_full_symmetry(const T (&k)[N][N], const char* name) {
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j) {
            EXPECT_EQ(k[i][j], k[N - 1 - i][j]) << name << " " << i << "," << j;
            EXPECT_EQ(k[i][j], k[i][N - 1 - j]) << name << " " << i << "," << j;
            EXPECT_EQ(k[i][j], k[j][i]) << name << " " << i << "," << j;
        }
}

// A ring: zero over the central 5 x 5, positive around it.
template <int N>
void expect_ring(const int16_t (&k)[N][N], const char* name) {
    const int c = (N - 1) / 2;
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j) {
            if (std::abs(i - c) <= 2 && std::abs(j - c) <= 2) EXPECT_EQ(k[i][j], 0) << name << " " << i << "," << j;
            else EXPECT_GT(k[i][j], 0) << name << " " << i << "," << j;
        }
}

TEST(FilterKernels, Sums) {
    EXPECT_EQ(sum(K::lmmse), 1018);
    EXPECT_EQ(sum(K::sic), 536);
    EXPECT_EQ(sum(K::lmmse_bal), 1024);
    EXPECT_EQ(sum(K::sic_bal), 420);
    EXPECT_EQ(sum(K::curve), 1026);
    EXPECT_EQ(sum(K::charge), 999);
}

TEST(FilterKernels, Symmetries) {
    expect_full_symmetry(K::sic, "sic");
    expect_full_symmetry(K::sic_bal, "sic_bal");
    expect_full_symmetry(K::curve, "curve");
    expect_ring(K::sic, "sic");
    expect_ring(K::sic_bal, "sic_bal");
    // The older 9 x 9 channel is separable in its pattern: rows 0/4, 1/3, 5/8, 6/7
    // alike, and it is symmetric about its diagonal.
    for (auto [a, b] : {std::pair{0, 4}, {1, 3}, {5, 8}, {6, 7}})
        for (int j = 0; j < 9; ++j) EXPECT_EQ(K::lmmse[a][j], K::lmmse[b][j]) << a << "/" << b << " " << j;
    for (int i = 0; i < 9; ++i)
        for (int j = 0; j < 9; ++j) EXPECT_EQ(K::lmmse[i][j], K::lmmse[j][i]) << i << "," << j;
    // The charger kernel is point-symmetric up to a few units of rounding.
    for (int i = 0; i < 11; ++i)
        for (int j = 0; j < 11; ++j)
            EXPECT_LE(std::abs(K::charge[i][j] - K::charge[10 - i][10 - j]), 5) << i << "," << j;
    EXPECT_EQ(K::charge[5][5], 1330);
}

TEST(FilterKernels, BalancedChannelRowAndColumnSums) {
    // The 9 x 9 balanced kernel has no symmetry; its row and column sums
    // catch a slipped digit.
    const long rows[9] = {-151, 364, 275, 388, 192, 275, -226, -85, -8};
    const long cols[9] = {-151, 374, 268, 388, 182, 282, -224, -87, -8};
    for (int i = 0; i < 9; ++i) {
        long r = 0, c = 0;
        for (int j = 0; j < 9; ++j) {
            r += K::lmmse_bal[i][j];
            c += K::lmmse_bal[j][i];
        }
        EXPECT_EQ(r, rows[i]) << i;
        EXPECT_EQ(c, cols[i]) << i;
    }
}

}  // namespace
