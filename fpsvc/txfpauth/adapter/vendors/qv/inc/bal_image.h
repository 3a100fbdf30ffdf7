/* Bottom layer of the image library: the typed image container, grey-level
 * histograms and their statistics, rotation, tone changes, drawing, pasting
 * and background masks. Plain images are caller-owned row-major arrays
 * passed as (pixels, rows, cols); 255 is background and ridges are dark.
 * Drawing uses x for the column and y for the row and clips every write to
 * the image. Nothing here keeps state between calls. */
#ifndef BAL_IMAGE_H
#define BAL_IMAGE_H

#include <stdint.h>

#include "fx_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Header and pixels in one allocation: pixels points directly behind the
 * header. Pixel (r, c) lies at pixels + r * stride + c * element_size. */
typedef struct bal_image_st {
    uint8_t* pixels;
    int32_t rows;
    int32_t cols;
    int32_t stride;
    int32_t element_size;
} bal_image_t;

/* A new container with uninitialised pixels; NULL for negative sizes, a
 * stride below cols * element_size, pixel memory beyond 2^31 - 1 bytes (the
 * reach of the int32 offsets), or when memory is exhausted. */
FX_API bal_image_t* bal_image_create_ex(int32_t rows, int32_t cols, int32_t element_size, int32_t stride);
FX_API bal_image_t* bal_image_create(int32_t rows, int32_t cols, int32_t element_size);
FX_API void bal_image_delete(bal_image_t* image);
/* Sets all rows * stride pixel bytes to 0. */
FX_API void bal_image_clear(bal_image_t* image);
FX_API void* bal_image_ptr(const bal_image_t* image, int32_t row, int32_t col);
FX_API int32_t bal_image_offset(const bal_image_t* image, int32_t row, int32_t col);

/* 256 bins; nothing is counted for an empty image. */
FX_API void bal_image_histogram(const uint8_t* pixels, int32_t rows, int32_t cols, uint32_t* hist);
/* 2^bits bins, pixel p counting into p >> (8 - bits); nothing is written for
 * bits above 8. */
FX_API void bal_image_histogram_n(const uint8_t* pixels, int32_t rows, int32_t cols, uint8_t bits, uint32_t* hist);
/* Truncated mean, variance around mean and floor of the deviation of a
 * 256-bin histogram of count pixels; 0 when count is 0. */
FX_API uint32_t bal_hist_mean(const uint32_t* hist, uint32_t count);
FX_API uint32_t bal_hist_var(const uint32_t* hist, uint8_t mean, uint32_t count);
FX_API uint32_t bal_hist_std(const uint32_t* hist, uint8_t mean, uint32_t count);
/* Variance (deviation) of an image around its truncated mean, which is
 * stored through mean when that is not NULL. */
FX_API uint32_t bal_image_var(const uint8_t* pixels, int32_t rows, int32_t cols, uint8_t* mean);
FX_API uint32_t bal_image_std(const uint8_t* pixels, int32_t rows, int32_t cols, uint8_t* mean);

/* Turn by angle (1/256 turn) about the origin into a new array just large
 * enough for the turned rectangle plus one row and column (the caller frees
 * it with free). The offsets say where the input's pixel (0, 0) lands. The
 * sizes and offsets are always stored; *out is NULL when the array cannot be
 * allocated. Uncovered pixels are 255 (bilinear), 0 (signed bilinear) or -128
 * (signed nearest, which never writes -128 for a real pixel). */
FX_API void bal_image_rotate(const uint8_t* in, int32_t rows, int32_t cols, uint8_t angle, uint8_t** out,
                             int32_t* out_rows, int32_t* out_cols, int32_t* row_offset, int32_t* col_offset);
FX_API void bal_image_rotate_int8(const int8_t* in, int32_t rows, int32_t cols, uint8_t angle, int8_t** out,
                                  int32_t* out_rows, int32_t* out_cols, int32_t* row_offset, int32_t* col_offset);
FX_API void bal_image_rotate_int8_nn(const int8_t* in, int32_t rows, int32_t cols, uint8_t angle, int8_t** out,
                                     int32_t* out_rows, int32_t* out_cols, int32_t* row_offset, int32_t* col_offset);

/* p + (255 - p) * min(percent, 100) / 100 and p - p * min(percent, 100) / 100;
 * out may be in. */
FX_API void bal_image_brighten(const uint8_t* in, int32_t rows, int32_t cols, uint32_t percent, uint8_t* out);
FX_API void bal_image_darken(const uint8_t* in, int32_t rows, int32_t cols, uint32_t percent, uint8_t* out);

FX_API void bal_image_draw_line(uint8_t* image, int32_t rows, int32_t cols, int32_t x0, int32_t y0, int32_t x1,
                                int32_t y1, uint8_t value);
/* Octagonal ring of diameter size around (x, y). */
FX_API void bal_image_draw_circle(uint8_t* image, int32_t rows, int32_t cols, int32_t size, int32_t x, int32_t y,
                                  uint8_t value);
FX_API void bal_image_draw_rectangle(uint8_t* image, int32_t rows, int32_t cols, int32_t x, int32_t y, int32_t width,
                                     int32_t height, uint8_t value);
FX_API void bal_image_draw_triangle(uint8_t* image, int32_t rows, int32_t cols, int32_t x0, int32_t y0, int32_t x1,
                                    int32_t y1, int32_t x2, int32_t y2, uint8_t value);
/* Decimal digits in a 4 x 7 font, each on a box of 255 - value, from column
 * x; at least min_digits digits. Numbers outside -999,999,999 ..
 * 999,999,999 draw nothing. */
FX_API void bal_image_draw_number(uint8_t* image, int32_t rows, int32_t cols, int32_t number, uint8_t min_digits,
                                  int32_t x, int32_t y, uint8_t value);
/* Pastes src with its pixel (0, 0) at (row_offset, col_offset) of dst,
 * clipped; a key of 0..255 makes source pixels of that value transparent,
 * a key above 255 pastes every pixel. Blending writes (dst + src) >> 1. */
FX_API void bal_image_draw_image(uint8_t* dst, uint16_t dst_rows, uint16_t dst_cols, const uint8_t* src,
                                 uint16_t src_rows, uint16_t src_cols, int32_t col_offset, int32_t row_offset,
                                 uint16_t key);
FX_API void bal_image_blend_image(uint8_t* dst, uint16_t dst_rows, uint16_t dst_cols, const uint8_t* src,
                                  uint16_t src_rows, uint16_t src_cols, int32_t col_offset, int32_t row_offset,
                                  uint16_t key);
FX_API void bal_set_pixel(uint8_t* image, uint16_t rows, uint16_t cols, uint16_t row, uint16_t col, uint8_t value);

/* out = 1 where in differs from value, else 0. */
FX_API void bal_get_mask(const uint8_t* in, uint16_t rows, uint16_t cols, uint8_t value, uint8_t* out);
/* Replaces the pixels whose mask byte is 0 by a smooth continuation of the
 * grey values along the edge of the rest (8 x 8 blocks); out may be in. When
 * scratch memory is missing out receives a plain copy of in. */
FX_API void bal_mask_image(const uint8_t* in, uint16_t rows, uint16_t cols, const uint8_t* mask, uint8_t* out);
/* out[r] = base + r * stride for r < rows; returns base + rows * stride. */
FX_API uint8_t* bal_images_1D_to_2D(uint8_t* base, int32_t rows, int32_t stride, uint8_t** out);

#ifdef __cplusplus
}
#endif
#endif
