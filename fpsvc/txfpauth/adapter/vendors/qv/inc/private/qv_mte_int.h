// Internals shared by the manager's enrolment roads and the enrolment object.
#pragma once
#include "qv_multitemplate_manager.h"
#include "qv_subtemplate.h"

namespace qv::mtm {

// Most minutiae a template contributes to the coverage points (the point
// count is one byte and 25 frame points follow them).
constexpr uint32_t kMaxPointMinutiae = 230;
constexpr uint32_t kFramePoints = 25;

struct LeafContext {
    qv_mtm_template_t** entries;
    uint16_t n;
    uint32_t island;
};

// Tree callback: the first entry holding the leaf's template takes the
// alignment (retained) and the island of the context. Always 0.
int qv_mte_set_leaf_template(qv_subtemplate_leaf_t** tree, qv_subtemplate_leaf_t* leaf, qv_alignment_t* alignment,
                             void* context);

// Writes the outcome of pruning into the container. The container is changed
// only when every step succeeded; otherwise it stays as it was and the first
// failing code is returned.
qv_rc_t update_multitemplate_from_list(qv_multitemplate_t* container, qv_mtm_template_t** entries, uint16_t n,
                                       uint32_t flags, uint32_t* changed);

}  // namespace qv::mtm
