// The top impostor comparisons behind a table's high levels (--tail).
#include "calibrate.h"

namespace calibrate {

// Writes a text report for checking high threshold levels against the raw pair scores of the
// second split. Each stage's score vector is divided into same-finger and different-finger pairs,
// sorted and summarised, then the finished tables are printed for comparison. Scores and tables
// must already be in the run, which is only read here.
bool write_tail(Run& run) {
    const Options& o = run.o;
    const Target& tg = run.tg;
    auto& split = run.split;
    auto& ehm_table = run.ehm_table;
    auto& zyn_table = run.zyn_table;
    auto& thr_sc = run.thr_sc;
    // The top impostor comparisons of the threshold fingers, with the genuine ones for scale.
    FILE* tf = std::fopen(o.tail.c_str(), "w");
    if (!tf) return false;
    const Split& s = split[1];
    for (int stage = 0; stage < (tg.zyn ? 2 : 1); ++stage) {
        const std::vector<int>& v = stage ? thr_sc.zyn : thr_sc.ehm;
        std::vector<std::pair<int, size_t>> imp;
        std::vector<int> gen;
        for (size_t i = 0; i < v.size(); ++i) {
            const size_t e = i / s.size(), p = i % s.size();
            // Index i is e * size + p, so e == p is a print against itself; score_pairs leaves -1
            // where a pair has no usable vector.
            if (e == p || v[i] < 0) continue;
            if (s.prints[e].finger == s.prints[p].finger) gen.push_back(v[i]);
            else imp.push_back({v[i], i});
        }
        std::sort(imp.begin(), imp.end(), std::greater<>());
        std::sort(gen.begin(), gen.end());
        // Quantiles are plain truncated indexes: 25 genuine scores give entries 2, 12 and 22.
        std::fprintf(tf, "stage %s: %zu impostor, %zu genuine pairs; genuine q10 %d q50 %d q90 %d\n", stage ? "zyn" : "ehm",
                     imp.size(), gen.size(), gen.empty() ? 0 : gen[gen.size() / 10], gen.empty() ? 0 : gen[gen.size() / 2],
                     gen.empty() ? 0 : gen[gen.size() * 9 / 10]);
        for (size_t k = 0; k < std::min<size_t>(60, imp.size()); ++k) {
            const size_t i = imp[k].second, e = i / s.size(), p = i % s.size();
            const size_t K = size_t(o.impressions);
            std::fprintf(tf, "%4zu score %5d  enrolled %llu/%zu (%s)  probe %llu/%zu (%s)  marlock %u\n", k, imp[k].first,
                         (unsigned long long)s.prints[e].finger, e % K,
                         fxfinger::finger_class_name(fxfinger::class_for_finger(s.prints[e].finger)),
                         (unsigned long long)s.prints[p].finger, p % K,
                         fxfinger::finger_class_name(fxfinger::class_for_finger(s.prints[p].finger)),
                         unsigned(s.at(e, p).marlock));
        }
        for (int l : {9, 12, 15, 17}) {
            // Same index as build_row's direct reading, with no tail fit: 250000 pairs at level 12
            // (1 in 10000) give k = 25, the score with 25 entries sorted ahead. Level 17 gives k =
            // 0, the top score; -1 appears only without impostor pairs.
            const size_t kk = size_t(double(imp.size()) / nominal_n(l));
            std::fprintf(tf, "pair quantile at level %d (k=%zu): %d\n", l, kk, kk < imp.size() ? imp[kk].first : -1);
        }
    }
    for (int stage = 0; stage < (tg.zyn ? 2 : 1); ++stage) {
        const Built& b = stage ? zyn_table : ehm_table;
        std::fprintf(tf, "table %s rows 0 and 5, levels 0..27:\n", stage ? "zyn" : "ehm");
        // Rows 0 and 5 hold the thresholds for 1 and 32 templates; the letter after each value is
        // its Provenance.
        for (int r : {0, 5}) {
            for (int l = 0; l < kLevels; ++l) std::fprintf(tf, " %d%c", b.t[size_t(r)][size_t(l)], b.prov[size_t(r)][size_t(l)]);
            std::fprintf(tf, "  (%zu trials)\n", b.trials[size_t(r)]);
        }
    }
    std::fclose(tf);
    return true;
}

}  // namespace calibrate
