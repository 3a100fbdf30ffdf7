// The score models' fit: a weighted logistic regression on the feature
// vectors of genuine and impostor pairs.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

namespace calibrate {

inline double quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(q * double(v.size() - 1) + 0.5));
    return v[i];
}

// Solves a x = b in place (partial pivoting); a is n x n row-major.
inline bool solve(std::vector<double>& a, std::vector<double>& b, int n) {
    for (int c = 0; c < n; ++c) {
        int piv = c;
        for (int r = c + 1; r < n; ++r)
            if (std::fabs(a[size_t(r * n + c)]) > std::fabs(a[size_t(piv * n + c)])) piv = r;
        if (std::fabs(a[size_t(piv * n + c)]) < 1e-12) return false;
        if (piv != c) {
            for (int k = 0; k < n; ++k) std::swap(a[size_t(c * n + k)], a[size_t(piv * n + k)]);
            std::swap(b[size_t(c)], b[size_t(piv)]);
        }
        for (int r = c + 1; r < n; ++r) {
            const double f = a[size_t(r * n + c)] / a[size_t(c * n + c)];
            if (f == 0) continue;
            for (int k = c; k < n; ++k) a[size_t(r * n + k)] -= f * a[size_t(c * n + k)];
            b[size_t(r)] -= f * b[size_t(c)];
        }
    }
    for (int r = n - 1; r >= 0; --r) {
        double s = b[size_t(r)];
        for (int k = r + 1; k < n; ++k) s -= a[size_t(r * n + k)] * b[size_t(k)];
        b[size_t(r)] = s / a[size_t(r * n + r)];
    }
    return true;
}

// The weight of each vector in the fit. y: 1 genuine, 0 impostor; source: where
// the pair's prints come from (generated fingers, real ones). A source carries
// the same share of the impostor weight as of the genuine weight, so a feature
// that only tells the sources apart (generated prints are all of top quality)
// tells nothing about genuine against impostor. A source with pairs of one
// class only cannot be balanced and gets no weight. genuine: the genuine
// class's share of the whole weight. With one source every genuine vector
// weighs genuine / (genuine count), every impostor (1 - genuine) / (impostor count).
inline std::vector<double> fit_weights(const std::vector<int>& y, const std::vector<int>& source, double genuine) {
    int sources = 0;
    for (int s : source) sources = std::max(sources, s + 1);
    std::vector<double> gen(size_t(sources), 0), imp(size_t(sources), 0);
    for (size_t i = 0; i < y.size(); ++i) (y[i] ? gen : imp)[size_t(source[i])] += 1;
    double usable = 0;
    for (int s = 0; s < sources; ++s)
        if (gen[size_t(s)] > 0 && imp[size_t(s)] > 0) usable += gen[size_t(s)];
    std::vector<double> w(y.size(), 0.0);
    for (size_t i = 0; i < y.size(); ++i) {
        const size_t s = size_t(source[i]);
        if (gen[s] == 0 || imp[s] == 0) continue;
        const double share = gen[s] / usable;
        w[i] = y[i] ? genuine * share / gen[s] : (1 - genuine) * share / imp[s];
    }
    return w;
}

// The weights for a refit that weighs the far impostor tail: within each
// source, the impostors whose score under beta (the first fit) lies in that
// source's top fraction `top` (at least one) weigh k times as much, and the
// source's impostors are scaled back to the total they had, so that classes
// and sources keep their shares. Ties go to the earlier vector.
inline std::vector<double> tail_weights(const std::vector<std::vector<double>>& x, const std::vector<int>& y,
                                        const std::vector<int>& source, std::vector<double> w,
                                        const std::vector<double>& beta, double top, double k) {
    int sources = 0;
    for (int s : source) sources = std::max(sources, s + 1);
    const size_t d = beta.size();
    for (int s = 0; s < sources; ++s) {
        std::vector<std::pair<double, size_t>> imp;
        double before = 0;
        for (size_t i = 0; i < x.size(); ++i) {
            if (y[i] || source[i] != s || w[i] == 0) continue;
            double z = d ? beta[d - 1] : 0;
            for (size_t a = 0; a + 1 < d; ++a) z += beta[a] * x[i][a];
            imp.push_back({z, i});
            before += w[i];
        }
        if (imp.empty()) continue;
        const size_t n = std::max<size_t>(1, size_t(std::ceil(top * double(imp.size()) - 1e-9)));
        std::stable_sort(imp.begin(), imp.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        double after = 0;
        for (size_t j = 0; j < imp.size(); ++j) {
            if (j < n) w[imp[j].second] *= k;
            after += w[imp[j].second];
        }
        for (const auto& [z, i] : imp) w[i] *= before / after;
    }
    return w;
}

// Regularised logistic regression with a weight per vector; returns the
// coefficients (the intercept last).
inline std::vector<double> logistic(const std::vector<std::vector<double>>& x, const std::vector<int>& y,
                                    const std::vector<double>& weight, double lambda) {
    const int d = int(x.at(0).size()) + 1;
    std::vector<double> beta(size_t(d), 0.0);
    for (int it = 0; it < 30; ++it) {
        std::vector<double> h(size_t(d * d), 0.0), g(size_t(d), 0.0);
        for (size_t i = 0; i < x.size(); ++i) {
            const double wi = weight[i];
            if (wi == 0) continue;
            double z = beta[size_t(d - 1)];
            for (int k = 0; k < d - 1; ++k) z += beta[size_t(k)] * x[i][size_t(k)];
            const double pr = 1.0 / (1.0 + std::exp(-z));
            const double r = wi * (double(y[i]) - pr), c = wi * pr * (1 - pr);
            for (int a = 0; a < d; ++a) {
                const double xa = a == d - 1 ? 1.0 : x[i][size_t(a)];
                g[size_t(a)] += r * xa;
                for (int b = 0; b <= a; ++b) {
                    const double xb = b == d - 1 ? 1.0 : x[i][size_t(b)];
                    h[size_t(a * d + b)] += c * xa * xb;
                }
            }
        }
        for (int a = 0; a < d; ++a)
            for (int b = 0; b < a; ++b) h[size_t(b * d + a)] = h[size_t(a * d + b)];
        for (int a = 0; a < d - 1; ++a) {
            g[size_t(a)] -= lambda * beta[size_t(a)];
            h[size_t(a * d + a)] += lambda;
        }
        h[size_t((d - 1) * d + d - 1)] += 1e-9;
        if (!solve(h, g, d)) break;
        double step = 0;
        for (int a = 0; a < d; ++a) {
            beta[size_t(a)] += g[size_t(a)];
            step = std::max(step, std::fabs(g[size_t(a)]));
        }
        if (step < 1e-9) break;
    }
    return beta;
}

}  // namespace calibrate
