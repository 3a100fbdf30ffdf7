/* Integer plane geometry on qv_point_t corners (x the column, y the row in
 * image use): a growable polygon, signed and absolute areas, side-of-line,
 * crossing and containment tests, convex hulls and convex clipping. Products
 * are 32-bit; coordinates within +-16,383 are always exact. Polygons close
 * implicitly from the last corner to the first. */
#ifndef BAL_POLYGON_H
#define BAL_POLYGON_H

#include <stdint.h>

#include "fx_export.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifndef QV_POINT_T_DEFINED
#define QV_POINT_T_DEFINED
typedef struct qv_point_st {
    int16_t x;
    int16_t y;
} qv_point_t;
#endif

/* At most 65,535 corners. */
typedef struct bal_polygon_st {
    qv_point_t* corners; /* owned; NULL while empty */
    int32_t count;
    uint16_t capacity;
} bal_polygon_t;

typedef struct bal_circle_st {
    int16_t x;
    int16_t y;
    uint16_t radius;
} bal_circle_t;

/* A new empty polygon, NULL when memory is exhausted. */
FX_API bal_polygon_t* bal_polygon_create(void);
FX_API void bal_polygon_delete(bal_polygon_t* polygon);
/* Appends n corners. Nothing is appended when memory is exhausted or when
 * the polygon would hold more than 65,535 corners. */
FX_API void bal_polygon_append_points(bal_polygon_t* polygon, const qv_point_t* corners, uint16_t n);
FX_API void bal_polygon_append_point(bal_polygon_t* polygon, qv_point_t corner);
/* NULL and an index at or beyond the count change nothing. */
FX_API void bal_polygon_remove_corner(bal_polygon_t* polygon, uint16_t index);

/* (p.x q.y - q.x p.y) / 2, truncated toward zero. */
FX_API int32_t bal_point_area_signed(qv_point_t p, qv_point_t q);
/* Sum of the truncated half terms, positive counter-clockwise with y up
 * (clockwise on an image); 0 below three corners. */
FX_API int32_t bal_polygon_area_corners_signed(const qv_point_t* corners, int32_t n);
FX_API int32_t bal_polygon_area_signed(const bal_polygon_t* polygon);
FX_API int32_t bal_polygon_area(const bal_polygon_t* polygon);
/* Truncated mean of the corners; (0, 0) when empty. */
FX_API qv_point_t bal_polygon_center(const bal_polygon_t* polygon);
/* 1 unless p and q lie strictly on opposite sides of the line through
 * segment[0], segment[1]. */
FX_API int bal_line_on_same_side(const qv_point_t* segment, qv_point_t p, qv_point_t q);
/* 1 when the segments cross; touching at an end is no crossing. */
FX_API int bal_lines_intersect(const qv_point_t* a, const qv_point_t* b);
/* 1 inside or on a corner, 0 outside or below three corners. */
FX_API int bal_point_inside_polygon_corners(qv_point_t point, const qv_point_t* corners, int32_t n);
FX_API int bal_point_inside_polygon(qv_point_t point, const bal_polygon_t* polygon);
/* 1 strictly inside. */
FX_API int bal_point_inside_circle(qv_point_t point, bal_circle_t circle);
/* Graham-scan hull (collinear hull points kept), by value; the caller frees
 * its corner array with free. Empty (NULL, 0, 0) for no points or when memory
 * is exhausted. */
FX_API bal_polygon_t bal_convex_hull_from_points(const qv_point_t* points, int32_t n);
/* A new polygon (the caller deletes it): a clipped to the convex polygon b;
 * empty when b has fewer than three corners or no area; NULL when memory is
 * exhausted. */
FX_API bal_polygon_t* bal_convex_hull_intersection(const bal_polygon_t* a, const bal_polygon_t* b);

#ifdef __cplusplus
}
#endif
#endif
