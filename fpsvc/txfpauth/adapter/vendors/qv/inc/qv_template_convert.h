/* Any template handed out as a requested type without copying: its own
 * data, a part of a generic template, or an element of an EHM container. */
#ifndef QV_TEMPLATE_CONVERT_H
#define QV_TEMPLATE_CONVERT_H

#include <stdint.h>

#include "fx_export.h"
#include "qv_returncodes.h"
#include "qv_template.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A converter from EHM data to one part type: a view into data. */
typedef qv_rc_t (*qv_ehm_converter_t)(const uint8_t* data, uint32_t size, uint16_t tag, const uint8_t** out,
                                      uint32_t* out_size);

#define QV_EHM_CONVERT_SLOTS 8
/* Slots: compact card, spectral, 77, 79, EHM, zyn, 81, 83. NULL: not available. */
FX_API extern qv_ehm_converter_t ehm_convert[QV_EHM_CONVERT_SLOTS];

FX_API qv_rc_t qv_ehm_to_iso_cc(const uint8_t* data, uint32_t size, uint16_t tag, const uint8_t** out,
                                uint32_t* out_size);
FX_API qv_rc_t qv_ehm_to_spectral(const uint8_t* data, uint32_t size, uint16_t tag, const uint8_t** out,
                                  uint32_t* out_size);
FX_API qv_rc_t qv_ehm_to_tag(const uint8_t* data, uint32_t size, uint16_t tag, const uint8_t** out, uint32_t* out_size);
FX_API qv_rc_t qv_ehm_to_ehm(const uint8_t* data, uint32_t size, uint16_t tag, const uint8_t** out, uint32_t* out_size);
FX_API qv_rc_t qv_ehm_to_zyn(const uint8_t* data, uint32_t size, uint16_t tag, const uint8_t** out, uint32_t* out_size);

FX_API qv_rc_t qv_template_convert(qv_template_t* tmpl, qv_template_type_t type, const uint8_t** data, uint32_t* size);
FX_API int qv_template_is_compatible(qv_template_t* tmpl, qv_template_type_t type);

#ifdef __cplusplus
}
#endif
#endif
