// Algorithm links and the chain that owns them.
#include "fx_alloc.h"
#include "qv_algorithm_link.h"

namespace {

// Keeps a doubly linked list of algorithm links, where each link names an extractor,
// preprocessors, verifiers and score limits. A link is created on its own, adjusted through its
// setters and then appended. From then on the chain owns it, and deleting the chain frees it. The
// chain's first, last and count must always agree with the pointers inside the links, so append
// and remove update them together. The objects a link points to are not freed here.
constexpr uint8_t kAllSubtemplates = 255;
// Marks early reject as off when stored as the template minimum. Passing 255 to the setter
// therefore turns it off again, whatever level comes with it.
constexpr uint8_t kNoEarlyReject = 255;

// Compares addresses from the first link on, so removal can refuse a link from elsewhere before it
// touches neighbours or the count.
bool holds(const qv_algorithm_chain_t* chain, const qv_algorithm_link_t* link) {
    for (const qv_algorithm_link_t* l = chain->first; l; l = l->next)
        if (l == link) return true;
    return false;
}

}  // namespace

extern "C" {

qv_algorithm_link_t* qv_algorithm_link_create(const qv_extractorI* extractor, uint32_t extract_template_type,
                                              uint32_t template_type, const qv_preprocessorI** preprocessors,
                                              const qv_verifierI* feature_score_extractor,
                                              const qv_verifierI* combined_feature_score_verifier,
                                              uint32_t accept_far_shift, uint32_t reject_far) {
    // append_link accepts only a link whose next and previous are null, and nothing below sets
    // them, so the allocation has to come back zeroed.
    auto* link = static_cast<qv_algorithm_link_t*>(fx_calloc(1, sizeof(qv_algorithm_link_t)));
    if (!link) return nullptr;
    link->feature_score_extractor = feature_score_extractor;
    link->combined_feature_score_verifier = combined_feature_score_verifier;
    link->nbr_of_subtemplates = kAllSubtemplates;
    link->accept_far_shift = accept_far_shift;
    link->reject_far = reject_far;
    link->early_reject_far = 0;
    link->early_reject_min_templates = kNoEarlyReject;
    link->flags = 0;
    link->extractor = extractor;
    link->extract_template_type = extract_template_type;
    link->template_type = template_type;
    // Only the pointer is kept, so the caller's array must outlive the link.
    link->preprocessors = preprocessors;
    return link;
}

// Does not unlink. A link still in a chain must be removed first, or its neighbours keep pointing
// at freed memory.
void qv_algorithm_link_delete(qv_algorithm_link_t* link) { fx_free(link); }

void qv_algorithm_link_set_nbr_of_subtemplates(qv_algorithm_link_t* link, uint8_t nbr) {
    if (link) link->nbr_of_subtemplates = nbr;
}
uint8_t qv_algorithm_link_get_nbr_of_subtemplates(const qv_algorithm_link_t* link) {
    return link ? link->nbr_of_subtemplates : 0;
}
uint32_t qv_algorithm_link_get_extract_template_type(const qv_algorithm_link_t* link) {
    return link ? link->extract_template_type : 0;
}
const qv_preprocessorI** qv_algorithm_link_get_preprocessors(const qv_algorithm_link_t* link) {
    return link ? link->preprocessors : nullptr;
}
const qv_verifierI* qv_algorithm_link_get_feature_score_extractor(const qv_algorithm_link_t* link) {
    return link ? link->feature_score_extractor : nullptr;
}
const qv_verifierI* qv_algorithm_link_get_combined_feature_score_verifier(const qv_algorithm_link_t* link) {
    return link ? link->combined_feature_score_verifier : nullptr;
}
uint32_t qv_algorithm_link_get_accept_far_shift(const qv_algorithm_link_t* link) {
    return link ? link->accept_far_shift : 0;
}
uint32_t qv_algorithm_link_get_reject_far(const qv_algorithm_link_t* link) { return link ? link->reject_far : 0; }
const qv_extractorI* qv_algorithm_link_get_extractor(const qv_algorithm_link_t* link) {
    return link ? link->extractor : nullptr;
}
uint16_t qv_algorithm_link_get_flags(const qv_algorithm_link_t* link) { return link ? link->flags : 0; }
qv_algorithm_link_t* qv_algorithm_link_get_next(const qv_algorithm_link_t* link) { return link ? link->next : nullptr; }
qv_algorithm_link_t* qv_algorithm_link_get_previous(const qv_algorithm_link_t* link) {
    return link ? link->previous : nullptr;
}

int qv_algorithm_link_pass_on_feature_scores(const qv_algorithm_link_t* link) {
    return link && (link->flags & QV_ALGORITHM_LINK_FLAG_KEEP_SCORES) == 0 ? 1 : 0;
}
void qv_algorithm_link_set_flag(qv_algorithm_link_t* link, uint16_t bits) {
    if (link) link->flags = static_cast<uint16_t>(link->flags | bits);
}
void qv_algorithm_link_clear_flag(qv_algorithm_link_t* link, uint16_t bits) {
    if (link) link->flags = static_cast<uint16_t>(link->flags & ~bits);
}

void qv_algorithm_set_early_reject(qv_algorithm_link_t* link, uint32_t far_level, uint8_t min_templates) {
    if (!link) return;
    link->early_reject_far = far_level;
    link->early_reject_min_templates = min_templates;
}

int qv_algorithm_get_early_reject(const qv_algorithm_link_t* link, uint32_t* far_level, uint8_t* min_templates) {
    // The minimum alone decides: a level of 0 with a minimum of 3 still counts as set.
    const bool set = link && link->early_reject_min_templates != kNoEarlyReject;
    if (far_level) *far_level = set ? link->early_reject_far : 0;
    if (min_templates) *min_templates = set ? link->early_reject_min_templates : kNoEarlyReject;
    return set ? 1 : 0;
}

qv_algorithm_chain_t* qv_algorithm_chain_create(void) {
    return static_cast<qv_algorithm_chain_t*>(fx_calloc(1, sizeof(qv_algorithm_chain_t)));
}

void qv_algorithm_chain_delete(qv_algorithm_chain_t* chain) {
    if (!chain) return;
    // Removal moves first on to the next link, which ends the loop, and it must come before the
    // free because it reads the link's pointers.
    while (qv_algorithm_link_t* link = chain->first) {
        qv_algorithm_chain_remove_link(chain, link);
        qv_algorithm_link_delete(link);
    }
    fx_free(chain);
}

// A refused link is left unchanged with the caller, and no error is reported. The test against
// first catches a link that is alone in this chain, since both its pointers are null.
void qv_algorithm_chain_append_link(qv_algorithm_chain_t* chain, qv_algorithm_link_t* link) {
    // A link already in a chain would tie two lists together.
    if (!chain || !link || link->next || link->previous || chain->first == link) return;
    link->previous = chain->last;
    link->next = nullptr;
    if (chain->last) chain->last->next = link;
    else chain->first = link;
    chain->last = link;
    ++chain->nbr_of_links;
}

void qv_algorithm_chain_remove_link(qv_algorithm_chain_t* chain, qv_algorithm_link_t* link) {
    if (!chain || !link || !holds(chain, link)) return;
    // Taking B out of A, B, C joins A and C. Taking out a sole link leaves both first and last
    // null.
    if (link->previous) link->previous->next = link->next;
    else chain->first = link->next;
    if (link->next) link->next->previous = link->previous;
    else chain->last = link->previous;
    // With both pointers cleared the link can be appended again. It now belongs to the caller.
    link->next = nullptr;
    link->previous = nullptr;
    --chain->nbr_of_links;
}

qv_algorithm_link_t* qv_algorithm_chain_get_first_link(const qv_algorithm_chain_t* chain) {
    return chain ? chain->first : nullptr;
}
qv_algorithm_link_t* qv_algorithm_chain_get_last_link(const qv_algorithm_chain_t* chain) {
    return chain ? chain->last : nullptr;
}
uint32_t qv_algorithm_chain_get_nbr_of_links(const qv_algorithm_chain_t* chain) {
    return chain ? chain->nbr_of_links : 0;
}

// Searches from the tail because later links may carry no extractor and reuse earlier output.
const qv_extractorI* qv_algorithm_chain_get_last_extractor(const qv_algorithm_chain_t* chain) {
    if (!chain) return nullptr;
    for (const qv_algorithm_link_t* l = chain->last; l; l = l->previous)
        if (l->extractor) return l->extractor;
    return nullptr;
}

// Call this after the last append: it resets whichever link is at the tail now, and a link added
// later would not get the same treatment. Clearing the flag makes pass_on_feature_scores return 1
// for the tail.
qv_algorithm_link_t* qv_algorithm_chain_finalize(qv_algorithm_chain_t* chain) {
    if (!chain || !chain->last) return nullptr;
    qv_algorithm_link_t* last = chain->last;
    last->accept_far_shift = 0;
    last->reject_far = 0;
    qv_algorithm_link_clear_flag(last, QV_ALGORITHM_LINK_FLAG_KEEP_SCORES);
    return last;
}

}  // extern "C"
