// Polygon growth, areas, side and crossing tests, containment.
#include <gtest/gtest.h>

#include <vector>

#include "bal_polygon.h"
#include "fx_alloc.h"

namespace {

using P = qv_point_t;
// Corner order gives this square a signed area of +100; the same corners reversed give -100.
const std::vector<P> kSquare = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};

TEST(Polygon, GrowsBeforeItIsFullAndKeepsOrder) {
    bal_polygon_t* p = bal_polygon_create();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->corners, nullptr);
    bal_polygon_append_point(p, {1, 2});
    EXPECT_EQ(p->capacity, 4);
    for (int16_t i = 0; i < 3; ++i) bal_polygon_append_point(p, {i, i});
    EXPECT_EQ(p->count, 4);
    EXPECT_EQ(p->capacity, 8);  // the 4th corner grows the array
    const std::vector<P> many(20, P{7, 7});
    // Growth takes the larger of old + n and twice the old: max(8 + 20, 16) = 28, while the count
    // becomes 4 + 20 = 24.
    bal_polygon_append_points(p, many.data(), 20);
    EXPECT_EQ(p->capacity, 28);  // old + n beats twice the old
    EXPECT_EQ(p->count, 24);
    // Removing corner 0, the (1,2), moves the rest down to (0,0), (1,1), (2,2) and the sevens. An
    // index past the end and a null polygon must change nothing, so the count drops by one only.
    bal_polygon_remove_corner(p, 0);
    bal_polygon_remove_corner(p, 500);
    bal_polygon_remove_corner(nullptr, 0);
    EXPECT_EQ(p->count, 23);
    EXPECT_EQ(p->corners[0].x, 0);
    EXPECT_EQ(p->corners[2].x, 2);
    bal_polygon_delete(p);
    bal_polygon_delete(nullptr);
}

TEST(Polygon, RefusesGrowthPastItsCapacityField) {
    bal_polygon_t* p = bal_polygon_create();
    ASSERT_NE(p, nullptr);
    const std::vector<P> block(65535, P{3, 4});
    bal_polygon_append_points(p, block.data(), 40000);
    // Doubling from 40,000 would pass the 16-bit limit, yet the 65,535 corners still fit, so this
    // append has to succeed with the capacity at exactly that limit.
    bal_polygon_append_points(p, block.data(), 25535);  // exactly 65,535
    EXPECT_EQ(p->count, 65535);
    EXPECT_EQ(p->capacity, 65535);
    bal_polygon_append_point(p, {1, 1});  // would need a 17-bit capacity
    EXPECT_EQ(p->count, 65535);
    bal_polygon_delete(p);

    bal_polygon_t* q = bal_polygon_create();
    bal_polygon_append_points(q, block.data(), 3);
    // Makes the next allocation fail; the 0 below clears it again. The append is all or nothing:
    // the count stays 3 and the old corners remain owned by q, which is still deleted normally.
    fx_alloc_fail_at(1);
    bal_polygon_append_points(q, block.data(), 3);  // needs a bigger array
    fx_alloc_fail_at(0);
    EXPECT_EQ(q->count, 3);
    bal_polygon_delete(q);
}

TEST(Polygon, AreasWithTruncatedHalfTerms) {
    EXPECT_EQ(bal_polygon_area_corners_signed(kSquare.data(), 4), 100);
    const std::vector<P> back(kSquare.rbegin(), kSquare.rend());
    EXPECT_EQ(bal_polygon_area_corners_signed(back.data(), 4), -100);
    // Borrows the vector's storage, hence the cast and no bal_polygon_delete for it; the vector
    // must outlive the polygon.
    bal_polygon_t poly = {const_cast<P*>(back.data()), 4, 4};
    EXPECT_EQ(bal_polygon_area_signed(&poly), -100);
    EXPECT_EQ(bal_polygon_area(&poly), 100);
    const std::vector<P> tri = {{0, 0}, {3, 0}, {0, 3}};
    EXPECT_EQ(bal_polygon_area_corners_signed(tri.data(), 3), 4);  // 4.5 truncated
    EXPECT_EQ(bal_polygon_area_corners_signed(tri.data(), 2), 0);
    // The cross product is -3 * 3 - 0 * 0 = -9, half of it -4.5; rounding down would give -5
    // instead of -4.
    EXPECT_EQ(bal_point_area_signed({-3, 0}, {0, 3}), -4);  // toward zero
    EXPECT_EQ(bal_polygon_center(&poly).x, 5);
    // The x values 0, 1, 1 average 2/3 and the centre is expected at 0, so the fraction is
    // dropped, not rounded.
    const std::vector<P> odd = {{0, 0}, {1, 0}, {1, 1}};
    bal_polygon_t o = {const_cast<P*>(odd.data()), 3, 3};
    EXPECT_EQ(bal_polygon_center(&o).x, 0);
    bal_polygon_t empty = {nullptr, 0, 0};
    EXPECT_EQ(bal_polygon_center(&empty).y, 0);
}

TEST(Polygon, SidesAndCrossings) {
    const P diag[2] = {{0, 0}, {10, 10}}, anti[2] = {{0, 10}, {10, 0}};
    const P base[2] = {{0, 0}, {10, 0}}, stem[2] = {{5, 0}, {5, 10}};
    EXPECT_EQ(bal_lines_intersect(diag, anti), 1);
    EXPECT_EQ(bal_lines_intersect(base, stem), 0);  // touching
    // Extended without end, the two lines would meet at (20, 20), which lies outside both
    // segments, so this is no crossing.
    const P far[2] = {{20, 0}, {20, 10}};
    EXPECT_EQ(bal_lines_intersect(diag, far), 0);
    EXPECT_EQ(bal_line_on_same_side(base, {3, 4}, {5, 6}), 1);
    EXPECT_EQ(bal_line_on_same_side(base, {3, 4}, {5, -6}), 0);
    // A point on the line counts as being on the same side as any other point, whichever of the
    // two arguments it is.
    EXPECT_EQ(bal_line_on_same_side(base, {3, 0}, {5, -6}), 1);  // on the line
    EXPECT_EQ(bal_line_on_same_side(base, {3, -4}, {5, 0}), 1);
}

TEST(Polygon, Containment) {
    // (5, 10), on the top edge, counts the edge's upper end on the ray once
    struct Case {
        P pt;
        int inside;
    } const cases[] = {{{5, 5}, 1},  {{20, 5}, 0}, {{0, 0}, 1}, {{10, 10}, 1}, {{-1, 5}, 0},
                       {{5, 10}, 1}, {{5, -1}, 0}, {{1, 9}, 1}, {{11, 5}, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(bal_point_inside_polygon_corners(c.pt, kSquare.data(), 4), c.inside) << c.pt.x << "," << c.pt.y;
    // Two corners enclose nothing, so the answer is 0 even for a point on the line through them or
    // near it.
    EXPECT_EQ(bal_point_inside_polygon_corners({1, 1}, kSquare.data(), 2), 0);
    // a concave polygon (a U opening upward): the notch is outside
    const std::vector<P> u = {{0, 0}, {9, 0}, {9, 9}, {6, 9}, {6, 3}, {3, 3}, {3, 9}, {0, 9}};
    bal_polygon_t up = {const_cast<P*>(u.data()), 8, 8};
    // A ray to the right from (4, 6) meets the sides x = 6 and x = 9, an even count, so the point
    // is outside. From (1, 6) it meets x = 3, 6 and 9, and from (4, 1) only x = 9: odd counts,
    // inside.
    EXPECT_EQ(bal_point_inside_polygon({4, 6}, &up), 0);
    EXPECT_EQ(bal_point_inside_polygon({1, 6}, &up), 1);
    EXPECT_EQ(bal_point_inside_polygon({4, 1}, &up), 1);
    EXPECT_EQ(bal_point_inside_circle({3, 4}, {0, 0, 5}), 0);  // on the circle
    EXPECT_EQ(bal_point_inside_circle({3, 3}, {0, 0, 5}), 1);
    // The distance equals the radius, 65,535, so the point is on the circle and not inside. The
    // difference does not fit 16 bits, and its square, 4,294,836,225, does not fit a signed 32-bit
    // integer.
    EXPECT_EQ(bal_point_inside_circle({-32768, 0}, {32767, 0, 65535}), 0);
}

}  // namespace
