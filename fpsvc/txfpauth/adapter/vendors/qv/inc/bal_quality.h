/* Image quality measures: finger presence, the ridge/valley condition, the
 * orientation-coherence quality with the finger area, the per-pixel quality
 * image and the sampled quality field of minutiae templates, the display
 * enhancement, an image difference count, noise measures and stripe removal.
 *
 * Block grids are BR x BC blocks of bs x bs pixels over the top-left
 * BR bs x BC bs pixels of the image; a block mask holds one byte per block,
 * non-zero = finger. scale is 1 for full resolution or 2 for an image
 * already halved; any other scale is refused with 14. Block qualities map a
 * coherence or reliability byte c onto ((c x 99) >> 8) + 1, 1..99. */
#ifndef BAL_QUALITY_H
#define BAL_QUALITY_H

#include <stdint.h>

#include "fx_export.h"
#include "qv_template_container.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when the centre of the image holds a finger (mean block variance above
 * 20 over 16 / scale pixel blocks), else 0; also 0 without scratch memory.
 * scale is 1 for full resolution, 2 for an image already halved. */
FX_API int bal_finger_is_present_scale(const uint8_t* image, uint32_t rows, uint32_t cols, uint32_t scale);
FX_API int bal_finger_is_present(const uint8_t* image, uint32_t rows, uint32_t cols);

/* Display enhancement into out_rows x out_cols bytes: the image trimmed to
 * whole 12-pixel blocks, segmented, blurred, normalised globally and
 * resampled; all 255 when no finger is present. 0, 9 without memory, 14
 * for an image smaller than one block or a NULL buffer. */
FX_API uint32_t bal_enhance_quality(const uint8_t* image, uint32_t rows, uint32_t cols, uint32_t out_rows,
                                    uint32_t out_cols, uint8_t* out);

/* Quality 1..100 (0 without a finger), finger area in pixels at the
 * uncropped size, and condition 0..100 of the image, measured on the centre
 * trimmed to whole 12 / scale pixel blocks. All three are 0 when no finger is
 * present or the image is smaller than one block. 0; 14 for a NULL pointer
 * or a scale other than 1 or 2; 9 without memory; a segmentation or
 * normalisation error as it came. */
FX_API uint32_t bal_image_quality_scale(const uint8_t* image, uint32_t rows, uint32_t cols, uint8_t* quality,
                                        uint32_t* area, uint8_t* condition, uint32_t scale);
FX_API uint32_t bal_image_quality(const uint8_t* image, uint32_t rows, uint32_t cols, uint8_t* quality, uint32_t* area,
                                  uint8_t* condition);
/* Percentage of bright pixels (128 and above after a 3 x 3 median and a 5 %
 * stretch) in the blocks whose own and four neighbours' mask bytes are set,
 * away from the grid border; 0 when none counts. 0; 9 without memory and 14
 * for a NULL pointer or a grid larger than the image (condition 0). */
FX_API uint32_t bal_image_quality_cond(const uint8_t* image, uint32_t rows, uint32_t cols, uint32_t block_rows,
                                       uint32_t block_cols, uint32_t bs, const uint8_t* mask, uint8_t* condition);
/* Quality 1..100 from the mean block quality of the finger blocks (mean 30
 * or less gives 1, 90 gives 100) and the finger area scaled from the grid to
 * uncropped_rows x uncropped_cols; both 0 without finger blocks. coherence
 * (one byte per block) may be NULL to compute it here. 0; 9 without memory;
 * 14 for bad arguments; a coherence error as it came. */
FX_API uint32_t bal_image_quality_qual(const uint8_t* image, uint32_t rows, uint32_t cols, uint32_t block_rows,
                                       uint32_t block_cols, uint32_t bs, const uint8_t* mask, const uint8_t* coherence,
                                       uint32_t uncropped_rows, uint32_t uncropped_cols, uint8_t* quality,
                                       uint32_t* area, uint32_t scale);
/* Quality image of rows x cols bytes from a block reliability grid: median
 * filtered, expanded bilinearly toward 0 beyond the grid, mapped onto 1..99,
 * and 0 in every block outside the mask. 0; 9 without memory; 14 for bad
 * arguments. */
FX_API uint32_t bal_quality_from_reliability(const uint8_t* reliability, const uint8_t* mask, uint32_t block_rows,
                                             uint32_t block_cols, uint32_t bs, uint8_t* out, uint32_t rows,
                                             uint32_t cols);
/* Samples the quality image of the processed image (processed_rows x
 * processed_cols, placed at (row_offset, col_offset) of the uncropped image)
 * every row_spacing / col_spacing pixels of the uncropped image, at the
 * middle of each cell, into field: uncropped_rows / row_spacing + 1 by
 * uncropped_cols / col_spacing + 1 values, 0 where the processed image has
 * no sample. The values array is allocated when missing and replaced when its
 * size does not match. 0; 9 without memory; 14 for a NULL pointer, a spacing
 * of 0 or a field of more than 255 rows or columns. */
FX_API uint32_t bal_quality_image_to_field(const uint8_t* quality_image, uint16_t uncropped_rows,
                                           uint16_t uncropped_cols, uint16_t processed_rows, uint16_t processed_cols,
                                           uint16_t row_offset, uint16_t col_offset, uint8_t row_spacing,
                                           uint8_t col_spacing, bal_quality_field_t* field);

/* Number of pixel positions, counted at full resolution, where the two
 * images differ by 33 or more after each is normalised to mean 150 and
 * deviation 100; at scale 1 both are compared halved. The images are not
 * changed. 0 for a NULL image or a scale other than 1 or 2; 0xFFFFFFFF when
 * scratch memory is missing. */
FX_API uint32_t bal_image_difference_scale(const uint8_t* a, const uint8_t* b, uint32_t rows, uint32_t cols,
                                           uint32_t scale);
FX_API uint32_t bal_image_difference(const uint8_t* a, const uint8_t* b, uint32_t rows, uint32_t cols);
/* Noise image: the second difference across rows of the second difference
 * along them, / 16 inside, with one-sided forms / 12 on the edges and / 4 at
 * the corners, as signed bytes. 0; 14 for a NULL pointer or an image under
 * 3 x 3. */
FX_API uint32_t bal_image_noise(const uint8_t* image, uint32_t rows, uint32_t cols, int8_t* noise);
/* About 32 times the root mean square noise over the foreground blocks,
 * 0..255; 0 without foreground or for an image under 3 x 3, 255 when
 * scratch memory is missing. */
FX_API uint32_t bal_image_noise_value_5(const uint8_t* image, uint32_t rows, uint32_t cols, const uint8_t* mask,
                                        uint32_t block_rows, uint32_t block_cols, uint32_t bs);
/* out = image - noise, clamped to 0..255. 0; 9 without memory; 14 for a NULL
 * pointer or an image under 3 x 3. */
FX_API uint32_t bal_image_denoise(const uint8_t* image, uint32_t rows, uint32_t cols, uint8_t* out);
/* Removes the part of each row's (column's) level that follows the second
 * difference of the row (column) sums, in place. 0; 9 without memory (image
 * unchanged); 14 for a NULL image. */
FX_API uint32_t bal_image_denoise_rows(uint8_t* image, uint32_t rows, uint32_t cols);
FX_API uint32_t bal_image_denoise_columns(uint8_t* image, uint32_t rows, uint32_t cols);

#ifdef __cplusplus
}
#endif

#endif
