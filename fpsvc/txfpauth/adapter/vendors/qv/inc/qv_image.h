/* Fingerprint image: 8-bit grey, row-major, one byte per pixel, 255 for
 * background, with its two resolutions, an impression type and optionally the
 * quality record the image scores produced. Pixels are owned, referenced in
 * the caller's memory (with an optional release callback) or produced late by
 * a renderer. Reference counted. */
#ifndef QV_IMAGE_H
#define QV_IMAGE_H

#include <stdint.h>

#include "fx_export.h"
#include "qv_quality.h"
#include "qv_returncodes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum qv_impression_type_e {
    QV_IMPRESSION_TYPE_LIVE_SCAN_PLAIN = 0,
    QV_IMPRESSION_TYPE_LIVE_SCAN_ROLLED = 1,
    QV_IMPRESSION_TYPE_NONLIVE_SCAN_PLAIN = 2,
    QV_IMPRESSION_TYPE_NONLIVE_SCAN_ROLLED = 3,
    QV_IMPRESSION_TYPE_SWIPE = 8,
    QV_IMPRESSION_TYPE_UNKNOWN = 29
} qv_impression_type_t;

/* Memory-reference states. */
#define QV_IMAGE_MR_HARD 0u
#define QV_IMAGE_MR_SOFT 1u
#define QV_IMAGE_MR_WEAK 2u

/* A source of pixels supplied by the caller. */
typedef struct qv_image_rendererI_st {
    /* Returns 0 on success and fills the context and the image geometry. */
    int (*create)(void* arg1, uint32_t arg2, uint32_t arg3, void* arg4, void** context, uint16_t* rows, uint16_t* cols,
                  uint16_t* vertical_resolution, uint16_t* horizontal_resolution,
                  qv_impression_type_t* impression_type);
    /* Ends the renderer's use of its context. */
    void (*release)(void* context);
    /* Writes the rows x cols window at (row0, col0), rows stride bytes apart. */
    int (*render)(void* context, int32_t row0, int32_t col0, uint16_t rows, uint16_t cols, uint32_t stride,
                  uint8_t* destination);
} qv_image_rendererI;

typedef struct qv_image_st {
    uint32_t num_refs;
    uint8_t* pixels; /* NULL while a renderer stands in, or after release */
    uint16_t rows;
    uint16_t cols;
    uint16_t vertical_resolution;
    uint16_t horizontal_resolution;
    qv_impression_type_t impression_type;
    const qv_image_rendererI* renderer;
    void* renderer_context;
    qv_quality_t* quality; /* retained */
    uint8_t is_reference;  /* 1: pixels are not owned */
    uint32_t capacity;     /* bytes usable at pixels */
    uint32_t not_const;    /* non-zero: a consumer may take the buffer over */
    uint32_t mr_state;
    void (*release)(void* context);
    void* release_context;
    void (*destroy)(struct qv_image_st* image);
} qv_image_t;

/* A new owning image (one reference) holding a copy of rows x cols pixels,
 * or all 255 when pixels is NULL; NULL when out of memory. */
FX_API qv_image_t* qv_image_create(uint16_t rows, uint16_t cols, uint16_t vertical_resolution,
                                   uint16_t horizontal_resolution, const uint8_t* pixels,
                                   qv_impression_type_t impression_type);
FX_API qv_image_t* qv_image_retain(qv_image_t* image);
/* Drops a reference; the last one runs the release callback, frees owned
 * pixels, releases a renderer still attached and the quality record. */
FX_API void qv_image_delete(qv_image_t* image);
/* The count; 0 for NULL. */
FX_API uint32_t qv_image_get_num_refs(const qv_image_t* image);

struct qv_template_st;

/* References the caller's pixels without copying: capacity (0 = rows x
 * cols) bytes usable at pixels; a consumer may take the buffer over when
 * is_const is 0; release(release_context) runs when the image is destroyed.
 * NULL for NULL pixels, rows x cols beyond the capacity, or out of memory. */
FX_API qv_image_t* qv_image_create_mre(uint16_t rows, uint16_t cols, uint16_t vertical_resolution,
                                       uint16_t horizontal_resolution, uint8_t* pixels,
                                       qv_impression_type_t impression_type, uint32_t capacity, int is_const,
                                       void (*release)(void*), void* release_context);
/* A plain non-const reference to the caller's buffer. */
FX_API qv_image_t* qv_image_create_mr(uint16_t rows, uint16_t cols, uint16_t vertical_resolution,
                                      uint16_t horizontal_resolution, uint8_t* pixels,
                                      qv_impression_type_t impression_type);
/* An image whose pixels the renderer produces on first use; NULL when the
 * renderer's create fails or out of memory. */
FX_API qv_image_t* qv_image_create_render(const qv_image_rendererI* renderer, void* arg1, uint32_t arg2, uint32_t arg3,
                                          void* arg4);
/* Deep copy owning its pixels (the source is rendered first), with a copy
 * of the quality record; NULL when out of memory. */
FX_API qv_image_t* qv_image_copy(qv_image_t* image);

FX_API uint16_t qv_image_get_rows(const qv_image_t* image);
FX_API uint16_t qv_image_get_cols(const qv_image_t* image);
FX_API uint16_t qv_image_get_vertical_resolution(const qv_image_t* image);
FX_API uint16_t qv_image_get_horizontal_resolution(const qv_image_t* image);
FX_API qv_impression_type_t qv_image_get_impression_type(const qv_image_t* image);
FX_API uint32_t qv_image_get_nbr_of_pixels(const qv_image_t* image);
/* The pixel buffer (borrowed). An image with a renderer is rendered now and
 * the renderer released for good; NULL when that allocation fails or the
 * image has no pixels left. */
FX_API uint8_t* qv_image_get_pixels(qv_image_t* image);

/* Attaches the record (retained; the old one released). */
FX_API void qv_image_set_quality_values(qv_image_t* image, qv_quality_t* quality);
FX_API qv_quality_t* qv_image_get_quality_values(const qv_image_t* image);
/* The record's values, 0 without a record. */
FX_API uint8_t qv_image_get_quality(const qv_image_t* image);
FX_API uint16_t qv_image_get_fingerprint_area(const qv_image_t* image);
FX_API uint8_t qv_image_get_fingerprint_condition(const qv_image_t* image);

/* Memory references: a consumer may take over, or drop early, the pixels
 * of a weak image that nobody else holds. */
FX_API uint32_t qv_image_get_mr_size(const qv_image_t* image);
FX_API int qv_image_get_mr_const(const qv_image_t* image);
FX_API void qv_image_set_mr_const(qv_image_t* image, int is_const);
FX_API void qv_image_mr_soft(qv_image_t* image);
FX_API void qv_image_mr_weakify(qv_image_t* image);
FX_API void qv_image_mr_weak(qv_image_t* image);
FX_API int qv_image_is_mr_weak(const qv_image_t* image);
/* With a function (free for owned pixels, the image's own release function
 * for a reference to a buffer that is its release context): hands the
 * buffer to the caller. With NULL: drops the pixels (or the renderer) now.
 * 1 when done; 0 unless the image is weak with one reference, or when the
 * request does not fit the pixel memory. */
FX_API int qv_image_mr_release(qv_image_t* image, void (*release)(void*));

/* Image template (type 71): 0; 3 for an empty image; 9 out of memory. */
FX_API qv_rc_t qv_image_encode(qv_image_t* image, struct qv_template_st** out);
/* 0 and a new owning image; 1 for another template type; 3 for malformed
 * bytes; 9 out of memory. *out is NULL on failure. */
FX_API qv_rc_t qv_image_decode(const struct qv_template_st* tmpl, qv_image_t** out);

/* Sensor size class (0..9) of an image size at its resolutions. */
FX_API uint32_t qv_image_size_to_sensor_size(uint16_t rows, uint16_t cols, uint16_t vertical_resolution,
                                             uint16_t horizontal_resolution);
FX_API uint32_t qv_image_get_sensor_size(const qv_image_t* image);

#ifdef __cplusplus
}
#endif
#endif
