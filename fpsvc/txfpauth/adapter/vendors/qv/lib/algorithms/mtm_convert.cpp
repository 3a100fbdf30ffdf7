// Conversion of an encoded multitemplate into one of EHM templates, keeping
// the settings record and every template's placement.
#include "fx_alloc.h"
#include "qv_fusion.h"
#include "qv_mtm_int.h"
#include "qv_multitemplate_manager.h"

namespace {

// The EHM form of one enrolled template, or the code that refuses it.
qv_rc_t to_ehm(const qv_template_t* tmpl, qv_template_t** out) {
    *out = nullptr;
    const qv_template_type_t type = qv_template_get_type(tmpl);
    if (type == QV_TEMPLATE_QV_EHM) {
        *out = qv_template_copy(tmpl);
        return *out ? QV_RC_OK : QV_RC_MEMORY_ALLOCATION_FAILED;
    }
    if (type != QV_TEMPLATE_QV_FUSION) return QV_RC_NOT_SUPPORTED;
    uint8_t* ehm = nullptr;
    uint32_t size = 0;
    if (qv_fusion_to_ehm(qv_template_get_data(tmpl), qv_template_get_data_size(tmpl), &ehm, &size) != QVI_OK)
        return QV_RC_WRONG_DATA_FORMAT;
    *out = qv_template_create(QV_TEMPLATE_QV_EHM, ehm, size);
    // The converted buffer is released whether or not the template could be created, as this
    // function is done with it either way.
    fx_free(ehm);
    return *out ? QV_RC_OK : QV_RC_MEMORY_ALLOCATION_FAILED;
}

// Copies one metadata entry of a source instance to the instance under tag.
qv_rc_t copy_entry(const qv_multitemplate_t* mt, uint32_t from, qv_multitemplate_t* target, uint32_t to,
                   uint32_t type) {
    uint16_t size = 0;
    const uint8_t* data = qv_multitemplate_get_metadata(mt, from, type, &size);
    // A source instance without this entry counts as success and simply gets none in the target.
    return data ? qv_multitemplate_add_metadata(target, to, type, data, size) : QV_RC_OK;
}

// Walks the source instances in list order and stops at the first failure. The target is then
// incomplete, so the caller encodes it only on QV_RC_OK.
qv_rc_t convert_into(const qv_multitemplate_manager_t* source, qv_multitemplate_t* target) {
    const qv_multitemplate_t* mt = source->multitemplate;
    qv_rc_t rc = qv_multitemplate_copy_metadata(mt, target, QV_MULTITEMPLATE_CONTAINER_TAG, QV_MTM_METADATA_SETTINGS);
    for (const qv_multitemplate_instance_t* in = mt->instances; in && rc == QV_RC_OK; in = in->next) {
        uint16_t size = 0;
        const uint8_t* placement = qv_multitemplate_get_metadata(mt, in->tag, QV_MTM_METADATA_PLACEMENT, &size);
        // Unenrolled templates are left out before their type is looked at, so one that has no EHM
        // form does not fail the conversion.
        if (qv::mtm::decode_flags(placement, size) & QV_MTM_FLAG_UNENROLLED) continue;
        qv_template_t* ehm = nullptr;
        rc = to_ehm(in->tmpl, &ehm);
        uint32_t tag = 0;
        if (rc == QV_RC_OK) rc = qv_multitemplate_add_instance_no_tag(target, ehm, &tag);
        // Also reached after a failure, when ehm is still null if to_ehm refused the template.
        qv_template_delete(ehm);
        // The target hands out its own tags, so both records are read under the source tag and
        // filed under the new one.
        if (rc == QV_RC_OK) rc = copy_entry(mt, in->tag, target, tag, QV_MTM_METADATA_PLACEMENT);
        if (rc == QV_RC_OK) rc = copy_entry(mt, in->tag, target, tag, QV_MTM_METADATA_ISLAND);
    }
    return rc;
}

}  // namespace

extern "C" {

// Decodes the input into a temporary manager, fills a second container from it and encodes that
// one. A single enrolled template that cannot be converted fails the whole call, so a partial
// result is not encoded.
qv_rc_t qv_multitemplate_manager_convert(const qv_template_t* multitemplate, qv_template_type_t type,
                                         qv_template_t** out) {
    if (!out) return QV_RC_INVALID_PARAMETER;
    *out = nullptr;
    if (type != QV_TEMPLATE_QV_EHM) return QV_RC_NOT_SUPPORTED;
    qv_multitemplate_manager_t* source = qv_multitemplate_manager_create_with_template(multitemplate);
    if (!source) return QV_RC_WRONG_DATA_FORMAT;
    qv_multitemplate_t* target = qv_multitemplate_create();
    qv_rc_t rc = target ? convert_into(source, target) : QV_RC_MEMORY_ALLOCATION_FAILED;
    if (rc == QV_RC_OK) rc = qv_multitemplate_encode(target, out);
    qv_multitemplate_delete(target);
    qv_multitemplate_manager_delete(source);
    return rc;
}

}  // extern "C"
