/* Per-block statistics over a grid of block_rows x block_cols square blocks
 * of bs x bs pixels laid from the image's top-left pixel (the grid must lie
 * inside the image; rows is not read), and the slow Fourier search for the
 * strongest period of a short signal. Outputs are row-major, one value per
 * block. Nothing here allocates or fails. */
#ifndef BAL_BLOCK_STATS_H
#define BAL_BLOCK_STATS_H

#include <stdint.h>

#include "fx_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Block means (floor for unsigned, toward zero for signed); nothing is
 * written when bs is 0. */
FX_API void bal_mean_blockwise_uint8(const uint8_t* img, uint32_t rows, uint32_t cols, uint32_t bs, uint32_t block_rows,
                                     uint32_t block_cols, uint8_t* means);
FX_API void bal_mean_blockwise_int8(const int8_t* img, uint32_t rows, uint32_t cols, uint32_t bs, uint32_t block_rows,
                                    uint32_t block_cols, int8_t* means);
FX_API void bal_mean_blockwise_uint16(const uint16_t* img, uint32_t rows, uint32_t cols, uint32_t bs,
                                      uint32_t block_rows, uint32_t block_cols, uint16_t* means);
FX_API void bal_mean_blockwise_int16(const int16_t* img, uint32_t rows, uint32_t cols, uint32_t bs, uint32_t block_rows,
                                     uint32_t block_cols, int16_t* means);

/* Variance of every block around the given block mean over the pixels on
 * every second row and column from the block's corner, / ((bs + 1) / 2)^2;
 * 0 for every block when bs is 0. */
FX_API void bal_var_blockwise_uint8(const uint8_t* img, uint32_t rows, uint32_t cols, const uint8_t* means, uint32_t bs,
                                    uint32_t block_rows, uint32_t block_cols, uint16_t* vars);

/* Block minima and maxima; either output may be NULL and is then untouched. */
FX_API void bal_min_max_blockwise_uint8(const uint8_t* img, uint32_t rows, uint32_t cols, uint32_t bs,
                                        uint32_t block_rows, uint32_t block_cols, uint8_t* mins, uint8_t* maxs);
FX_API void bal_min_max_blockwise_int8(const int8_t* img, uint32_t rows, uint32_t cols, uint32_t bs,
                                       uint32_t block_rows, uint32_t block_cols, int8_t* mins, int8_t* maxs);

/* Period, in 1/256 of a sample, of the frequency lo..hi (cycles per n
 * samples) of greatest power in a direct transform of the n samples; the
 * lowest such frequency wins ties. 0 when lo > hi, when no power is positive
 * or when the winner is frequency 0. */
FX_API uint16_t bal_SFT_8(const uint8_t* signal, int32_t lo, int32_t hi, int32_t n);

#ifdef __cplusplus
}
#endif
#endif
