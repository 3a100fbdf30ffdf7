/* Minutiae extraction: ghost removal, ridge wavelengths, Gabor enhancement,
 * thinning, minutiae, singular points, ridge curvature, and the front end that
 * turns an image into a finished template.
 *
 * Images are row-major bytes, rows first in every argument list, 255 the
 * background and ridges dark. Binary maps hold 0 for the object (ridge or
 * valley) and 1 for the rest. Angles are bytes of 1/256 turn, 0 towards
 * increasing column and 64 towards decreasing row. Results are the library's
 * internal codes: 0 success, 9 out of memory, 13 conflicting paths, 14 a bad
 * argument or an image too small, 24 too few minutiae.
 */
#ifndef BAL_EXTRACT_H
#define BAL_EXTRACT_H

#include <stdint.h>

#include "fx_export.h"
#include "qv_template_container.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Pipeline ---------------------------------------------------------- */

/* What the ridge-curvature stage is told about one run. */
typedef struct bal_extract_info_st {
    uint8_t* image; /* working image; NULL once released */
    uint32_t rows;  /* working size after resizing and cropping */
    uint32_t cols;
    uint32_t resolution; /* pixels per centimetre, 197 */
    uint32_t centre_row; /* working-image pixels */
    uint32_t centre_col;
    uint16_t caller_rows;
    uint16_t caller_cols;
    uint8_t quality; /* 1..100, 0 until known */
    uint32_t area;   /* finger pixels */
} bal_extract_info_t;

/* Extracts minutiae and the requested companions into the container.
 * With QV_TC_OWNS_PIXELS the buffer (from malloc) is released inside on every
 * path, except that with QV_TC_FUSION_IMAGE it is left to the caller.
 * 0; 9; 13 fast and half resolution together; 14 image too small; a stage's
 * code otherwise. */
FX_API uint32_t bal_extract(uint8_t* pixels, uint32_t rows, uint32_t cols, qv_template_container_t* container);

/* Copies in to out (out may be in) and lightens a faint second grey-level
 * population inside the finger; 1 when it did, else 0. */
FX_API uint32_t bal_ghost_remove_bs(const uint8_t* in, uint32_t rows, uint32_t cols, uint8_t* out, uint32_t block_size);
FX_API uint32_t bal_ghost_remove(const uint8_t* in, uint32_t rows, uint32_t cols, uint8_t* out);
/* Moves pixels brighter than threshold towards white by how many of their
 * eight neighbours are brighter too; border pixels above it become 255. */
FX_API void bal_filter_ghost(uint8_t* image, uint32_t rows, uint32_t cols, uint8_t threshold);

/* Stable sort of the minutiae: code 1 column/row, 2 row/column, 3 angle,
 * 4 distance to the centre, 5 quality; plus 0x10 for descending. Other codes
 * leave the order. */
FX_API void bal_sort_minutiae(qv_minutiastruct_t* minutiae, uint8_t order, uint32_t centre_row, uint32_t centre_col);

/* 1 for the 16 x 16 origin probe image, else 0. */
FX_API uint32_t bal_origin_is_dummy(const uint8_t* pixels, int32_t rows, int32_t cols);
/* The origin template (a card holding the origin minutiae) in a new malloc'ed
 * buffer; *out NULL and length 0 when out of memory. */
FX_API void bal_origin_get_dummy_template(uint8_t** out, uint32_t* length);

/* ---- Ridge wavelengths and Gabor enhancement -------------------------- */

/* Block ridge wavelengths (pixels) from 32-point spectra, with the frequency
 * field byte (1024 / wavelength) and the doubled peak direction per block.
 * Every output may be NULL. 0; 9 (nothing written). */
FX_API uint32_t bal_ridge_wavelengths_fft(const uint8_t* image, int32_t rows, int32_t cols, uint32_t block_size,
                                          uint32_t longest, uint32_t shortest, const uint8_t* block_orientations,
                                          int32_t block_rows, int32_t block_cols, uint8_t* reliabilities,
                                          uint8_t* wavelengths, uint8_t* frequency_field, uint8_t* orientation_field);
/* The same from 16-point spectra of a half-scale image; reliabilities are
 * not used. */
FX_API uint32_t bal_ridge_wavelengths_fft16(const uint8_t* image, int32_t rows, int32_t cols, uint32_t block_size,
                                            uint32_t longest, uint32_t shortest, const uint8_t* block_orientations,
                                            int32_t block_rows, int32_t block_cols, uint8_t* reliabilities,
                                            uint8_t* wavelengths, uint8_t* frequency_field, uint8_t* orientation_field);
/* Oriented band-pass enhancement in 16 x 16 tiles; out is signed around the
 * grey mean and 0 outside the finger. 0 or 9. */
FX_API uint32_t bal_gabor_filter_32(const uint8_t* image, int32_t rows, int32_t cols, const uint8_t* wavelength,
                                    const uint8_t* orientation, const uint8_t* mask, const uint8_t* quality,
                                    int32_t block_rows, int32_t block_cols, uint32_t block_size, int8_t* out);
/* The same with 16-point transforms, sampled every scale pixels (1 or 2). */
FX_API uint32_t bal_gabor_filter_16(const uint8_t* image, int32_t rows, int32_t cols, const uint8_t* wavelength,
                                    const uint8_t* orientation, const uint8_t* mask, const uint8_t* quality,
                                    int32_t block_rows, int32_t block_cols, uint32_t block_size, int8_t* out,
                                    uint16_t scale);

/* Run-length coded filter banks: entry W x 9 + O is wavelength W + 5 pixels
 * and wave direction O x 11.25 degrees. */
extern FX_API const uint8_t* const bal_gabor_ffts_filters[99];
extern FX_API const uint8_t* const bal_gabor_fft16sd_filters[99];

/* ---- Thinning and minutiae ------------------------------------------- */

/* Thins the binary image given by its row table in place. 0, or 9. */
FX_API uint32_t bal_contour_thin_scale(uint8_t** rows_table, uint32_t rows, uint32_t cols, uint32_t scale);
FX_API uint32_t bal_contour_thin(uint8_t** rows_table, uint32_t rows, uint32_t cols);

/* Appends the bifurcations of a skeleton (kind 0 ridge: type 2; kind 1
 * valley: type 1) to minutiae[*count ...]; the skeleton is cleaned of spurs
 * and bridges; counts holds each skeleton pixel's neighbour count after. */
FX_API void bal_extract_bifurcations(uint8_t* skeleton, const uint8_t* wavelength, const uint8_t* orientation,
                                     uint32_t rows, uint32_t cols, uint32_t kind, const uint8_t* quality,
                                     qv_minutia_t* minutiae, uint8_t* count, uint8_t* counts, uint8_t scale);
/* Skeleton neighbours of position in the order NW N NE W E SW S SE with
 * their directions (1 N, 2 S, 3 W, 4 E, 5 NW, 6 NE, 7 SW, 8 SE); unused
 * entries get direction 0. */
FX_API void bal_find_bifurcation_legs(const uint8_t* skeleton, uint32_t cols, uint32_t position, uint32_t positions[8],
                                      uint8_t directions[8]);
FX_API void bal_find_next_leg_direction(const uint8_t* skeleton, uint32_t cols, uint8_t* direction, uint32_t* position);
FX_API void bal_remove_skeleton_pixel(uint8_t* skeleton, uint8_t* counts, uint32_t cols, uint32_t row, uint32_t col);
FX_API uint8_t bal_remove_duplicate_minutiae(qv_minutia_t* minutiae, uint8_t count, uint8_t scale);
FX_API uint8_t bal_remove_edge_endpoints(qv_minutia_t* minutiae, uint8_t count, const uint8_t* skeleton,
                                         const uint8_t* counts, const uint8_t* wavelength, int32_t rows, int32_t cols,
                                         uint8_t scale);
FX_API uint8_t bal_orientation_difference(qv_minutia_t* minutiae, uint8_t count, const uint8_t* orientation,
                                          uint32_t rows, uint32_t cols, uint8_t scale);
FX_API uint8_t bal_remove_low_variance_minutiae(qv_minutia_t* minutiae, uint8_t count, const uint8_t* map,
                                                uint32_t unused, uint32_t cols);

/* ---- Singular points and ridge curvature ------------------------------- */

#define BAL_SINGULARITY_CORE (-3)
#define BAL_SINGULARITY_DOUBLE_CORE (-2)
#define BAL_SINGULARITY_DELTA (-1)

typedef struct bal_singularity_st {
    uint32_t position; /* row x cols + column */
    int8_t kind;       /* BAL_SINGULARITY_* */
    uint8_t direction;
} bal_singularity_t;

/* Cores and deltas by the Poincare index where quality exceeds 40, best
 * quality first. 0, or 9. */
FX_API uint32_t bal_find_singularities_poincare(const uint8_t* orientation, const uint8_t* quality, int32_t rows,
                                                uint32_t cols, bal_singularity_t* entries, uint32_t* count,
                                                uint32_t maximum);
/* Fills up to four cores and four deltas; either record may be NULL. */
FX_API void bal_convert_singularities(const bal_singularity_t* entries, uint32_t count, uint32_t cols,
                                      qv_ref_points_t* cores, qv_ref_points_t* deltas);
FX_API void bal_find_singularities(const uint8_t* irregularity, const uint8_t* orientation, int32_t rows, uint32_t cols,
                                   bal_singularity_t* entries, uint32_t* count, uint32_t maximum);
FX_API void bal_irregularity(const uint8_t* orientation, uint32_t rows, uint32_t cols, uint8_t* out);
/* A lightened copy with the points drawn on it (malloc'ed; NULL when out of
 * memory). */
FX_API void bal_visualize_singularities(const uint8_t* image, int32_t rows, int32_t cols,
                                        const bal_singularity_t* entries, uint32_t count, uint8_t** out);

/* Reference direction patterns around a core and a delta (9 x 9). */
extern FX_API const int16_t bal_core_x[81];
extern FX_API const int16_t bal_core_y[81];
extern FX_API const int16_t bal_delta_x[81];
extern FX_API const int16_t bal_delta_y[81];

typedef struct bal_curvature_vector_st {
    struct bal_curvature_vector_st* next;
    struct bal_curvature_vector_st* previous;
    int32_t row;
    int32_t col;
    uint8_t magnitude;
} bal_curvature_vector_t;

typedef struct bal_curvature_list_st {
    bal_curvature_vector_t* head;
    bal_curvature_vector_t* tail;
    uint32_t count;
} bal_curvature_list_t;

typedef struct bal_ridge_point_st {
    struct bal_ridge_point_st* next;
    struct bal_ridge_point_st* previous;
    int32_t row;
    int32_t col;
} bal_ridge_point_t;

typedef struct bal_ridge_trace_st {
    struct bal_ridge_trace_st* next; /* next trace of a list */
    bal_ridge_point_t* head;
    bal_ridge_point_t* tail;
    uint32_t count;
} bal_ridge_trace_t;

typedef struct bal_ridge_trace_list_st {
    bal_ridge_trace_t* head;
    bal_ridge_trace_t* tail;
    uint32_t count;
} bal_ridge_trace_list_t;

/* The four-byte summary of ridge bends into container->ridge_curvature;
 * traced skeleton pixels are overwritten. 0 or 9. */
FX_API uint32_t bal_extract_ridge_curvature(const bal_extract_info_t* info, uint8_t* skeleton,
                                            qv_template_container_t* container);
FX_API uint32_t bal_extract_single_ridge_curvature(uint8_t* skeleton, uint32_t rows, uint32_t cols, uint32_t row,
                                                   uint32_t col, uint32_t step, bal_curvature_list_t* vectors);
FX_API uint32_t bal_trace_ridge(uint8_t* skeleton, uint32_t rows, uint32_t cols, uint32_t row, uint32_t col,
                                uint32_t window, uint32_t step, uint32_t depth, bal_ridge_trace_list_t* traces,
                                bal_curvature_list_t* vectors);
FX_API void bal_delete_vectors(bal_curvature_list_t* list);

/* ---- Standard-template front end ------------------------------------- */

#define BAL_TEMPLATE_ISO 1
#define BAL_TEMPLATE_CARD 2
#define BAL_TEMPLATE_ANSI 3
#define BAL_TEMPLATE_EHM_V1 4
#define BAL_TEMPLATE_CONTAINER 8

/* An image to a template of the given format (flags QV_TC_*). *out is
 * malloc'ed (format 8: the container itself, free it with
 * qv_template_container_free). out_length may be NULL only for formats 1
 * and 8. 0; 5 the origin probe (*out holds the origin template); 9; 13; 14;
 * 24 fewer minutiae than the minimum; a record writer's code. */
FX_API uint32_t bal_extract_template(uint8_t* pixels, uint16_t rows, uint16_t cols, uint8_t finger_position,
                                     uint8_t impression_type, uint32_t unused, uint8_t min_minutiae,
                                     uint8_t max_minutiae, uint8_t order, uint16_t flags, uint8_t format, uint8_t** out,
                                     uint32_t* out_length);
/* Match-on-card enrolment preset: up to 64 minutiae by quality into a card
 * with proprietary data. */
FX_API uint32_t BAL_EXTRACT_TEMPLATE_MOC(uint8_t* pixels, uint16_t rows, uint16_t cols, uint8_t** out,
                                         uint32_t* out_length);
FX_API uint32_t bal_free_template(uint8_t* buffer);

#ifdef __cplusplus
}
#endif
#endif
