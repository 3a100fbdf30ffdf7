/* EHM, EHM version-1 and fusion templates (BER-TLV around a compact card)
 * and the "QVIT" image template. Results are internal codes. Views point
 * into the caller's buffer; output buffers are exact and the caller's. */
#ifndef QV_FUSION_H
#define QV_FUSION_H

#include <stdint.h>

#include "fx_export.h"
#include "qv_template_container.h"
#include "tlv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Wraps a finished compact card, with its orientation and frequency fields and optionally the
   pixels, into one template, and takes such templates apart again. The builders write a new buffer
   that the caller must free, while the functions ending in _to_parts hand out views or plain
   values, so a template has to stay allocated as long as its views are in use. A separate encode
   and parse pair handles the image-only template. */
FX_API uint32_t qv_iso_compactcard_to_iso_fusion(const uint8_t* card, uint32_t card_length,
                                                 const qv_block_field_t* orientation, const qv_block_field_t* frequency,
                                                 const uint8_t* pixels, uint32_t rows, uint32_t cols,
                                                 uint8_t impression_type, uint8_t quality, uint8_t** out,
                                                 uint32_t* out_length);
/* Takes no pixels, and its rows and cols are uint16_t where the fusion builder has uint32_t; a
   larger size would be cut silently on the way in. */
FX_API uint32_t qv_iso_compactcard_to_iso_ehm(const uint8_t* card, uint32_t card_length,
                                              const qv_block_field_t* orientation, const qv_block_field_t* frequency,
                                              uint16_t rows, uint16_t cols, uint8_t quality, uint8_t** out,
                                              uint32_t* out_length);
FX_API uint32_t qv_iso_compactcard_to_ehm(const uint8_t* card, uint32_t card_length,
                                          const qv_block_field_t* orientation, const qv_block_field_t* frequency,
                                          uint8_t** out, uint32_t* out_length);
/* The input is const and the result a new buffer, so the old template still belongs to the caller,
   and views taken from it do not point into the new one. */
FX_API uint32_t qv_iso_fusion_insert(const uint8_t* tmpl, uint32_t length, uint16_t tag, const uint8_t* value,
                                     uint32_t value_length, uint8_t** out, uint32_t* out_length);
/* Horizontal resolution comes first here, the reverse of the pref_idim functions. Widen rows or
   cols before multiplying them: uint16_t promotes to int, and 50000 * 50000 overflows a 32-bit
   one. */
FX_API uint32_t qv_fusion_qvimage_encode(const uint8_t* pixels, uint16_t rows, uint16_t cols,
                                         uint16_t horizontal_resolution, uint16_t vertical_resolution,
                                         uint8_t impression_type, uint8_t** out, uint32_t* out_length);

FX_API uint32_t qv_fusion_to_parts(const uint8_t* tmpl, uint32_t length, tlv_element_t* card, tlv_element_t* fields,
                                   tlv_element_t* image, tlv_element_t* idim);
/* *pixels points into tmpl, so it must not be freed on its own. */
FX_API uint32_t qv_fusion_qvimage_to_parts(const uint8_t* tmpl, uint32_t length, const uint8_t** pixels, uint16_t* rows,
                                           uint16_t* cols, uint16_t* horizontal_resolution,
                                           uint16_t* vertical_resolution, uint8_t* impression_type);
/* The length is a signed int here, unlike the uint32_t lengths of the other functions. */
FX_API uint32_t qv_fusion_idim_to_parts(const uint8_t* value, int length, uint16_t* rows, uint16_t* cols,
                                        uint8_t* quality);
/* The minutiae of an EHM, EHM version-1 or fusion template, read through its
 * card; qv_ehm_to_minutiastruct is the same function. */
FX_API uint32_t qv_fusion_to_minutiastruct(const uint8_t* tmpl, uint32_t length, qv_minutiastruct_t* out);
FX_API uint32_t qv_ehm_to_minutiastruct(const uint8_t* tmpl, uint32_t length, qv_minutiastruct_t* out);
FX_API uint32_t qv_fusion_to_ehm(const uint8_t* tmpl, uint32_t length, uint8_t** out, uint32_t* out_length);

#ifdef __cplusplus
}
#endif
#endif
