/*
 * Tests finger detection from the spectra of five 32 x 32 blocks, four near the corners and one in
 * the centre, along with the transform helpers beneath it. FingerBLKTest gives a ridge ratio and a
 * grey level for each block, and FingerDetectBLK turns the ratios into a count, or -1 for a finger
 * at the edge. Synthetic ridges, noise and flat areas are painted at the block positions to steer
 * those ratios. The helper tests cover the quadrant swap, removal of low frequencies and agreement
 * between two transforms.
 */
#include <algorithm>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "FingerDetect.h"
#include "FingerDetectOld.h"
#include "fft.h"
#include "frames.h"
#include "fx_alloc.h"
#include "fxtest.h"

namespace {

using callib_test::block_origin;
using callib_test::Frame;
using callib_test::noise;
using callib_test::ridges;

TEST(FingerBLKTest, UniformFrameGivesNoRatioAndItsGreyLevel) {
    Frame f(96, 160, 77);
    // Slots 5 to 9 go in as starting sums: each block adds its 1024 pixels and the total is
    // divided by 1024. So 1024 gives (1024 + 77 * 1024) / 1024 = 78, and a caller who wants plain
    // means must pass zeros. The first five slots are overwritten.
    int r[10] = {0, 0, 0, 0, 0, 1024, 2048, 0, 0, 255};
    FingerBLKTest(f.data(), f.w, f.h, r, 8);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(r[k], -1) << k;
    EXPECT_EQ(r[5], 78);
    EXPECT_EQ(r[6], 79);
    EXPECT_EQ(r[7], 77);
    EXPECT_EQ(r[8], 77);
    EXPECT_EQ(r[9], (255 + 77 * 1024) / 1024);
}

// Ridges in one block only: that block, and no other, shows them. The frame is
// not square and the inset is not symmetric to the centre, so a width/height
// swap or a misplaced block shows.
TEST(FingerBLKTest, EachBlockMeasuresItsOwnPlace) {
    struct Case {
        int w, h, e;
    };
    // The last two cases use the largest and the smallest inset that fit: on a width of 64, inset
    // 32 puts the right-hand blocks at x = 64 - 32 - 32 = 0.
    for (const Case c : {Case{96, 160, 8}, Case{160, 96, 8}, Case{80, 200, 4}, Case{64, 100, 32}, Case{64, 100, 0}}) {
        for (int k = 0; k < 5; ++k) {
            Frame f(c.w, c.h, 128);
            int x, y;
            block_origin(k, c.w, c.h, c.e, &x, &y);
            ridges(f, x, y, 32, 32);
            int r[10] = {};
            FingerBLKTest(f.data(), f.w, f.h, r, c.e);
            for (int j = 0; j < 5; ++j) {
                int xj, yj;
                block_origin(j, c.w, c.h, c.e, &xj, &yj);
                // Blocks less than 32 pixels apart on both axes share some ridges, so nothing is
                // asserted for them. With 64 x 100 and inset 32, block 0 starts at (32, 32) and
                // block 3 at (32, 36), an overlap of 28 rows.
                const bool same_place = xj == x && yj == y;  // inset 32 on 64 wide stacks blocks
                if (same_place) {
                    EXPECT_GT(r[j], 15) << c.w << "x" << c.h << " e=" << c.e << " ridges in " << k << " block " << j;
                } else if (std::max(std::abs(xj - x), std::abs(yj - y)) >= 32) {
                    EXPECT_EQ(r[j], -1) << c.w << "x" << c.h << " e=" << c.e << " ridges in " << k << " block " << j;
                }
            }
        }
    }
}

TEST(FingerBLKTest, NoiseScoresFarBelowRidges) {
    Frame f(128, 109);
    noise(f, 0, 0, f.w, f.h, 5);
    int r[10] = {};
    FingerBLKTest(f.data(), f.w, f.h, r, 8);
    for (int k = 0; k < 5; ++k) {
        // Noise is not flat, so it must not give -1. Its ceiling of 9 and the ridges' floor above
        // 15 leave a gap in which the detection threshold of 9 separates them.
        EXPECT_GE(r[k], 0) << k;
        EXPECT_LE(r[k], 9) << k;
    }
}

TEST(FingerBLKTest, BlocksOutsideTheFrameAreRefused) {
    fxtest::LogCapture log;
    struct Case {
        int w, h, e;
    };
    // Most cases miss by a single pixel: 64 - 32 - 33 = -1 across, 40 - 32 - 9 = -1 down and 31 -
    // 32 = -1 for the narrow frame.
    for (const Case c : {Case{64, 100, 33}, Case{64, 100, -1}, Case{100, 40, 9}, Case{31, 200, 0}, Case{200, 20, 0}}) {
        // Exactly the frame's bytes, so a read outside it trips the sanitizer.
        std::vector<uint8_t> px(size_t(c.w) * c.h);
        // The pixels vary because a flat block also gives -1, which would hide a missing refusal.
        for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 37);
        int r[10] = {5, 5, 5, 5, 5, 11, 12, 13, 14, 15};
        FingerBLKTest(px.data(), c.w, c.h, r, c.e);
        for (int k = 0; k < 5; ++k) EXPECT_EQ(r[k], -1) << c.w << "x" << c.h << " e=" << c.e;
        // The grey slots keep what the caller put there, 11 to 15, so they hold no measurement
        // after a refusal.
        for (int k = 5; k < 10; ++k) EXPECT_EQ(r[k], k + 6);
        // Height comes before width here, the reverse of FingerBLKTest.
        EXPECT_EQ(FingerDetectBLK(px.data(), c.h, c.w, 9, c.e), 0);
    }
    EXPECT_TRUE(log.contains("FingerBLKTest blocks do not fit"));
}

// Strong ridges in the listed blocks, the others flat (ratio -1) or noise.
Frame with_blocks(int w, int h, int e, std::vector<int> strong, std::vector<int> noisy = {}) {
    // Noise is painted last, so it would win for a block named in both lists. On the 96 x 160
    // frame with inset 8 used below, the blocks do not overlap and each ratio depends on its own
    // painting alone.
    Frame f(w, h, 128);
    for (int k : strong) {
        int x, y;
        block_origin(k, w, h, e, &x, &y);
        ridges(f, x, y, 32, 32);
    }
    for (int k : noisy) {
        int x, y;
        block_origin(k, w, h, e, &x, &y);
        noise(f, x, y, 32, 32, 100 + k);
    }
    return f;
}

TEST(FingerDetectBLK, CountsAndEdgeRule) {
    struct Case {
        std::vector<int> strong, noisy;
        int threshold, want;
        const char* what;
    };
    // Blocks 0 and 1 are the top corners, 2 the centre, 3 and 4 the bottom corners. The rule looks
    // at strength as well as place: 0 and 1 both strong give -1, but with block 0 as noise and
    // threshold 0 they count as 2.
    const Case cases[] = {
        {{}, {}, 9, 0, "empty"},
        {{0, 1, 2, 3, 4}, {}, 9, 5, "full finger"},
        {{0, 1, 2, 3}, {}, 9, 4, "four"},
        {{2}, {}, 9, 1, "centre only"},
        {{0, 1}, {}, 9, -1, "top edge"},
        {{0, 3}, {}, 9, -1, "left edge"},
        {{1, 4}, {}, 9, -1, "right edge"},
        {{3, 4}, {}, 9, -1, "bottom edge"},
        {{0, 4}, {}, 9, 2, "diagonal"},
        {{1, 3}, {}, 9, 2, "other diagonal"},
        {{0, 2}, {}, 9, -1, "two with the centre"},
        {{1}, {0}, 0, 2, "one strong, one weak"},
        {{0, 2, 3}, {}, 9, -1, "centre and the left corners"},
        {{0, 2, 4}, {}, 9, 3, "centre and a diagonal"},
        {{0, 1, 3}, {}, 9, 3, "three without the centre"},
        {{0, 2}, {1}, 0, 3, "three, one weak"},
    };
    for (const Case& c : cases) {
        Frame f = with_blocks(96, 160, 8, c.strong, c.noisy);
        EXPECT_EQ(FingerDetectBLK(f.data(), f.h, f.w, c.threshold, 8), c.want) << c.what;
    }
}

TEST(FingerDetectBLK, AllocationFailureReadsAsEdgeFinger) {
    Frame f = with_blocks(96, 160, 8, {0, 1, 2, 3, 4});
    fx_alloc_fail_at(1);
    // The same frame gives 5 when memory is available. A caller cannot tell this -1 from a real
    // edge finger.
    EXPECT_EQ(FingerDetectBLK(f.data(), f.h, f.w, 9, 8), -1);
    fx_alloc_fail_at(0);
}

TEST(SpectrumHelpers, ShiftTwiceRestoresAndCentresZeroFrequency) {
    for (int n : {2, 8, 32}) {
        std::vector<complex_int> s(n * n);
        for (int i = 0; i < n * n; ++i) s[i] = {i, -i};
        const std::vector<complex_int> orig = s;
        FFTShift(s.data(), n);
        // Element 0, the zero frequency, moves to the centre and the centre moves to the front.
        // For n = 8 that is index 4 * 8 + 4 = 36.
        EXPECT_EQ(s[(n / 2) * n + n / 2].real, 0) << n;
        EXPECT_EQ(s[0].real, (n / 2) * n + n / 2) << n;
        FFTShift(s.data(), n);
        for (int i = 0; i < n * n; ++i) EXPECT_EQ(s[i].real, orig[i].real) << n << " " << i;
    }
}

TEST(SpectrumHelpers, FloatShiftIsTheSameQuadrantSwap) {
    const int n = 16;
    std::vector<compx> f(n * n);
    std::vector<complex_int> g(n * n);
    // Indices up to 255 are exact in a float, so the two swaps can be compared for equality.
    for (int i = 0; i < n * n; ++i) {
        f[i] = {float(i), float(-i)};
        g[i] = {i, -i};
    }
    FFTShiftOld(f.data(), n);
    FFTShift(g.data(), n);
    for (int i = 0; i < n * n; ++i) {
        EXPECT_EQ(f[i].real, float(g[i].real)) << i;
        EXPECT_EQ(f[i].imag, float(g[i].img)) << i;
    }
    FFTShiftOld(f.data(), n);
    for (int i = 0; i < n * n; ++i) EXPECT_EQ(f[i].real, float(i)) << i;
}

TEST(SpectrumHelpers, DeleteLowFrequencyDropsMarginAndCentreLines) {
    const int B = 32, R = 24;
    std::vector<complex_int> s(B * B);
    // Magnitude encodes the position: 3-4-5 triangles scaled by (row * 32 + col).
    for (int r = 0; r < B; ++r)
        for (int c = 0; c < B; ++c) {
            const int v = r * B + c;
            s[r * B + c] = {3 * v, -4 * v};
        }
    // No magnitude is negative, so a leftover -7 would reveal an entry that was not written.
    std::vector<int> map(R * R, -7);
    DeleteLowFrequency(s.data(), map.data(), B, R);
    std::vector<int> kept;
    for (int i = 3; i <= 28; ++i)
        if (i != 15 && i != 16) kept.push_back(i);
    ASSERT_EQ(kept.size(), size_t(R));
    for (int j = 0; j < R; ++j)
        for (int i = 0; i < R; ++i) EXPECT_EQ(map[j * R + i], 5 * (kept[j] * B + kept[i])) << j << "," << i;
}

TEST(SpectrumHelpers, MagnitudeOfFullScaleValuesDoesNotOverflow) {
    // Each square is 2^62, so their sum 2^63 is already one more than a signed 64-bit integer can
    // hold.
    std::vector<complex_int> s(4 * 4, complex_int{INT32_MIN, INT32_MIN});
    int map[4] = {};
    DeleteLowFrequency(s.data(), map, 4, 2);
    // sqrt(2) * 2^31 does not fit an int: the largest int, not a negative value.
    EXPECT_EQ(map[0], INT32_MAX);
}

TEST(SpectrumHelpers, FftRefusesMorePointsThanItsWorkArray) {
    fxtest::LogCapture log;
    std::vector<complex_int> v(256);
    for (int i = 0; i < 256; ++i) v[i] = {i, 0};
    fft_(v.data(), 256);
    // A refusal must leave the input as it was, since the transform works in place and returns no
    // status here.
    for (int i = 0; i < 256; ++i) EXPECT_EQ(v[i].real, i);
    EXPECT_TRUE(log.contains("fft_ refuses"));
}

TEST(SpectrumHelpers, FftMatchesFixedPointTransform) {
    complex_int v[32];
    int32_t x[32], y[32];
    for (int i = 0; i < 32; ++i) {
        v[i] = {(i * 29) % 256, (i * 7) % 50};
        x[i] = v[i].real;
        y[i] = v[i].img;
    }
    fft_(v, 32);
    // The same input as two separate arrays instead of pairs; the results must agree exactly,
    // rounding included.
    fftn(x, y, 32);
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(v[i].real, x[i]);
        EXPECT_EQ(v[i].img, y[i]);
    }
}

}  // namespace
