/*
 * Checks grey opening, closing and the combined correction against a brute-force window filter,
 * and the square raise and lower operations against a flat image. Each reference chains two
 * rank_filter passes, whose order decides between opening and closing. References are computed
 * before the correction runs, because it overwrites its input.
 */
#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "FingerDetect.h"
#include "fx_alloc.h"

namespace {

constexpr int W = 118, H = 110, R = 5;

// Grey erosion (or dilation) by an 11 x 11 square; pixels outside take no part.
std::vector<uint8_t> rank_filter(const std::vector<uint8_t>& in, bool erode) {
    // A separate output keeps later windows reading original pixels; filtering in place would feed
    // results back in.
    std::vector<uint8_t> out(in.size());
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // Start from the value that loses each comparison, so the first pixel in the window
            // replaces it or ties.
            int v = erode ? 255 : 0;
            for (int yy = std::max(0, y - R); yy <= std::min(H - 1, y + R); ++yy)
                for (int xx = std::max(0, x - R); xx <= std::min(W - 1, x + R); ++xx)
                    v = erode ? std::min<int>(v, in[yy * W + xx]) : std::max<int>(v, in[yy * W + xx]);
            out[y * W + x] = uint8_t(v);
        }
    return out;
}

std::vector<uint8_t> test_frame() {
    std::vector<uint8_t> f(W * H);
    std::mt19937 rng(21);
    // Values stay within 80 to 80 + 89 + 19 = 188, so the byte does not wrap and both specks lie
    // outside the texture's range.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) f[y * W + x] = uint8_t(80 + (x * 3 + y) % 90 + rng() % 20);
    f[40 * W + 30] = 0;    // a dark speck, removed by the closing
    f[70 * W + 90] = 255;  // a bright speck, removed by the opening
    return f;
}

TEST(Morphology, OpeningAndClosingMatchBruteForce) {
    std::vector<uint8_t> f = test_frame();
    const std::vector<uint8_t> open_ref = rank_filter(rank_filter(f, true), false);
    const std::vector<uint8_t> close_ref = rank_filter(rank_filter(f, false), true);
    std::vector<uint8_t> open(W * H), close(W * H);
    b_imgMorph(open.data(), f.data(), 1);
    b_imgMorph(close.data(), f.data(), 0);
    EXPECT_EQ(open, open_ref);
    EXPECT_EQ(close, close_ref);
}

TEST(Morphology, CorrectionIsFramePlusWhiteMinusBlackTopHat) {
    std::vector<uint8_t> f = test_frame();
    const std::vector<uint8_t> o = rank_filter(rank_filter(f, true), false);
    const std::vector<uint8_t> c = rank_filter(rank_filter(f, false), true);
    std::vector<uint8_t> want(W * H);
    // 3f - o - c equals f + (f - o) - (c - f): with f = 100, o = 90 and c = 105 it gives 100 + 10
    // - 5 = 105.
    for (int i = 0; i < W * H; ++i) want[i] = uint8_t(std::clamp(3 * f[i] - o[i] - c[i], 0, 255));
    b_imageCorrect(f.data());
    EXPECT_EQ(f, want);
}

TEST(Morphology, CorrectionLeavesFrameWhenWorkImagesFail) {
    for (long nth = 1; nth <= 6; ++nth) {
        std::vector<uint8_t> f = test_frame();
        const std::vector<uint8_t> before = f;
        fx_alloc_fail_at(nth);
        b_imageCorrect(f.data());
        // Disarm before comparing, so that the check's own work runs without a forced failure.
        fx_alloc_fail_at(0);
        EXPECT_EQ(f, before) << nth;
    }
}

TEST(Morphology, WindowsRaiseAndLowerTheirSquareOnly) {
    // The calls pass no width; the positions checked below hold for rows of W + 4 = 122 bytes.
    std::vector<uint8_t> img((W + 4) * 20, 100);
    b_imgMaxWindows(img.data(), 150, 10, 10, 2);
    b_imgMinWindows(img.data(), 50, 3, 100, 2);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < W + 4; ++x) {
            const bool in_max = std::abs(y - 10) <= 2 && std::abs(x - 10) <= 2;
            const bool in_min = std::abs(y - 3) <= 2 && std::abs(x - 100) <= 2;
            EXPECT_EQ(img[y * (W + 4) + x], in_max ? 150 : in_min ? 50 : 100) << y << "," << x;
        }
}

}  // namespace
