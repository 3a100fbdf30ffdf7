/* Rank filters of the image library: 3 x 3 and five-point cross medians in
 * six pixel types, the median of one pixel's neighbourhood, and the median and
 * mean along a short line chosen per pixel from an orientation field.
 *
 * Images are caller-owned row-major arrays passed as (pixels, rows, cols); out
 * may be in everywhere. Medians use the taps inside the image: an odd count
 * gives its middle value, an even count the mean of its two middle values
 * (floor for unsigned pixels, toward zero for signed ones). An image with 0
 * rows or columns is left untouched. Functions returning uint32_t give 0, or 9
 * when their row buffers could not be allocated, in which case out is
 * untouched. */
#ifndef BAL_MEDIANS_H
#define BAL_MEDIANS_H

#include <stdint.h>

#include "fx_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 3 x 3 median; an image of one row or one column is copied. Without row
 * buffers (large in-place images only) out is left untouched. */
FX_API void bal_median_uint8(const uint8_t* in, uint32_t rows, uint32_t cols, uint8_t* out);
FX_API void bal_median_uint16(const uint16_t* in, uint32_t rows, uint32_t cols, uint16_t* out);
FX_API void bal_median_uint32(const uint32_t* in, uint32_t rows, uint32_t cols, uint32_t* out);
FX_API void bal_median_int8(const int8_t* in, uint32_t rows, uint32_t cols, int8_t* out);
FX_API void bal_median_int16(const int16_t* in, uint32_t rows, uint32_t cols, int16_t* out);
FX_API void bal_median_int32(const int32_t* in, uint32_t rows, uint32_t cols, int32_t* out);

/* Median of the pixel and its direct neighbours inside the image. */
FX_API uint32_t bal_median_small_uint8(const uint8_t* in, uint32_t rows, uint32_t cols, uint8_t* out);
FX_API uint32_t bal_median_small_uint16(const uint16_t* in, uint32_t rows, uint32_t cols, uint16_t* out);
FX_API uint32_t bal_median_small_uint32(const uint32_t* in, uint32_t rows, uint32_t cols, uint32_t* out);
FX_API uint32_t bal_median_small_int8(const int8_t* in, uint32_t rows, uint32_t cols, int8_t* out);
FX_API uint32_t bal_median_small_int16(const int16_t* in, uint32_t rows, uint32_t cols, int16_t* out);
FX_API uint32_t bal_median_small_int32(const int32_t* in, uint32_t rows, uint32_t cols, int32_t* out);

/* Writes out(row, col) only: the 3 x 3 median there. Nothing is written for a
 * pixel on the image border. */
FX_API void bal_median_pixel(const uint8_t* in, uint32_t rows, uint32_t cols, uint32_t row, uint32_t col, uint8_t* out);

/* Median of five pixels along the direction field(r, c) modulo 128 (eight
 * directions of 22.5 degrees, 0 down the column, 64 along the row), for
 * pixels at least two from the border; nothing is written below 5 x 5. */
FX_API uint32_t bal_oriented_median(const uint8_t* in, uint32_t rows, uint32_t cols, const uint8_t* field,
                                    uint8_t* out);

/* Mean (floor) of nine pixels along the same directions, for pixels at least
 * three from the border; nothing is written below 7 x 7. */
FX_API uint32_t bal_oriented_mean(const uint8_t* in, uint32_t rows, uint32_t cols, const uint8_t* field, uint8_t* out);

#ifdef __cplusplus
}
#endif
#endif
