// Convex hull by Graham scan and clipping by a convex polygon
// (Sutherland-Hodgman), in the fixed-point steps the coverage and overlap
// figures of enrolment and matching were tuned on.
#include <cstdint>
#include <cstring>

#include "bal_polygon.h"
#include "fx_alloc.h"
#include "qv_math.h"
#include "qv_sort.h"

namespace bal {
namespace {

// Builds convex hulls and clips a polygon against a convex one, in integer arithmetic. The hull
// sorts records of angle and squared distance about the lowest point, then scans them with a stack
// of corners, popping those that make a negative turn. The intersection copies a and passes it
// through clip_edge once per edge of b, each pass writing a new polygon from the previous one, and
// finally drops repeated corners. Both results belong to the caller.
struct HullRecord {
    uint32_t index;
    uint32_t angle;
    uint32_t dist2;
};

// Points on one ray from the pivot come nearest first, so the scan moves outward along it. The
// fields are compared, not subtracted, because an unsigned difference may not fit an int.
int by_angle_then_distance(const void* a, const void* b) {
    const auto* p = static_cast<const HullRecord*>(a);
    const auto* q = static_cast<const HullRecord*>(b);
    if (p->angle != q->angle) return p->angle < q->angle ? -1 : 1;
    return p->dist2 < q->dist2 ? -1 : (p->dist2 > q->dist2 ? 1 : 0);
}

int32_t turn(qv_point_t u, qv_point_t t, qv_point_t p) {
    const qv_point_t tri[3] = {u, t, p};
    return bal_polygon_area_corners_signed(tri, 3);
}

int sign(int64_t v) { return (v > 0) - (v < 0); }

// Side of x against the directed edge p -> q: the sign of cross(q - p, x - q).
int side(qv_point_t p, qv_point_t q, qv_point_t x) {
    return sign(int64_t(q.x - p.x) * (x.y - q.y) - int64_t(q.y - p.y) * (x.x - q.x));
}

// One clipping step; false when memory is exhausted.
bool clip_edge(const bal_polygon_t& s, qv_point_t p, qv_point_t q, int outside, bal_polygon_t* out) {
    const int32_t n = s.count;
    const qv_point_t* c = s.corners;
    auto kept = [&](int sd) { return sd != outside; };
    const auto add = [&](qv_point_t x) {
        const int32_t before = out->count;
        bal_polygon_append_point(out, x);
        return out->count != before;
    };
    // The last corner is written first, which is why the loop skips it at i = n - 1.
    if (kept(side(p, q, c[n - 1])) && !add(c[n - 1])) return false;
    for (int32_t i = 0; i < n; ++i) {
        const qv_point_t e = c[i], st = c[i == 0 ? n - 1 : i - 1];
        const int se = side(p, q, e), ss = side(p, q, st);
        if (se * ss == -1) {
            const int64_t den = int64_t(q.y - p.y) * (e.x - st.x) - int64_t(q.x - p.x) * (e.y - st.y);
            const int64_t num = int64_t(q.y - p.y) * (p.x - st.x) - int64_t(q.x - p.x) * (p.y - st.y);
            if (den != 0) {
                // u is the position of the crossing along st -> e in steps of 1/4096. From (0, 0)
                // to (10, 0) against (5, -5) -> (5, 5), num = 50 and den = 100 give u = 2048 and
                // the point (5, 0).
                const int64_t u = num * 4096 / den;
                if (u >= 1 && u <= 4095) {
                    const qv_point_t x = {int16_t(st.x + ((int64_t(e.x - st.x) * u) >> 12)),
                                          int16_t(st.y + ((int64_t(e.y - st.y) * u) >> 12))};
                    if (!add(x)) return false;
                }
            }
        }
        if (i < n - 1 && kept(se) && !add(e)) return false;
    }
    return true;
}

// The first corner is compared with the last because the outline is closed. After a removal i
// stays put, as the next corner has moved into that slot.
void drop_repeats(bal_polygon_t* poly) {
    int32_t i = 0;
    while (i < poly->count && poly->count > 1) {
        const qv_point_t prev = poly->corners[i == 0 ? poly->count - 1 : i - 1];
        const qv_point_t cur = poly->corners[i];
        if (prev.x == cur.x && prev.y == cur.y) bal_polygon_remove_corner(poly, uint16_t(i));
        else ++i;
    }
}

}  // namespace
}  // namespace bal

extern "C" {

// Null or empty input and lack of memory all return the same empty hull.
bal_polygon_t bal_convex_hull_from_points(const qv_point_t* points, int32_t n) {
    bal_polygon_t hull = {nullptr, 0, 0};
    if (points == nullptr || n < 1) return hull;
    auto* corners = static_cast<qv_point_t*>(fx_malloc(std::size_t(n) * sizeof(qv_point_t)));
    auto* rec = static_cast<bal::HullRecord*>(fx_malloc(std::size_t(n) * sizeof(bal::HullRecord)));
    if (corners == nullptr || rec == nullptr) {
        fx_free(corners);
        fx_free(rec);
        return hull;
    }
    int32_t pivot = 0;
    for (int32_t i = 1; i < n; ++i)
        if (points[i].y < points[pivot].y || (points[i].y == points[pivot].y && points[i].x < points[pivot].x))
            pivot = i;
    const qv_point_t pv = points[pivot];
    int32_t m = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (i == pivot) continue;
        const int32_t dx = points[i].x - pv.x, dy = points[i].y - pv.y;
        rec[m++] = {uint32_t(i), qv_atan2_(dy, dx), uint32_t(dx * dx + dy * dy)};
    }
    qv_sort(rec, std::size_t(m), sizeof(bal::HullRecord), bal::by_angle_then_distance);
    int32_t top = 0;
    corners[top++] = pv;
    if (m > 0) corners[top++] = points[rec[0].index];
    for (int32_t k = 1; k < m; ++k) {
        const qv_point_t p = points[rec[k].index];
        // top is at least 2 here, because each round ends with a push onto at least one corner. A
        // turn of zero pops nothing, so collinear points can remain.
        if (bal::turn(corners[top - 2], corners[top - 1], p) < 0) {
            --top;
            while (top > 2 && bal::turn(corners[top - 2], corners[top - 1], p) < 0) --top;
        }
        corners[top++] = p;
    }
    fx_free(rec);
    hull.corners = corners;
    hull.count = top;
    hull.capacity = uint16_t(n);
    return hull;
}

// Null means memory ran out. An empty polygon means no overlap, or input that cannot be clipped,
// such as b with under three corners or zero area.
bal_polygon_t* bal_convex_hull_intersection(const bal_polygon_t* a, const bal_polygon_t* b) {
    bal_polygon_t* result = bal_polygon_create();
    if (result == nullptr) return nullptr;
    if (a == nullptr || b == nullptr || a->count < 1 || b->count < 3) return result;
    // The orientation comes from the whole polygon's (doubled, exact) area:
    // the first three corners of a hull may be collinear.
    int64_t area2 = 0;
    for (int32_t i = 0; i < b->count; ++i) {
        const qv_point_t p = b->corners[i], q = b->corners[(i + 1) % b->count];
        area2 += int64_t{p.x} * q.y - int64_t{q.x} * p.y;
    }
    const int s = bal::sign(area2);
    if (s == 0) return result;
    bal_polygon_append_points(result, a->corners, uint16_t(a->count));
    if (result->count != a->count) {
        bal_polygon_delete(result);
        return nullptr;
    }
    for (int32_t k = -1; k + 1 < b->count; ++k) {
        const qv_point_t p = b->corners[k < 0 ? b->count - 1 : k], q = b->corners[k + 1];
        bal_polygon_t* next = bal_polygon_create();
        // For b = (0, 0), (4, 0), (4, 4), (0, 4) area2 is 32, so s = 1 and outside is -1: against
        // the edge (0, 0) -> (4, 0) the point (2, 2) stays and (2, -1) goes.
        const bool ok = next != nullptr && bal::clip_edge(*result, p, q, -s, next);
        bal_polygon_delete(result);
        if (!ok) {
            bal_polygon_delete(next);
            return nullptr;
        }
        result = next;
        // An empty polygon must not reach clip_edge again.
        if (result->count == 0) break;
    }
    bal::drop_repeats(result);
    return result;
}

}  // extern "C"
