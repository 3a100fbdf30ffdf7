/* Grey-level normalisation and contrast stretch of 8-bit images. The gain
 * maps deviations from a mean by about sqrt(V0 / V); block functions work on
 * a grid of BR x BC blocks of bs x bs pixels over an image of exactly BR bs
 * by BC bs pixels, with a block mask of one byte per block (non-zero =
 * foreground). out may be in everywhere. Results: 0, or 9 when scratch
 * memory is missing, in which case out is untouched. */
#ifndef BAL_NORMALIZE_H
#define BAL_NORMALIZE_H

#include <stdint.h>

#include "fx_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Gain mapping of every pixel from mean m and variance V toward mean t and
 * variance V0. */
FX_API void bal_normalize_image_HWJ(const uint8_t* in, int32_t rows, int32_t cols, uint8_t m, uint8_t t, uint32_t V,
                                    uint32_t V0, uint8_t* out);
/* Whole-image statistics, toward mean (m + m0) / 2 and deviation d0. */
FX_API void bal_normalize_image_simple(const uint8_t* in, int32_t rows, int32_t cols, uint8_t m0, uint32_t d0,
                                       uint8_t* out);
/* bal_normalize_image_simple (127, 80) with 255 lowered to 254; the 4th and
 * 5th arguments are not used. */
FX_API void bal_normalize_non_burn(const uint8_t* in, int32_t rows, int32_t cols, uint8_t unused_mean,
                                   uint32_t unused_deviation, uint8_t* out);
/* Statistics over the foreground blocks. */
FX_API uint32_t bal_normalize_globally(const uint8_t* in, int32_t rows, int32_t cols, const uint8_t* mask, uint32_t bs,
                                       uint32_t block_rows, uint32_t block_cols, uint8_t m0, uint32_t d0, uint8_t* out);
/* Statistics over the textured 8 x 8 blocks and a target deviation between
 * dl and dh growing with the variance. Without scratch out is a copy. */
FX_API void bal_normalize_image(const uint8_t* in, int32_t rows, int32_t cols, uint8_t m0, uint32_t dl, uint32_t dh,
                                uint8_t* out);
/* Block-by-block gain around a smooth local mean; background blocks become
 * 255, pixels outside the grid are not written. */
FX_API uint32_t bal_normalize_locally(const uint8_t* in, int32_t rows, int32_t cols, const uint8_t* mask, uint32_t bs,
                                      uint32_t block_rows, uint32_t block_cols, uint8_t m0, uint32_t d0, uint8_t* out);
/* As bal_normalize_locally with the edge blocks re-estimated from inner
 * neighbours; adds 2 to the mask bytes of the foreground edge blocks. */
FX_API uint32_t bal_normalize_locally_edgefix(const uint8_t* in, int32_t rows, int32_t cols, uint8_t* mask, uint32_t bs,
                                              uint32_t block_rows, uint32_t block_cols, uint8_t m0, uint32_t d0,
                                              uint8_t* out);
/* As bal_normalize_locally around the block mid-range of a twice
 * median-filtered copy. */
FX_API uint32_t bal_normalize_locally_minmax(const uint8_t* in, int32_t rows, int32_t cols, const uint8_t* mask,
                                             uint32_t bs, uint32_t block_rows, uint32_t block_cols, uint8_t m0,
                                             uint32_t d0, uint8_t* out);
/* m0 + p - local mean of 8 x 8 blocks, clamped. Without scratch, or with
 * fewer than 8 rows or columns, out is a copy. */
FX_API void bal_normalize_image_mean(const uint8_t* in, int32_t rows, int32_t cols, uint8_t m0, uint8_t* out);
/* Linear stretch between the levels where percent of the pixels lie below
 * and above; a percent above 99 does nothing. */
FX_API void bal_stretch(const uint8_t* in, int32_t rows, int32_t cols, uint32_t percent, uint8_t* out);
/* As bal_stretch with the levels white..255 left out of the histogram (but
 * not out of the pixel count). */
FX_API void bal_stretch_ignore_white(const uint8_t* in, int32_t rows, int32_t cols, uint32_t percent, uint8_t white,
                                     uint8_t* out);
/* As bal_stretch with the histogram and count of the foreground blocks. */
FX_API void bal_stretch_segmented(const uint8_t* in, uint16_t rows, uint16_t cols, int32_t percent, const uint8_t* mask,
                                  uint16_t block_rows, uint16_t block_cols, uint16_t bs, uint8_t* out);

#ifdef __cplusplus
}
#endif
#endif
