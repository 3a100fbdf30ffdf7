/* Small-window filters of the image library: the signed 3 x 3 kernel filter,
 * Sobel gradients and the 3 x 3 smoothing families, on caller-owned row-major
 * arrays passed as (pixels, rows, cols).
 *
 * Every filter uses only the taps that lie inside the image, so any size
 * works: an image with 0 rows or 0 columns is left untouched, and 1 x N, N x 1
 * and 2 x 2 images average over the taps they have. Divisions are floors for
 * unsigned pixels and truncate toward zero for signed ones. Unless a comment
 * says otherwise, out may be in. Functions returning uint32_t give 0, or 9
 * when scratch memory could not be allocated, in which case out is untouched. */
#ifndef BAL_FILTERS_H
#define BAL_FILTERS_H

#include <stdint.h>

#include "fx_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Weighted 3 x 3 sum over the inside taps divided by the sum of the absolute
 * weights of those taps, stored as its low 8 bits (0 when that sum is 0).
 * kernel is row-major, 9 weights. out must not be in. */
FX_API void bal_filter_3x3(const uint8_t* in, uint32_t rows, uint32_t cols, const int8_t* kernel, uint8_t* out);

/* Sobel gradients divided by 8 (toward zero): gx right minus left column, gy
 * lower minus upper row. The one-pixel border stays 0, and images with fewer
 * than 3 rows or columns give all-zero outputs. Outputs must not be in. */
FX_API void bal_sobel_horizontal(const uint8_t* in, uint32_t rows, uint32_t cols, int8_t* gx);
FX_API void bal_sobel_vertical(const uint8_t* in, uint32_t rows, uint32_t cols, int8_t* gy);
FX_API void bal_sobel_2(const uint8_t* in, uint32_t rows, uint32_t cols, int8_t* gx, int8_t* gy);

/* 3 x 3 box mean of the inside taps (/ 9 inside, / 6 on an edge, / 4 in a
 * corner). The 32-bit member is exact for every input. */
FX_API uint32_t bal_blur_uint8(const uint8_t* in, uint32_t rows, uint32_t cols, uint8_t* out);
FX_API uint32_t bal_blur_uint16(const uint16_t* in, uint32_t rows, uint32_t cols, uint16_t* out);
FX_API uint32_t bal_blur_int8(const int8_t* in, uint32_t rows, uint32_t cols, int8_t* out);
FX_API uint32_t bal_blur_int16(const int16_t* in, uint32_t rows, uint32_t cols, int16_t* out);
FX_API uint32_t bal_blur_int32(const int32_t* in, uint32_t rows, uint32_t cols, int32_t* out);

/* 1-2-1 by 1-2-1 binomial mean of the inside taps, divided by the weights
 * present (16 inside, 12 on an edge, 9 in a corner). */
FX_API uint32_t bal_blur_weighted_uint8(const uint8_t* in, uint32_t rows, uint32_t cols, uint8_t* out);
FX_API uint32_t bal_blur_weighted_uint16(const uint16_t* in, uint32_t rows, uint32_t cols, uint16_t* out);
FX_API uint32_t bal_blur_weighted_int8(const int8_t* in, uint32_t rows, uint32_t cols, int8_t* out);
FX_API uint32_t bal_blur_weighted_int16(const int16_t* in, uint32_t rows, uint32_t cols, int16_t* out);
FX_API uint32_t bal_blur_weighted_int32(const int32_t* in, uint32_t rows, uint32_t cols, int32_t* out);

/* Completes an image whose samples sit on even rows and even columns (all
 * other pixels 0) by bilinear interpolation: 1-2-1 by 1-2-1 sum / 4, with / 2
 * in the last row (column) when the row (column) count is even and / 1 in the
 * bottom-right pixel when both are even; stored as the low 8 bits. */
FX_API uint32_t bal_blur_weighted_int8_upsample(const int8_t* in, uint32_t rows, uint32_t cols, int8_t* out);

/* First and last rows: the box mean. Other rows: sum of weight x pixel over
 * the inside taps divided by the sum of their weights (0 when that is 0),
 * exact for every weight. */
FX_API uint32_t bal_blur_with_weight_uint8(const uint8_t* in, uint32_t rows, uint32_t cols, const uint8_t* weights,
                                           uint8_t* out);
FX_API uint32_t bal_blur_with_weight_uint16(const uint16_t* in, uint32_t rows, uint32_t cols, const uint8_t* weights,
                                            uint16_t* out);
FX_API uint32_t bal_blur_with_weight_uint32(const uint32_t* in, uint32_t rows, uint32_t cols, const uint8_t* weights,
                                            uint32_t* out);
FX_API uint32_t bal_blur_with_weight_int8(const int8_t* in, uint32_t rows, uint32_t cols, const uint8_t* weights,
                                          int8_t* out);
FX_API uint32_t bal_blur_with_weight_int16(const int16_t* in, uint32_t rows, uint32_t cols, const uint8_t* weights,
                                           int16_t* out);
FX_API uint32_t bal_blur_with_weight_int32(const int32_t* in, uint32_t rows, uint32_t cols, const uint8_t* weights,
                                           int32_t* out);

/* Replaces the pixels of the border band (row or column within b of an edge)
 * by the 3 x 3 mean in which outside taps count as v, always / 9. Pixels
 * outside the band are not written. b = 0 writes nothing; a band of half the
 * image or more covers the whole image. */
FX_API uint32_t bal_blur_edge_uint8(const uint8_t* in, uint32_t rows, uint32_t cols, uint32_t b, uint8_t v,
                                    uint8_t* out);

/* Rebuilds the border band of width b ring by ring from the inside, each ring
 * pixel the mean of its adjacent pixels of the ring within. Writes nothing
 * when b >= rows / 2 or b >= cols / 2. */
FX_API void bal_replace_edge_uint8(const uint8_t* in, uint32_t rows, uint32_t cols, uint32_t b, uint8_t* out);

/* Pixels not deep inside the mask (mask byte 0, on the mask's edge, or on the
 * image border) become the mean of the inside taps of their 3 x 3
 * neighbourhood whose mask byte is non-zero; pixels with no such tap, and
 * interior mask pixels, keep their value. */
FX_API uint32_t bal_blur_fingerprint_edge_uint8(const uint8_t* in, const uint8_t* mask, uint32_t rows, uint32_t cols,
                                                uint8_t* out);
FX_API uint32_t bal_blur_fingerprint_edge_uint16(const uint16_t* in, const uint8_t* mask, uint32_t rows, uint32_t cols,
                                                 uint16_t* out);
FX_API uint32_t bal_blur_fingerprint_edge_int8(const int8_t* in, const uint8_t* mask, uint32_t rows, uint32_t cols,
                                               int8_t* out);
FX_API uint32_t bal_blur_fingerprint_edge_int16(const int16_t* in, const uint8_t* mask, uint32_t rows, uint32_t cols,
                                                int16_t* out);

/* Vertical 1-2-1 blur (1-1 at the first and last rows) of the even rows (flag
 * bit 0) and the odd rows (bit 1); other rows are copied. A single-row image
 * is copied. */
FX_API uint32_t bal_blur_vertically_uint8(const uint8_t* in, uint32_t rows, uint32_t cols, uint32_t flags,
                                          uint8_t* out);

/* Dark speckle removal. A pixel's depth is the smaller rise to its upper and
 * lower neighbours when it is darker than both (the smallest of the four
 * rises when it is darker than all four), 0 otherwise; outside neighbours
 * count as 255 brighter. Pixels deeper than t take the mean of those direct
 * neighbours whose depth is at most t, and keep their value without any. */
FX_API uint32_t bal_despeckle_dark_uint8(const uint8_t* in, uint32_t rows, uint32_t cols, uint8_t t, uint8_t* out);

/* Mean of the pixels of the (2k + 1) square window, the image surrounded by
 * 255, that differ from the centre by at most t. When its enlarged scratch
 * copy cannot be allocated, out is left untouched. */
FX_API void bal_blur_selective_uint8(const uint8_t* in, uint32_t rows, uint32_t cols, uint8_t k, uint8_t t,
                                     uint8_t* out);

#ifdef __cplusplus
}
#endif
#endif
