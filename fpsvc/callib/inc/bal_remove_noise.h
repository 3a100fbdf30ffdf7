/* Vertical stripe removal: a per-column offset profile from the column means,
 * subtracted from every row. rows and cols are 8-bit values. */
#ifndef FX_CALLIB_BAL_REMOVE_NOISE_H
#define FX_CALLIB_BAL_REMOVE_NOISE_H

#include "fx_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0; -1 for a null buffer or a zero size (O untouched) or when its work rows
 * cannot be allocated (O = copy of I). */
FX_API int bal_image_stride(unsigned char* O, unsigned char* I, unsigned char rows, unsigned char cols);
/* Second difference of one row of cols values (rows is not used). */
FX_API void bal_image_diff(short* O, short* I, unsigned char rows, unsigned char cols);
/* Iterates O toward the profile whose second difference, less a tenth of it,
 * matches I; B and T are work rows. All are rows of cols values. Stops when a
 * pass changes O by less than 5 (sum of squares) or at a pass limit. */
FX_API void bal_image_iter(short* O, short* B, short* T, short* I, unsigned char rows, unsigned char cols);

#ifdef __cplusplus
}
#endif

#endif
