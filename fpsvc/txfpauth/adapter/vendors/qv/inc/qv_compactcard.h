/* ISO compact card templates (BER-TLV under 0x7F2E): one byte per coordinate
 * in units of 0.1 mm, six-bit angles, at most 128 minutiae, optionally the
 * cores, deltas and zonal quality of the ISO record they came from, and the
 * library's proprietary data (tag 0x82).
 *
 * Functions that take a card and its length first check with the bounded
 * reader that the 0x7F2E root lies within that length. Functions without a
 * length (the lookups, the length and the proprietary-data rewrite) work on
 * cards the library has just written or has already checked.
 *
 * Output buffers are exact and the caller's. Codes are the library's internal
 * ones: 0 success, 4 malformed record or card, 9 out of memory, 14 NULL
 * argument. */
#ifndef QV_COMPACTCARD_H
#define QV_COMPACTCARD_H

#include <stdint.h>

#include "fx_export.h"
#include "qv_template_container.h"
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

/* The minutiae element, 0x81 first, then 0x90. 0 or 4. */
FX_API uint32_t qv_cc_read_minutiae_data(const uint8_t* card, tlv_element_t* out);
/* Total size of the element at card when it is 0x7F2E, else 0. */
FX_API uint32_t qv_iso19794_2_compact_card_get_length(const uint8_t* card);

/* Steps of the record/card conversions. The first builds and writes the card
 * tree from an ISO record (its header length trusted) and its first n minutiae
 * already in card form (3n bytes), taking the core and delta block and the
 * zonal quality block over with the shifts sx and sy: 0, 4 for a block that
 * passes the record or its own data, 9, 14, or the tree writer's code. The
 * second writes the extended data area (length field first) that the card's
 * cores, deltas and zonal quality elements (length 0 when absent) become, into
 * area sized for it, and with a zonal quality replaces *width and *height by
 * its cell grid's. */
FX_API uint32_t complete_iso_standard_to_cards(const uint8_t* iso, const uint8_t* minutiae, uint32_t n, int32_t sx,
                                               int32_t sy, uint8_t** card, uint32_t* card_length);
FX_API void complete_iso_cards_to_standard(uint8_t* area, const tlv_element_t* cores, const tlv_element_t* deltas,
                                           const tlv_element_t* zonal, int newer, uint32_t* width, uint32_t* height);

/* Shifts minutiae, cores, deltas and the block fields by whole blocks so that
 * the minutiae fit the card's byte coordinates. Leaves the container as it
 * was when a cropped field cannot be allocated. */
FX_API void qv_normalize_for_isocc(qv_template_container_t* container);

/* ISO record (either edition, its header length trusted) to card, keeping at
 * most max_count (and 128) minutiae; a record of the older edition gives the
 * 0xA1 {0x90} layout, the newer one 0x81. */
FX_API uint32_t qv_convert_iso_standard_to_compactcard(const uint8_t* iso, int max_count, uint8_t** card,
                                                       uint32_t* card_length);
FX_API uint32_t qv_convert_iso_v2_standard_to_compactcard(const uint8_t* iso, int max_count, uint8_t** card,
                                                          uint32_t* card_length);
FX_API uint32_t qv_convert_iso_v3_standard_to_compactcard(const uint8_t* iso, int max_count, uint8_t** card,
                                                          uint32_t* card_length);
/* Through an ISO record of the older ("_v2", also the version-less name) or
 * the newer ("_v3") edition; minutiae only. */
FX_API uint32_t qv_convert_minutiastruct_to_iso_compactcard(const qv_minutiastruct_t* ms, int max_count, uint8_t** card,
                                                            uint32_t* card_length);
FX_API uint32_t qv_convert_minutiastruct_to_iso_compactcard_v2(const qv_minutiastruct_t* ms, int max_count,
                                                               uint8_t** card, uint32_t* card_length);
FX_API uint32_t qv_convert_minutiastruct_to_iso_compactcard_v3(const qv_minutiastruct_t* ms, int max_count,
                                                               uint8_t** card, uint32_t* card_length);

/* Rewrites the card in *card with the proprietary data of ms (one byte per
 * minutia: quality in the high nibble, wavelength in the low one); on success
 * *card is the new card and the old one is freed, else *card is unchanged. */
FX_API uint32_t qv_iso_compactcard_extend_proprietary_data(uint8_t** card, const qv_minutiastruct_t* ms,
                                                           uint32_t* new_length);

/* Card to ISO record of the older ("_v2", also the version-less name) or the
 * newer ("_v3") edition, at 197 pixels per centimetre. */
FX_API uint32_t qv_convert_iso_compactcard_to_standard(const uint8_t* card, uint32_t length, uint8_t** iso);
FX_API uint32_t qv_convert_iso_compactcard_to_standard_v2(const uint8_t* card, uint32_t length, uint8_t** iso);
FX_API uint32_t qv_convert_iso_compactcard_to_standard_v3(const uint8_t* card, uint32_t length, uint8_t** iso);
/* Card to minutia record through an older-edition ISO record. */
FX_API uint32_t qv_convert_iso_compactcard_to_minutiastruct(const uint8_t* card, uint32_t length,
                                                            qv_minutiastruct_t* ms);

#ifdef __cplusplus
}
#endif
#endif
