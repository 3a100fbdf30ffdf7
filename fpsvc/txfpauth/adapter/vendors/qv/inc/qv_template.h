/* Template: the library's one container for biometric data, an immutable
 * byte string tagged with a template type. It owns a copy of its bytes or
 * references memory of somebody else (a memory reference), whose release
 * callback runs once, when the template is destroyed. It may carry an image.
 * Reference counted. Also the library's product information. */
#ifndef QV_TEMPLATE_H
#define QV_TEMPLATE_H

#include <stdint.h>

#include "fx_export.h"
#include "qv_image.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum qv_template_type_e {
    QV_TEMPLATE_UNKNOWN = 0,
    QV_TEMPLATE_ISO = 1,
    QV_TEMPLATE_ISO_COMPACTCARD = 2,
    QV_TEMPLATE_ANSI = 3,
    QV_TEMPLATE_ISO_V2 = 4,
    QV_TEMPLATE_ISO_COMPACTCARD_V2 = 5,
    QV_TEMPLATE_ANSI_V2 = 6,
    QV_TEMPLATE_QV_DRAV = 64,
    QV_TEMPLATE_QV_ZEPHROD = 65,
    QV_TEMPLATE_QV_SPECTRAL = 66,
    QV_TEMPLATE_QV_EHM = 67,
    QV_TEMPLATE_QV_QUENTRAL3_ENROLLMENT = 68,
    QV_TEMPLATE_QV_QUENTRAL3_VERIFICATION = 69,
    QV_TEMPLATE_QV_QUENTRAL3_HEADER = 70,
    QV_TEMPLATE_QV_IMAGE = 71,
    QV_TEMPLATE_QV_FUSION = 72,
    QV_TEMPLATE_QV_EHM_V1 = 73,
    QV_TEMPLATE_QV_EHM_HR = 74,
    QV_TEMPLATE_QV_FUSION_HR = 75,
    QV_TEMPLATE_QV_HMOC = 76,
    QV_TEMPLATE_QV_SPECTRAL_HR = 77,
    QV_TEMPLATE_QV_ZYN = 78,
    QV_TEMPLATE_QV_TAVRO = 79,
    QV_TEMPLATE_QV_MULTIPLE = 80,
    QV_TEMPLATE_QV_PATTERN = 81,
    QV_TEMPLATE_QV_WAVEFORM = 82,
    QV_TEMPLATE_QV_RIDGE_CURVATURE = 83,
    QV_TEMPLATE_QV_GENERIC = 84,
    QV_TEMPLATE_EXTERNAL1 = 192,
    QV_TEMPLATE_EXTERNAL2 = 193,
    QV_TEMPLATE_EXTERNAL3 = 194,
    QV_TEMPLATE_EXTERNAL4 = 195
} qv_template_type_t;

/* Versioned types and the type each is reported as; a {0, 0} row ends it. */
typedef struct qv_template_typemap_st {
    qv_template_type_t stored;
    qv_template_type_t reported;
} qv_template_typemap_t;
FX_API extern const qv_template_typemap_t typemap[6];

typedef struct qv_template_st {
    uint32_t num_refs;
    const uint8_t* data;
    uint32_t data_size;
    qv_template_type_t type; /* as stored, not folded */
    qv_image_t* image;       /* retained, or NULL */
    uint8_t is_reference;    /* 1: data is not owned */
    uint32_t not_const;      /* non-zero: readers may reference the data */
    void (*release)(void* context);
    void* release_context;
    void (*destroy)(struct qv_template_st* tmpl);
} qv_template_t;

/* A new template (one reference) owning a copy of size bytes; NULL when out
 * of memory or when data is NULL with a non-zero size. */
FX_API qv_template_t* qv_template_create(qv_template_type_t type, const uint8_t* data, uint32_t size);
/* A new template referencing data without copying it; release (if any) runs
 * with context once, when the template is destroyed. NULL when out of memory. */
FX_API qv_template_t* qv_template_create_mre(qv_template_type_t type, const uint8_t* data, uint32_t size, int is_const,
                                             void (*release)(void*), void* context);
/* A plain non-const reference without release callback. */
FX_API qv_template_t* qv_template_create_mr(qv_template_type_t type, const uint8_t* data, uint32_t size);
/* A new owning template with the stored type, a copy of the data and the same
 * image (retained); NULL when out of memory. */
FX_API qv_template_t* qv_template_copy(const qv_template_t* tmpl);

FX_API qv_template_t* qv_template_retain(qv_template_t* tmpl);
FX_API void qv_template_delete(qv_template_t* tmpl);
/* The count; 0 for NULL. */
FX_API uint32_t qv_template_get_num_refs(const qv_template_t* tmpl);

/* The type with versioned types folded: 4 as 1, 5 as 2, 6 as 3, 73 and 74 as 67. */
FX_API qv_template_type_t qv_template_get_type(const qv_template_t* tmpl);
FX_API void qv_template_set_type(qv_template_t* tmpl, qv_template_type_t type);
FX_API const uint8_t* qv_template_get_data(const qv_template_t* tmpl);
FX_API uint32_t qv_template_get_data_size(const qv_template_t* tmpl);
FX_API qv_image_t* qv_template_get_image(const qv_template_t* tmpl);
/* Attaches image (retained) in place of the current one (released). */
FX_API void qv_template_set_image(qv_template_t* tmpl, qv_image_t* image);
/* 1 when the data is const (owning templates, const references), else 0. */
FX_API int qv_template_get_mr_const(const qv_template_t* tmpl);
FX_API void qv_template_set_mr_const(qv_template_t* tmpl, int is_const);
/* 1 when both have the same stored type, size and bytes, else 0. */
FX_API int qv_template_is_copy(const qv_template_t* a, const qv_template_t* b);

/* 67 -> 72, 74 -> 75; other types unchanged. */
FX_API qv_template_type_t qv_template_type_to_fusion(qv_template_type_t type);
/* 72 -> 67, 75 -> 74; other types unchanged. */
FX_API qv_template_type_t qv_template_type_from_fusion(qv_template_type_t type);
/* 1 for 72 and 75, else 0. */
FX_API int qv_template_type_is_fusion(qv_template_type_t type);

/* Product number and revision strings (constant), and the revision packed
 * one byte per field from the top: major, letter index, minor, build. */
FX_API const char* qv_prod_number(void);
FX_API const char* qv_prod_revision(void);
FX_API uint32_t qv_prod_rev(void);

#ifdef __cplusplus
}
#endif
#endif
