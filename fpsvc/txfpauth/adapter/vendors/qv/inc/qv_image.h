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
    int (*create)(void* arg1, uint32_t arg2, uint32_t arg3, void* arg4, void** context, uint16_t* rows,
                  uint16_t* cols, uint16_t* vertical_resolution, uint16_t* horizontal_resolution,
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

#ifdef __cplusplus
}
#endif
#endif
