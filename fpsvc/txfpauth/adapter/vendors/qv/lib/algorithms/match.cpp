// Matches of two templates and the score-ordered list of them.
#include "fx_alloc.h"
#include "qv_match.h"
#include "qv_match_int.h"
#include "qv_refcount.h"
#include "qv_returncodes.h"

#include <cstddef>

// The object rule: the count first, the destroy function last.
static_assert(offsetof(qv_match_t, num_refs) == 0 && sizeof(qv_match_t::num_refs) == 4);
// Any field added after destroy, or padding behind it, breaks the build here.
static_assert(offsetof(qv_match_t, destroy) + sizeof(void*) == sizeof(qv_match_t));
static_assert(offsetof(qv_match_list_t, count) == 2 * sizeof(void*));

namespace {

// Installed as the destroy function by new_match. Gives back the one reference the match holds on
// each template and on the alignment, then the memory itself.
void delete_match(qv_match_t* match) {
    qv_template_delete(match->template1);
    qv_template_delete(match->template2);
    qv_alignment_delete(match->alignment);
    fx_free(match);
}

// Takes over the alignment reference given.
qv_match_t* new_match(qv_template_t* t1, qv_template_t* t2, uint16_t score, uint32_t decision,
                      qv_alignment_t* owned_alignment) {
    auto* m = static_cast<qv_match_t*>(fx_malloc(sizeof(qv_match_t)));
    // The alignment reference was handed over, so it has to be released on failure too; the
    // templates are not retained yet at this point.
    if (!m) {
        qv_alignment_delete(owned_alignment);
        return nullptr;
    }
    *m = qv_match_t{1, score, decision, owned_alignment, qv_template_retain(t1), qv_template_retain(t2), delete_match};
    return m;
}

}  // namespace

namespace qv {

// Unlinks from the front, dropping the list's reference on each match before its node is freed.
// The list structure stays with the caller and ends up empty, ready for new matches.
void match_list_clear(qv_match_list_t* list) {
    if (!list) return;
    while (qv_match_list_node_t* n = list->first) {
        list->first = n->next;
        qv_match_delete(n->match);
        fx_free(n);
    }
    *list = qv_match_list_t{};
}

}  // namespace qv

extern "C" {

qv_match_t* qv_match_create(qv_template_t* template1, qv_template_t* template2, uint16_t score, uint32_t decision,
                            qv_alignment_t* alignment) {
    // new_match consumes one alignment reference, so an extra one is taken here and the caller
    // keeps its own.
    return new_match(template1, template2, score, decision, qv_alignment_retain(alignment));
}

// The same comparison seen from the other template: the templates change places, and score and
// decision carry over. A match without alignment gives an inverse without one, but a failed
// inversion gives null rather than a match that has lost its alignment.
qv_match_t* qv_match_create_inverse(const qv_match_t* match) {
    if (!match) return nullptr;
    qv_alignment_t* inverse = nullptr;
    if (match->alignment) {
        inverse = qv_alignment_inverse(match->alignment);
        if (!inverse) return nullptr;
    }
    return new_match(match->template2, match->template1, match->score, match->decision, inverse);
}

// Makes a separate object with its own count that shares the templates and the alignment by
// reference.
qv_match_t* qv_match_copy(const qv_match_t* match) {
    if (!match) return nullptr;
    return qv_match_create(match->template1, match->template2, match->score, match->decision, match->alignment);
}

// Compares template pointers in order; score, decision and alignment are ignored. An inverse is
// therefore no copy unless both its templates are the same object.
int qv_match_is_copy(const qv_match_t* a, const qv_match_t* b) {
    return a && b && a->template1 == b->template1 && a->template2 == b->template2 ? 1 : 0;
}

qv_match_t* qv_match_retain(qv_match_t* match) { return qv::ref_retain(match); }
void qv_match_delete(qv_match_t* match) { qv::ref_release(match); }

qv_template_t* qv_match_get_template1(const qv_match_t* match) { return match ? match->template1 : nullptr; }
qv_template_t* qv_match_get_template2(const qv_match_t* match) { return match ? match->template2 : nullptr; }
uint16_t qv_match_get_score(const qv_match_t* match) { return match ? match->score : 0; }
uint32_t qv_match_get_decision(const qv_match_t* match) { return match ? match->decision : 0; }
qv_alignment_t* qv_match_get_alignment(const qv_match_t* match) { return match ? match->alignment : nullptr; }
// Only decision 1 accepts and only 0 rejects, so for null or another value both tests give 0.
int qv_match_is_accept(const qv_match_t* match) { return match && match->decision == 1 ? 1 : 0; }
int qv_match_is_reject(const qv_match_t* match) { return match && match->decision == 0 ? 1 : 0; }

// Inserts by falling score, behind entries of equal score. Into 90, 70, 70 an 80 goes before the
// first 70, while another 70 goes to the end.
uint32_t qv_match_sort_into_list(qv_match_t* match, qv_match_list_t* list) {
    if (!match || !list) return QVI_INVALID_PARAMETER;
    auto* node = static_cast<qv_match_list_node_t*>(fx_calloc(1, sizeof(qv_match_list_node_t)));
    if (!node) return QVI_NO_MEMORY;
    // The list holds its own reference; the caller still has to release the one it came with.
    node->match = qv_match_retain(match);
    qv_match_list_node_t* at = list->first;
    while (at && at->match->score >= match->score) at = at->next;
    node->next = at;
    // With no lower score found, at is null and the node goes behind the old last one, so last
    // must be read before it is changed below.
    node->previous = at ? at->previous : list->last;
    if (node->previous) node->previous->next = node;
    else list->first = node;
    if (at) at->previous = node;
    else list->last = node;
    ++list->count;
    return QVI_OK;
}

}  // extern "C"
