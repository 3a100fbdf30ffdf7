/*
 * Tests the rebuilding of missing sensor lines: single rows and columns, whole layouts of several
 * seams, the median smoothing along seams and the median selection itself. Random frames are
 * copied before each in-place call, so that both the changed and the untouched pixels can be
 * checked. Column handling is tested through the row rule on a transposed frame, while the layouts
 * are judged by which lines may change and where the packed lines end up.
 */
#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "TarnexfpInsert.h"

namespace {

using Img = std::vector<uint8_t>;

Img random_frame(int w, int h, unsigned seed) {
    Img f(size_t(w) * h);
    std::mt19937 rng(seed);
    for (uint8_t& v : f) v = uint8_t(rng());
    return f;
}

// Takes h rows of w pixels and gives w rows of h, so callers must swap the two sizes for whatever
// they do with the result.
Img transpose(const Img& f, int w, int h) {
    Img t(f.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) t[size_t(x) * h + y] = f[size_t(y) * w + x];
    return t;
}

TEST(SeamLine, FlatSidesGiveTheirMean) {
    const int w = 23, h = 9, r = 4;
    Img f(w * h);
    // The seam row r starts at 200 itself, so 150 can come only from its neighbours: (100 + 200) /
    // 2. The check includes both end columns, which have no diagonal neighbour on one side.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) f[y * w + x] = y < r ? 100 : 200;
    TarnexfpInsertRow(f.data(), r, w, h);
    for (int x = 0; x < w; ++x) EXPECT_EQ(f[r * w + x], 150) << x;
}

TEST(SeamLine, DiagonalRidgeFollowsTheRidge) {
    const int w = 30, h = 11, r = 5;
    Img f(w * h);
    // A ridge of 40 one pixel wide running down-left on a 200 background.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) f[y * w + x] = (x + y == 20) ? 40 : 200;
    TarnexfpInsertRow(f.data(), r, w, h);
    // The vertical pair (4, 15) and (6, 15) is 200 on both sides, so a plain vertical mean would
    // break the ridge.
    EXPECT_EQ(f[r * w + 15], 40);  // from (r-1, 16) and (r+1, 14), not the vertical pair
    EXPECT_EQ(f[r * w + 10], 200);
}

TEST(SeamLine, ColumnRuleIsTheTransposedRowRule) {
    for (auto [w, h] : {std::pair{40, 17}, {17, 40}, {3, 3}, {5, 64}}) {
        Img f = random_frame(w, h, unsigned(w * 100 + h));
        Img t = transpose(f, w, h);
        for (int line = 1; line < std::min(w, h) - 1; line += 3) {
            Img a = f, b = t;
            TarnexfpInsertCol(a.data(), uint8_t(line), w, h);
            // The sizes are swapped because t has w rows of h pixels.
            TarnexfpInsertRow(b.data(), uint8_t(line), h, w);
            EXPECT_EQ(transpose(a, w, h), b) << w << "x" << h << " line " << line;
        }
    }
}

TEST(SeamLine, SeamsOutsideTheFrameAreSkipped) {
    for (auto [w, h] : {std::pair{160, 60}, {50, 160}, {1, 1}, {2, 200}, {200, 2}}) {
        // Exactly the frame's bytes: a read or write outside fails under the sanitizer.
        Img f = random_frame(w, h, 5);
        const Img before = f;
        // The first and last lines have a neighbour on one side only, so there is nothing to
        // interpolate between and the frame must stay as it was.
        TarnexfpInsertRow(f.data(), uint8_t(h - 1), w, h);
        TarnexfpInsertRow(f.data(), 0, w, h);
        TarnexfpInsertCol(f.data(), uint8_t(w - 1), w, h);
        TarnexfpInsertCol(f.data(), 0, w, h);
        EXPECT_EQ(f, before) << w << "x" << h;
        // The pixel results of these layouts are not compared; the calls check that seam positions
        // beyond a small frame are not touched.
        TarnexfpInsert_732385(f.data(), w, h, 1);
        TarnexfpInsert_732384(f.data(), w, h, 0);
        TarnexfpInsert_7307(f.data(), w, h, 1);
        TarnexfpInsert_732385_navi(f.data(), w, h, 0);
    }
    // A partial frame gets the seams that lie inside it rebuilt, nothing else.
    const int w = 160, h = 60;
    Img f = random_frame(w, h, 9);
    const Img before = f;
    TarnexfpInsert_732385(f.data(), w, h, 0);
    // The same positions serve rows and columns. With h = 60 the rows 24, 39 and 56 exist, while
    // all eight columns fit in w = 160.
    const std::vector<int> seams = {24, 39, 56, 71, 88, 103, 120, 135};
    int changed_on_seams = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool on_seam = std::count(seams.begin(), seams.end(), y) || std::count(seams.begin(), seams.end(), x);
            if (!on_seam) ASSERT_EQ(f[y * w + x], before[y * w + x]) << y << "," << x;
            else if (f[y * w + x] != before[y * w + x]) ++changed_on_seams;
        }
    // The three seam rows hold 3 * 160 = 480 pixels. Asking for more than 240 changes leaves room
    // for random pixels whose rebuilt value happens to equal the old one.
    EXPECT_GT(changed_on_seams, 3 * w / 2);
}

TEST(SeamMedian, MatchesInPlaceReference) {
    const int w = 31, h = 19;
    Img f = random_frame(w, h, 3);
    uint8_t rows[] = {0, 4, 12, 25};  // 25 lies outside: skipped
    uint8_t cols[] = {0, 7, 29};
    Img want = f;
    // Reads from and writes to the same image, so each median sees those already stored: at x = 2
    // the left neighbour is the new value of x = 1. The caller must keep x and y at least one
    // pixel inside the frame.
    auto med = [&](int y, int x) {
        int v[9], n = 0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) v[n++] = want[(y + dy) * w + x + dx];
        std::sort(v, v + 9);
        want[y * w + x] = uint8_t(v[4]);
    };
    // Rows come before columns. Where they cross, the column pass works on pixels the row pass has
    // already smoothed, so swapping the loops would change the result.
    for (int r : {4, 12})
        for (int x = 1; x <= w - 2; ++x) med(r, x);
    for (int c : {7, 29})
        for (int y = 1; y <= h - 2; ++y) med(y, c);
    TarnexfpMedian(f.data(), w, h, rows, cols, 4, 3);
    EXPECT_EQ(f, want);

    Img g = random_frame(w, h, 4);
    const Img before = g;
    // With counts of 1 just the leading 0 of each list is passed, and that border line must change
    // nothing.
    TarnexfpMedian(g.data(), w, h, rows, cols, 1, 1);
    EXPECT_EQ(g, before);
}

TEST(QuickSelect, LowerMedian) {
    int a[] = {5, 1, 4, 2, 3};
    EXPECT_EQ(quick_select_medianw(a, 5), 3);
    int b[] = {2, 1};
    EXPECT_EQ(quick_select_medianw(b, 2), 1);
    int c[] = {-7};
    EXPECT_EQ(quick_select_medianw(c, 1), -7);
    // A count of 0 gives 0, not the -7 that the array holds.
    EXPECT_EQ(quick_select_medianw(c, 0), 0);
    std::mt19937 rng(1);
    for (unsigned n = 1; n <= 40; ++n)
        for (int trial = 0; trial < 20; ++trial) {
            std::vector<int> v(n);
            for (int& x : v) x = int(rng() % 7) - 3;  // many ties
            // The sorted copy is taken before the call, so the check holds even if the selection
            // reorders v.
            std::vector<int> s = v;
            std::sort(s.begin(), s.end());
            // (n - 1) / 2 picks the lower of two middle values: index 1 for n = 4, index 19 for n
            // = 40.
            EXPECT_EQ(quick_select_medianw(v.data(), n), s[(n - 1) / 2]) << n;
        }
}

TEST(SeamLayout, SmallSensorSpreadsPackedRowsAndColumns) {
    const int w = 118, h = 110;
    // Counts how many inserted lines lie at or before p, which is how far the packed data has
    // moved. For row 100 all four starts count, so it must hold packed row 96; row 42 counts two
    // and holds row 40.
    auto shift = [](int p, std::initializer_list<int> starts) {
        int s = 0;
        for (int v : starts) s += p >= v;
        return s;
    };
    const std::vector<int> seam_rows = {14, 41, 68, 95}, seam_cols = {14, 43, 74, 103};
    // Each pixel stores its own row in one run and its own column in the other, so the value found
    // afterwards names the line it came from. Both sizes are below 256, so no value wraps.
    for (bool by_row : {true, false}) {
        Img f(w * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) f[y * w + x] = uint8_t(by_row ? y : x);
        TarnexfpInsert_7307(f.data(), w, h, 0);
        for (int y = 0; y < h; ++y) {
            if (std::count(seam_rows.begin(), seam_rows.end(), y)) continue;
            for (int x = 1; x < w - 1; ++x) {
                if (std::count(seam_cols.begin(), seam_cols.end(), x)) continue;
                const int want = by_row ? y - shift(y, {14, 42, 69, 96}) : x - shift(x, {14, 44, 75, 104});
                ASSERT_EQ(f[y * w + x], want) << (by_row ? "rows" : "cols") << " at " << y << "," << x;
            }
        }
    }
}

TEST(SeamLayout, SignOneCopiesColumnOne) {
    const int w = 160, h = 160;
    Img f = random_frame(w, h, 2), g = f;
    const Img before = f;
    TarnexfpInsert_732385(f.data(), w, h, 1);
    TarnexfpInsert_732385(g.data(), w, h, 0);
    const std::vector<int> seams = {24, 39, 56, 71, 88, 103, 120, 135};
    for (int y = 0; y < h; ++y) {
        // This holds on seam rows too, so column 0 must match the final, rebuilt value of column
        // 1.
        EXPECT_EQ(f[y * w], f[y * w + 1]) << y;
        // Seam rows are left out because rebuilding them may change column 0 even with sign 0.
        if (!std::count(seams.begin(), seams.end(), y)) {
            EXPECT_EQ(g[y * w], before[y * w]) << y;
        }
    }
}

TEST(SeamLayout, ColumnsOnlyLayoutLeavesRows) {
    const int w = 120, h = 70;
    Img f = random_frame(w, h, 8);
    const Img before = f;
    TarnexfpInsert_732382(f.data(), w, h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (x != 53 && x != 106) {
                ASSERT_EQ(f[y * w + x], before[y * w + x]) << y << "," << x;
            }
}

}  // namespace
