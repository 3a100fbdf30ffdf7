// The chain's score arithmetic as the calibration reads it: the library's own
// functions, with the model score taken before its clamp (the fit spreads and
// offsets models on it) and tables held as ints while they are built.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "qv_ml_int.h"
#include "qv_mtm_verify_int.h"
#include "qv_verifier.h"
#include "threshold_table.h"

namespace calibrate {

// The integer model score of n features before its final clamp (mode 1, as
// every calibrated verifier reads its model).
inline int64_t raw_score(const uint16_t* f, const qv_ml_feature_model_t* m, int n, bool quadratic) {
    return qv::unclamped_model_score(f, m, quadratic, uint8_t(n), 1);
}

// Keeps the best and second-best of the scores seen.
inline void top_two(int v, int& best, int& second) {
    if (v > best) second = best, best = v;
    else if (v > second) second = v;
}

// The best two of n templates weighed into one; signed, so that unclamped
// scores keep their order.
inline int combined(int best, int second, int n) {
    return qv::mtmv::weigh_best_two<int>(best, second, uint32_t(std::max(n, 0)));
}

inline void to_thresholds(const Table& t, qv_verifier_thresholds_t& tab) {
    for (int r = 0; r < kRows; ++r)
        for (int l = 0; l < kLevels; ++l) tab[r][l] = uint16_t(t[size_t(r)][size_t(l)]);
}

// Level score (256 per level) of combined score c (0..65535) for n templates.
inline int level_score(const Table& t, int n, int c) {
    qv_verifier_thresholds_t tab;
    to_thresholds(t, tab);
    return qv::mtmv::level_score(uint16_t(c), uint32_t(n), &tab);
}

}  // namespace calibrate
