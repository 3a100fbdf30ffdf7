// Convex hulls and convex clipping.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "bal_polygon.h"
#include "fx_alloc.h"

static bool operator==(const qv_point_t& a, const qv_point_t& b) { return a.x == b.x && a.y == b.y; }

namespace {

using P = qv_point_t;

std::vector<P> corners_of(const bal_polygon_t& p) { return std::vector<P>(p.corners, p.corners + p.count); }

struct Hull {
    bal_polygon_t p;
    explicit Hull(const std::vector<P>& pts) : p(bal_convex_hull_from_points(pts.data(), int32_t(pts.size()))) {}
    ~Hull() { std::free(p.corners); }
};

TEST(ConvexHull, SquareWithInnerAndCollinearPoints) {
    Hull h({{10, 10}, {5, 5}, {0, 10}, {10, 0}, {0, 0}});
    EXPECT_EQ(corners_of(h.p), (std::vector<P>{{0, 0}, {10, 0}, {10, 10}, {0, 10}}));
    EXPECT_EQ(h.p.capacity, 5);
    Hull c({{10, 10}, {5, 5}, {0, 10}, {10, 0}, {0, 0}, {5, 0}});
    EXPECT_EQ(corners_of(c.p), (std::vector<P>{{0, 0}, {5, 0}, {10, 0}, {10, 10}, {0, 10}}));
    Hull two({{3, 3}, {1, 1}});
    EXPECT_EQ(corners_of(two.p), (std::vector<P>{{1, 1}, {3, 3}}));
    Hull one({{4, 2}});
    EXPECT_EQ(one.p.count, 1);
    bal_polygon_t none = bal_convex_hull_from_points(nullptr, 0);
    EXPECT_EQ(none.corners, nullptr);
    fx_alloc_fail_at(2);
    bal_polygon_t failed = bal_convex_hull_from_points(std::vector<P>{{0, 0}, {1, 0}, {0, 1}}.data(), 3);
    fx_alloc_fail_at(0);
    EXPECT_EQ(failed.corners, nullptr);
    EXPECT_EQ(failed.count, 0);
}

// A 5 x 5 grid: the hull is its border, collinear points included, in
// counter-clockwise order (y up) from the lowest, leftmost point; the points
// of the closing edge come before its far end in the angle order and are
// turned away.
TEST(ConvexHull, GridKeepsEveryBorderPoint) {
    std::vector<P> pts;
    for (int16_t y = 4; y >= 0; --y)
        for (int16_t x = 0; x < 5; ++x) pts.push_back({int16_t(3 * x), int16_t(3 * y)});
    Hull h(pts);
    const std::vector<P> want = {{0, 0},  {3, 0},   {6, 0},  {9, 0},  {12, 0}, {12, 3}, {12, 6},
                                 {12, 9}, {12, 12}, {9, 12}, {6, 12}, {3, 12}, {0, 12}};
    EXPECT_EQ(corners_of(h.p), want);
    EXPECT_EQ(h.p.capacity, 25);
}

struct Poly {
    bal_polygon_t* p;
    explicit Poly(const std::vector<P>& c) : p(bal_polygon_create()) {
        bal_polygon_append_points(p, c.data(), uint16_t(c.size()));
    }
    ~Poly() { bal_polygon_delete(p); }
};

TEST(ConvexClip, EqualDisjointAndOverlappingSquares) {
    Poly a({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
    Poly same({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
    bal_polygon_t* r = bal_convex_hull_intersection(a.p, same.p);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(bal_polygon_area(r), 100);
    EXPECT_EQ(r->count, 4);
    bal_polygon_delete(r);

    Poly far({{20, 20}, {30, 20}, {30, 30}, {20, 30}});
    r = bal_convex_hull_intersection(a.p, far.p);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->count, 0);
    bal_polygon_delete(r);

    Poly shifted({{5, 5}, {15, 5}, {15, 15}, {5, 15}});
    r = bal_convex_hull_intersection(a.p, shifted.p);
    ASSERT_NE(r, nullptr);
    const std::vector<P> overlap = {{10, 5}, {10, 10}, {5, 10}, {5, 5}};
    EXPECT_EQ(corners_of(*r), overlap);
    EXPECT_EQ(bal_polygon_area(r), 26);  // truncated half terms of the 5 x 5 square
    bal_polygon_delete(r);

    // the clip polygon listed the other way round gives the same overlap
    Poly back({{5, 15}, {15, 15}, {15, 5}, {5, 5}});
    r = bal_convex_hull_intersection(a.p, back.p);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(bal_polygon_area(r), 26);
    bal_polygon_delete(r);
}

// A hull whose first three corners are collinear: orientation from those
// three corners would be 0 and keep everything.
TEST(ConvexClip, OrientationFromTheAreaNotTheFirstCorners) {
    Poly a({{-50, -50}, {50, -50}, {50, 50}, {-50, 50}});
    Poly b({{0, 0}, {5, 0}, {10, 0}, {10, 10}, {0, 10}});
    bal_polygon_t* r = bal_convex_hull_intersection(a.p, b.p);
    ASSERT_NE(r, nullptr);
    // crossings are placed with a truncated 12-bit parameter, so the cut
    // edges may fall a pixel inside
    EXPECT_LE(bal_polygon_area(r), 100);
    EXPECT_GE(bal_polygon_area(r), 80);
    for (int i = 0; i < r->count; ++i) {
        EXPECT_GE(r->corners[i].x, 0);
        EXPECT_LE(r->corners[i].x, 10);
        EXPECT_GE(r->corners[i].y, 0);
        EXPECT_LE(r->corners[i].y, 10);
    }
    bal_polygon_delete(r);
}

TEST(ConvexClip, DegenerateClipPolygonsGiveEmpty) {
    Poly a({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
    for (const auto& c : {std::vector<P>{}, std::vector<P>{{5, 5}}, std::vector<P>{{0, 0}, {10, 10}},
                          std::vector<P>{{0, 0}, {5, 5}, {10, 10}}}) {
        Poly b(c);
        bal_polygon_t* r = bal_convex_hull_intersection(a.p, b.p);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->count, 0) << c.size();
        bal_polygon_delete(r);
    }
}

TEST(ConvexClip, AllocationFailuresGiveNull) {
    Poly a({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
    Poly b({{5, 5}, {15, 5}, {15, 15}, {5, 15}});
    for (long n = 1; n < 40; ++n) {
        fx_alloc_fail_at(n);
        bal_polygon_t* r = bal_convex_hull_intersection(a.p, b.p);
        const long made = fx_alloc_count();
        fx_alloc_fail_at(0);
        if (made < n) {
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(bal_polygon_area(r), 26);
            bal_polygon_delete(r);
            break;
        }
        EXPECT_EQ(r, nullptr) << n;
    }
}

}  // namespace
