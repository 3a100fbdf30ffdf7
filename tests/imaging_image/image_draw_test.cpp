// Tone changes, shapes, digits and pasting, on small canvases whose pixels
// are compared with the exact set each call must touch.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <set>
#include <utility>
#include <vector>

#include "bal_image.h"
#include "image_test_util.h"

namespace {

using Pt = std::pair<int, int>;  // (x, y)

// A zeroed canvas on which the tests draw with value 9. Comparing the whole set of coordinates
// catches stray pixels as well as missing ones.
struct Canvas {
    int rows, cols;
    std::vector<uint8_t> px;
    Canvas(int r, int c) : rows(r), cols(c), px(std::size_t(r) * c, 0) {}
    std::set<Pt> set_pixels(uint8_t v = 9) const {
        std::set<Pt> s;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < cols; ++x)
                if (px[y * cols + x] == v) s.insert({x, y});
        return s;
    }
};

TEST(Tone, BrightenAndDarken) {
    const std::vector<uint8_t> in = {0, 10, 100, 200, 255};
    struct Case {
        uint32_t pct;
        std::vector<uint8_t> up, down;
    } const cases[] = {
        {0, in, in},
        {50, {127, 132, 177, 227, 255}, {0, 5, 50, 100, 128}},
        {100, {255, 255, 255, 255, 255}, {0, 0, 0, 0, 0}},
        {250, {255, 255, 255, 255, 255}, {0, 0, 0, 0, 0}},
        {33, {84, 90, 151, 218, 255}, {0, 7, 67, 134, 171}},
    };
    // Brightening adds a truncated share of the distance to 255 and darkening subtracts a
    // truncated share of the value. At 33 percent, 10 becomes 10 + 245 * 33 / 100 = 90 going up
    // and 10 - 3 = 7 going down; 250 percent acts like 100.
    for (const Case& c : cases) {
        std::vector<uint8_t> out(5);
        bal_image_brighten(in.data(), 1, 5, c.pct, out.data());
        EXPECT_EQ(out, c.up) << c.pct;
        // Darkening runs in place, with input and output being the same buffer, so a pixel must be
        // read before it is overwritten.
        out = in;
        bal_image_darken(out.data(), 5, 1, c.pct, out.data());
        EXPECT_EQ(out, c.down) << c.pct;
    }
}

TEST(Draw, Lines) {
    struct Case {
        int x0, y0, x1, y1;
        std::set<Pt> pts;
    } const cases[] = {
        {5, 5, 5, 5, {{5, 5}}},
        {0, 0, 3, 1, {{0, 0}, {1, 0}, {2, 0}, {3, 1}}},
        {3, 1, 0, 0, {{0, 0}, {1, 0}, {2, 0}, {3, 1}}},  // order of the ends does not matter
        {0, 0, 1, 4, {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 4}}},
        {4, 0, 0, 2, {{4, 0}, {3, 0}, {2, 1}, {1, 1}, {0, 2}}},
        {0, 0, 1, 1, {{0, 0}, {1, 1}}},
        {-2, 1, 2, 1, {{0, 1}, {1, 1}, {2, 1}}},  // clipped, not wrapped
    };
    // The longer axis advances by one pixel and the other coordinate is truncated: from (0, 0) to
    // (3, 1), x = 2 gives y = 2 / 3 = 0. In the last case an unclipped (-2, 1) would have index 1
    // * 6 - 2 = 4 and show up as (4, 0).
    for (const Case& c : cases) {
        Canvas cv(6, 6);
        bal_image_draw_line(cv.px.data(), 6, 6, c.x0, c.y0, c.x1, c.y1, 9);
        EXPECT_EQ(cv.set_pixels(), c.pts) << c.x0 << "," << c.y0 << " " << c.x1 << "," << c.y1;
    }
}

TEST(Draw, CirclesAreOctagonalRings) {
    Canvas c3(20, 20);
    bal_image_draw_circle(c3.px.data(), 20, 20, 3, 10, 10, 9);
    // The size is a diameter, so the ring lies size / 2 from the centre: 1 pixel for size 3, 2 for
    // size 5 and 3 for size 7.
    EXPECT_EQ(c3.set_pixels(), (std::set<Pt>{{10, 9}, {10, 11}, {9, 10}, {11, 10}}));
    Canvas c5(20, 20);
    bal_image_draw_circle(c5.px.data(), 20, 20, 5, 10, 10, 9);
    std::set<Pt> ring5;
    for (int k = -1; k <= 1; ++k) ring5.insert({{10 + k, 8}, {10 + k, 12}, {8, 10 + k}, {12, 10 + k}});
    EXPECT_EQ(c5.set_pixels(), ring5);
    // size 7: straight sides of 3 joined by one diagonal pixel per corner
    Canvas c7(20, 20);
    bal_image_draw_circle(c7.px.data(), 20, 20, 7, 10, 10, 9);
    std::set<Pt> ring7;
    for (int k = -1; k <= 1; ++k) ring7.insert({{10 + k, 7}, {10 + k, 13}, {7, 10 + k}, {13, 10 + k}});
    ring7.insert({{8, 8}, {12, 8}, {8, 12}, {12, 12}});
    EXPECT_EQ(c7.set_pixels(), ring7);
    // This canvas is reused, so later sets still contain (1, 1) from the size 1 call. Size 0 draws
    // nothing.
    Canvas small(4, 4);
    bal_image_draw_circle(small.px.data(), 4, 4, 0, 1, 1, 9);
    EXPECT_TRUE(small.set_pixels().empty());
    bal_image_draw_circle(small.px.data(), 4, 4, 1, 1, 1, 9);
    EXPECT_EQ(small.set_pixels(), (std::set<Pt>{{1, 1}}));
    bal_image_draw_circle(small.px.data(), 4, 4, 2, 3, 3, 9);  // clipped at the corner
    EXPECT_EQ(small.set_pixels(), (std::set<Pt>{{1, 1}, {3, 3}}));
    // a ring bigger than the canvas is clipped without wrapping
    Canvas big(5, 5);
    bal_image_draw_circle(big.px.data(), 5, 5, 9, 0, 0, 9);
    // The half size is 9 / 2 = 4, so only the part right of and below the centre (0, 0) is on the
    // canvas. The condition is a loose bound on where those pixels may lie, not an exact set.
    for (const Pt& p : big.set_pixels()) EXPECT_TRUE(p.first == 4 || p.second == 4 || p.first + p.second >= 3);
}

TEST(Draw, RectanglesAndTriangles) {
    Canvas r(6, 8);
    // The arguments after the corner are width and height: 4 by 3 from (1, 1) covers columns 1..4
    // and rows 1..3, with only row 2 left open inside.
    bal_image_draw_rectangle(r.px.data(), 6, 8, 1, 1, 4, 3, 9);
    EXPECT_EQ(r.set_pixels(),
              (std::set<Pt>{{1, 1}, {2, 1}, {3, 1}, {4, 1}, {1, 3}, {2, 3}, {3, 3}, {4, 3}, {1, 2}, {4, 2}}));
    Canvas flat(6, 8);
    bal_image_draw_rectangle(flat.px.data(), 6, 8, 0, 0, 3, 2, 9);  // no side columns below height 3
    EXPECT_EQ(flat.set_pixels(), (std::set<Pt>{{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}}));
    // A width of 0 draws nothing; the separate value 7 keeps this check apart from the pixels
    // already drawn with 9.
    bal_image_draw_rectangle(flat.px.data(), 6, 8, 5, 5, 0, 4, 7);
    EXPECT_TRUE(flat.set_pixels(7).empty());
    Canvas t(6, 6);
    bal_image_draw_triangle(t.px.data(), 6, 6, 0, 0, 4, 0, 0, 4, 9);
    const auto s = t.set_pixels();
    // The corners and the middle of each side must be set, including (2, 2) on the slanted side,
    // while (1, 1) inside stays empty because the triangle is an outline.
    for (Pt p : {Pt{0, 0}, Pt{4, 0}, Pt{0, 4}, Pt{2, 0}, Pt{0, 2}, Pt{2, 2}}) EXPECT_TRUE(s.count(p)) << p.first;
    EXPECT_FALSE(s.count({1, 1}));
}

// Boxes of 255 - value, six columns wide at a pitch of five, hold the
// digits; the row above the glyphs shows their run.
int digits_drawn(const Canvas& cv, int y) {
    // Neighbouring boxes share a column, so n digits span 5 * n + 1 pixels: 6 for one digit, 21
    // for four. The row read is y - 1, so y must be at least 1.
    const auto n = std::count(cv.px.begin() + (y - 1) * cv.cols, cv.px.begin() + y * cv.cols, uint8_t(255 - 9));
    return n == 0 ? 0 : int(n - 1) / 5;
}

TEST(Draw, Numbers) {
    Canvas five(12, 20);
    bal_image_draw_number(five.px.data(), 12, 20, -5, 1, 2, 2, 9);
    // minus sign at (x + 1, y + 3) and (x + 2, y + 3), then the digit 5 at x + 5
    EXPECT_EQ(five.px[5 * 20 + 3], 9);
    EXPECT_EQ(five.px[5 * 20 + 4], 9);
    const int x = 7, y = 2;
    // Glyph pixels are numbered row by row in a grid 4 wide and 7 high: 13 is column 13 % 4 = 1,
    // row 13 / 4 = 3.
    const int glyph5[] = {0, 1, 2, 3, 4, 8, 13, 14, 19, 23, 24, 25, 26};
    std::set<Pt> want;
    for (int p : glyph5) want.insert({x + p % 4, y + p / 4});
    want.insert({{3, 5}, {4, 5}});
    EXPECT_EQ(five.set_pixels(), want);
    // The box extends one pixel beyond the glyph on each side, 6 x 9 in all, and each pixel in it
    // that is not part of the digit must hold 246.
    for (int r = y - 1; r <= y + 7; ++r)
        for (int c = x - 1; c <= x + 4; ++c)
            if (!want.count({c, r})) {
                EXPECT_EQ(five.px[r * 20 + c], 255 - 9);
            }

    Canvas zero(12, 20);
    // The argument after the number is a minimum digit count. With 0 the number 0 has no digits
    // and leaves the canvas untouched, with 1 it shows a single zero, and 42 with 4 is padded to
    // four digits.
    bal_image_draw_number(zero.px.data(), 12, 20, 0, 0, 1, 1, 9);
    EXPECT_TRUE(zero.set_pixels(255 - 9).empty());
    bal_image_draw_number(zero.px.data(), 12, 20, 0, 1, 1, 1, 9);
    EXPECT_EQ(digits_drawn(zero, 1), 1);
    Canvas padded(12, 40);
    bal_image_draw_number(padded.px.data(), 12, 40, 42, 4, 1, 1, 9);
    EXPECT_EQ(digits_drawn(padded, 1), 4);

    Canvas wide(12, 64);
    bal_image_draw_number(wide.px.data(), 12, 64, 100000, 0, 1, 1, 9);
    EXPECT_EQ(digits_drawn(wide, 1), 6);
    Canvas most(12, 64);
    bal_image_draw_number(most.px.data(), 12, 64, -999999999, 0, 1, 1, 9);
    EXPECT_EQ(most.px[4 * 64 + 2], 9);  // minus sign
    // a tenth digit has no glyph: nothing is drawn, nothing is read past the table
    for (int32_t n : {1000000000, -1000000000, INT32_MAX, INT32_MIN}) {
        Canvas none(12, 64);
        bal_image_draw_number(none.px.data(), 12, 64, n, 0, 1, 1, 9);
        EXPECT_TRUE(none.set_pixels().empty() && none.set_pixels(255 - 9).empty()) << n;
    }
}

TEST(Draw, PasteBlendAndSetPixel) {
    const std::vector<uint8_t> src = {255, 10, 20, 30};  // 2 x 2
    struct Case {
        int col_off, row_off;
        uint16_t key;
        std::vector<uint8_t> want;  // 3 x 3 destination of 100s
    } const cases[] = {
        {0, 0, 255, {100, 10, 100, 20, 30, 100, 100, 100, 100}},
        {0, 0, 256, {255, 10, 100, 20, 30, 100, 100, 100, 100}},
        {2, 2, 256, {100, 100, 100, 100, 100, 100, 100, 100, 255}},
        {-1, -1, 256, {30, 100, 100, 100, 100, 100, 100, 100, 100}},
        {3, 0, 256, {100, 100, 100, 100, 100, 100, 100, 100, 100}},
        {1, 1, 10, {100, 100, 100, 100, 255, 100, 100, 20, 30}},
    };
    // Source pixels equal to the key are skipped. The key is 16 bits wide so that 256, which no
    // 8-bit pixel can equal, turns skipping off. At offset (-1, -1) only the last source pixel,
    // 30, reaches the destination.
    for (const Case& c : cases) {
        std::vector<uint8_t> dst(9, 100);
        bal_image_draw_image(dst.data(), 3, 3, src.data(), 2, 2, c.col_off, c.row_off, c.key);
        EXPECT_EQ(dst, c.want) << c.col_off << "," << c.row_off << " key " << c.key;
    }
    std::vector<uint8_t> dst(9, 100);
    bal_image_blend_image(dst.data(), 3, 3, src.data(), 2, 2, 1, 0, 256);
    // Blending takes the truncated mean of both pixels: (100 + 255) / 2 = 177 and (100 + 10) / 2 =
    // 55.
    EXPECT_EQ(dst, (std::vector<uint8_t>{100, 177, 55, 100, 60, 65, 100, 100, 100}));
    bal_set_pixel(dst.data(), 3, 3, 2, 2, 7);
    // Both positions are one past an edge. Unchecked, column 3 of row 0 would be index 3, the
    // start of the next row, and row 3 would be index 9, beyond the buffer.
    bal_set_pixel(dst.data(), 3, 3, 3, 0, 7);
    bal_set_pixel(dst.data(), 3, 3, 0, 3, 7);
    EXPECT_EQ(std::count(dst.begin(), dst.end(), 7), 1);
    EXPECT_EQ(dst[8], 7);
}

}  // namespace
