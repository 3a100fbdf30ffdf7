/* Whole-frame filters on 8-bit grey frames (row-major, rows x cols): column
 * line removal, band filters built from correlation channels, a local
 * normalisation, a strided box mean and the charger-noise filter. None keeps
 * state; each allocates and frees its own work images. Output and input are
 * distinct buffers unless a function says it works in place. When a work
 * image cannot be allocated the output is left as the caller passed it. */
#ifndef FX_CALLIB_ENHANCE_H
#define FX_CALLIB_ENHANCE_H

#include "fx_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Removes a slowly varying offset per column, in place (centres on 127). */
FX_API void tx_remove_line_new(unsigned char* img, unsigned char rows, unsigned char cols);
/* Noise-reducing band filter of Iimg into Oimg; a flat result leaves Oimg untouched. */
FX_API void tx_image_preprocess_bal(unsigned char* Oimg, unsigned char* Iimg, int rows, int cols);
FX_API void tx_channel_lmmse_bal(short* mse_img, unsigned char* I, int rows, int cols);
FX_API void tx_channel_sic_bal(short* sic_img, short* mse_img, int rows, int cols);
/* Smallest and largest of I[start..end]. */
FX_API void tx_matrix_minmax_bal(short* I, int start, int end, short* min_v, short* max_v);
/* O = (I - min_v) * 255 / (max_v - min_v); O untouched when max_v == min_v or rows < 1. */
FX_API void tx_normalize_minmax_bal(unsigned char* O, short* I, short min_v, short max_v, int rows, int cols);
/* Older band filter. */
FX_API void tx_image_preprocess(unsigned char* Oimg, unsigned char* Iimg, int rows, int cols);
FX_API void tx_channel_lmmse(short* mse_img, unsigned char* I, int rows, int cols);
FX_API void tx_channel_sic(short* sic_img, short* mse_img, int rows, int cols);
FX_API void tx_matrix_minmax(short* I, int start, int end, short* min_v, short* max_v);
/* O = (I - min_v) * 255 / (max_v - min_v + 1): at most 254. */
FX_API void tx_normalize_minmax(unsigned char* O, short* I, short min_v, short max_v, int rows, int cols);
/* 5 x 5 curve filter and stretch. */
FX_API void tx_image_curve(unsigned char* Oimg, unsigned char* Iimg, int rows, int cols);
/* Local contrast against the 2w x 2w window sum divided by 144. */
FX_API void tx_local_normalize(unsigned char* O, unsigned char* I, int rows, int cols, int w);
/* Strided box mean: radius r, step d (d at least 1); w is the width, h the height. */
FX_API void tx_image_mean(unsigned char* dst, unsigned char* src, int w, int h, int r, int d);
/* 11 x 11 band filter against charger noise with a min/max stretch, in place. */
FX_API void tx_charge_enhance(unsigned char* I, int rows, int cols);

#ifdef __cplusplus
}
#endif

#endif
