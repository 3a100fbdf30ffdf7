/*
 * Gives a caller the bytes of a template in a requested type, without changing the template.
 * qv_template_convert returns the template's own data when the types match, looks inside a generic
 * template for the part, and otherwise hands EHM data to from_ehm. That function picks a converter
 * through slot_for and the ehm_convert table, and tag_for supplies the tag for converters that
 * look up a nested element. Several converters return pointers into their input, so results must
 * not be used after the source data is gone.
 */
#include "qv_template_convert.h"

#include "qv_fusion.h"
#include "qv_generic_template.h"
#include "tlv.h"

namespace {

struct TypeTag {
    uint16_t tag;
    qv_template_type_t type;
};
// Where an EHM container keeps each kind of part.
constexpr TypeTag TYPE_TAG_MAP[5] = {{0xC1, QV_TEMPLATE_QV_SPECTRAL},
                                     {0xC5, QV_TEMPLATE_QV_SPECTRAL_HR},
                                     {0xC6, QV_TEMPLATE_QV_TAVRO},
                                     {0xC7, QV_TEMPLATE_QV_PATTERN},
                                     {0xC8, QV_TEMPLATE_QV_RIDGE_CURVATURE}};

// Returns 0 for types outside the map. That is harmless for their converters, which ignore the tag
// argument.
uint16_t tag_for(qv_template_type_t type) {
    for (const TypeTag& m : TYPE_TAG_MAP)
        if (m.type == type) return m.tag;
    return 0;
}

// These numbers index ehm_convert, so the switch and the table must be changed together.
int slot_for(qv_template_type_t type) {
    switch (type) {
        case QV_TEMPLATE_ISO_COMPACTCARD: return 0;
        case QV_TEMPLATE_QV_SPECTRAL: return 1;
        case QV_TEMPLATE_QV_SPECTRAL_HR: return 2;
        case QV_TEMPLATE_QV_TAVRO: return 3;
        case QV_TEMPLATE_QV_EHM:
        case QV_TEMPLATE_QV_EHM_V1:
        case QV_TEMPLATE_QV_EHM_HR: return 4;
        case QV_TEMPLATE_QV_ZYN: return 5;
        case QV_TEMPLATE_QV_PATTERN: return 6;
        case QV_TEMPLATE_QV_RIDGE_CURVATURE: return 7;
        default: return -1;
    }
}

qv_rc_t from_ehm(const uint8_t* data, uint32_t size, qv_template_type_t type, const uint8_t** out, uint32_t* out_size) {
    int slot = slot_for(type);
    // The table is a writable global, so an entry can be null even when the type has a slot.
    if (slot < 0 || !ehm_convert[slot]) return QV_RC_WRONG_DATA_FORMAT;
    return ehm_convert[slot](data, size, tag_for(type), out, out_size);
}

// Follows 0x7F2E, then 0xA2, then the wanted tag, and yields an element that points into data.
bool nested(const uint8_t* data, uint32_t size, uint16_t tag, tlv_element_t* e) {
    const uint16_t path[3] = {0x7F2E, 0xA2, tag};
    return data && tlv_find_nested_tag(data, size, path, 3, e);
}

}  // namespace

extern "C" {

qv_ehm_converter_t ehm_convert[QV_EHM_CONVERT_SLOTS] = {qv_ehm_to_iso_cc, qv_ehm_to_spectral, qv_ehm_to_tag,
                                                        qv_ehm_to_tag,    qv_ehm_to_ehm,      qv_ehm_to_zyn,
                                                        qv_ehm_to_tag,    qv_ehm_to_tag};

qv_rc_t qv_ehm_to_iso_cc(const uint8_t* data, uint32_t size, uint16_t, const uint8_t** out, uint32_t* out_size) {
    tlv_element_t card;
    uint32_t rc = qv_fusion_to_parts(data, size, &card, nullptr, nullptr, nullptr);
    if (rc != 0) return qv_rc_convert_from_qvi(rc);
    *out = card.value;
    *out_size = card.length;
    return QV_RC_OK;
}

qv_rc_t qv_ehm_to_spectral(const uint8_t* data, uint32_t size, uint16_t, const uint8_t** out, uint32_t* out_size) {
    tlv_element_t fields;
    // The fields count only under tag 0xC1; spectral data reported under another tag is refused.
    if (qv_fusion_to_parts(data, size, nullptr, &fields, nullptr, nullptr) != 0 || fields.tag != 0xC1)
        return QV_RC_WRONG_DATA_FORMAT;
    *out = fields.value;
    *out_size = fields.length;
    return QV_RC_OK;
}

qv_rc_t qv_ehm_to_tag(const uint8_t* data, uint32_t size, uint16_t tag, const uint8_t** out, uint32_t* out_size) {
    tlv_element_t e;
    if (!nested(data, size, tag, &e)) return QV_RC_WRONG_DATA_FORMAT;
    *out = e.value;
    *out_size = e.length;
    return QV_RC_OK;
}

// Hands back the input unchanged, so a request for the V1 or HR variant also gets the container
// exactly as stored.
qv_rc_t qv_ehm_to_ehm(const uint8_t* data, uint32_t size, uint16_t, const uint8_t** out, uint32_t* out_size) {
    *out = data;
    *out_size = size;
    return QV_RC_OK;
}

qv_rc_t qv_ehm_to_zyn(const uint8_t* data, uint32_t size, uint16_t, const uint8_t** out, uint32_t* out_size) {
    tlv_element_t e;
    // The 0xC5 part is only a condition here. The result is the whole container, not that part.
    if (!nested(data, size, 0xC5, &e)) return QV_RC_WRONG_DATA_FORMAT;
    *out = data;
    *out_size = size;
    return QV_RC_OK;
}

qv_rc_t qv_template_convert(qv_template_t* tmpl, qv_template_type_t type, const uint8_t** data, uint32_t* size) {
    if (data) *data = nullptr;
    if (size) *size = 0;
    if (!tmpl || !data || !size) return QV_RC_INVALID_PARAMETER;
    // This is the reported type, so a template stored as EHM_V1 or EHM_HR shows up as EHM and
    // takes the EHM branch when one of those variants is requested.
    const qv_template_type_t own = qv_template_get_type(tmpl);
    if (own == type) {
        *data = qv_template_get_data(tmpl);
        *size = qv_template_get_data_size(tmpl);
        return QV_RC_OK;
    }
    if (own == QV_TEMPLATE_QV_GENERIC) {
        qv_rc_t rc = qv_template_generic_extract(tmpl, static_cast<uint16_t>(type), data, size);
        // Only a missing part leads on to the EHM fallback; success and other errors are returned
        // at once.
        if (rc != QV_RC_NOT_FOUND) return rc;
        const uint8_t* ehm = nullptr;
        uint32_t n = 0;
        if (qv_template_generic_extract(tmpl, QV_TEMPLATE_QV_EHM, &ehm, &n) != QV_RC_OK) return QV_RC_NOT_FOUND;
        rc = from_ehm(ehm, n, type, data, size);
        // Clears both outputs so that a failed conversion never leaves a pointer or size behind.
        if (rc != QV_RC_OK) *data = nullptr, *size = 0;
        return rc;
    }
    if (own == QV_TEMPLATE_QV_EHM || own == QV_TEMPLATE_QV_ZYN) {
        qv_rc_t rc = from_ehm(qv_template_get_data(tmpl), qv_template_get_data_size(tmpl), type, data, size);
        if (rc != QV_RC_OK) *data = nullptr, *size = 0;
        return rc;
    }
    return QV_RC_WRONG_DATA_FORMAT;
}

int qv_template_is_compatible(qv_template_t* tmpl, qv_template_type_t type) {
    if (!tmpl) return 0;
    // For a generic template the lookup function alone decides, and no conversion is tried. Other
    // templates are converted on trial, and an empty result counts as incompatible.
    if (qv_template_get_type(tmpl) == QV_TEMPLATE_QV_GENERIC)
        return qv_template_generic_has_data(tmpl, static_cast<uint16_t>(type));
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    return qv_template_convert(tmpl, type, &data, &size) == QV_RC_OK && data && size ? 1 : 0;
}

}  // extern "C"
