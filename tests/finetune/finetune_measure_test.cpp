// Frame measurements: band means of the histogram, dark share, the block
// finger verdicts, block statistics without an image, and the stretch.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "FineTune.h"
#include "finetune_rig.h"
#include "fx_alloc.h"

namespace {

std::vector<unsigned char> flat(int w, int h, unsigned char g) { return std::vector<unsigned char>(size_t(w) * h, g); }

TEST(FineTuneMeasure, TopBandOfTheCentreBlockTakesRanks410To614) {
    blk_selection_mode = 5;
    cutsize = 64;
    center_area = 4096;
    // Grey falls by one every 16 pixels from the brightest: rank r (1-based)
    // has grey 255 - (r - 1) / 16.
    for (auto& v : img_histogram) v = 0;
    for (int g = 0; g < 256; ++g) img_histogram[g] = 16;
    long sum = 0;
    for (int r = 410; r <= 614; ++r) sum += 255 - (r - 1) / 16;
    EXPECT_EQ(sum / 205, CalcTop_X_Y(10, 15));
    EXPECT_EQ(0, CalcTop_X_Y(12, 12));
}

TEST(FineTuneMeasure, UniformBlockAndDarkShare) {
    blk_selection_mode = 5;
    sSizeInfo size = {160, 160, 0, 0, 0, 0};
    auto img = flat(160, 160, 77);
    unsigned dac = 0x5A00 | 140, ag20 = 0, ag2c = 0;
    SetGain(13, &ag20, &ag2c);
    int fft[10] = {}, state = 0;
    flag_enhance = 0;
    ASSERT_EQ(1,
              FineTune_Init(img.data(), size, &dac, &ag20, &ag2c, fft, FINETUNE_DC_MODE_LOW_BYTE, 1, &state, nullptr));
    EXPECT_EQ(77u, top_mean);
    EXPECT_EQ(77u, mean_valley);
    EXPECT_EQ(77u, mean_ridge);
    EXPECT_EQ(0u, diff_val);
    EXPECT_EQ(77u, mean);
    // A quarter of the centre block at the dark threshold, the rest above.
    for (int r = 48; r < 112; ++r)
        for (int c = 48; c < 64; ++c) img[size_t(r) * 160 + c] = 15;
    ImgHistogram(img.data(), 160, 160, 1);
    EXPECT_EQ(25u, dark_percentage);
}

TEST(FineTuneMeasure, DarkestOfFiveNodesAndTheInsetOfLargeImages) {
    blk_selection_mode = 0;
    cutsize = 32;
    center_area = 1024;
    gExpSizeAdapter = 10;
    const int w = 120, h = 100;
    auto img = flat(w, h, 200);
    // Node 3 of a large image starts at column 10, row h - 32 - 10.
    for (int r = h - 42; r < h - 10; ++r)
        for (int c = 10; c < 42; ++c) img[size_t(r) * w + c] = 60;
    ImgHistogram(img.data(), h, w, 1);
    EXPECT_EQ(60u, mean);
    EXPECT_EQ(1024u, img_histogram[60]);
    // The same frame as a small image: node 3 sits in the corner, half covered.
    ImgHistogram(img.data(), h, w, 0);
    EXPECT_EQ((60u * 22 * 22 + 200u * (1024 - 22 * 22)) / 1024, mean);
}

TEST(FineTuneMeasure, FramesSmallerThanTheBlockReadOnlyTheirPixels) {
    blk_selection_mode = 5;
    cutsize = 64;
    center_area = 4096;
    for (int mode : {5, 0}) {
        blk_selection_mode = mode;
        cutsize = mode == 5 ? 64 : 32;
        center_area = cutsize * cutsize;
        auto img = flat(20, 12, 100);
        ImgHistogram(img.data(), 12, 20, 0);
        unsigned n = 0;
        for (unsigned v : img_histogram) n += v;
        EXPECT_LE(n, 240u);
    }
}

TEST(FineTuneMeasure, BlockFingerVerdicts) {
    threshold_fft = 5;
    threshold_fft_high_q = 15;
    struct Case {
        int fft[5];
        unsigned threshold, want_blocks;
        int double_check, want_state;
    } cases[] = {
        {{9, 9, 9, 9, 9}, 4, 5, 0, 1},    {{9, 9, 9, 0, 0}, 4, 3, 0, -1},
        {{0, 0, 0, 0, 0}, 4, 0, 0, -2},   {{20, 0, 0, 0, 20}, 2, 2, 0, 1},  // diagonal pair: stays a finger
        {{20, 20, 0, 0, 0}, 2, 2, 0, -1},                                   // one edge
        {{0, 0, 20, 20, 0}, 2, 2, 0, -1},                                   // centre and a corner
        {{9, 9, 9, 0, 0}, 4, 5, 1, 1},  // dark neighbours counted by the double check
    };
    for (const auto& c : cases) {
        threshold_BLK_detect = c.threshold;
        is_blk_double_check = c.double_check;
        Threshold_double_check = 20;
        int m[10];
        for (int i = 0; i < 5; ++i) {
            m[i] = c.fft[i];
            m[5 + i] = c.fft[i] > 5 ? 80 : 95;
        }
        unsigned blocks = 99;
        int state = 0;
        GetFingerDetectInfo(m, &blocks, &state);
        EXPECT_EQ(c.want_blocks, blocks) << c.fft[0] << c.fft[1] << c.fft[2] << c.fft[3] << c.fft[4];
        EXPECT_EQ(c.want_state, state) << c.fft[0] << c.fft[1] << c.fft[2] << c.fft[3] << c.fft[4];
    }
}

// A small frame of vertical stripes: every 8 x 8 block has contrast 100.
std::vector<unsigned char> stripes(int w, int h) {
    std::vector<unsigned char> f(size_t(w) * h);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) f[size_t(r) * w + c] = (c % 4) < 2 ? 150 : 50;
    return f;
}

TEST(FineTuneMeasure, SmallImageBlockContrastAndItsLimit) {
    blk_selection_mode = 0;
    unsigned ag20 = 0, ag2c = 0;
    SetGain(13, &ag20, &ag2c);
    struct Case {
        int w, h;
        unsigned gain_diff_13;
        unsigned want_detect;
    } cases[] = {
        {16, 8, 100, 1},                     // two blocks, contrast 100 reaches the level's threshold
        {16, 8, 101, 0}, {4, 4, 0, 1},       // no whole block: contrast 0, only a threshold of 0 passes
        {4, 4, 1, 0},    {128, 64, 100, 1},  // 128 blocks: only the first 64 fit the list
    };
    for (const auto& c : cases) {
        auto img = stripes(c.w, c.h);
        gain_diff[13] = c.gain_diff_13;
        unsigned dac = 0x5A00 | 140;
        int fft[10] = {}, state = 0;
        sSizeInfo size = {c.w, c.h, 0, 0, 0, 0};
        ASSERT_EQ(
            1, FineTune_Init(img.data(), size, &dac, &ag20, &ag2c, fft, FINETUNE_DC_MODE_LOW_BYTE, 0, &state, nullptr));
        EXPECT_EQ(c.want_detect, flag_detect) << c.w << "x" << c.h << " " << c.gain_diff_13;
        if (c.want_detect) {
            EXPECT_EQ(6u, blk_current);
        }
    }
}

TEST(FineTuneMeasure, RefusedFramesResetTheDcToTheFloor) {
    struct Case {
        unsigned dc;
        unsigned level;
        int result;
        unsigned dc_after;
    } cases[] = {{100, 13, 0, 133}, {133, 13, 1, 133}, {100, 22, 0, 155}};
    for (const auto& c : cases) {
        unsigned ag20 = 0, ag2c = 0, dac = 0x7700u | c.dc;
        SetGain(c.level, &ag20, &ag2c);
        auto img = flat(64, 100, 120);
        int fft[10] = {}, state = 0;
        sSizeInfo size = {64, 100, 0, 0, 0, 0};
        EXPECT_EQ(c.result, FineTune_Init(img.data(), size, &dac, &ag20, &ag2c, fft, FINETUNE_DC_MODE_LOW_BYTE, 1,
                                          &state, nullptr));
        EXPECT_EQ(0x7700u | c.dc_after, dac);
    }
    // Registers with a code outside the table: rewritten to the middle level,
    // the DC raised to the floor of the level the tuner was at.
    unsigned ag20 = 0x00070000u, ag2c = 0, dac = 0x10;
    gain_level = 22;
    sSizeInfo size = {64, 100, 0, 0, 0, 0};
    int state = 0;
    EXPECT_EQ(0,
              FineTune_Init(nullptr, size, &dac, &ag20, &ag2c, nullptr, FINETUNE_DC_MODE_LOW_BYTE, 1, &state, nullptr));
    EXPECT_EQ(155u, dac);
    unsigned m20 = 0, m2c = 0;
    SetGain(14, &m20, &m2c);
    EXPECT_EQ(m20, ag20);
    EXPECT_EQ(m2c, ag2c);
}

// Block statistics of a frame with these band means (dark to bright).
std::vector<unsigned> statistics(int n, const int means[5], int records = 8) {
    const int c1 = (n + 25) / 50, c2 = (5 * n + 50) / 100, c3 = n - 2 * (c1 + c2);
    const int counts[5] = {c1, c2, c3, c2, c1};
    std::vector<unsigned> s(5 * 8, 0);
    for (int r = 0; r < records; ++r) {
        unsigned band[5];
        unsigned all = 0;
        for (int k = 0; k < 5; ++k) all += band[k] = unsigned(means[k] * counts[k]);
        s[r * 5] = all;
        s[r * 5 + 1] = band[0];
        s[r * 5 + 2] = band[1];
        s[r * 5 + 3] = band[3];
        s[r * 5 + 4] = band[4];
    }
    return s;
}

TEST(FineTuneMeasure, BlockStatisticsWithoutAnImage) {
    unsigned ag20 = 0, ag2c = 0;
    SetGain(13, &ag20, &ag2c);
    const int w = 64, h = 100, n = w * h;
    struct Case {
        int mode;
        int means[5];
        unsigned want_dark;
    } cases[] = {
        // Threshold 15 halfway into band 2: 128 + (15 - 10) x 320 / 10 = 288 of 6400 pixels.
        {5, {10, 20, 100, 180, 200}, 4},
        {0, {10, 20, 100, 180, 200}, 4},
        {5, {5, 8, 10, 12, 14}, 100},  // nothing above the threshold: all dark
    };
    for (const auto& c : cases) {
        blk_selection_mode = c.mode;
        auto st = statistics(n, c.means);
        unsigned dac = 0x5A00 | 140;
        int state = 0;
        sSizeInfo size = {w, h, 0, 0, 0, 0};
        ASSERT_EQ(1, FineTune_Init(nullptr, size, &dac, &ag20, &ag2c, nullptr, FINETUNE_DC_MODE_LOW_BYTE, 1, &state,
                                   st.data()));
        EXPECT_EQ(1, state);
        EXPECT_EQ(1u, flag_detect);
        EXPECT_EQ(unsigned(c.means[3]), top_mean);
        EXPECT_EQ(unsigned(c.means[3] - c.means[1]), diff_val);
        EXPECT_EQ(c.want_dark, dark_percentage);
    }
    // Record sums near the top of 32 bits: their total is formed in 64.
    {
        blk_selection_mode = 5;
        std::vector<unsigned> big(40, 0);
        for (int r = 0; r < 8; ++r) big[r * 5] = 0xF0000000u;
        unsigned dac = 0x5A00 | 140;
        int state = 0;
        sSizeInfo size = {w, h, 0, 0, 0, 0};
        ASSERT_EQ(1, FineTune_Init(nullptr, size, &dac, &ag20, &ag2c, nullptr, FINETUNE_DC_MODE_LOW_BYTE, 1, &state,
                                   big.data()));
        EXPECT_EQ(0xF0000000u / unsigned(n), mean);
    }
    // Work memory missing: refused.
    auto st = statistics(n, cases[0].means);
    unsigned dac = 0x5A00 | 140;
    int state = 0;
    sSizeInfo size = {w, h, 0, 0, 0, 0};
    fx_alloc_fail_at(1);
    EXPECT_EQ(
        0, FineTune_Init(nullptr, size, &dac, &ag20, &ag2c, nullptr, FINETUNE_DC_MODE_LOW_BYTE, 1, &state, st.data()));
    fx_alloc_fail_at(0);
}

TEST(FineTuneMeasure, HistogramStretchBetweenRidgeAndValley) {
    flag_enhance = 0;
    mean_ridge = 60;
    mean_valley = 160;
    HistogramStretch_min = 40;
    HistogramStretch_max = 180;
    std::vector<unsigned char> img = {110, 50, 200, 60, 160, 61};
    HistogramStretch(img.data(), 6, 1);
    EXPECT_EQ((std::vector<unsigned char>{110, 40, 180, 40, 180, 41}), img);
    mean_valley = 60;  // equal levels: nothing changes
    HistogramStretch(img.data(), 6, 1);
    EXPECT_EQ(110, img[0]);
}

TEST(FineTuneMeasure, SortIndexMovesTheIndicesAlong) {
    int v[5] = {30, 10, 30, 5, 20}, idx[5] = {0, 1, 2, 3, 4};
    SortIndex(v, idx, 5);
    EXPECT_EQ((std::vector<int>{5, 10, 20, 30, 30}), std::vector<int>(v, v + 5));
    EXPECT_EQ(3, idx[0]);
    EXPECT_EQ(1, idx[1]);
    EXPECT_EQ(4, idx[2]);
}

}  // namespace
