// Internals of the multitemplate manager shared with the enrolment and
// pruning code: the per-instance metadata, work entries made from stored
// instances, and the strategy functions the manager points at.
#pragma once
#include "qv_multitemplate_manager.h"

namespace qv::mtm {

// Running-size accounting of the pruning loop: an instance head (10) plus the
// placement (3 + 6) and island (3 + 1) metadata entries.
constexpr uint32_t kInstanceOverhead = 23;

inline uint8_t decode_flags(const uint8_t* entry, int size) { return qv_mtm_decode_flags(entry, size); }
inline qv_rc_t add_metadata(qv_multitemplate_t* container, uint32_t tag, uint8_t flags,
                            const qv_alignment_t* alignment, uint8_t island) {
    return qv_mtm_add_metadata(container, tag, flags, alignment, island);
}

// The work entry of the index-th instance; NULL past the end or when out of
// memory. An instance without placement metadata (appended in incremental
// mode) is taken as stored and enrolled, with the identity as its stored
// alignment and no stored island: QV_MTM_NO_ISLAND never counts as an island
// shared with another entry, so it ends up in an island of its own.
qv_mtm_template_t* extract_template(const qv_multitemplate_t* container, uint32_t index);

// The strategy functions (exported, declared in qv_multitemplate_manager.h).
using ::find_least_contributing_template;
using ::pick_first_template;
using ::pick_random_template;
using ::prune_template_1;
using ::prune_template_2;

}  // namespace qv::mtm
