/* Integer Fourier transforms of the image library.
 *
 * All arithmetic is 32-bit integer with Q10 twiddle factors; nothing is
 * allocated and nothing is kept between calls. Scaling that callers rely on:
 *   - the 1-D kernels give the forward DFT divided by N;
 *   - the 2-D forward transforms give the DFT of a real N x N block divided
 *     by N * N, as a half spectrum;
 *   - the 2-D inverses give the unnormalised inverse DFT divided by N * N,
 *     so a forward and inverse pair returns the block divided by N * N.
 *
 * Complex vectors are split: one array of real parts, one of imaginary parts.
 * A half spectrum is two arrays (re, im) of N rows by N/2 + 1 columns,
 * coefficient (v, u) at v * (N/2 + 1) + u; rows v >= N/2 stand for v - N and
 * the columns not stored follow from X[v][u] = conj X[(N - v) mod N][N - u].
 *
 * Range: inputs up to about 2^19 in magnitude. Larger inputs wrap (they do not
 * fault) and the result is then meaningless.
 *
 * Every shift is arithmetic (toward minus infinity), so results differ from the
 * exact values by a few units; see the individual functions.
 */
#ifndef BAL_FFT_H
#define BAL_FFT_H

#include <stdint.h>

#include "fx_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Forward DFT / N of N complex points, out of place: the outputs must not
 * overlap the inputs, which are left unchanged. */
FX_API void qv_fftn16(const int32_t* in_re, const int32_t* in_im, int32_t* out_re, int32_t* out_im);
FX_API void qv_fftn32(const int32_t* in_re, const int32_t* in_im, int32_t* out_re, int32_t* out_im);
FX_API void qv_fftn64(const int32_t* in_re, const int32_t* in_im, int32_t* out_re, int32_t* out_im);

/* Half spectrum (re, im: N x (N/2 + 1)) of a real row-major N x N block,
 * scaled by 1 / (N * N). The block is left unchanged and must not overlap re
 * or im. */
FX_API void qv_fftn2d16(const int32_t* block, int32_t* re, int32_t* im);
FX_API void qv_fftn2d32(const int32_t* block, int32_t* re, int32_t* im);
FX_API void qv_fftn2d64(const int32_t* block, int32_t* re, int32_t* im);

/* Inverse of a half spectrum into the real N x N block out, scaled by
 * 1 / (N * N). out is also scratch and must not overlap re or im. work
 * (N x (N/2 + 1) entries) takes intermediate imaginary parts; it may be im
 * itself (same result, im then overwritten), otherwise re and im are left
 * unchanged. */
FX_API void qv_fftni2d16(const int32_t* re, const int32_t* im, int32_t* out, int32_t* work);
FX_API void qv_fftni2d32(const int32_t* re, const int32_t* im, int32_t* out, int32_t* work);
FX_API void qv_fftni2d64(const int32_t* re, const int32_t* im, int32_t* out, int32_t* work);

#ifdef __cplusplus
}
#endif
#endif
