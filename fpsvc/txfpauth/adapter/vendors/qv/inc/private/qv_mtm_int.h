// Internals of the multitemplate manager shared with the enrolment and
// pruning code: the per-instance metadata, work entries made from stored
// instances, and the strategy functions the manager points at.
#pragma once
#include "qv_multitemplate_manager.h"

namespace qv::mtm {

// Running-size accounting of the pruning loop: an instance head (10) plus the
// placement (3 + 6) and island (3 + 1) metadata entries.
constexpr uint32_t kInstanceOverhead = 23;

// The flags byte of a placement entry; 0 for NULL or an entry shorter than 6
// bytes, so an instance without one counts as enrolled and unlocked.
uint8_t decode_flags(const uint8_t* entry, int size);

// Adds the placement {dx, dy, rotation (zeros without an alignment), flags}
// and, when that succeeded, the island index. Returns the container's code.
qv_rc_t add_metadata(qv_multitemplate_t* container, uint32_t tag, uint8_t flags, const qv_alignment_t* alignment,
                     uint8_t island);

// The work entry of the index-th instance; NULL past the end or when out of
// memory. An instance without placement metadata (appended in incremental
// mode) is taken as stored and enrolled, with the identity as its stored
// alignment and no stored island: QV_MTM_NO_ISLAND never counts as an island
// shared with another entry, so it ends up in an island of its own.
qv_mtm_template_t* extract_template(const qv_multitemplate_t* container, uint32_t index);

// Prune hooks, called for an entry whose data was reduced; both return 6.
uint32_t prune_template_1(qv_multitemplate_manager_t* manager, qv_mtm_template_t* entry);
uint32_t prune_template_2(qv_multitemplate_manager_t* manager, qv_mtm_template_t* entry);

// Pick functions: the entry to drop, or NULL.
qv_mtm_template_t* find_least_contributing_template(qv_multitemplate_manager_t* manager,
                                                    const qv_mtm_island_entry_t* islands, uint32_t nbr_of_islands,
                                                    qv_mtm_template_t** candidates, uint32_t nbr_of_candidates);
qv_mtm_template_t* pick_random_template(qv_multitemplate_manager_t* manager, const qv_mtm_island_entry_t* islands,
                                        uint32_t nbr_of_islands, qv_mtm_template_t** candidates,
                                        uint32_t nbr_of_candidates);
qv_mtm_template_t* pick_first_template(qv_multitemplate_manager_t* manager, const qv_mtm_island_entry_t* islands,
                                       uint32_t nbr_of_islands, qv_mtm_template_t** candidates,
                                       uint32_t nbr_of_candidates);

}  // namespace qv::mtm
