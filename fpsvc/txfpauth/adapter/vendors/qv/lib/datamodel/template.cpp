// The template object: owned or referenced bytes under a type tag.
#include <cstring>

#include "fx_alloc.h"
#include "qv_refcount.h"
#include "qv_template.h"

// Maps stored types to the type reported to callers. The UNKNOWN pair ends the search, so new
// pairs must go before it.
extern "C" const qv_template_typemap_t typemap[6] = {
    {QV_TEMPLATE_ISO_COMPACTCARD_V2, QV_TEMPLATE_ISO_COMPACTCARD},
    {QV_TEMPLATE_ISO_V2, QV_TEMPLATE_ISO},
    {QV_TEMPLATE_ANSI_V2, QV_TEMPLATE_ANSI},
    {QV_TEMPLATE_QV_EHM_V1, QV_TEMPLATE_QV_EHM},
    {QV_TEMPLATE_QV_EHM_HR, QV_TEMPLATE_QV_EHM},
    {QV_TEMPLATE_UNKNOWN, QV_TEMPLATE_UNKNOWN},
};

namespace {

// The release callback runs first, while the template and its bytes are still there. Only owned
// bytes are freed here; referenced ones are left to the callback or their owner.
void destroy_template(qv_template_t* t) {
    if (t->release) t->release(t->release_context);
    if (!t->is_reference) fx_free(const_cast<uint8_t*>(t->data));
    qv_image_delete(t->image);
    fx_free(t);
}

// Adopts the pointer without copying. The zeroed is_reference flag means owned, so data must come
// from the fx allocator unless the caller sets the flag afterwards.
qv_template_t* new_template(qv_template_type_t type, const uint8_t* data, uint32_t size) {
    auto* t = static_cast<qv_template_t*>(fx_calloc(1, sizeof(qv_template_t)));
    if (t == nullptr) return nullptr;
    t->num_refs = 1;
    t->data = data;
    t->data_size = size;
    t->type = type;
    t->destroy = destroy_template;
    return t;
}

}  // namespace

extern "C" {

qv_template_t* qv_template_create(qv_template_type_t type, const uint8_t* data, uint32_t size) {
    // Null data is accepted only for an empty template.
    if (data == nullptr && size != 0) return nullptr;
    auto* copy = static_cast<uint8_t*>(fx_malloc(size));
    if (copy == nullptr) return nullptr;
    if (size != 0) std::memcpy(copy, data, size);
    qv_template_t* t = new_template(type, copy, size);
    if (t == nullptr) fx_free(copy);
    return t;
}

// Refers to the caller's bytes, which must stay valid for the template's lifetime; release is
// called with context when it is destroyed. If creation fails, release is not called and the
// caller still has to clean up.
qv_template_t* qv_template_create_mre(qv_template_type_t type, const uint8_t* data, uint32_t size, int is_const,
                                      void (*release)(void*), void* context) {
    qv_template_t* t = new_template(type, data, size);
    if (t == nullptr) return nullptr;
    t->is_reference = 1;
    t->not_const = is_const == 0 ? 1 : 0;
    t->release = release;
    t->release_context = context;
    return t;
}

qv_template_t* qv_template_create_mr(qv_template_type_t type, const uint8_t* data, uint32_t size) {
    return qv_template_create_mre(type, data, size, 0, nullptr, nullptr);
}

// The bytes are duplicated, so copying a referencing template yields one that owns its data. The
// image is shared through another reference, and the constness flag and release callback are not
// carried over.
qv_template_t* qv_template_copy(const qv_template_t* tmpl) {
    if (tmpl == nullptr) return nullptr;
    qv_template_t* t = qv_template_create(tmpl->type, tmpl->data, tmpl->data_size);
    if (t != nullptr) t->image = qv_image_retain(tmpl->image);
    return t;
}

qv_template_t* qv_template_retain(qv_template_t* tmpl) { return qv::ref_retain(tmpl); }
void qv_template_delete(qv_template_t* tmpl) { qv::ref_release(tmpl); }
uint32_t qv_template_get_num_refs(const qv_template_t* tmpl) { return tmpl ? tmpl->num_refs : 0; }

// Folds variants into their base type: a template stored as EHM_HR reports EHM. Types without a
// pair are reported as stored.
qv_template_type_t qv_template_get_type(const qv_template_t* tmpl) {
    if (tmpl == nullptr) return QV_TEMPLATE_UNKNOWN;
    for (const auto& m : typemap) {
        if (m.stored == QV_TEMPLATE_UNKNOWN) break;
        if (m.stored == tmpl->type) return m.reported;
    }
    return tmpl->type;
}

void qv_template_set_type(qv_template_t* tmpl, qv_template_type_t type) {
    if (tmpl) tmpl->type = type;
}

const uint8_t* qv_template_get_data(const qv_template_t* tmpl) { return tmpl ? tmpl->data : nullptr; }
uint32_t qv_template_get_data_size(const qv_template_t* tmpl) { return tmpl ? tmpl->data_size : 0; }
qv_image_t* qv_template_get_image(const qv_template_t* tmpl) { return tmpl ? tmpl->image : nullptr; }

void qv_template_set_image(qv_template_t* tmpl, qv_image_t* image) {
    // Setting the image already held is a no-op. Without this test the old reference could be
    // dropped, and the image destroyed, before it is retained again.
    if (tmpl == nullptr || tmpl->image == image) return;
    qv_image_delete(tmpl->image);
    tmpl->image = qv_image_retain(image);
}

// The flag is stored inverted, so a zeroed template counts as constant. A null template also gives
// 1.
int qv_template_get_mr_const(const qv_template_t* tmpl) { return tmpl && tmpl->not_const ? 0 : 1; }

void qv_template_set_mr_const(qv_template_t* tmpl, int is_const) {
    if (tmpl) tmpl->not_const = is_const == 0 ? 1 : 0;
}

int qv_template_is_copy(const qv_template_t* a, const qv_template_t* b) {
    if (a == nullptr || b == nullptr) return 0;
    // Compares stored types, not reported ones, so equal bytes stored as EHM_V1 and EHM are not
    // copies of each other.
    if (a->type != b->type || a->data_size != b->data_size) return 0;
    return a->data_size == 0 || std::memcmp(a->data, b->data, a->data_size) == 0 ? 1 : 0;
}

// Swaps the two EHM types for their fusion counterparts and passes others through, EHM_V1
// included. qv_template_type_from_fusion is the inverse for those two pairs.
qv_template_type_t qv_template_type_to_fusion(qv_template_type_t type) {
    if (type == QV_TEMPLATE_QV_EHM) return QV_TEMPLATE_QV_FUSION;
    if (type == QV_TEMPLATE_QV_EHM_HR) return QV_TEMPLATE_QV_FUSION_HR;
    return type;
}

qv_template_type_t qv_template_type_from_fusion(qv_template_type_t type) {
    if (type == QV_TEMPLATE_QV_FUSION) return QV_TEMPLATE_QV_EHM;
    if (type == QV_TEMPLATE_QV_FUSION_HR) return QV_TEMPLATE_QV_EHM_HR;
    return type;
}

int qv_template_type_is_fusion(qv_template_type_t type) {
    return type == QV_TEMPLATE_QV_FUSION || type == QV_TEMPLATE_QV_FUSION_HR ? 1 : 0;
}

}  // extern "C"
