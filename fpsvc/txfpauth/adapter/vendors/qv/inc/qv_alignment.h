/* Alignment: the rigid transform a matcher finds between two images. A point
 * p maps to R(rotation) p + (dx, dy), with Q14 sine and cosine; translations
 * are pixels at 500 dpi, rotations 1/256 turn. Reference counted, immutable. */
#ifndef QV_ALIGNMENT_H
#define QV_ALIGNMENT_H

#include <stdint.h>

#include "fx_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct qv_alignment_st {
    uint32_t num_refs;
    int16_t dx;
    int16_t dy;
    uint8_t rotation;
    void (*destroy)(struct qv_alignment_st* alignment);
} qv_alignment_t;

/* dx and dy given at resolution dpi are converted to 500 dpi (truncating;
 * 0 for resolution 0). NULL when out of memory. */
FX_API qv_alignment_t* qv_alignment_create_ex(int16_t dx, int16_t dy, uint8_t rotation, int16_t resolution);
FX_API qv_alignment_t* qv_alignment_create(int16_t dx, int16_t dy, uint8_t rotation);
FX_API qv_alignment_t* qv_alignment_retain(qv_alignment_t* alignment);
FX_API void qv_alignment_delete(qv_alignment_t* alignment);
FX_API qv_alignment_t* qv_alignment_copy(const qv_alignment_t* alignment);

FX_API int16_t qv_alignment_get_dx(const qv_alignment_t* alignment);
FX_API int16_t qv_alignment_get_dy(const qv_alignment_t* alignment);
FX_API uint8_t qv_alignment_get_rotation(const qv_alignment_t* alignment);
FX_API void qv_alignment_get(const qv_alignment_t* alignment, int16_t* dx, int16_t* dy, uint8_t* rotation);
/* The translation turned back by the rotation. */
FX_API int16_t qv_alignment_get_dx_prim(const qv_alignment_t* alignment);
FX_API int16_t qv_alignment_get_dy_prim(const qv_alignment_t* alignment);

FX_API void qv_alignment_transform_point(const qv_alignment_t* alignment, int16_t x, int16_t y, int16_t* x_out,
                                         int16_t* y_out);
FX_API void qv_alignment_transform_point_inverse(const qv_alignment_t* alignment, int16_t x, int16_t y, int16_t* x_out,
                                                 int16_t* y_out);
/* Bounds of the rectangle (0, 0)..(width, height) mapped by the inverse. */
FX_API void qv_alignment_get_rectangle_extremes(const qv_alignment_t* alignment, int16_t width, int16_t height,
                                                int16_t* min_x, int16_t* max_x, int16_t* min_y, int16_t* max_y);

/* 1 when |rotation| <= max_rotation and dx^2 + dy^2 <= max_distance^2. */
FX_API int qv_alignment_within_limits_single(const qv_alignment_t* alignment, uint16_t max_distance,
                                             uint8_t max_rotation);
/* 1 when the two alignments are within max_rotation and max_distance of each other. */
FX_API int qv_alignment_within_limits(const qv_alignment_t* a, const qv_alignment_t* b, uint16_t max_distance,
                                      uint8_t max_rotation);

/* New alignments (the caller deletes them), NULL when out of memory:
 * a then b; the inverse of a; undo b then apply a. */
FX_API qv_alignment_t* qv_alignment_combine(const qv_alignment_t* a, const qv_alignment_t* b);
FX_API qv_alignment_t* qv_alignment_inverse(const qv_alignment_t* a);
FX_API qv_alignment_t* qv_alignment_difference(const qv_alignment_t* a, const qv_alignment_t* b);

#ifdef __cplusplus
}
#endif
#endif
