// Score arithmetic of chain verification, shared with its tests and the calibration.
#pragma once
#include <cstdint>

#include "qv_multitemplate_verify.h"

namespace qv::mtmv {

// The best and second-best scores of n templates weighed into one; the second
// counts for more as the multitemplate grows. A template so that the
// calibration's unclamped signed scores go through the same rule.
template <typename T>
constexpr T weigh_best_two(T best, T second, uint32_t n) {
    if (n == 0) return 0;
    if (n == 1) return best;
    const T w = static_cast<T>(n <= 35 ? ((6 * n + 60) / 28) / 2 : 5);
    return (10 * best + w * second) / (10 + w);
}

// Inserts a score into a descending top list of QV_MTM_TOP_LIST values.
void top_list_insert(uint16_t* list, uint16_t score);
// Best and second-best weighted by the number of templates n.
uint16_t combined_score(const uint16_t* list, uint32_t n);
// Combined score c placed on the level scale of a table for n templates.
uint16_t level_score(uint16_t c, uint32_t n, const qv_verifier_thresholds_t* table);
// Column 0 zero and no row falling along the levels.
bool table_is_usable(const qv_verifier_thresholds_t* table);

}  // namespace qv::mtmv
