// Match results: one allocation holding the result and one record per
// enrolled multitemplate that chain verification fills.
#include "fx_alloc.h"
#include "qv_match.h"
#include "qv_refcount.h"

#include <cstddef>
#include <cstdint>

// The object rule: the count first, the destroy function last.
static_assert(offsetof(qv_match_result_t, num_refs) == 0 && sizeof(qv_match_result_t::num_refs) == 4);
// With destroy at the very end there is no tail padding, so the records begin directly behind it.
static_assert(offsetof(qv_match_result_t, destroy) + sizeof(void*) == sizeof(qv_match_result_t));

namespace {

// The records need no release of their own, as they lie in the same block as the result.
void delete_match_result(qv_match_result_t* result) {
    qv_alignment_delete(result->alignment);
    qv_template_delete(result->tmpl);
    qv_image_delete(result->image);
    fx_free(result);
}

}  // namespace

extern "C" {

qv_match_result_t* qv_match_result_create(uint32_t n) {
    // Summed in 64 bits, so that a large n is caught by the check below instead of wrapping where
    // size_t has 32 bits.
    const uint64_t size = sizeof(qv_match_result_t) + static_cast<uint64_t>(n) * sizeof(qv_match_result_record_t);
    if (size > SIZE_MAX) return nullptr;
    auto* result = static_cast<qv_match_result_t*>(fx_calloc(1, static_cast<std::size_t>(size)));
    if (!result) return nullptr;
    result->num_refs = 1;
    // The records start one whole result further on. With n of 0 this points just past the block
    // and must not be read.
    result->records = reinterpret_cast<qv_match_result_record_t*>(result + 1);
    // The zeroed block would leave 0 in first_early_accept, which could not be told from a real 0;
    // -1 marks it as not set.
    for (uint32_t i = 0; i < n; ++i)
        for (qv_match_result_link_t& link : result->records[i].links) link.first_early_accept = -1;
    result->destroy = delete_match_result;
    return result;
}

qv_match_result_t* qv_match_result_retain(qv_match_result_t* result) { return qv::ref_retain(result); }
void qv_match_result_delete(qv_match_result_t* result) { qv::ref_release(result); }

qv_alignment_t* qv_match_result_get_alignment(const qv_match_result_t* result) {
    return result ? result->alignment : nullptr;
}
// Null reads as decision 0, the same value a freshly created result holds.
uint32_t qv_match_result_get_decision(const qv_match_result_t* result) { return result ? result->decision : 0; }
uint32_t qv_match_result_get_matching_subtemplate_index(const qv_match_result_t* result) {
    return result ? result->matching_subtemplate_index : 0;
}
uint32_t qv_match_result_get_matching_template_index(const qv_match_result_t* result) {
    return result ? result->matching_template_index : 0;
}

}  // extern "C"
