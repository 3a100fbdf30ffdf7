/* Operations that make a new image (one reference) from one or two others:
 * masking, flips, resampling, cropping, blending, drawing, rotation,
 * inversion and enhancement. Inputs are never changed, except that reading
 * the pixels of an image with a renderer renders it. Results keep the first
 * input's resolutions and impression type unless said, own their pixels,
 * and are NULL when memory is exhausted. */
#ifndef QV_IMAGE_TRANSFORMS_H
#define QV_IMAGE_TRANSFORMS_H

#include <stdint.h>

#include "fx_export.h"
#include "qv_image.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QV_IMAGE_FLIP_NONE 0u
#define QV_IMAGE_FLIP_LEFT_RIGHT 1u
#define QV_IMAGE_FLIP_TOP_BOTTOM 2u
#define QV_IMAGE_FLIP_HALF_TURN 3u
#define QV_IMAGE_FLIP_QUARTER_CW 4u
#define QV_IMAGE_FLIP_QUARTER_CCW 5u

/* Keeps the pixels where mask is non-zero and fills the rest with a smooth
 * continuation of the kept region's edge; a NULL mask keeps everything. */
FX_API qv_image_t* qv_image_create_mask(uint16_t rows, uint16_t cols, uint16_t vertical_resolution,
                                        uint16_t horizontal_resolution, const uint8_t* pixels,
                                        qv_impression_type_t impression_type, const uint8_t* mask);
/* qv_image_create_mask with the mask of the pixels that differ from value. */
FX_API qv_image_t* qv_image_mask(qv_image_t* image, uint8_t value);
/* Mirrors and quarter turns (modes above; other modes copy); white where
 * pixels is NULL. Resolutions pass unchanged. */
FX_API qv_image_t* qv_image_create_flip(uint16_t rows, uint16_t cols, uint16_t vertical_resolution,
                                        uint16_t horizontal_resolution, const uint8_t* pixels,
                                        qv_impression_type_t impression_type, uint32_t mode);
FX_API qv_image_t* qv_image_flip(qv_image_t* image, uint32_t mode);
/* Bilinear resampling to new resolutions (sizes follow) or a new size
 * (resolutions follow), or both given. */
FX_API qv_image_t* qv_image_scale_res(qv_image_t* image, uint16_t vertical_resolution, uint16_t horizontal_resolution);
FX_API qv_image_t* qv_image_scale_size(qv_image_t* image, uint16_t rows, uint16_t cols);
FX_API qv_image_t* qv_image_scale_size_res(qv_image_t* image, uint16_t rows, uint16_t cols,
                                           uint16_t vertical_resolution, uint16_t horizontal_resolution);
/* The rows x cols window at (row0, col0), white outside the source. A
 * full-width strip of a non-const reference shares the source's memory
 * and holds a reference to the source. */
FX_API qv_image_t* qv_image_crop(qv_image_t* image, uint16_t rows, uint16_t cols, int32_t row0, int32_t col0);
FX_API qv_image_t* qv_image_crop_centered(qv_image_t* image, uint16_t rows, uint16_t cols);
/* The overlay laid over a copy of the base at column dx, row dy: white
 * overlay pixels leave the base, white base pixels take the overlay, others
 * mix half and half. */
FX_API qv_image_t* qv_image_blend(qv_image_t* base, qv_image_t* overlay, int32_t dx, int32_t dy);
/* Every non-white overlay pixel copied onto a copy of the base. */
FX_API qv_image_t* qv_image_draw(qv_image_t* base, qv_image_t* overlay, int32_t x, int32_t y);
/* Turned by angle (1/256 turn) about the origin into a white box one row
 * and column larger than the turned rectangle; the offsets (either may be
 * NULL) give where the source's pixel (0, 0) lands. */
FX_API qv_image_t* qv_image_rotate(qv_image_t* image, uint8_t angle, uint32_t* col_offset, uint32_t* row_offset);
/* 255 - p. */
FX_API qv_image_t* qv_image_invert(qv_image_t* image);
/* Display enhancement at the same size: segmented, blurred and normalised
 * over 12-pixel blocks; all 255 without a finger. */
FX_API qv_image_t* qv_image_enhance_quality(qv_image_t* image);
/* Local enhancement over 8-pixel blocks for extraction; never holds 255
 * (254 everywhere without a finger). */
FX_API qv_image_t* qv_image_enhance_quality_advanced(qv_image_t* image);

#ifdef __cplusplus
}
#endif
#endif
