/* Binarisation of signed grey images into two complementary maps A (pixel
 * at or above its threshold) and B (below), one byte per pixel; where no
 * decision is made both are 1. Binary clean-up and 3 x 3 binary morphology
 * on maps of 0 and non-zero (written set values are 1), and packing to one
 * bit per pixel (rows of ceil(cols / 8) bytes, first pixel in the top bit).
 * A pixel of the quality image takes part when its quality is above 15.
 * Results: 0, or 9 when scratch memory is missing. */
#ifndef BAL_BINARIZE_H
#define BAL_BINARIZE_H

#include <stdint.h>

#include "fx_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Block thresholds at the percent point of each foreground block's
 * histogram, blurred; rows / bs by cols / bs blocks. The second argument is
 * not used. */
FX_API uint32_t bal_binarize_local_histogram_threshold(const int8_t* image, const void* unused, uint32_t rows,
                                                       uint32_t cols, const uint8_t* mask, uint32_t bs, uint8_t percent,
                                                       uint8_t* a, uint8_t* b);
/* Block means of the good pixels, filled, blurred and expanded per pixel. */
FX_API uint32_t bal_binarize_local_threshold(const int8_t* image, const uint8_t* quality, uint32_t rows, uint32_t cols,
                                             uint32_t bs, uint8_t* a, uint8_t* b);
/* Mean along a line of the given direction (1/256 turn) and length per
 * pixel; background blocks are left undecided. */
FX_API uint32_t bal_binarize_cross_section(const int8_t* image, uint32_t rows, uint32_t cols, const uint8_t* direction,
                                           const uint8_t* length, const uint8_t* mask, uint32_t block_rows,
                                           uint32_t block_cols, uint32_t bs, uint8_t* a, uint8_t* b);
/* One threshold, the mean of the good pixels. */
FX_API void bal_binarize_global_threshold(const int8_t* image, const uint8_t* quality, uint32_t rows, uint32_t cols,
                                          uint8_t* a, uint8_t* b);
/* Sign of a zero-sum centre/ring filter chosen per pixel by the selector
 * (small below 2304, wide from it on), into packed maps. */
FX_API void bal_binarize_bandpass(const int16_t* image, uint32_t rows, uint32_t cols, const uint16_t* selector,
                                  uint8_t* a, uint8_t* b);
/* Sets the border bands to 1 in both maps. */
FX_API void bal_binarize_remove_edges(uint8_t* a, uint8_t* b, uint32_t rows, uint32_t cols, uint32_t left,
                                      uint32_t right, uint32_t top, uint32_t bottom);
/* Flips good pixels that differ in A from more than two of their four
 * direct neighbours, forward and then backward. */
FX_API void bal_binarize_remove_dots(uint8_t* a, uint8_t* b, const uint8_t* quality, uint32_t rows, uint32_t cols);
/* Removes lone 1s and fills lone 0s of inner pixels; out may be in. */
FX_API void bal_binarize_remove_holes(const uint8_t* in, uint32_t rows, uint32_t cols, uint8_t* out);
/* 3 x 3 majority; out may be in. */
FX_API uint32_t bal_binarize_blur(const uint8_t* in, uint32_t rows, uint32_t cols, uint8_t* out);
/* 3 x 3 erosion and dilation of the windows clipped to the image; out may
 * be in. */
FX_API uint32_t bal_erode(const uint8_t* in, uint32_t rows, uint32_t cols, uint8_t* out);
FX_API uint32_t bal_dilate(const uint8_t* in, uint32_t rows, uint32_t cols, uint8_t* out);
FX_API uint32_t bal_open(const uint8_t* in, uint32_t rows, uint32_t cols, uint8_t* out);
FX_API uint32_t bal_close(const uint8_t* in, uint32_t rows, uint32_t cols, uint8_t* out);
/* out(i, j) = in(2i, 2j); nothing for fewer than 2 rows. */
FX_API void bal_binarize_scale_down_2(const uint8_t* in, uint32_t rows, uint32_t cols, uint8_t* out);
FX_API void bal_binary_8bit_to_1bit(const uint8_t* in, uint32_t rows, uint32_t cols, uint8_t* out);
FX_API void bal_binary_1bit_to_8bit(const uint8_t* in, uint32_t rows, uint32_t cols, uint8_t* out);

#ifdef __cplusplus
}
#endif
#endif
