// Fit: the score models on the fit fingers' vectors, their spread and offset.
#include "calibrate.h"

namespace calibrate {

int16_t q15(double w) { return int16_t(std::lround(std::max(-32767.0, std::min(32767.0, w)))); }
uint32_t q16(double v) { return uint32_t(std::llround(std::max(0.0, std::min(4294967295.0, v * 65536.0)))); }

double float_score(const uint16_t* f, const qv_ml_feature_model_t* m, int n, bool quadratic) {
    double s = 0, w = 0;
    for (int i = 0; i < n; ++i) {
        const double v = std::min<double>(m[i].max, std::max<double>(m[i].min, f[i]));
        const double z = m[i].scale ? (v * 65536.0 - m[i].mean) / m[i].scale : 0;
        s += m[i].w1 * z + (quadratic ? m[i].w2 * z * z : 0);
        w += std::abs(m[i].w1) + (quadratic ? std::abs(m[i].w2) : 0);
    }
    return w < 8 ? 4096 : 4096 + s * 4096 / std::floor(w / 8);
}

uint16_t model_score(const std::vector<uint16_t>& v, int offset, const Fitted& f, int n, bool quadratic) {
    return qv_ml_predict_linear_score(v.data() + offset, quadratic ? nullptr : f.recs.data(),
                                      quadratic ? f.recs.data() : nullptr, uint8_t(n), 1);
}

// Fits one model on the vectors (slice [offset, offset + n) of each) of the fit split.
// fixed: records that stay as given; the fit weighs the others against them,
// their own weights entering as one term in the ratio the records fix.
Fitted fit_model(const Split& s, int offset, int n, bool quadratic, bool want_bias, double genuine_weight,
                 const std::vector<std::pair<int, qv_ml_feature_model_t>>& fixed, int tail_weight) {
    // A real print against a generated one is left out: its pair carries one
    // top-quality print whatever the finger, and only real impostors can show
    // what real impostors score.
    std::vector<const uint16_t*> gen, imp;
    std::vector<int> gen_real, imp_real;
    for (size_t e = 0; e < s.size(); ++e)
        for (size_t p = 0; p < s.size(); ++p) {
            const PairVec& pv = s.at(e, p);
            if (!pv.ok || int(pv.v.size()) < offset + n) continue;
            if (s.prints[e].real != s.prints[p].real) continue;
            const bool same = s.prints[e].finger == s.prints[p].finger;
            (same ? gen : imp).push_back(pv.v.data() + offset);
            (same ? gen_real : imp_real).push_back(s.prints[e].real);
        }
    Fitted f;
    f.genuine = gen.size();
    f.impostor = imp.size();
    f.recs.assign(size_t(n), qv_ml_feature_model_t{0, 65535, 0, 0, 0, 0});
    f.fixed.assign(size_t(n), false);
    for (const auto& [i, r] : fixed) f.recs[size_t(i)] = r, f.fixed[size_t(i)] = true;
    if (gen.empty() || imp.empty()) return f;
    const size_t nn = static_cast<size_t>(n);
    std::vector<double> lo(nn), hi(nn), mean(nn), scale(nn);
    for (int i = 0; i < n; ++i) {
        // Each class's own robust range: pooled quantiles would be the impostors'
        // alone (they outnumber genuine pairs a hundred to one), and clamping at
        // their 99.5 % point makes the impostor tail look like every genuine pair.
        std::vector<double> g, m;
        for (auto v : gen) g.push_back(v[i]);
        for (auto v : imp) m.push_back(v[i]);
        lo[size_t(i)] = std::floor(std::min(quantile(g, 0.005), quantile(m, 0.005)));
        hi[size_t(i)] = std::ceil(std::max(quantile(g, 0.995), quantile(m, 0.995)));
        auto stats = [&](const std::vector<const uint16_t*>& set, double& mu, double& var) {
            double a = 0, b = 0;
            for (auto v : set) {
                const double x = std::min(hi[size_t(i)], std::max(lo[size_t(i)], double(v[i])));
                a += x;
                b += x * x;
            }
            mu = a / double(set.size());
            var = std::max(0.0, b / double(set.size()) - mu * mu);
        };
        double mg, vg, mi, vi;
        stats(gen, mg, vg);
        stats(imp, mi, vi);
        mean[size_t(i)] = (mg + mi) / 2;
        scale[size_t(i)] = std::sqrt((vg + vi) / 2);
        if (hi[size_t(i)] <= lo[size_t(i)] || scale[size_t(i)] < 1.0 / 256) scale[size_t(i)] = 0;
    }
    // Design: z (and z squared) of the features that vary.
    for (const auto& [i, r] : fixed) {
        lo[size_t(i)] = r.min;
        hi[size_t(i)] = r.max;
        mean[size_t(i)] = double(r.mean) / 65536;
        scale[size_t(i)] = double(r.scale) / 65536;
    }
    std::vector<int> used;
    for (int i = 0; i < n; ++i)
        if (scale[size_t(i)] > 0 && !f.fixed[size_t(i)]) used.push_back(i);
    std::vector<std::vector<double>> x;
    std::vector<int> y;
    auto row = [&](const uint16_t* v) {
        std::vector<double> r;
        for (int i : used) {
            const double c = std::min(hi[size_t(i)], std::max(lo[size_t(i)], double(v[i])));
            const double z = (c - mean[size_t(i)]) / scale[size_t(i)];
            r.push_back(z);
            if (quadratic) r.push_back(z * z);
        }
        if (!fixed.empty()) {
            double u = 0;
            for (const auto& [i, m] : fixed) {
                if (m.scale == 0) continue;
                const double c = std::min(hi[size_t(i)], std::max(lo[size_t(i)], double(v[i])));
                const double z = (c - mean[size_t(i)]) / scale[size_t(i)];
                u += m.w1 / 32767.0 * z + (quadratic ? m.w2 / 32767.0 * z * z : 0.0);
            }
            r.push_back(u);
        }
        return r;
    };
    std::vector<int> source;
    for (size_t k = 0; k < gen.size(); ++k) x.push_back(row(gen[k])), y.push_back(1), source.push_back(gen_real[k]);
    for (size_t k = 0; k < imp.size(); ++k) x.push_back(row(imp[k])), y.push_back(0), source.push_back(imp_real[k]);
    std::vector<double> beta;
    if (!x.empty() && !x[0].empty()) {
        const std::vector<double> w = fit_weights(y, source, genuine_weight);
        beta = logistic(x, y, w, 1e-3);
        // The impostors that decide the deep levels are the top of the tail
        // (the real tails are fitted to their top 1 %): the refit weighs them more.
        if (tail_weight > 1) beta = logistic(x, y, tail_weights(x, y, source, w, beta, 0.01, tail_weight), 1e-3);
    }
    double biggest = 0;
    const size_t free_terms = used.size() * (quadratic ? 2 : 1);
    for (size_t k = 0; k < free_terms && k + 1 < beta.size(); ++k) biggest = std::max(biggest, std::fabs(beta[k]));
    // With fixed records the weights are quantised on the fixed term's scale,
    // so the fixed weights keep their value beside the fitted ones.
    if (!fixed.empty() && beta.size() > free_terms + 1 && beta[free_terms] > 0) biggest = beta[free_terms];
    for (int i = 0; i < n; ++i) {
        if (f.fixed[size_t(i)]) continue;
        auto& r = f.recs[size_t(i)];
        r.min = uint16_t(std::max(0.0, lo[size_t(i)]));
        r.max = uint16_t(std::min(65535.0, std::max(lo[size_t(i)], hi[size_t(i)])));
        r.mean = q16(mean[size_t(i)]);
        r.scale = q16(scale[size_t(i)]);
    }
    for (size_t u = 0; u < used.size(); ++u) {
        auto& r = f.recs[size_t(used[u])];
        const size_t k = quadratic ? 2 * u : u;
        r.w1 = biggest > 0 ? q15(beta[k] / biggest * 32767) : 0;
        r.w2 = quadratic && biggest > 0 ? q15(beta[k + 1] / biggest * 32767) : 0;
    }
    if (want_bias && fixed.empty()) {
        // The least telling feature becomes the offset: clamped to one value it
        // adds a constant term (its weight still counts in the sum).
        int best = -1;
        double weakest = 1e300;
        for (int i = 0; i < n; ++i) {
            const auto& r = f.recs[size_t(i)];
            const double mag = std::abs(r.w1) + std::abs(r.w2);
            if (mag < weakest) weakest = mag, best = i;
        }
        auto& r = f.recs[size_t(best)];
        r = qv_ml_feature_model_t{0, 0, 0, 65536, 8192, 0};
        f.bias = best;
    }
    return f;
}

// Spreads every scale by k (the deviation from 4096 grows by about k).
void spread(Fitted& f, double k) {
    for (size_t i = 0; i < f.recs.size(); ++i)
        if (int(i) != f.bias && f.recs[i].scale && (f.fixed.empty() || !f.fixed[i]))
            f.recs[i].scale = std::max<uint32_t>(1, uint32_t(double(f.recs[i].scale) / k));
}

// Sets the offset record so that scores move by about c.
void set_offset(Fitted& f, int64_t c, bool quadratic) {
    if (f.bias < 0) return;
    int32_t w = 0;
    for (const auto& r : f.recs) w += std::abs(r.w1) + (quadratic ? std::abs(r.w2) : 0);
    const int64_t s = c * (w / 8) / 4096;  // the term the sum needs
    auto& r = f.recs[size_t(f.bias)];
    const uint64_t d = uint64_t(std::llabs(s)) * r.scale / uint64_t(r.w1);
    if (s < 0) {
        r.min = r.max = 0;
        r.mean = uint32_t(std::min<uint64_t>(d, 0xFFFFFFFFu));
    } else {
        r.min = r.max = 65535;
        r.mean = uint32_t(65535u * 65536u - std::min<uint64_t>(d, 65535u * 65536u));
    }
}

void float_check(Fitted& f, const Split& s, int offset, int n, bool quadratic) {
    double worst = 0, sum = 0;
    size_t count = 0;
    for (const PairVec& pv : s.pairs) {
        if (!pv.ok || int(pv.v.size()) < offset + n) continue;
        const double fl = std::min(65535.0, std::max(0.0, float_score(pv.v.data() + offset, f.recs.data(), n, quadratic)));
        const double in = model_score(pv.v, offset, f, n, quadratic);
        worst = std::max(worst, std::fabs(fl - in));
        sum += std::fabs(fl - in);
        ++count;
    }
    f.max_float_diff = worst;
    f.mean_float_diff = count ? sum / double(count) : 0;
}

}  // namespace calibrate
