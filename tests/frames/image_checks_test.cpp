// Image cut, finger check, point judges and the bad-line test on small
// synthetic frames.
#include "FingerDetectOld.h"
#include "fx_alloc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using Frame = std::vector<std::uint8_t>;

// A flat frame with a little seeded noise (a flat sensor does not exist).
Frame noisy(int w, int h, int base = 128, std::uint32_t seed = 7) {
    Frame f(static_cast<std::size_t>(w) * h);
    for (auto& p : f) {
        // Unsigned arithmetic wraps at 32 bits by definition, so a given seed yields the same
        // frame on every run.
        seed = seed * 1103515245u + 12345u;
        // The remainder is 0 to 4, so a pixel stays within 2 of base: 126 to 130 for the default
        // 128.
        p = static_cast<std::uint8_t>(base + static_cast<int>((seed >> 16) % 5) - 2);
    }
    return f;
}

TEST(ImageCut, EveryGeometryCutsItsWindowToTheBufferStart) {
    struct Row {
        int w, h, right, bottom, left, top;
    } rows[] = {
        {118, 110, 0, 0, 0, 0}, {128, 109, 7, 1, 1, 1}, {80, 200, 2, 5, 0, 0},  {123, 107, 1, 0, 0, 0},
        {80, 194, 2, 0, 0, 0},  {160, 160, 0, 0, 0, 0}, {104, 100, 0, 0, 0, 0}, {132, 114, 0, 0, 0, 0},
        {88, 112, 0, 0, 0, 0},  {64, 100, 0, 0, 0, 0},  {64, 176, 0, 0, 0, 0},
    };
    for (const auto& g : rows) {
        SCOPED_TRACE(std::to_string(g.w) + "x" + std::to_string(g.h));
        Frame raw(static_cast<std::size_t>(g.w) * g.h);
        // Neighbours differ by 3 along a row and by 7 down a column, so a window shifted by one
        // pixel shows up as wrong values.
        for (int r = 0; r < g.h; ++r)
            for (int c = 0; c < g.w; ++c)
                raw[static_cast<std::size_t>(r) * g.w + c] = static_cast<std::uint8_t>(r * 7 + c * 3);
        Frame img = raw;
        int h = 0, w = 0, ppi = 0;
        ASSERT_EQ(0, imagecut(img.data(), g.w, g.h, &h, &w, &ppi, 0));
        EXPECT_EQ(508, ppi);
        // For 128 x 109 with margins right 7 and bottom, left and top 1, this gives 107 rows of
        // 120 columns.
        ASSERT_EQ(g.h - g.top - g.bottom, h);
        ASSERT_EQ(g.w - g.left - g.right, w);
        // The cut image is packed: its rows follow each other every w bytes, while the raw frame
        // keeps its stride of g.w.
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c)
                ASSERT_EQ(raw[static_cast<std::size_t>(r + g.top) * g.w + c + g.left],
                          img[static_cast<std::size_t>(r) * w + c])
                    << r << "," << c;
        // With no image the call still reports the cut size, so a caller can learn the dimensions
        // before it has a frame.
        int h2 = 0, w2 = 0;
        EXPECT_EQ(0, imagecut(nullptr, g.w, g.h, &h2, &w2, &ppi, 0));
        EXPECT_EQ(h, h2);
        EXPECT_EQ(w, w2);
    }
}

// The parameter holds one margin per byte, from the top byte down: top, bottom, left, right. For
// 0x02030405 on 128 x 109 that leaves 109 - 2 - 3 = 104 rows and 128 - 4 - 5 = 119 columns. A
// parameter of 0 selects the defaults instead.
TEST(ImageCut, CustomCutReplacesAllFourDefaults) {
    struct Row {
        unsigned param;
        int h, w, top, left;
    } rows[] = {
        {0x00000001u, 109, 127, 0, 0},  // right 1 only: the default top and left go too
        {0x01000000u, 108, 128, 1, 0},
        {0x02030405u, 104, 119, 2, 4},  // top 2, bottom 3, left 4, right 5
    };
    for (const auto& t : rows) {
        Frame raw(128 * 109);
        // The period of 251 does not divide the row length of 128, so a slip by one row or one
        // column changes the value read.
        for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i % 251);
        Frame img = raw;
        int h = 0, w = 0, ppi = 0;
        ASSERT_EQ(0, imagecut(img.data(), 128, 109, &h, &w, &ppi, t.param));
        EXPECT_EQ(t.h, h);
        EXPECT_EQ(t.w, w);
        // First and last pixel pin both ends of the window; a wrong stride or a wrong bottom
        // margin would move the second one.
        EXPECT_EQ(raw[static_cast<std::size_t>(t.top) * 128 + t.left], img[0]);
        EXPECT_EQ(raw[static_cast<std::size_t>(t.top + h - 1) * 128 + t.left + w - 1],
                  img[static_cast<std::size_t>(h) * w - 1]);
    }
}

// The custom cuts in the table leave nothing over: 0x20 + 0x20 takes all 64 columns, 0x32 + 0x32
// takes all 100 rows, and a right margin of 255 exceeds the width.
TEST(ImageCut, UnknownSizesAndEmptyCutsAreRefused) {
    struct Row {
        int w, h;
        unsigned param;
    } rows[] = {{64, 101, 0},           {100, 64, 0},           {0, 0, 0},
                {64, 100, 0x00002020u}, {64, 100, 0x32320000u}, {64, 100, 0x000000FFu}};
    for (const auto& t : rows) {
        Frame img(64 * 101, 9);
        // The -5 values are markers: a refused call must leave both sizes and the image as they
        // were, although it still fills in ppi.
        int h = -5, w = -5, ppi = 0;
        EXPECT_EQ(-1, imagecut(img.data(), t.w, t.h, &h, &w, &ppi, t.param)) << t.w << "x" << t.h << " " << t.param;
        EXPECT_EQ(508, ppi);
        EXPECT_EQ(-5, h);
        EXPECT_EQ(-5, w);
        EXPECT_EQ(Frame(64 * 101, 9), img);
    }
}

// The blocks are 32 x 32 and keep 4 pixels from the border: rows 64 to 95 of 100, columns 28 to 59
// of 64. The middle one starts at (100 - 32) / 2 = 34 and (64 - 32) / 2 = 16.
TEST(HighGainFinger, ADarkBlockAtAnyOfTheFivePlacesIsAFinger) {
    const int w = 64, h = 100;
    // Top-left corners of the five blocks for 64 x 100.
    const int corners[5][2] = {{4, 4}, {4, 28}, {34, 16}, {64, 4}, {64, 28}};
    Frame clear = noisy(w, h, 200);
    int result = -1;
    ASSERT_EQ(0, HighGainFingerDetect(clear.data(), h, w, 30, &result));
    EXPECT_EQ(0, result);
    for (const auto& c : corners) {
        Frame f = clear;
        // One place at a time is filled with 20, so that block's mean is 20, below the threshold
        // of 30, while the rest of the frame stays near 200.
        for (int r = 0; r < 32; ++r)
            for (int k = 0; k < 32; ++k) f[static_cast<std::size_t>(c[0] + r) * w + c[1] + k] = 20;
        ASSERT_EQ(0, HighGainFingerDetect(f.data(), h, w, 30, &result));
        EXPECT_EQ(1, result) << c[0] << "," << c[1];
    }
    // A block whose mean equals the threshold is not below it.
    Frame edge(static_cast<std::size_t>(w) * h, 30);
    ASSERT_EQ(0, HighGainFingerDetect(edge.data(), h, w, 30, &result));
    EXPECT_EQ(0, result);
}

TEST(HighGainFinger, FramesTooSmallForTheBlocksAreRefused) {
    Frame f(40 * 40, 200);
    int result = 7;
    // 36 is the smallest side accepted; the loop below shows 35 refused in either direction.
    EXPECT_EQ(0, HighGainFingerDetect(f.data(), 36, 36, 30, &result));
    for (auto [h, w] : {std::pair{35, 36}, {36, 35}, {0, 64}, {64, -1}}) {
        // Set again before every call, because the accepted call above has written to it and a
        // refusal must leave it alone.
        result = 7;
        EXPECT_EQ(-1, HighGainFingerDetect(f.data(), h, w, 30, &result)) << h << "x" << w;
        EXPECT_EQ(7, result);
    }
    EXPECT_EQ(-1, HighGainFingerDetect(nullptr, 40, 40, 30, &result));
    EXPECT_EQ(-1, HighGainFingerDetect(f.data(), 40, 40, 30, nullptr));
}

// The pixel stands 60 above both its left and its right neighbour, and the two differences are
// added: 120 exceeds 119 but not 120, so the comparison is strict. The neighbours lie below the
// pixel and are not counted.
TEST(HardJudge, APixelAboveItsNeighboursCountsWhenItExceedsTheThreshold) {
    const unsigned w = 20, h = 20;
    struct Row {
        unsigned threshold;
        unsigned count;
    } rows[] = {{100, 1}, {119, 1}, {120, 0}};
    for (const auto& t : rows) {
        Frame f(w * h, 100);
        f[10 * w + 10] = 160;
        // Filled with 7 so that an entry the judge skipped would show; it must write 0 for a
        // defect and 255 everywhere else.
        Frame map(w * h, 7);
        unsigned n = 99;
        ASSERT_EQ(0, dead_point_judge_hard(h, w, f.data(), t.threshold, &n, map.data()));
        EXPECT_EQ(t.count, n) << t.threshold;
        for (unsigned i = 0; i < w * h; ++i) EXPECT_EQ(i == 10 * w + 10 && t.count ? 0 : 255, map[i]) << i;
    }
}

TEST(HardJudge, MirrorsAtTheEdgesAndCopiesRowOneOverRowZero) {
    const unsigned w = 8, h = 6;
    Frame f(w * h, 50);
    for (unsigned c = 0; c < w; ++c) f[c] = 200;  // row 0 is replaced by row 1 first
    f[1 * w + 7] = 90;                            // last column: its left neighbour stands for the right one
    Frame map(w * h);
    unsigned n = 0;
    // Height goes in before width here; the frame is not square, so swapped arguments would be
    // noticed.
    ASSERT_EQ(0, dead_point_judge_hard(h, w, f.data(), 30, &n, map.data()));
    // The judge changes the caller's frame itself. Code that needs the raw row 0 afterwards has to
    // keep a copy of it.
    EXPECT_EQ(Frame(f.begin() + w, f.begin() + 2 * w), Frame(f.begin(), f.begin() + w));
    // (1,7) and its copy (0,7): 40 + 40 > 30 each.
    EXPECT_EQ(2u, n);
    EXPECT_EQ(0, map[7]);
    EXPECT_EQ(0, map[w + 7]);
    EXPECT_EQ(255, map[w + 6]);
}

TEST(PointJudges, RefuseBadInput) {
    Frame f(64, 1), map(64);
    // No refusal may write the count, which is why it must still be 5 after the last of these
    // calls.
    unsigned n = 5;
    EXPECT_EQ(-1, dead_point_judge_hard(8, 8, nullptr, 10, &n, map.data()));
    EXPECT_EQ(-1, dead_point_judge_hard(8, 8, f.data(), 10, nullptr, map.data()));
    EXPECT_EQ(-1, dead_point_judge_hard(0, 8, f.data(), 10, &n, map.data()));
    EXPECT_EQ(-1, dead_point_judge_hard(8, 0, f.data(), 10, &n, map.data()));
    EXPECT_EQ(-1, dead_point_judge_hard(8, 8, f.data(), 0, &n, map.data()));
    EXPECT_EQ(-1, dead_point_judge_hard(1, 8, f.data(), 10, &n, map.data()));  // no row to mirror
    EXPECT_EQ(-1, dead_point_judge_normal(nullptr, f.data(), 8, 8, 10, 0, &n, map.data()));
    EXPECT_EQ(-1, dead_point_judge_normal(f.data(), nullptr, 8, 8, 10, 0, &n, map.data()));
    EXPECT_EQ(-1, dead_point_judge_normal(f.data(), f.data(), 0, 8, 10, 0, &n, map.data()));
    EXPECT_EQ(-1, dead_point_judge_normal(f.data(), f.data(), 8, 8, 10, -1, &n, map.data()));
    EXPECT_EQ(5u, n);
}

TEST(NormalJudge, APixelThatBarelyChangesDoesNotRespond) {
    // Untouched pixels have 180 - 60 = 120 between white and black, far over the threshold of 25.
    const int w = 10, h = 10, threshold = 25;
    Frame white(w * h, 180), black(w * h, 60);
    white[2 * w + 3] = 85;   // differs by exactly the threshold: responds
    white[4 * w + 4] = 84;   // one less: counted
    // White is 180 here, so the difference is 10, which is less than 25.
    black[6 * w + 5] = 170;  // white below black by less than the threshold: counted
    white[0] = 61;           // inside the cut margin below
    Frame map(w * h, 1);
    unsigned n = 0;
    ASSERT_EQ(0, dead_point_judge_normal(white.data(), black.data(), w, h, threshold, 0, &n, map.data()));
    // The three are (4,4) with 84 - 60 = 24, (6,5) with 10 and the corner with 61 - 60 = 1. (2,3)
    // has exactly 25 and passes.
    EXPECT_EQ(3u, n);
    EXPECT_EQ(255, map[2 * w + 3]);
    EXPECT_EQ(0, map[4 * w + 4]);
    EXPECT_EQ(0, map[6 * w + 5]);
    EXPECT_EQ(0, map[0]);
    // A margin of 1 takes the corner out of the test, so the count drops to 2 and its map entry
    // goes back to 255: the margin is written too, not left over from the first call.
    ASSERT_EQ(0, dead_point_judge_normal(white.data(), black.data(), w, h, threshold, 1, &n, map.data()));
    EXPECT_EQ(2u, n);
    EXPECT_EQ(255, map[0]);
}

// Outcome of one line test. In the map 0 marks a pixel of a bad line and 255 one without a mark.
struct Lines {
    int result;
    unsigned count;
    Frame map;
};

// The frame comes in by value, so the detector works on a copy and the test can use its own frame
// again.
Lines line_test(Frame f, int w, int h, unsigned scut = 2) {
    // The map has to start at 255 because the detector adds marks without clearing, and 99 would
    // reveal a count that was not written.
    Lines out{0, 99, Frame(static_cast<std::size_t>(w) * h, 255)};
    out.result = HardwareDetectLineTest(h, w, f.data(), &out.count, scut, 4, 4, 30, 30, out.map.data());
    return out;
}

bool column_marked(const Lines& l, int w, int h, int c) {
    for (int r = 0; r < h; ++r)
        if (l.map[static_cast<std::size_t>(r) * w + c] != 0) return false;
    return true;
}
bool row_marked(const Lines& l, int w, int r) {
    for (int c = 0; c < w; ++c)
        if (l.map[static_cast<std::size_t>(r) * w + c] != 0) return false;
    return true;
}
// Checked together with column_marked or row_marked: a total of exactly one line's length proves
// that nothing beside the line was marked.
int marked(const Lines& l) {
    int n = 0;
    for (auto v : l.map) n += v == 0;
    return n;
}

TEST(BadLines, ACleanNoisyFrameHasNone) {
    for (auto [w, h] : {std::pair{64, 64}, {64, 100}, {88, 112}, {72, 48}}) {
        const Lines l = line_test(noisy(w, h), w, h);
        EXPECT_EQ(0, l.result) << w << "x" << h;
        EXPECT_EQ(0u, l.count) << w << "x" << h;
        EXPECT_EQ(0, marked(l));
    }
}

TEST(BadLines, AThirtyThreeColumnFrameIsAcceptedButHasNoOrdinarySteps) {
    // Its 32 column steps are all among the 32 largest that are set aside.
    const Lines l = line_test(noisy(33, 33), 33, 33);
    // 33 columns is the smallest width accepted, since 32 is refused further down. With no
    // ordinary step left to compare against, the frame is reported abnormal with a count of 1,
    // just like a uniform one.
    EXPECT_EQ(1, l.result);
    EXPECT_EQ(1u, l.count);
}

TEST(BadLines, OneOffsetColumnOrRowIsOneLineMarkedOverItsLength) {
    const int w = 64, h = 64;
    for (int col : {5, 20, 40}) {
        Frame f = noisy(w, h);
        // Noise spans 126 to 130, so adding 30 gives at most 160 and does not wrap the byte.
        for (int r = 0; r < h; ++r) f[static_cast<std::size_t>(r) * w + col] += 30;
        const Lines l = line_test(f, w, h);
        EXPECT_EQ(0, l.result);
        EXPECT_EQ(1u, l.count) << "column " << col;
        EXPECT_TRUE(column_marked(l, w, h, col)) << col;
        EXPECT_EQ(h, marked(l));
    }
    for (int row : {10, 30, 50}) {
        Frame f = noisy(w, h);
        for (int c = 0; c < w; ++c) f[static_cast<std::size_t>(row) * w + c] -= 30;
        const Lines l = line_test(f, w, h);
        EXPECT_EQ(0, l.result);
        EXPECT_EQ(1u, l.count) << "row " << row;
        EXPECT_TRUE(row_marked(l, w, row)) << row;
        EXPECT_EQ(w, marked(l));
    }
}

TEST(BadLines, ARowDefectInOneHalfIsFound) {
    const int w = 64, h = 64;
    Frame f = noisy(w, h);
    // An offset of 6 over half the row raises the mean of the whole row by only 3, so the defect
    // is far weaker when the row is taken as one piece.
    for (int c = 32; c < 64; ++c) f[static_cast<std::size_t>(25) * w + c] += 6;
    const Lines l = line_test(f, w, h);
    EXPECT_GE(l.count, 1u);
    // The row is marked over its full width, although just its right half is off.
    EXPECT_TRUE(row_marked(l, w, 25));
}

TEST(BadLines, TwoAdjacentBadRowsMakeTheFrameAbnormal) {
    // Neither row has the one-bad-row energy signature: the second high
    // energy in a row of the scan marks the frame as a whole.
    const int w = 64, h = 64;
    // The step between rows 30 and 31 stays near zero; the large steps are those into row 30 and
    // out of row 31.
    Frame f = noisy(w, h);
    for (int r : {30, 31})
        for (int c = 0; c < w; ++c) f[static_cast<std::size_t>(r) * w + c] -= 30;
    const Lines l = line_test(f, w, h);
    EXPECT_EQ(1, l.result);
    EXPECT_GE(l.count, 1u);
}

TEST(BadLines, TheCountStopsAtTwelveButEveryLineIsMarked) {
    const int w = 64, h = 64;
    Frame f = noisy(w, h);
    std::vector<int> cols;
    // Columns 10, 13 and so on up to 49: (49 - 10) / 3 + 1 = 14 lines, two more than the count can
    // report.
    for (int c = 10; c <= 49; c += 3) cols.push_back(c);
    ASSERT_EQ(14u, cols.size());
    // Dark lines: with many bright ones the frame's mean moves toward them and
    // the step test would blame their neighbours.
    for (int c : cols)
        for (int r = 0; r < h; ++r) f[static_cast<std::size_t>(r) * w + c] -= 30;
    const Lines l = line_test(f, w, h);
    // A count of 12 therefore means twelve or more; the map is the place to look for the full
    // extent.
    EXPECT_EQ(12u, l.count);
    for (int c : cols) EXPECT_TRUE(column_marked(l, w, h, c)) << c;
}

TEST(BadLines, AUniformFrameIsAbnormalWithNoLineMarked) {
    const Lines l = line_test(Frame(64 * 64, 128), 64, 64);
    EXPECT_EQ(1, l.result);
    // When the frame as a whole is abnormal the count can be 1 without a marked line, so it must
    // not be taken as the number of lines in the map.
    EXPECT_EQ(1u, l.count);
    EXPECT_EQ(0, marked(l));
}

TEST(BadLines, LastColumnsOfAWidthNotAMultipleOfEight) {
    // 123 columns leave 3 beyond the last whole block of 8; one of them far
    // from the mean is a bad column, and their spread makes the frame abnormal.
    const int w = 123, h = 107;
    // 123 is 15 x 8 + 3, so the leftover columns are 120 to 122 and the damaged one is the middle
    // of them.
    Frame f = noisy(w, h);
    for (int r = 0; r < h; ++r) f[static_cast<std::size_t>(r) * w + 121] += 40;
    const Lines l = line_test(f, w, h);
    EXPECT_EQ(1, l.result);
    EXPECT_TRUE(column_marked(l, w, h, 121));
}

TEST(BadLines, OnlyAddsMarksToTheMapItIsGiven) {
    const int w = 64, h = 64;
    Frame f = noisy(w, h);
    Frame map(static_cast<std::size_t>(w) * h, 255);
    map[100] = 0;
    unsigned n = 0;
    // The old mark at row 1, column 36 survives a frame without bad lines, so one map can gather
    // results. dead_point_judge_hard rewrites its whole map, so on a shared map it would have to
    // run first.
    ASSERT_EQ(0, HardwareDetectLineTest(h, w, f.data(), &n, 2, 4, 4, 30, 30, map.data()));
    EXPECT_EQ(0, map[100]);
    EXPECT_EQ(255, map[101]);
}

// Sides of 32 are refused where 33 is accepted, and a margin of 32 on both sides uses up all 64
// pixels. The count keeps its 77 through every refusal.
TEST(BadLines, RefusesFramesTooSmallNegativeParametersAndWideMargins) {
    Frame f = noisy(64, 64);
    unsigned n = 77;
    struct Row {
        unsigned h, w, scut;
        int ww, hh, lh, lw;
    } rows[] = {{32, 64, 2, 4, 4, 30, 30},  {64, 32, 2, 4, 4, 30, 30},  {0, 64, 0, 4, 4, 30, 30},
                {64, 64, 2, -1, 4, 30, 30}, {64, 64, 2, 4, -1, 30, 30}, {64, 64, 2, 4, 4, -1, 30},
                {64, 64, 2, 4, 4, 30, -1},  {64, 64, 32, 4, 4, 30, 30}};
    for (const auto& t : rows) {
        EXPECT_EQ(-1, HardwareDetectLineTest(t.h, t.w, f.data(), &n, t.scut, t.ww, t.hh, t.lh, t.lw, nullptr));
        EXPECT_EQ(77u, n);
    }
    EXPECT_EQ(-1, HardwareDetectLineTest(64, 64, nullptr, &n, 2, 4, 4, 30, 30, nullptr));
    EXPECT_EQ(-1, HardwareDetectLineTest(64, 64, f.data(), nullptr, 2, 4, 4, 30, 30, nullptr));
}

TEST(BadLines, WorkBufferFailureIsRefusedLikeBadInput) {
    Frame f = noisy(64, 64);
    // Each pass lets a different allocation fail, the first to the ninth, and each must end in the
    // same refusal.
    for (long n = 1; n <= 9; ++n) {
        Frame map(64 * 64, 255);
        unsigned count = 77;
        fx_alloc_fail_at(n);
        EXPECT_EQ(-1, HardwareDetectLineTest(64, 64, f.data(), &count, 2, 4, 4, 30, 30, map.data())) << n;
        // Switched off right after the call, so that the failure cannot reach the checks or the
        // next pass.
        fx_alloc_fail_at(0);
        // The count must be untouched even when the ninth allocation fails, so no result is
        // written while buffers are still being obtained.
        EXPECT_EQ(77u, count);
        EXPECT_EQ(Frame(64 * 64, 255), map);
    }
}

// DetectLineAdd returns the length of the list after the call. A duplicate and a full list both
// leave it unchanged, so the return value alone does not say whether the entry was stored.
TEST(LineHelpers, ListAndSorts) {
    unsigned short list[3];
    unsigned len = 0;
    EXPECT_EQ(1u, DetectLineAdd(list, 5, &len, 3));
    EXPECT_EQ(1u, DetectLineAdd(list, 5, &len, 3));  // already there
    EXPECT_EQ(2u, DetectLineAdd(list, 9, &len, 3));
    EXPECT_EQ(3u, DetectLineAdd(list, 1, &len, 3));
    EXPECT_EQ(3u, DetectLineAdd(list, 2, &len, 3));  // full
    // Entries stay in the order they were added, 5, 9, 1; the list is not sorted.
    EXPECT_EQ(1, list[2]);

    int t[] = {3, -7, 12, 0, 12, -1};
    SortMax(t, 6);
    EXPECT_EQ((std::vector<int>{12, 12, 3, 0, -1, -7}), std::vector<int>(t, t + 6));

    std::vector<int> v(40);
    // 17 and 40 have no common factor, so this visits every value from -20 to 19 once, in a
    // scattered order.
    for (int i = 0; i < 40; ++i) v[i] = (i * 17) % 40 - 20;
    // The output receives the 32 largest in falling order, so it needs 32 slots; of the 40 values
    // here the 8 smallest drop out.
    int top[32];
    SortMaxCopy(v.data(), top, 40);
    std::vector<int> want = v;
    std::sort(want.begin(), want.end(), std::greater<int>());
    EXPECT_EQ(std::vector<int>(want.begin(), want.begin() + 32), std::vector<int>(top, top + 32));
}

}  // namespace
