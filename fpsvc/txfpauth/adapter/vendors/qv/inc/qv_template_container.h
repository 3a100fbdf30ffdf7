/* The record that minutiae extraction fills and the format writers read:
 * minutiae with image geometry and identification, cores and deltas, a zonal
 * quality map, block orientation and ridge-wavelength fields with optional
 * fine subdivisions, a debug image, the segmentation centre, the image
 * quality and a ridge-curvature summary. The container owns the quality
 * values, both block fields' buffers and the debug pixels; everything else is
 * held by value. */
#ifndef QV_TEMPLATE_CONTAINER_H
#define QV_TEMPLATE_CONTAINER_H

#include <stdint.h>

#include "fx_export.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QV_MINUTIAE_MAX 255

/* Minutia types of the standard records. */
#define QV_MINUTIA_TYPE_OTHER 0
#define QV_MINUTIA_TYPE_RIDGE_ENDING 1
#define QV_MINUTIA_TYPE_BIFURCATION 2

typedef struct qv_minutia_st {
    int16_t row;        /* pixels from the top row (y) */
    int16_t col;        /* pixels from the left column (x) */
    uint8_t angle;      /* 1/256 turn */
    uint8_t type;       /* QV_MINUTIA_TYPE_* */
    uint8_t quality;    /* 0..100 */
    uint8_t wavelength; /* local ridge wavelength in pixels minus 5 */
} qv_minutia_t;

typedef struct qv_minutiastruct_st {
    uint8_t max_count;                      /* the extractor keeps at most this many, best first */
    uint8_t order;                          /* ordering code relative to the segmentation centre */
    qv_minutia_t minutiae[QV_MINUTIAE_MAX]; /* entries past count are undefined */
    uint8_t count;
    int16_t rows;
    int16_t cols;
    int16_t resolution;  /* pixels per centimetre; 197 (500 dpi) */
    uint32_t product_id; /* CBEFF: owner in the high 16 bits, type in the low 16 */
    uint8_t finger_position;
    uint8_t impression_type;
    uint8_t finger_quality; /* 0..100 */
} qv_minutiastruct_t;

typedef struct qv_ref_point_st {
    int16_t row;
    int16_t col;
    uint8_t angle[3];     /* a core uses angle[0], a delta all three */
    uint32_t angle_valid; /* non-zero when the angles are present */
} qv_ref_point_t;

typedef struct qv_ref_points_st {
    uint32_t enabled; /* the caller asked for these points */
    qv_ref_point_t points[4];
    uint32_t count; /* 0..4 */
} qv_ref_points_t;

typedef struct bal_quality_field_st {
    uint32_t enabled;
    uint8_t* values; /* cell_rows x cell_cols qualities 0..100, row-major; owned */
    uint8_t cell_rows;
    uint8_t cell_cols;
    uint8_t cell_height;
    uint8_t cell_width;
} bal_quality_field_t;

/* Block field flags. */
#define QV_BLOCK_FIELD_WANTED 0x1u
#define QV_BLOCK_FIELD_FINE_WANTED 0x2u

typedef struct qv_block_field_st {
    uint32_t flags;
    uint8_t* values; /* rows x cols, row-major, 0 = no value; owned */
    uint8_t rows;
    uint8_t cols;
    uint8_t block_size; /* pixels */
    int16_t col_offset; /* image position of block (0, 0) */
    int16_t row_offset;
    uint8_t* fine; /* (3 rows) x (3 cols) sub-blocks, row length 3 cols; owned */
} qv_block_field_t;

/* What the caller asks for. */
#define QV_TC_CORES 0x0002u
#define QV_TC_DELTAS 0x0004u
#define QV_TC_ZONAL_QUALITY 0x0008u
#define QV_TC_ORIENTATION 0x0010u
#define QV_TC_FREQUENCY 0x0020u
#define QV_TC_CARD_PROPRIETARY 0x0040u
#define QV_TC_FINE_FIELDS 0x0080u
#define QV_TC_DEBUG_IMAGE 0x0100u
#define QV_TC_FUSION_IMAGE 0x0200u
#define QV_TC_NEW_EDITIONS 0x0400u
#define QV_TC_FAST_FREQUENCY 0x0800u
#define QV_TC_HALF_RESOLUTION 0x1000u
#define QV_TC_OWNS_PIXELS 0x2000u
#define QV_TC_RIDGE_CURVATURE 0x4000u

typedef struct qv_template_container_st {
    uint32_t flags;
    qv_minutiastruct_t minutiae;
    qv_ref_points_t cores;
    qv_ref_points_t deltas;
    bal_quality_field_t zonal_quality;
    qv_block_field_t orientation;
    qv_block_field_t frequency;
    uint32_t debug_on;
    uint8_t* debug_pixels; /* debug_rows x debug_cols, owned */
    uint16_t debug_rows;
    uint16_t debug_cols;
    uint32_t centre_row;
    uint32_t centre_col;
    uint32_t image_quality;
    uint32_t area;
    uint8_t ridge_curvature[4];
} qv_template_container_t;

/* A new all-zero container, or NULL when out of memory. */
FX_API qv_template_container_t* qv_template_container_alloc(void);
/* Frees every owned buffer that is present, then the container; NULL is allowed. */
FX_API void qv_template_container_free(qv_template_container_t* container);

#ifdef __cplusplus
}
#endif
#endif
