/* The spectral template (magic 0x5BDA, version 2) made from the fields part
 * of an EHM or fusion template. Results are internal codes. */
#ifndef QV_SPECTRAL_TEMPLATE_H
#define QV_SPECTRAL_TEMPLATE_H

#include <stdint.h>

#include "fx_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Decodes up to wanted deltas of the five-symbol sub-block code into out,
 * the number decoded into *count: 0 when the stream was used exactly, 1 when
 * more than seven bits or whole bytes remain, -1 when it ended early. */
FX_API int unpack5v(const uint8_t* stream, uint32_t length, uint32_t wanted, int8_t* out, uint32_t* count);

/* 0; 1 malformed sizes; 4 bad extended marker; 5 inner length past the part;
 * 6 fine data past the part; 9 no memory. With out NULL only the header values
 * are delivered. */
FX_API uint32_t qv_fusion_spectral_to_matcher(const uint8_t* fields, int length, uint8_t** out, uint16_t* out_size,
                                              int32_t* row_offset, int32_t* col_offset, uint16_t* rows, uint16_t* cols,
                                              int skip_fine, const uint8_t* extra_byte, const uint8_t* extra_block);
/* Image size at 500 dpi covered by a spectral template; both 192 by default.
 * 0; 4 too short; 13 not a version-2 spectral template. */
FX_API uint32_t qv_spectral_to_idim(const uint8_t* tmpl, uint16_t size, uint16_t* first, uint16_t* second);

#ifdef __cplusplus
}
#endif
#endif
