// Fit: the models and tables link by link in chain order (ehm, the
// high-false-accept models, zyn, tavro); each table is measured on the trials
// that reach its link, so it follows the models and tables before it.
#include "calibrate.h"

namespace calibrate {

namespace {

// Spreads a linear model so that nearly every impostor of the fit fingers stays above 256.
void spread_linear(const Split& fit, Fitted& f, int n) {
    std::vector<double> m;
    for (size_t e = 0; e < fit.size(); ++e)
        for (size_t p = 0; p < fit.size(); ++p) {
            const PairVec& pv = fit.at(e, p);
            if (pv.ok && int(pv.v.size()) >= n && fit.prints[e].finger != fit.prints[p].finger)
                m.push_back(double(raw_score(pv.v.data(), f.recs.data(), n, false)));
        }
    const double p1 = quantile(m, 0.01);
    if (p1 < 256) spread(f, 3840.0 / std::max(1.0, 4096.0 - p1));
}


// Offset and spread such that every fixed entry bounds its level: the
// calibrated entry at its place is at most the fixed value, and the
// fixed entries sit as close to their measured values as they can.
void anchor_first_model(Run& run) {
    const Target& tg = run.tg;
    auto& split = run.split;
    auto& ehm = run.ehm;
    const Fitted base = ehm;
    double best_cost = 1e300, best_k = 1;
    int64_t best_c = 0;
    for (int step = 0; step <= 40; step += 2) {
        const double k = 0.01 * std::pow(10.0, step / 15.0);  // 0.01 .. 4.6
        Fitted f = base;
        spread(f, k);
        // Unclamped integer scores of the threshold trials.
        std::array<std::vector<int>, kRows> sc;
        const Split& s = split[1];
        std::vector<int> raw(s.pairs.size(), 0);
        for (size_t i = 0; i < s.pairs.size(); ++i)
            if (s.pairs[i].ok) raw[i] = int(std::max<int64_t>(-1000000, std::min<int64_t>(1000000, raw_score(s.pairs[i].v.data(), f.recs.data(), 30, true))));
        for (int r = 0; r < kRows; ++r)
            impostor_trials(s, kSizes[r], [&](const std::vector<size_t>& mt, size_t p) {
                struct Sub { size_t e; int m; };
                std::vector<Sub> subs;
                for (size_t e : mt) subs.push_back({e, s.at(e, p).marlock});
                std::stable_sort(subs.begin(), subs.end(), [](const Sub& a, const Sub& b) { return a.m > b.m; });
                if (int(subs.size()) > tg.marlock_keep) subs.resize(size_t(tg.marlock_keep));
                int t0 = -1000000, t1 = -1000000;
                for (const Sub& x : subs) {
                    const int v = s.at(x.e, p).ok ? raw[x.e * s.size() + p] : -1000000;
                    top_two(v, t0, t1);
                }
                if (kSizes[r] == 1) t1 = t0;
                sc[size_t(r)].push_back(combined(t0, t1, kSizes[r]));
            }, 4);
        // The whole table, unclamped and raised, so that the neighbours of a
        // fixed entry cannot push past it either.
        std::array<std::array<int64_t, kLevels>, kRows> T{};
        for (int r = 0; r < kRows; ++r) {
            std::vector<int> v = sc[size_t(r)];
            std::sort(v.begin(), v.end(), std::greater<int>());
            const size_t m = std::min(v.size(), std::max<size_t>(30, v.size() / 100));
            double sum = 0;
            for (size_t i = 0; i < m; ++i) sum += v[i] - v[m - 1];
            const double beta = std::max(1.0, m ? sum / double(m) : 1.0);
            for (int l = 1; l < kLevels; ++l) {
                const size_t kk = size_t(double(v.size()) / nominal_n(l));
                int64_t t = -1000000;
                if (kk >= 1 && kk < v.size()) t = v[kk];
                else if (m > 0)
                    t = int64_t(std::max(-1e9, std::min(1e9, std::ceil(v[m - 1] + beta * std::log(double(m) * nominal_n(l) / double(v.size()))))));
                t = std::max(t, T[size_t(r)][size_t(l - 1)] == 0 && l == 1 ? t : T[size_t(r)][size_t(l - 1)]);
                if (r > 0) t = std::max(t, T[size_t(r - 1)][size_t(l)]);
                T[size_t(r)][size_t(l)] = t;
            }
        }
        int64_t c = INT64_MAX;
        for (const auto& e : tg.fixed) c = std::min<int64_t>(c, e.value - T[size_t(e.row)][size_t(e.level)]);
        for (const auto& e : tg.ceilings) c = std::min<int64_t>(c, e.value - 1 - T[size_t(e.row)][size_t(e.level)]);
        if (c == INT64_MAX) c = 0;
        // Cost: the genuine comparisons of the fit fingers that the table
        // would reject, shifted by c, with its fixed entries set and the
        // rest raised around them, summed over every entry. Counting only
        // the fixed entries favours a spread so wide that the levels
        // between them pile up on a low fixed entry.
        std::vector<int64_t> gen;
        const Split& fs = split[0];
        for (size_t e = 0; e < fs.size(); ++e)
            for (size_t p = 0; p < fs.size(); ++p)
                if (e != p && fs.at(e, p).ok && fs.prints[e].finger == fs.prints[p].finger)
                    gen.push_back(raw_score(fs.at(e, p).v.data(), f.recs.data(), 30, true) + c);
        std::sort(gen.begin(), gen.end());
        Built fb;
        for (int r = 0; r < kRows; ++r)
            for (int l = 1; l < kLevels; ++l)
                fb.t[size_t(r)][size_t(l)] = int(std::clamp<int64_t>(T[size_t(r)][size_t(l)] + c, 0, INT32_MAX));
        for (const auto& e : tg.fixed) fb.t[size_t(e.row)][size_t(e.level)] = e.value;
        raise(fb, tg.fixed);
        double cost = 0;
        for (int r = 0; r < kRows; ++r)
            for (int l = 1; l < kLevels; ++l)
                cost += double(std::upper_bound(gen.begin(), gen.end(), int64_t(fb.t[size_t(r)][size_t(l)])) - gen.begin()) /
                        double(std::max<size_t>(1, gen.size()));
        if (cost < best_cost) best_cost = cost, best_k = k, best_c = c;
    }
    ehm = base;
    spread(ehm, best_k);
    set_offset(ehm, best_c - 3, true);  // room for the truncations
    std::fprintf(stderr, "calibrate: spread %.3f, offset %" PRId64 "\n", best_k, best_c);
}

// The search ran on a share of the trials; where the whole set still
// pushes an entry past a fixed one, lower the offset until none does.
void lower_first_offset(Run& run) {
    const Target& tg = run.tg;
    auto& split = run.split;
    auto& ehm = run.ehm;
    auto& ehm_table = run.ehm_table;
    auto& thr_sc = run.thr_sc;
    const Fitted base = ehm;
    const auto& r = base.recs[size_t(base.bias)];
    int32_t w = 0;
    for (const auto& x : base.recs) w += std::abs(x.w1) + std::abs(x.w2);
    const int64_t d = r.min == 0 ? int64_t(r.mean) : int64_t(65535u * 65536u) - int64_t(r.mean);
    const int64_t now = (r.min == 0 ? -1 : 1) * int64_t(r.w1) * d / int64_t(r.scale) * 4096 / std::max(1, w / 8);
    for (int64_t room = 6; room < 65536; room *= 2) {
        Fitted lower = base;
        set_offset(lower, now - room, true);
        const Scorer sc = score_pairs(tg, split[1], &lower, nullptr);
        Built b = build_table(impostor_scores(sc, nullptr, 0), tg.fixed,
                              run.with_real([&](const Split& rs) { return score_pairs(tg, rs, &lower, nullptr); }, nullptr, 0),
                              run.o.real_tail_top);
        std::fprintf(stderr, "calibrate: offset lowered by %" PRId64 "\n", room);
        if (broken_rule(b, tg.fixed, tg.ceilings).empty()) {
            ehm = lower;
            ehm_table = b;
            thr_sc = sc;
            break;
        }
    }
}

}  // namespace

void fit_ehm_link(Run& run) {
    const Target& tg = run.tg;
    auto& split = run.split;
    auto& installed = run.installed;
    auto& anchored = run.anchored;
    auto& ehm = run.ehm;
    auto& ehm_table = run.ehm_table;
    auto& thr_sc = run.thr_sc;
    // Models, then tables in chain order.
    const ModelDesc& m0 = tg.models[0];
    installed = tg.first_model != nullptr;
    anchored = !installed && !tg.fixed.empty();
    if (installed) ehm.recs.assign(tg.first_model, tg.first_model + 30);
    else ehm = fit_model(split[0], 0, 30, m0.quadratic, anchored, 0.5, tg.fixed_records, run.o.tail_weight);
    Scorer fit_sc = score_pairs(tg, split[0], &ehm, nullptr);
    auto spread_of = [&](const Scorer& sc, const Split& s, double& imp_p1, double& gen_med, double& imp_med) {
        std::vector<double> g, m;
        for (size_t e = 0; e < s.size(); ++e)
            for (size_t p = 0; p < s.size(); ++p) {
                if (!s.at(e, p).ok) continue;
                const double v = raw_score(s.at(e, p).v.data(), ehm.recs.data(), 30, m0.quadratic);
                (s.prints[e].finger == s.prints[p].finger ? g : m).push_back(v);
            }
        (void)sc;
        imp_p1 = quantile(m, 0.01);
        gen_med = quantile(g, 0.5);
        imp_med = quantile(m, 0.5);
    };
    if (installed) {
        // Measured by its own target; read as the library has it.
    } else if (!anchored) {
        // Spread so that nearly every impostor stays above 256 (no pile-up at 0).
        double p1, gm, im;
        spread_of(fit_sc, split[0], p1, gm, im);
        if (p1 < 256) spread(ehm, 3840.0 / std::max(1.0, 4096.0 - p1));
    } else {
        anchor_first_model(run);
    }
    thr_sc = score_pairs(tg, split[1], &ehm, nullptr);
    ehm_table = build_table(impostor_scores(thr_sc, nullptr, 0), tg.fixed,
                            installed ? RealScores{} : run.with_real([&](const Split& rs) { return score_pairs(tg, rs, &ehm, nullptr); }, nullptr, 0),
                            run.o.real_tail_top);
    if (installed)
        for (int r = 0; r < kRows; ++r)
            for (int l = 0; l < kLevels; ++l) ehm_table.t[size_t(r)][size_t(l)] = (*tg.first_table)[r][l];
    if (anchored && !broken_rule(ehm_table, tg.fixed, tg.ceilings).empty()) lower_first_offset(run);
    float_check(ehm, split[0], 0, 30, m0.quadratic);
}

void fit_high_far_models(Run& run) {
    const Target& tg = run.tg;
    auto& split = run.split;
    auto& high = run.high;
    auto& ehm_high = run.ehm_high;
    auto& zyn_high = run.zyn_high;
    auto& ehm_high_table = run.ehm_high_table;
    // High-false-accept models decide a link's rejects: a false reject there
    // drops a genuine press for good, so it weighs four times a false accept.
    high = tg.high[0].array != nullptr;
    if (high) {
        ehm_high = fit_model(split[0], 0, 30, false, false, 0.8);
        spread_linear(split[0], ehm_high, 30);
        float_check(ehm_high, split[0], 0, 30, false);
        // Scored as the ehm link's own model, before any reject.
        ehm_high_table = build_table(impostor_scores(score_pairs(tg, split[1], &ehm_high, nullptr), nullptr, 0), {});
        zyn_high = fit_model(split[0], 0, 57, false, false, 0.8);
        spread_linear(split[0], zyn_high, 57);
        float_check(zyn_high, split[0], 0, 57, false);
    }
}

void fit_zyn_link(Run& run) {
    const Target& tg = run.tg;
    auto& split = run.split;
    auto& high = run.high;
    auto& ehm = run.ehm;
    auto& zyn = run.zyn;
    auto& ehm_table = run.ehm_table;
    auto& zyn_table = run.zyn_table;
    auto& zyn_high_table = run.zyn_high_table;
    auto& thr_sc = run.thr_sc;
    auto& zyn_rt = run.zyn_rt;
    if (tg.zyn) {
        if (tg.second_model) {
            zyn.recs.assign(tg.second_model, tg.second_model + 57);
        } else {
            zyn = fit_model(split[0], 0, 57, false, false, 0.5, {}, run.o.tail_weight);
            spread_linear(split[0], zyn, 57);
        }
        float_check(zyn, split[0], 0, 57, false);
        thr_sc = run.pairs(split[1], &ehm, &zyn);
        zyn_table = build_table(impostor_scores(thr_sc, &ehm_table.t, 1), {},
                                tg.second_model ? RealScores{}
                                                : run.with_real([&](const Split& rs) { return run.pairs(rs, &ehm, &zyn); }, &ehm_table.t, 1),
                                run.o.real_tail_top);
        if (high) zyn_high_table = build_table(impostor_scores(thr_sc, &ehm_table.t, 3), {});
        if (tg.second_model)
            for (int r = 0; r < kRows; ++r)
                for (int l = 0; l < kLevels; ++l) zyn_table.t[size_t(r)][size_t(l)] = (*tg.second_table)[r][l];
    }
    // The zyn link's reject table.
    zyn_rt = high ? &zyn_high_table.t : &zyn_table.t;
}

void fit_tavro_link(Run& run) {
    const Target& tg = run.tg;
    auto& split = run.split;
    auto& ehm = run.ehm;
    auto& zyn = run.zyn;
    auto& tav = run.tav;
    auto& ehm_table = run.ehm_table;
    auto& tavro_table = run.tavro_table;
    auto& thr_sc = run.thr_sc;
    auto& tavro_top = run.tavro_top;
    auto& tavro_shift = run.tavro_shift;
    auto& zyn_rt = run.zyn_rt;
    if (tg.tavro) {
        if (tg.third_model) {
            tav.recs.assign(tg.third_model, tg.third_model + 61);
        } else {
            // A fixed table needs an offset record to move the scores under it.
            tav = fit_model(split[0], 0, 61, false, tg.tavro_fixed > 0, 0.5, {}, run.o.tail_weight);
            spread_linear(split[0], tav, 61);
        }
        thr_sc = run.pairs(split[1], &ehm, &zyn, &tav, zyn_rt);
        tavro_table = build_table(
            impostor_scores(thr_sc, &ehm_table.t, 2), {},
            tg.third_model ? RealScores{} : run.with_real([&](const Split& rs) { return run.pairs(rs, &ehm, &zyn, &tav, zyn_rt); }, &ehm_table.t, 2),
            run.o.real_tail_top);
        if (tg.third_model)
            for (int r = 0; r < kRows; ++r)
                for (int l = 0; l < kLevels; ++l) tavro_table.t[size_t(r)][size_t(l)] = (*tg.third_table)[r][l];
        if (tg.tavro_fixed > 0) {
            // Shift the scores so that the highest entry the trials call for
            // (level 27, every row) lies just under the fixed value: then the
            // fixed entry bounds every level. Measured before the shift, which
            // would clamp most impostor scores to 0 and blunt the tail fit;
            // the fixed value then replaces every measured entry.
            for (int r = 0; r < kRows; ++r) tavro_top = std::max(tavro_top, tavro_table.t[size_t(r)][kLevels - 1]);
            tavro_shift = int64_t(tg.tavro_fixed) - tavro_top - 8;  // room for the truncations
            set_offset(tav, tavro_shift, false);
            for (int r = 0; r < kRows; ++r)
                for (int l = 1; l < kLevels; ++l) {
                    tavro_table.t[size_t(r)][size_t(l)] = tg.tavro_fixed;
                    tavro_table.prov[size_t(r)][size_t(l)] = kFixed;
                }
        }
        float_check(tav, split[0], 0, 61, false);
    }
}

}  // namespace calibrate
