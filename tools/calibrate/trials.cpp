// The chain's trials on the pair vectors: pre-selection, early and end-of-link
// rejects, the impostor scores the tables are built on, and the accuracy.
#include "calibrate.h"

namespace calibrate {

bool decide(const Table& t, int n, int level, int score) {
    qv_verifier_thresholds_t tab;
    to_thresholds(t, tab);
    uint32_t decision = 0;
    if (qv_verifier_decision_from_score(nullptr, uint16_t(score), uint8_t(n), qv_far_t(level), &tab, &decision,
                                        nullptr) != QV_RC_OK)
        return false;
    return decision == 1;
}

Scorer score_pairs(const Target& tg, const Split& s, const Fitted* ehm, const Fitted* zyn, const Fitted* tavro,
                   const Table* zyn_table) {
    Scorer sc{&tg, &s, std::vector<int>(s.pairs.size(), -1), std::vector<int>(s.pairs.size(), -1),
              std::vector<int>(s.pairs.size(), -1), zyn_table, {}, {}, nullptr};
    for (size_t i = 0; i < s.pairs.size(); ++i) {
        const PairVec& pv = s.pairs[i];
        if (!pv.ok) continue;
        if (ehm) sc.ehm[i] = model_score(pv.v, 0, *ehm, 30, tg.models[0].quadratic);
        if (zyn) sc.zyn[i] = model_score(pv.v, 0, *zyn, 57, false);
        if (tavro && pv.tavro_ok) sc.tavro[i] = model_score(pv.v, 0, *tavro, 61, false);
    }
    sc.ehm_r = sc.ehm;
    sc.zyn_r = sc.zyn;
    return sc;
}

// The high-false-accept models' scores as the links' reject scores.
void use_high(Scorer& sc, const Fitted* ehm_high, const Fitted* zyn_high, const Table* ehm_rtable) {
    const Split& s = *sc.s;
    for (size_t i = 0; i < s.pairs.size(); ++i) {
        const PairVec& pv = s.pairs[i];
        if (!pv.ok) continue;
        if (ehm_high) sc.ehm_r[i] = model_score(pv.v, 0, *ehm_high, 30, false);
        if (zyn_high) sc.zyn_r[i] = model_score(pv.v, 0, *zyn_high, 57, false);
    }
    sc.ehm_rtable = ehm_rtable;
}

Trial run_trial(const Scorer& sc, const std::vector<size_t>& enrolled, size_t probe, const Table* ehm_table) {
    const Split& s = *sc.s;
    const Target& tg = *sc.tg;
    const int n = int(enrolled.size());
    struct Sub {
        size_t e;
        int m, p;
    };
    std::vector<Sub> subs;
    for (size_t e : enrolled) subs.push_back({e, s.at(e, probe).marlock, 0});
    // Rejects read the reject models' scores on the reject tables.
    const Table* ehm_rt = ehm_table && sc.ehm_rtable ? sc.ehm_rtable : ehm_table;
    // Marlock keeps its best for the ehm link.
    std::stable_sort(subs.begin(), subs.end(), [](const Sub& a, const Sub& b) { return a.m > b.m; });
    if (int(subs.size()) > tg.marlock_keep) subs.resize(size_t(tg.marlock_keep));
    // An early reject decides each comparison's own score for n templates:
    // once enough are compared and none passed its level, the multitemplate
    // is done.
    int t0 = 0, t1 = 0, h0 = 0, h1 = 0, compared = 0;
    bool early_accept = false, early_reject = false;
    for (Sub& x : subs) {
        x.p = std::max(0, sc.ehm[x.e * s.size() + probe]);
        const int h = std::max(0, sc.ehm_r[x.e * s.size() + probe]);
        top_two(x.p, t0, t1);
        top_two(h, h0, h1);
        ++compared;
        if (tg.ehm_early_min == 0 || !ehm_rt || early_accept) continue;
        if (decide(*ehm_rt, n, tg.ehm_early_far, h)) early_accept = true;
        else if (compared >= tg.ehm_early_min) {
            early_reject = true;
            break;
        }
    }
    Trial t;
    t.ehm = combined(t0, t1, n);
    t.ehm_h = combined(h0, h1, n);
    if (!tg.zyn) return t;
    t.reached = !early_reject && (ehm_rt == nullptr || decide(*ehm_rt, n, tg.ehm_reject_far, t.ehm_h));
    if (!t.reached) return t;
    std::stable_sort(subs.begin(), subs.end(), [](const Sub& a, const Sub& b) { return a.p > b.p; });
    if (int(subs.size()) > tg.zyn_keep) subs.resize(size_t(tg.zyn_keep));
    t0 = t1 = h0 = h1 = compared = 0;
    early_accept = early_reject = false;
    for (const Sub& x : subs) {
        const int z = std::max(0, sc.zyn[x.e * s.size() + probe]);
        const int h = std::max(0, sc.zyn_r[x.e * s.size() + probe]);
        top_two(z, t0, t1);
        top_two(h, h0, h1);
        ++compared;
        if (tg.zyn_early_min == 0 || !sc.zyn_table || early_accept) continue;
        if (decide(*sc.zyn_table, n, tg.zyn_early_far, h)) early_accept = true;
        else if (compared >= tg.zyn_early_min) {
            early_reject = true;
            break;
        }
    }
    t.zyn = combined(t0, t1, n);
    t.zyn_h = combined(h0, h1, n);
    if (!tg.tavro || !sc.zyn_table || early_reject) return t;
    // Past the zyn link's end-of-link reject, its best by zyn score go on.
    if (!decide(*sc.zyn_table, n, tg.zyn_reject_far, t.zyn_h)) return t;
    t.reached_tavro = true;
    for (Sub& x : subs) x.p = std::max(0, sc.zyn[x.e * s.size() + probe]);
    std::stable_sort(subs.begin(), subs.end(), [](const Sub& a, const Sub& b) { return a.p > b.p; });
    if (int(subs.size()) > tg.tavro_keep) subs.resize(size_t(tg.tavro_keep));
    t0 = t1 = 0;
    for (const Sub& x : subs) {
        const int v = std::max(0, sc.tavro[x.e * s.size() + probe]);
        top_two(v, t0, t1);
    }
    t.tavro = combined(t0, t1, n);
    return t;
}

// Combined scores of the impostor trials of every row.
// stage 0 ehm, 1 zyn, 2 tavro, 3 the zyn link's reject model; trials the chain
// drops before the stage count as -1.
std::array<std::vector<int>, kRows> impostor_scores(const Scorer& sc, const Table* ehm_table, int stage) {
    std::array<std::vector<int>, kRows> out;
    for (int r = 0; r < kRows; ++r)
        impostor_trials(*sc.s, kSizes[r], [&](const std::vector<size_t>& mt, size_t p) {
            const Trial t = run_trial(sc, mt, p, ehm_table);
            int v = -1;
            if (stage == 0) v = t.ehm;
            else if (stage == 1) v = t.reached ? t.zyn : -1;
            else if (stage == 2) v = t.reached_tavro ? t.tavro : -1;
            else v = t.reached ? t.zyn_h : -1;
            out[size_t(r)].push_back(v);
        });
    return out;
}

// Chain similarity on the level scale: an accept at level L is similarity > 256 L.
// Like the chain, the shifted level score is kept to 0..6912, so trials that
// no level accepts all meet at 0.
int similarity(const Target& tg, const Trial& t, int n, const Table& a, const Table* b, const Table* c) {
    const int first = std::clamp(level_score(a, n, t.ehm) - 256 * tg.ehm_accept_shift, 0, 6912);
    if (!tg.zyn || !t.reached || !b) return first;
    const int second = std::max(first, std::clamp(level_score(*b, n, t.zyn) - 256 * tg.zyn_accept_shift, 0, 6912));
    return tg.tavro && t.reached_tavro && c ? std::max(second, level_score(*c, n, t.tavro)) : second;
}

Accuracy accuracy(std::vector<int> gen, std::vector<int> imp) {
    Accuracy a;
    a.genuine = gen.size();
    a.impostor = imp.size();
    if (gen.empty() || imp.empty()) return a;
    std::sort(gen.begin(), gen.end());
    std::sort(imp.begin(), imp.end());
    auto frr = [&](int th) {  // genuine at or below th
        return double(std::upper_bound(gen.begin(), gen.end(), th) - gen.begin()) / double(gen.size());
    };
    auto far = [&](int th) {
        return double(imp.end() - std::upper_bound(imp.begin(), imp.end(), th)) / double(imp.size());
    };
    double best = 2;
    std::vector<int> cand(gen);
    cand.insert(cand.end(), imp.begin(), imp.end());
    cand.push_back(-100000);
    for (int th : cand) {
        const double f = far(th), r = frr(th);
        if (std::fabs(f - r) < best) best = std::fabs(f - r), a.eer = (f + r) / 2;
    }
    a.frr_at_far0 = frr(imp.back());
    return a;
}

// A rate from no genuine or no impostor trials is no figure.
std::string percent(const Accuracy& a, double rate) {
    if (a.genuine == 0 || a.impostor == 0) return "n/a";
    char b[32];
    std::snprintf(b, sizeof b, "%.2f %%", 100 * rate);
    return b;
}

// Enrol the first e prints of each finger, probe with the others.
Accuracy evaluate(const Scorer& sc, const Table& a, const Table* b, int enrol, int probes, const Table* c) {
    const Split& s = *sc.s;
    std::vector<std::vector<size_t>> by_finger;
    std::vector<uint64_t> ids;
    for (size_t i = 0; i < s.size(); ++i) {
        auto it = std::find(ids.begin(), ids.end(), s.prints[i].finger);
        if (it == ids.end()) ids.push_back(s.prints[i].finger), by_finger.emplace_back();
        by_finger[size_t(std::find(ids.begin(), ids.end(), s.prints[i].finger) - ids.begin())].push_back(i);
    }
    std::vector<int> gen, imp;
    for (size_t f = 0; f < by_finger.size(); ++f) {
        const auto& prints = by_finger[f];
        std::vector<size_t> mt;
        for (size_t k = 0; k < prints.size() && int(k) < enrol; ++k)
            if (s.prints[prints[k]].t) mt.push_back(prints[k]);
        if (mt.empty()) continue;
        for (size_t g = 0; g < by_finger.size(); ++g)
            for (size_t k = size_t(enrol); k < by_finger[g].size() && int(k) < enrol + probes; ++k) {
                const size_t p = by_finger[g][k];
                const int n = int(mt.size());
                const int sim = s.prints[p].t ? similarity(*sc.tg, run_trial(sc, mt, p, b ? &a : nullptr), n, a, b, c)
                                              : -100000;
                (g == f ? gen : imp).push_back(sim);
            }
    }
    return accuracy(gen, imp);
}

}  // namespace calibrate
