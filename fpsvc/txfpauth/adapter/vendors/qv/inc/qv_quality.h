/* Quality record: the three image scores that the quality functions compute
 * and that an image carries. Reference counted, immutable. */
#ifndef QV_QUALITY_H
#define QV_QUALITY_H

#include <stdint.h>

#include "fx_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct qv_quality_st {
    uint32_t num_refs;
    uint8_t image_quality;
    uint16_t fingerprint_area;
    uint8_t fingerprint_condition;
    void (*destroy)(struct qv_quality_st* quality);
} qv_quality_t;

/* A new record (one reference), or NULL. */
FX_API qv_quality_t* qv_quality_create(uint8_t image_quality, uint16_t area, uint8_t condition);
FX_API qv_quality_t* qv_quality_retain(qv_quality_t* quality);
FX_API void qv_quality_delete(qv_quality_t* quality);
/* A new record with the same three values, or NULL. */
FX_API qv_quality_t* qv_quality_copy(const qv_quality_t* quality);
FX_API uint8_t qv_quality_get_image_quality(const qv_quality_t* quality);
FX_API uint16_t qv_quality_get_area(const qv_quality_t* quality);
FX_API uint8_t qv_quality_get_condition(const qv_quality_t* quality);

#ifdef __cplusplus
}
#endif
#endif
