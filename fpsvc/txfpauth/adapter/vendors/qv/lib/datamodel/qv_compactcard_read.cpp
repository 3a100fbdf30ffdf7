/*
 * Finds elements of a card by tag, reporting each kind of miss, from a null pointer to a wrong
 * root, as QVI_MALFORMED.
 */
#include "qv_compactcard.h"

#include "qv_returncodes.h"

extern "C" uint32_t qv_cc_read_tag(const uint8_t* card, const uint16_t* path, uint32_t count, tlv_element_t* out) {
    if (!card || !out) return QVI_MALFORMED;
    tlv_element_t root;
    if (tlv_read(card, &root) == 0 || root.tag != 0x7F2E) return QVI_MALFORMED;
    return tlv_find_nested_tag(root.value, root.length, path, count, out) ? QVI_OK : QVI_MALFORMED;
}

extern "C" uint32_t qv_cc_read_extended_data(const uint8_t* card, int card_layout, uint8_t tag, tlv_element_t* out) {
    const uint16_t direct[1] = {tag};
    if (card_layout) {
        // The direct place is tried first, so a tag present both below the root and inside 0xA1
        // resolves to the one below the root.
        const uint16_t grouped[2] = {0xA1, tag};
        if (qv_cc_read_tag(card, direct, 1, out) == QVI_OK) return QVI_OK;
        return qv_cc_read_tag(card, grouped, 2, out);
    }
    const uint16_t parts[2] = {0xA2, tag};
    if (tag == 0x82 && qv_cc_read_tag(card, direct, 1, out) == QVI_OK) return QVI_OK;
    return qv_cc_read_tag(card, parts, 2, out);
}
