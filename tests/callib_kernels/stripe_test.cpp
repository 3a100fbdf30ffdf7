/*
 * Tests the removal of column stripes from an image, and the second-difference and iteration steps
 * used on 16-bit lines. Most inputs are constant down each column, so one row shows the whole
 * effect. The stride function reports failure with -1, but what it leaves in the output depends on
 * the cause: bad arguments leave it alone, while failed allocations give a copy of the input.
 */
#include <algorithm>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "bal_remove_noise.h"
#include "fx_alloc.h"
#include "fxtest.h"

namespace {

using Img = std::vector<uint8_t>;

// Takes a plain function pointer, so a lambda passed as level must not capture anything. Levels
// must fit a byte.
Img columns(int rows, int cols, int (*level)(int)) {
    Img f(size_t(rows) * cols);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) f[r * cols + c] = uint8_t(level(c));
    return f;
}

TEST(Stride, AlternatingColumnsAreEvenedOut) {
    const int rows = 10, cols = 40;
    Img in = columns(rows, cols, [](int c) { return c % 2 ? 120 : 100; }), out(in.size());
    ASSERT_EQ(bal_image_stride(out.data(), in.data(), rows, cols), 0);
    // The mean of 110 is kept while the step shrinks from 20 to 4. Four columns at each side are
    // left out because the ends behave differently.
    for (int r = 0; r < rows; ++r)
        for (int c = 4; c < cols - 4; ++c) EXPECT_NEAR(out[r * cols + c], c % 2 ? 112 : 108, 1) << r << "," << c;
}

TEST(Stride, RampStaysAndASpikeSpreads) {
    const int rows = 12, cols = 60;
    Img ramp = columns(rows, cols, [](int c) { return 20 + 3 * c; }), out(ramp.size());
    ASSERT_EQ(bal_image_stride(out.data(), ramp.data(), rows, cols), 0);
    for (int c = 1; c < cols - 1; ++c) EXPECT_NEAR(out[5 * cols + c], ramp[5 * cols + c], 1) << c;

    Img spike = columns(rows, cols, [](int c) { return c == 30 ? 130 : 100; });
    ASSERT_EQ(bal_image_stride(out.data(), spike.data(), rows, cols), 0);
    // The excess of 30 over the background is halved to 15 at the spike, and each direct neighbour
    // gains about 5.
    EXPECT_NEAR(out[3 * cols + 30], 115, 1);
    EXPECT_NEAR(out[3 * cols + 29], 105, 1);
    EXPECT_NEAR(out[3 * cols + 31], 105, 1);
    EXPECT_NEAR(out[3 * cols + 10], 100, 1);
}

TEST(Stride, BadArgumentsAndFailures) {
    Img in(4 * 6, 50), out(in.size(), 9);
    EXPECT_EQ(bal_image_stride(out.data(), in.data(), 0, 6), -1);
    EXPECT_EQ(bal_image_stride(out.data(), in.data(), 4, 0), -1);
    EXPECT_EQ(bal_image_stride(nullptr, in.data(), 4, 6), -1);
    EXPECT_EQ(out, Img(in.size(), 9));
    for (long nth = 1; nth <= 4; ++nth) {
        Img o(in.size(), 9);
        fx_alloc_fail_at(nth);
        EXPECT_EQ(bal_image_stride(o.data(), in.data(), 4, 6), -1) << nth;
        fx_alloc_fail_at(0);
        // The caller still gets a usable image despite the -1.
        EXPECT_EQ(o, in) << nth;
    }
    // One column has no neighbour to compare: passes unchanged.
    Img col = {10, 20, 30}, co(3);
    EXPECT_EQ(bal_image_stride(co.data(), col.data(), 3, 1), 0);
    EXPECT_EQ(co, col);
}

TEST(Stride, FullSizeFrameStaysInRange) {
    const int rows = 255, cols = 255;
    Img in(size_t(rows) * cols), out(in.size());
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) in[r * cols + c] = uint8_t(c % 3 == 0 ? 255 : (c * 7 + r) % 200);
    // Just the return value is checked here, not the pixels.
    EXPECT_EQ(bal_image_stride(out.data(), in.data(), rows, cols), 0);
}

TEST(Diff, SecondDifferenceWithMirroredEnds) {
    std::vector<int16_t> I = {5, 9, 2, 2, 40}, O(5);
    bal_image_diff(O.data(), I.data(), 0, 5);
    // Inside, each value is left + right - 2 * centre: 5 + 2 - 18 = -11. At an end the missing
    // neighbour equals the end value itself, leaving 9 - 5 = 4 and 2 - 40 = -38.
    EXPECT_EQ(O, (std::vector<int16_t>{4, -11, 7, 38, -38}));
    std::vector<int16_t> one = {7}, o1 = {3};
    bal_image_diff(o1.data(), one.data(), 0, 1);
    // The lone element is its own neighbour on both sides; the 3 stored beforehand must be
    // overwritten.
    EXPECT_EQ(o1[0], 0);
}

TEST(Iter, StopsAtOnceOnZeroAndAtThePassLimit) {
    std::vector<int16_t> O(8, 0), B(8, 0), T(8, 0), I(8, 0);
    bal_image_iter(O.data(), B.data(), T.data(), I.data(), 0, 8);
    EXPECT_EQ(O, std::vector<int16_t>(8, 0));

    // A target that never settles: full-scale alternation keeps O moving.
    fxtest::LogCapture log;
    const int n = 255;
    std::vector<int16_t> o(n, 0), b(n, 0), t(n, 0), in(n);
    // Neighbours differ by 65535, the widest step that 16-bit values allow.
    for (int k = 0; k < n; ++k) in[k] = int16_t(k % 2 ? 32767 : -32768);
    bal_image_iter(o.data(), b.data(), t.data(), in.data(), 0, n);
    EXPECT_TRUE(log.contains("bal_image_iter stopped after"));
}

}  // namespace
