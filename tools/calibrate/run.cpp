// One calibration's state between its stages.
#include "calibrate.h"

namespace calibrate {

Run::Run(const Options& options, const Target& target, std::vector<std::unique_ptr<Worker>>& w)
    : o(options),
      tg(target),
      workers(w),
      nfit(options.fingers * 2 / 5),
      check0(2 * nfit),
      ncheck(options.fingers - check0),
      nthr(nfit + options.extra_threshold_fingers),
      nf(options.fingers + options.extra_threshold_fingers) {}

Run::~Run() {
    for (Split& s : split)
        for (Print& p : s.prints) qv_template_delete(p.t);
    for (Split& s : real_thr)
        for (Print& p : s.prints) qv_template_delete(p.t);
    for (Print& p : drawn_thr.prints) qv_template_delete(p.t);
}

// Pair scores of a split through the chain's models; the high-false-accept
// ones decide the rejects where the configuration has them.
Scorer Run::pairs(const Split& s, const Fitted* e, const Fitted* z, const Fitted* t, const Table* zt) const {
    Scorer sc = score_pairs(tg, s, e, z, t, zt);
    if (high) use_high(sc, &ehm_high, &zyn_high, &ehm_high_table.t);
    return sc;
}

// The real impostors' scores at one stage, pooled over the sets of each
// window, then those of the drawn threshold fingers; none without either.
RealScores Run::with_real(const std::function<Scorer(const Split&)>& make, const Table* ehm_t, int stage) {
    const bool drawn = !drawn_thr.prints.empty();
    if (!use_real && !drawn) return {};
    real_scores.assign((use_real ? real_windows.size() : 0) + drawn, {});
    for (size_t i = 0; use_real && i < real_thr.size(); ++i) {
        const auto sc = impostor_scores(make(real_thr[i]), ehm_t, stage);
        auto& pool = real_scores[real_thr_window[i]];
        for (int r = 0; r < kRows; ++r) pool[size_t(r)].insert(pool[size_t(r)].end(), sc[size_t(r)].begin(), sc[size_t(r)].end());
    }
    if (drawn) real_scores.back() = impostor_scores(make(drawn_thr), ehm_t, stage);
    RealScores out;
    for (const auto& pool : real_scores) out.push_back(&pool);
    return out;
}

}  // namespace calibrate
