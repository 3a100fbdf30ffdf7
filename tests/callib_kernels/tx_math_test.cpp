/*
 * Checks the integer and float math helpers of FingerDetect.h and the 64-bit root and magnitude of
 * int_math.h. The integer roots must match exactly, over a full low range and around perfect
 * squares, while the float square root, sine and cosine only have to stay within a tolerance of
 * the standard library. The tests share no state and can run in any order.
 */
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "FingerDetect.h"

namespace {

TEST(TxIntSqrt, ExhaustiveBelow2To24) {
    // The root never falls as x grows, so r carries over and serves as a reference that needs no
    // square root.
    int64_t r = 0;
    for (int x = 0; x < (1 << 24); ++x) {
        while ((r + 1) * (r + 1) <= x) ++r;
        ASSERT_EQ(TX_int_Sqrt(x), r) << x;
    }
}

TEST(TxIntSqrt, EverySquareAndItsPredecessor) {
    // 46340 is the last root whose square fits an int: 46340 squared is 2147395600, while 46341
    // squared is 2147488281, above 2147483647.
    for (int r = 1; r <= 46340; ++r) {
        const int sq = r * r;
        ASSERT_EQ(TX_int_Sqrt(sq), r) << sq;
        ASSERT_EQ(TX_int_Sqrt(sq - 1), r - 1) << sq - 1;
    }
}

TEST(TxIntSqrt, Edges) {
    EXPECT_EQ(TX_int_Sqrt(2147483647), 46340);
    EXPECT_EQ(TX_int_Sqrt(1073741824), 32768);
    EXPECT_EQ(TX_int_Sqrt(15), 3);
    EXPECT_EQ(TX_int_Sqrt(0), 0);
    EXPECT_EQ(TX_int_Sqrt(-5), -1);
    EXPECT_EQ(TX_int_Sqrt(INT32_MIN), -1);
}

TEST(TxMath, AbsFloorAndCopy) {
    EXPECT_EQ(TX_int_abs(-7), 7);
    EXPECT_EQ(TX_int_abs(7), 7);
    // 2147483648 does not fit an int, so the value has to come back unchanged.
    EXPECT_EQ(TX_int_abs(INT32_MIN), INT32_MIN);
    EXPECT_EQ(TX_Floor(-2.5f), -3.0f);
    EXPECT_EQ(TX_Floor(-2.0f), -2.0f);
    EXPECT_EQ(TX_Floor(2.7f), 2.0f);
    EXPECT_EQ(TX_Floor(0.0f), 0.0f);
    // This value and 3e9 lie outside the int range, so a floor that went through an int cast would
    // fail here.
    EXPECT_EQ(TX_Floor(-1e20f), -1e20f);
    EXPECT_EQ(TX_Floor(3e9f), 3e9f);

    // Forward byte order: an overlapping copy one to the right smears the first byte.
    unsigned char buf[6] = {1, 2, 3, 4, 5, 6};
    TX_uchar_memcpy(buf + 1, buf, 5);
    for (unsigned char v : buf) EXPECT_EQ(v, 1);
    unsigned char keep[3] = {9, 9, 9};
    TX_uchar_memcpy(keep, buf, 0);
    TX_uchar_memcpy(keep, buf, -3);
    EXPECT_EQ(keep[0], 9);
}

TEST(TxMath, FloatApproximations) {
    for (float x : {0.25f, 1.0f, 2.0f, 10.0f, 12345.0f})
        EXPECT_NEAR(TX_Sqrt(x), std::sqrt(x), 1e-4 * std::sqrt(x)) << x;
    for (float x = -20.0f; x <= 20.0f; x += 0.37f) {
        EXPECT_NEAR(TX_Sin(x), std::sin(x), 2e-3) << x;
        EXPECT_NEAR(TX_Cos(x), std::cos(x), 2e-3) << x;
    }
}

TEST(TxMath, SineOfHugeArgumentsReturns) {
    // Stepping down by 2 pi no longer changes such values; the reduction must still end.
    EXPECT_LE(std::fabs(TX_Sin(1e12f)), 1.1f);
    EXPECT_LE(std::fabs(TX_Sin(-3e9f)), 1.1f);
    (void)TX_Sin(INFINITY);
}

}  // namespace

#include "int_math.h"

namespace {

TEST(IntMath, WideSquareRootIsExactAtTheTop) {
    using callib::isqrt64;
    EXPECT_EQ(isqrt64(0), 0u);
    EXPECT_EQ(isqrt64(UINT64_MAX), 0xFFFFFFFFu);
    for (uint64_t k : {uint64_t{3}, uint64_t{46341}, uint64_t{3037000499}, uint64_t{3037000500}, uint64_t{0xFFFFFFFE},
                       uint64_t{0xFFFFFFFF}, uint64_t{1} << 31, (uint64_t{1} << 26) + 1}) {
        EXPECT_EQ(isqrt64(k * k), k) << k;
        EXPECT_EQ(isqrt64(k * k - 1), k - 1) << k;
        // For k = 0xFFFFFFFF the sum is UINT64_MAX, already checked above.
        if (k < 0xFFFFFFFF) {
            EXPECT_EQ(isqrt64(k * k + 2 * k), k) << k;  // (k + 1)^2 - 1
        }
    }
    EXPECT_EQ(callib::magnitude(3, -4), 5u);
    // The sum of squares is 2^63, whose root 3037000499.97 is rounded down.
    EXPECT_EQ(callib::magnitude(INT32_MIN, INT32_MIN), 3037000499u);
    EXPECT_EQ(callib::magnitude(INT32_MIN, 0), 2147483648u);
}

}  // namespace
