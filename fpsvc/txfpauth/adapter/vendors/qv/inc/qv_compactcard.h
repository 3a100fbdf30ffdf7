/* ISO compact card templates (BER-TLV under 0x7F2E): lookups of card tags.
 * These read cards the library has just written or has already checked
 * with the bounded reader. */
#ifndef QV_COMPACTCARD_H
#define QV_COMPACTCARD_H

#include <stdint.h>

#include "fx_export.h"
#include "tlv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Follows path inside the card's 0x7F2E root; 0, or 4 when the root is not
 * 0x7F2E or the path is not there. */
FX_API uint32_t qv_cc_read_tag(const uint8_t* card, const uint16_t* path, uint32_t count, tlv_element_t* out);
/* A card tag: in card layout directly under the root, then under 0xA1; in
 * EHM layout 0x82 directly or under 0xA2, any other tag under 0xA2. 0 or 4. */
FX_API uint32_t qv_cc_read_extended_data(const uint8_t* card, int card_layout, uint8_t tag, tlv_element_t* out);

#ifdef __cplusplus
}
#endif
#endif
