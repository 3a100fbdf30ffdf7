/* Frequency-domain filtering of 8-bit images in overlapping square blocks.
 *
 * The image is covered by an evenly spread grid of n x n blocks (n = 16, 32,
 * 64) that overlap by at least the requested amount. Each block's pixels p
 * become samples (p - 128) * 4096, are transformed into a half spectrum (see
 * bal_fft.h: n rows by n/2 + 1 columns, DFT / n^2), handed to the callback,
 * transformed back, rounded to 8 bits and faded into the output over the
 * overlap with the blocks above and to the left.
 *
 * in and out are separate rows x cols images (stride cols); they must not
 * overlap. Every scratch byte comes from the caller's work buffer, sized with
 * bal_filter_fft_worksize; nothing is allocated and nothing is kept.
 */
#ifndef BAL_FFTFILTER_H
#define BAL_FFTFILTER_H

#include <stdint.h>

#include "fx_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Per-block callback: re and im hold the block's half spectrum and may be
 * changed in place; n is the block size; scratch (scratch_bytes long) is the
 * part of the work buffer beyond the filter's own arrays; context is passed
 * through. 0 lets the block be written back; any other value ends the
 * filtering and is returned by it. */
typedef int32_t (*bal_filter_fft_block_fn)(int32_t* re, int32_t* im, uint32_t n, void* scratch, uint32_t scratch_bytes,
                                           void* context);

/* Bytes of work buffer a block size needs at any alignment of the buffer:
 * 3,012 for 16, 11,652 for 32, 45,828 for 64. */
FX_API uint32_t bal_filter_fft_worksize(uint32_t n);

/* Filter with 16, 32 or 64 pixel blocks. overlap is the least overlap of
 * neighbouring blocks (at most n - 1). Returns 0; 14 when rows or cols is
 * below the block size (or an image or callback pointer is NULL); 1 when the
 * work buffer is too small; otherwise the callback's non-zero value, with the
 * blocks before that one already written. */
FX_API int32_t bal_filter_fft16_blocks(uint8_t* out, const uint8_t* in, uint32_t rows, uint32_t cols, uint32_t overlap,
                                       void* work, uint32_t work_bytes, bal_filter_fft_block_fn callback,
                                       void* context);
FX_API int32_t bal_filter_fft32_blocks(uint8_t* out, const uint8_t* in, uint32_t rows, uint32_t cols, uint32_t overlap,
                                       void* work, uint32_t work_bytes, bal_filter_fft_block_fn callback,
                                       void* context);
FX_API int32_t bal_filter_fft64_blocks(uint8_t* out, const uint8_t* in, uint32_t rows, uint32_t cols, uint32_t overlap,
                                       void* work, uint32_t work_bytes, bal_filter_fft_block_fn callback,
                                       void* context);

/* Picture (n x n bytes) of a half spectrum with the zero frequency at the
 * centre: min((|re| + |im|) >> 8, 255) per coefficient. n must be even. */
FX_API void bal_render_fft(uint8_t* out, const int32_t* re, const int32_t* im, uint32_t n);

#ifdef __cplusplus
}
#endif
#endif
