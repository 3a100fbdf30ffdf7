// Score arithmetic of chain verification, shared with its tests.
#pragma once
#include "qv_multitemplate_verify.h"

namespace qv::mtmv {

// Inserts a score into a descending top list of QV_MTM_TOP_LIST values.
void top_list_insert(uint16_t* list, uint16_t score);
// Best and second-best weighted by the number of templates n.
uint16_t combined_score(const uint16_t* list, uint32_t n);
// Combined score c placed on the level scale of a table for n templates.
uint16_t level_score(uint16_t c, uint32_t n, const qv_verifier_thresholds_t* table);
// Column 0 zero and no row falling along the levels.
bool table_is_usable(const qv_verifier_thresholds_t* table);

}  // namespace qv::mtmv
