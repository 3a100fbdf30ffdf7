/* The generic template: up to ten parts of different template types in one
 * byte string ("KALVORN", part directory with CRC-32s, trailer "FOOF"). */
#ifndef QV_GENERIC_TEMPLATE_H
#define QV_GENERIC_TEMPLATE_H

#include <stdint.h>

#include "fx_export.h"
#include "qv_returncodes.h"
#include "qv_template.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Parts are selected by their 16-bit template type, not by position. Merging, inserting and
   removing give their result as a template pointer, while extraction returns a status code. */
#define QV_GENERIC_MAX_PARTS 10

FX_API qv_template_t* qv_template_merge(qv_template_t* a, qv_template_t* b);
FX_API qv_template_t* qv_template_generic_insert(qv_template_t* tmpl, uint16_t type, const uint8_t* data,
                                                 uint32_t length);
/* The caller supplies no buffer: data receives a pointer to read-only bytes and length their
   count. */
FX_API qv_rc_t qv_template_generic_extract(qv_template_t* tmpl, uint16_t type, const uint8_t** data, uint32_t* length);
/* Unlike qv_template_remove_data_of_type, this also has outputs for the bytes and length of the
   part. */
FX_API qv_template_t* qv_template_generic_remove(qv_template_t* tmpl, uint16_t type, const uint8_t** data,
                                                 uint32_t* length);
FX_API qv_template_t* qv_template_remove_data_of_type(qv_template_t* tmpl, uint16_t type);
FX_API int qv_template_generic_has_data(qv_template_t* tmpl, uint16_t type);
FX_API int qv_template_generic_is_empty(qv_template_t* tmpl);
FX_API int qv_template_generic_verify_integrity(qv_template_t* tmpl, int level);

#ifdef __cplusplus
}
#endif
#endif
