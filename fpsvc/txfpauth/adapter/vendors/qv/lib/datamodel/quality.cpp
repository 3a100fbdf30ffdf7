/*
 * Keeps an image's quality, area and condition in a small heap record shared by reference count. A
 * record starts with one reference and carries its own destroy function for the shared counting
 * helpers. Retain adds a holder, delete drops one, and copy makes an independent record.
 */
#include "fx_alloc.h"
#include "qv_quality.h"
#include "qv_refcount.h"

namespace {
void destroy_quality(qv_quality_t* q) { fx_free(q); }
}  // namespace

extern "C" {

qv_quality_t* qv_quality_create(uint8_t image_quality, uint16_t area, uint8_t condition) {
    auto* q = static_cast<qv_quality_t*>(fx_malloc(sizeof(qv_quality_t)));
    if (q == nullptr) return nullptr;
    *q = qv_quality_t{1, image_quality, area, condition, destroy_quality};
    return q;
}

qv_quality_t* qv_quality_retain(qv_quality_t* quality) { return qv::ref_retain(quality); }
void qv_quality_delete(qv_quality_t* quality) { qv::ref_release(quality); }

qv_quality_t* qv_quality_copy(const qv_quality_t* q) {
    return q ? qv_quality_create(q->image_quality, q->fingerprint_area, q->fingerprint_condition) : nullptr;
}

// The getters answer 0 for a null record, so that 0 can also mean "no record".
uint8_t qv_quality_get_image_quality(const qv_quality_t* q) { return q ? q->image_quality : 0; }
uint16_t qv_quality_get_area(const qv_quality_t* q) { return q ? q->fingerprint_area : 0; }
uint8_t qv_quality_get_condition(const qv_quality_t* q) { return q ? q->fingerprint_condition : 0; }

}  // extern "C"
