// The growable corner list and the plane tests on it. Areas add halved,
// truncated cross products term by term; callers' thresholds were set on
// those figures, so the exact shoelace sum is not used for them.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "bal_polygon.h"
#include "fx_alloc.h"

namespace bal {
namespace {

// Keeps corners in an array that grows on append, and answers area, side, crossing and containment
// questions about them. The tests build on each other: halved cross products add up to a signed
// area, the sign of a triangle's area tells the side of a line, two side tests make a crossing,
// and counted crossings decide whether a point is inside. The limit here is the largest count a
// 16-bit capacity can hold.
constexpr int64_t kMaxCorners = 65535;

// The exported plane tests call these, and so do the tests built on them:
// the exported names may be interposed, so calls to them are not inlined,
// and a point test makes dozens of them.
int32_t area_signed(qv_point_t p, qv_point_t q) { return (int32_t{p.x} * q.y - int32_t{q.x} * p.y) / 2; }

int32_t area_corners_signed(const qv_point_t* corners, int32_t n) {
    if (n < 3) return 0;
    int32_t sum = area_signed(corners[n - 1], corners[0]);
    // Each term loses its half on its own, so the figure depends on position as well as shape: the
    // unit square gives 0 with a corner at (0,0), but 2 when it starts at (1,1).
    for (int32_t i = 0; i + 1 < n; ++i) sum += area_signed(corners[i], corners[i + 1]);
    return sum;
}

int32_t triangle_area(qv_point_t a, qv_point_t b, qv_point_t c) {
    const qv_point_t t[3] = {a, b, c};
    return area_corners_signed(t, 3);
}

// A point on the segment's line, or so near that its truncated area is 0, counts as being on the
// same side as anything.
bool on_same_side(const qv_point_t* segment, qv_point_t p, qv_point_t q) {
    const int32_t a1 = triangle_area(segment[0], segment[1], p);
    const int32_t a2 = triangle_area(segment[0], segment[1], q);
    if (a1 < 0) return a2 <= 0;
    if (a1 == 0) return true;
    return a2 >= 0;
}

// Each segment must have its ends strictly on both sides of the other, so segments that merely
// touch do not intersect.
bool lines_intersect(const qv_point_t* a, const qv_point_t* b) {
    if (on_same_side(a, b[0], b[1])) return false;
    return !on_same_side(b, a[0], a[1]);
}

bool same(qv_point_t a, qv_point_t b) { return a.x == b.x && a.y == b.y; }

}  // namespace
}  // namespace bal

extern "C" {

bal_polygon_t* bal_polygon_create(void) { return static_cast<bal_polygon_t*>(fx_calloc(1, sizeof(bal_polygon_t))); }

void bal_polygon_delete(bal_polygon_t* polygon) {
    if (polygon == nullptr) return;
    fx_free(polygon->corners);
    fx_free(polygon);
}

void bal_polygon_append_points(bal_polygon_t* polygon, const qv_point_t* corners, uint16_t n) {
    if (polygon == nullptr || n == 0) return;
    const int64_t need = int64_t{polygon->count} + n;
    // The 16-bit capacity cannot describe more corners: refuse rather than
    // store a wrapped capacity and write past the array.
    if (need > bal::kMaxCorners) return;
    if (need >= polygon->capacity) {
        const int64_t cap = polygon->capacity;
        // At least doubling keeps repeated appends cheap, and cap + n covers one large append:
        // capacity 4 with 3 corners and 10 more grows to 14. The source corners must not lie in
        // this polygon's own array, which is freed before they are copied.
        const int64_t grown = std::min(std::max<int64_t>({4, 2 * cap, cap + n}), bal::kMaxCorners);
        auto* bigger = static_cast<qv_point_t*>(fx_malloc(std::size_t(grown) * sizeof(qv_point_t)));
        // The list is left unchanged and the caller gets no signal; an unchanged count is the sole
        // trace.
        if (bigger == nullptr) return;
        if (polygon->count > 0) std::memcpy(bigger, polygon->corners, std::size_t(polygon->count) * sizeof(qv_point_t));
        fx_free(polygon->corners);
        polygon->corners = bigger;
        polygon->capacity = uint16_t(grown);
    }
    std::memcpy(polygon->corners + polygon->count, corners, std::size_t(n) * sizeof(qv_point_t));
    polygon->count += n;
}

void bal_polygon_append_point(bal_polygon_t* polygon, qv_point_t corner) {
    bal_polygon_append_points(polygon, &corner, 1);
}

void bal_polygon_remove_corner(bal_polygon_t* polygon, uint16_t index) {
    if (polygon == nullptr || index >= polygon->count) return;
    // The remaining corners keep their order, which the area and inside tests depend on. Capacity
    // is not reduced.
    std::memmove(polygon->corners + index, polygon->corners + index + 1,
                 std::size_t(polygon->count - index - 1) * sizeof(qv_point_t));
    --polygon->count;
}

int32_t bal_point_area_signed(qv_point_t p, qv_point_t q) { return bal::area_signed(p, q); }

int32_t bal_polygon_area_corners_signed(const qv_point_t* corners, int32_t n) {
    return bal::area_corners_signed(corners, n);
}

int32_t bal_polygon_area_signed(const bal_polygon_t* polygon) {
    return bal_polygon_area_corners_signed(polygon->corners, polygon->count);
}

int32_t bal_polygon_area(const bal_polygon_t* polygon) {
    const int32_t a = bal_polygon_area_signed(polygon);
    return a < 0 ? -a : a;
}

// This is the mean of the corners, truncated towards zero, not the centroid of the enclosed area.
// A null or empty polygon gives (0,0).
qv_point_t bal_polygon_center(const bal_polygon_t* polygon) {
    if (polygon == nullptr || polygon->count <= 0) return {0, 0};
    int64_t sx = 0, sy = 0;
    for (int32_t i = 0; i < polygon->count; ++i) sx += polygon->corners[i].x, sy += polygon->corners[i].y;
    return {int16_t(sx / polygon->count), int16_t(sy / polygon->count)};
}

int bal_line_on_same_side(const qv_point_t* segment, qv_point_t p, qv_point_t q) {
    return bal::on_same_side(segment, p, q) ? 1 : 0;
}

int bal_lines_intersect(const qv_point_t* a, const qv_point_t* b) { return bal::lines_intersect(a, b) ? 1 : 0; }

int bal_point_inside_polygon_corners(qv_point_t point, const qv_point_t* corners, int32_t n) {
    if (n < 3) return 0;
    for (int32_t i = 0; i < n; ++i)
        if (bal::same(point, corners[i])) return 1;
    const qv_point_t ray[2] = {point, {32767, point.y}};
    uint32_t crossings = 0;
    for (int32_t i = 0; i < n; ++i) {
        const qv_point_t edge[2] = {corners[i], corners[(i + 1) % n]};
        if (bal::lines_intersect(ray, edge)) {
            ++crossings;
            continue;
        }
        // A corner level with the ray is missed by the strict crossing test, so an edge counts it
        // when it is the edge's end with the larger y. Where the outline passes through the ray
        // this adds one, and at a peak it adds two or none, which keeps the parity right.
        const qv_point_t e = edge[0].y > edge[1].y ? edge[0] : edge[1];
        if (e.y == point.y && point.x < e.x && e.x < 32767) ++crossings;
    }
    return int(crossings & 1u);
}

int bal_point_inside_polygon(qv_point_t point, const bal_polygon_t* polygon) {
    return bal_point_inside_polygon_corners(point, polygon->corners, polygon->count);
}

int bal_point_inside_circle(qv_point_t point, bal_circle_t circle) {
    const int64_t dx = int64_t{point.x} - circle.x, dy = int64_t{point.y} - circle.y;
    // The comparison is strict: with radius 5 around (0,0), the point (3,4) gives 25 < 25 and is
    // outside.
    return dx * dx + dy * dy < int64_t{circle.radius} * circle.radius;
}

}  // extern "C"
