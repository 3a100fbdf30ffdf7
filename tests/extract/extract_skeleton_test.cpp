// Thinning and minutiae detection on small drawn skeletons and shapes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bal_extract.h"
#include "bal_image.h"
#include "qv_math.h"

namespace {

// A small row-major binary image that the tests draw into, thin and then measure. Its convention
// of 0 for object matches the skeletons given to the library, so px can be passed on directly.
struct Bin {
    int rows, cols;
    std::vector<uint8_t> px;  // 0 object, 1 background
    Bin(int r, int c) : rows(r), cols(c), px(size_t(r) * c, 1) {}
    // No bounds check here, so callers must stay inside the image; obj() is the checked way to
    // read.
    uint8_t& at(int r, int c) { return px[size_t(r) * cols + c]; }
    // Positions outside the image count as background, which lets neighbours() and components()
    // look around border pixels without tests of their own.
    bool obj(int r, int c) const { return r >= 0 && c >= 0 && r < rows && c < cols && px[size_t(r) * cols + c] == 0; }
    // The row pointers lead into px, so thinning changes this image in place. The ASSERT needs a
    // void function, and when it fails it leaves only thin(), not the calling test.
    void thin() {
        std::vector<uint8_t*> t(rows);
        bal_images_1D_to_2D(px.data(), rows, cols, t.data());
        ASSERT_EQ(bal_contour_thin(t.data(), uint32_t(rows), uint32_t(cols)), 0u);
    }
    // Counts object pixels among the eight surrounding ones; the test on dr and dc leaves out the
    // pixel itself. On a thin line an end has 1, an inner pixel 2 and a branching point 3 or more.
    int neighbours(int r, int c) const {
        int n = 0;
        for (int dr = -1; dr <= 1; ++dr)
            for (int dc = -1; dc <= 1; ++dc) n += (dr || dc) && obj(r + dr, c + dc);
        return n;
    }
    // Flood fill with an explicit stack, where diagonal contact counts as connected. A thinned
    // diagonal line is therefore one component.
    int components() const {
        std::vector<int> seen(px.size());
        int n = 0;
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                if (!obj(r, c) || seen[r * cols + c]) continue;
                ++n;
                std::vector<int> stack{r * cols + c};
                // Pixels are marked when pushed, not when popped, so none can enter the stack
                // twice.
                seen[r * cols + c] = 1;
                while (!stack.empty()) {
                    const int p = stack.back();
                    stack.pop_back();
                    for (int dr = -1; dr <= 1; ++dr)
                        for (int dc = -1; dc <= 1; ++dc) {
                            // The index is split back into row and column before stepping: with 40
                            // columns, 125 is row 3, column 5. Stepping on the index itself would
                            // wrap from one row into the next.
                            const int rr = p / cols + dr, cc = p % cols + dc;
                            if (obj(rr, cc) && !seen[rr * cols + cc]) {
                                seen[rr * cols + cc] = 1;
                                stack.push_back(rr * cols + cc);
                            }
                        }
                }
            }
        return n;
    }
};

// Thick bands of every slope thin to one connected line without branches,
// inside the band. (Peeling by the lookup tables alone used to cut steep
// bands into pieces.)
TEST(Thinning, BandsOfEverySlopeBecomeOneConnectedLine) {
    struct Case {
        const char* name;
        int width;
        int run;  // columns per row step (0: vertical); negative runs lean the other way
        bool vertical;
    } cases[] = {{"horizontal 3", 3, 0, false}, {"horizontal 5", 5, 0, false},     {"vertical 4", 4, 0, true},
                 {"diagonal 4", 4, 1, false},   {"anti-diagonal 4", 4, -1, false}, {"steep 3", 3, 2, true},
                 {"steep back 3", 3, -2, true}, {"steep 5", 5, 2, true},           {"steep back 5", 5, -2, true},
                 {"shallow 4", 4, 2, false},    {"shallow back 4", 4, -2, false}};
    for (const Case& k : cases) {
        Bin b(40, 40);
        // A second copy of the band as drawn, needed after thinning to tell whether the line left
        // it.
        Bin band(40, 40);
        for (int i = 4; i < 36; ++i) {
            // o is where the band starts across its width at step i. With run 2, a steep band goes
            // from 8 at i = 4 to 8 + 31 / 2 = 23 at i = 35, and a shallow one from 8 + 2 = 10 to 8
            // + 17 = 25. Negative runs count down from 32.
            int o = 20;
            if (k.run > 0) o = 8 + (k.vertical ? (i - 4) / k.run : (i - 4) * 0 + i / 2);
            if (k.run < 0) o = 32 - (k.vertical ? (i - 4) / -k.run : i / 2);
            // Diagonals replace the value computed above, because they shift one column per row: i
            // - 2 runs from 2 to 33, and 38 - i from 34 down to 3.
            if (k.run == 1 || k.run == -1) o = k.run > 0 ? i - 2 : 40 - i - 2;
            for (int w = 0; w < k.width; ++w) {
                int r = i, c = o + w;
                // Horizontal and shallow bands are drawn as vertical ones with row and column
                // exchanged. Diagonals look the same either way and keep i as the row.
                if (!k.vertical && k.run != 1 && k.run != -1) std::swap(r, c);
                // Keeps a one-pixel background frame around the band, whatever width and slope a
                // case uses.
                if (r > 0 && c > 0 && r < 39 && c < 39) {
                    b.at(r, c) = 0;
                    band.at(r, c) = 0;
                }
            }
        }
        b.thin();
        // Setting the environment variable SHOW prints the result: # for the remaining line, + for
        // band pixels that were peeled off and a dot for background.
        if (getenv("SHOW"))
            for (int r = 0; r < 40; ++r) {
                for (int c = 0; c < 40; ++c) putchar(b.obj(r, c) ? '#' : band.obj(r, c) ? '+' : '.');
                putchar('\n');
            }
        int pixels = 0, branches = 0, ends = 0, outside = 0;
        for (int r = 0; r < 40; ++r)
            for (int c = 0; c < 40; ++c) {
                if (!b.obj(r, c)) continue;
                ++pixels;
                outside += !band.obj(r, c);
                const int n = b.neighbours(r, c);
                branches += n >= 3;
                ends += n == 1;
            }
        // The bands are 32 steps long, so more than 20 remaining pixels rule out a line that was
        // eaten away from its ends. One component, no branch and two ends together describe a
        // single open line; a closed loop would have no ends.
        EXPECT_GT(pixels, 20) << k.name;
        EXPECT_EQ(outside, 0) << k.name;
        EXPECT_EQ(b.components(), 1) << k.name;
        EXPECT_EQ(branches, 0) << k.name;
        EXPECT_EQ(ends, 2) << k.name;
    }
}

TEST(Thinning, IsolatedPixelStaysAndBackgroundIsUntouched) {
    Bin b(7, 7);
    b.at(3, 3) = 0;
    b.thin();
    for (int r = 0; r < 7; ++r)
        for (int c = 0; c < 7; ++c) EXPECT_EQ(b.obj(r, c), r == 3 && c == 3);
    // The empty image is not square, so mixing up rows and columns would be more likely to show.
    Bin e(5, 9);
    e.thin();
    for (uint8_t v : e.px) EXPECT_EQ(v, 1);
}

// A drawn skeleton: a long horizontal ridge with branches hanging down.
struct Skeleton {
    static constexpr int R = 48, C = 64;
    // b is the skeleton the search works on, and the maps after it have one value per pixel of it.
    // Tests may refill the maps before calling find().
    Bin b{R, C};
    std::vector<uint8_t> counts = std::vector<uint8_t>(size_t(R) * C);
    std::vector<uint8_t> orient = std::vector<uint8_t>(size_t(R) * C, 64);  // horizontal ridges
    std::vector<uint8_t> quality = std::vector<uint8_t>(size_t(R) * C, 80);
    std::vector<uint8_t> wavelength = std::vector<uint8_t>(size_t(R) * C, 9);
    void hline(int r, int c0, int c1) {
        for (int c = c0; c <= c1; ++c) b.at(r, c) = 0;
    }
    void vline(int c, int r0, int r1) {
        for (int r = r0; r <= r1; ++r) b.at(r, c) = 0;
    }
    // Runs the search on b and returns what it found. The search erases spurs in b itself, so the
    // skeleton can be inspected afterwards, and a second call would start from the changed one.
    // The count is a uint8_t, so it cannot exceed the 255 places in m.
    std::vector<qv_minutia_t> find(uint32_t kind) {
        qv_minutia_t m[255];
        uint8_t n = 0;
        bal_extract_bifurcations(b.px.data(), wavelength.data(), orient.data(), R, C, kind, quality.data(), m, &n,
                                 counts.data(), 1);
        return std::vector<qv_minutia_t>(m, m + n);
    }
};

TEST(Bifurcations, LegLengthsSpursAndGrading) {
    struct Case {
        const char* name;
        // After the junction moves to row 11, the leg below it is one pixel shorter than this: a
        // branch of 6 leaves a leg of 5. At quality 80 the grade is then 100 / 4 = 25 and 80 x 25
        // / 100 = 20, in whole numbers.
        int branch_len;  // pixels of the branch below the junction
        uint8_t quality;
        int minutiae;
        int grade;  // expected quality, -1 for any
    } cases[] = {
        {"long legs at quality 80", 20, 80, 1, 80},
        {"2-pixel spur is erased", 2, 80, 0, 0},
        {"3-pixel spur is erased", 3, 80, 0, 0},
        {"4-pixel branch is a 3-pixel leg below the junction: a spur", 4, 80, 0, 0},
        {"shortest leg 5 at quality 80 grades 80 x (100 / (9 - 5)) / 100", 6, 80, 1, 20},
        {"shortest leg 5 at quality 50 (9 needed) grades 50 x (100 / (10 - 5)) / 100", 6, 50, 1, 10},
        {"shortest leg 5 at quality 45 grades to 9 and is dropped", 6, 45, 0, 0},
        {"6-pixel leg at quality 10 is too short (10 needed)", 6, 10, 0, 0},
        {"shortest leg 11 at quality 10 grades to 1 and is dropped", 12, 10, 0, 0},
        {"shortest leg 19 at quality 10 is kept ungraded", 20, 10, 1, 10},
    };
    for (const Case& k : cases) {
        Skeleton s;
        // The arms reach 26 pixels to the left of column 30 and 28 to the right, longer than the
        // longest branch of 20, so the branch is the shortest leg in every case.
        s.hline(10, 4, 58);
        s.vline(30, 11, 10 + k.branch_len);
        std::fill(s.quality.begin(), s.quality.end(), k.quality);
        std::fill(s.orient.begin(), s.orient.end(), 128);  // vertical ridges: the branch follows the flow
        const auto m = s.find(0);
        // The count has to be asserted before m[0] is read, since an empty result has no first
        // element.
        ASSERT_EQ(int(m.size()), k.minutiae) << k.name;
        if (k.minutiae) {
            // The T's corner pixels count 4: the line pixel above the branch
            // goes and the junction moves onto the branch.
            EXPECT_EQ(m[0].row, 11) << k.name;
            EXPECT_EQ(m[0].col, 30) << k.name;
            EXPECT_EQ(m[0].type, QV_MINUTIA_TYPE_BIFURCATION) << k.name;
            if (k.grade >= 0) {
                EXPECT_EQ(m[0].quality, k.grade) << k.name;
            }
        }
        if (k.branch_len <= 3) {
            // Row 11 is left out because that pixel touches the ridge and belongs to the junction,
            // so the check starts at the first row below it.
            for (int r = 12; r <= 10 + k.branch_len; ++r) EXPECT_FALSE(s.b.obj(r, 30)) << k.name << " spur left";
        }
    }
}

TEST(Bifurcations, ValleySkeletonGivesRidgeEndingsAndAnglePointsBetweenTheCloseLegs) {
    Skeleton s;
    // A fork opening to the right: the two close legs point right, the
    // minutia direction too (angle 0).
    s.hline(20, 4, 30);
    // Both legs move one row for every two columns: k = 1 and 2 give rows 19 and 21, k = 3 gives
    // 18 and 22, and k = 20 ends on rows 10 and 30. The fork is symmetric about row 20, so its
    // direction is horizontal.
    for (int k = 1; k <= 20; ++k) {
        s.b.at(20 - (k + 1) / 2, 30 + k) = 0;
        s.b.at(20 + (k + 1) / 2, 30 + k) = 0;
    }
    const auto m = s.find(1);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].type, QV_MINUTIA_TYPE_RIDGE_ENDING);
    EXPECT_LE(qv_angle_difference(m[0].angle, 0), 4);
}

TEST(Minutiae, DuplicatesMerge) {
    // The cases bracket the limits. An angle gap of 10 merges and 14 does not; an offset of (7,
    // 3), about 7.6 pixels, merges and 8 does not. Scale 2 halves the reach: 3 pixels still merge
    // and 4 no longer do.
    struct Case {
        int drow, dcol;
        uint8_t angle_b;
        uint8_t scale;
        int expected;
    } cases[] = {{2, 0, 10, 1, 2}, {2, 0, 14, 1, 3}, {7, 3, 10, 1, 2},
                 {8, 0, 10, 1, 3}, {4, 0, 10, 2, 3}, {3, 0, 10, 2, 2}};
    for (const Case& k : cases) {
        // The first two are the candidates for merging, with different types and qualities. The
        // third is far from both and must survive in each case.
        qv_minutia_t m[3] = {{40, 40, 0, 1, 50, 0},
                             {int16_t(40 + k.drow), int16_t(40 + k.dcol), k.angle_b, 2, 60, 0},
                             {90, 90, 0, 2, 60, 0}};
        const uint8_t n = bal_remove_duplicate_minutiae(m, 3, k.scale);
        EXPECT_EQ(n, k.expected) << k.drow << " " << int(k.angle_b);
        if (n == 2) {
            // After a merge the far minutia has moved up to index 1, so the list has no hole.
            EXPECT_EQ(m[1].row, 90);
            EXPECT_EQ(m[0].type, QV_MINUTIA_TYPE_BIFURCATION);
            // The merged position is the midpoint in whole numbers: rows 40 and 47 give 43.
            EXPECT_EQ(m[0].row, (40 + 40 + k.drow) / 2);
            EXPECT_EQ(m[0].angle, qv_angle_average(0, k.angle_b));
        }
    }
}

TEST(Minutiae, EdgeEndingWithARidgeOnOneSideIsRemoved) {
    // Ridge skeleton: horizontal ridges at rows 12, 20, 28; the middle one
    // ends at column 30 pointing right (angle 0 points into the ridge, so the
    // ridge runs left from the ending... here it runs right). An ending in the
    // middle of the print keeps ridges on both sides; one on the last ridge
    // does not.
    const int R = 40, C = 64;
    // The shortened ridge is either the middle one, with neighbours at rows 12 and 28, or the last
    // one, with a ridge above it but none below.
    for (int which : {20, 28}) {
        std::vector<uint8_t> skel(size_t(R) * C, 1), counts(size_t(R) * C, 0), wl(size_t(R) * C, 8);
        for (int r : {12, 20, 28})
            for (int c = 2; c < 62; ++c)
                if (!(r == which && c < 30)) skel[size_t(r) * C + c] = 0;
        // Builds the neighbour counts that go in beside the skeleton: 1 at a ridge end such as
        // column 30 of the shortened ridge, 2 inside a ridge and 0 on background. They must be
        // computed after the ridges are drawn.
        for (int r = 0; r < R; ++r)
            for (int c = 0; c < C; ++c) {
                if (skel[size_t(r) * C + c]) continue;
                int n = 0;
                for (int dr = -1; dr <= 1; ++dr)
                    for (int dc = -1; dc <= 1; ++dc)
                        if ((dr || dc) && r + dr >= 0 && c + dc >= 0 && r + dr < R && c + dc < C &&
                            skel[size_t(r + dr) * C + c + dc] == 0)
                            ++n;
                counts[size_t(r) * C + c] = uint8_t(n);
            }
        qv_minutia_t m[1] = {{int16_t(which), 30, 0, QV_MINUTIA_TYPE_RIDGE_ENDING, 80, 0}};
        const uint8_t n = bal_remove_edge_endpoints(m, 1, skel.data(), counts.data(), wl.data(), R, C, 1);
        EXPECT_EQ(n, which == 20 ? 1 : 0) << "ending on ridge row " << which;
    }
}

TEST(Minutiae, LowVarianceMapDropsInOrder) {
    qv_minutia_t m[3] = {{1, 1, 0, 1, 50, 0}, {2, 2, 0, 1, 60, 0}, {3, 3, 0, 1, 70, 0}};
    std::vector<uint8_t> map(16, 1);
    // Row 2, column 2 of the 4 x 4 map is the one zero, which hits the second minutia. The third
    // then moves to index 1, so the remaining order is kept.
    map[2 * 4 + 2] = 0;
    EXPECT_EQ(bal_remove_low_variance_minutiae(m, 3, map.data(), 4, 4), 2);
    EXPECT_EQ(m[1].row, 3);
}

TEST(Skeleton, WalkersTreatOffMapNeighboursAsBackground) {
    // A skeleton pixel in column 0 and in the first row: no neighbour is read
    // outside the row or before the map.
    std::vector<uint8_t> skel = {0, 1, 1, 0, 1, 1, 1, 1, 1};
    uint32_t pos[8];
    uint8_t dir[8];
    // Pixel 0 has one neighbour, the pixel below it at index 3. The 0 in dir[1] ends the list of
    // legs.
    bal_find_bifurcation_legs(skel.data(), 3, 0, pos, dir);
    EXPECT_EQ(dir[0], 2);
    EXPECT_EQ(pos[0], 3u);
    EXPECT_EQ(dir[1], 0);
    // An unchanged position means that no step was taken. Index 3 is the first pixel of row 1,
    // while index 2 before it in memory is the far end of row 0 and must not pass for its left
    // neighbour.
    uint8_t d = 1;
    uint32_t p = 0;
    bal_find_next_leg_direction(skel.data(), 3, &d, &p);
    EXPECT_EQ(p, 0u);
    d = 3;
    p = 3;
    bal_find_next_leg_direction(skel.data(), 3, &d, &p);
    EXPECT_EQ(p, 3u);
}

TEST(Minutiae, SortOrders) {
    qv_minutiastruct_t ms{};
    const qv_minutia_t in[4] = {{5, 9, 30, 1, 40, 0}, {2, 9, 10, 1, 90, 0}, {5, 1, 20, 2, 40, 0}, {9, 3, 0, 2, 70, 0}};
    // Orders 1, 2, 3 and 5 sort upwards by column, row, angle and quality; order 1 settles equal
    // columns by row. Adding 0x10 reverses the order. Order 4 sorts by distance from the given
    // point (5, 5), with squared distances 16, 16, 20 and 25 here. Orders 0 and 6 leave the list
    // as it was.
    struct Case {
        uint8_t order;
        int rows[4];
    } cases[] = {{1, {5, 9, 2, 5}},    {2, {2, 5, 5, 9}}, {3, {9, 2, 5, 5}}, {5, {5, 5, 9, 2}}, {0x15, {2, 9, 5, 5}},
                 {0x11, {5, 2, 9, 5}}, {0, {5, 2, 5, 9}}, {6, {5, 2, 5, 9}}, {4, {5, 5, 9, 2}}};
    for (const Case& k : cases) {
        // Sorting works in place, so the input is loaded again for each order.
        std::memcpy(ms.minutiae, in, sizeof(in));
        ms.count = 4;
        bal_sort_minutiae(&ms, k.order, 5, 5);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(ms.minutiae[i].row, k.rows[i]) << int(k.order) << " " << i;
    }
}

}  // namespace
