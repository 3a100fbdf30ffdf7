// Threshold tables of the calibration: each entry the score that impostor
// trials exceed at most at its level's rate, rows rising along the levels and
// down the template counts.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace calibrate {

constexpr int kLevels = 28;
constexpr int kRows = 7;
constexpr int kSizes[kRows] = {1, 2, 4, 8, 16, 32, 64};
using Table = std::array<std::array<int, kLevels>, kRows>;

struct FixedEntry {
    int row, level, value;
};

inline double nominal_n(int level) {
    static const double base[3] = {1, 2, 5};
    return base[level % 3] * std::pow(10.0, level / 3);
}

enum Provenance : char {
    kMeasured = 'm',
    kExtrapolated = 'e',
    kFixed = 'f',
    kRaised = 'r',
    kCopied = 'c',
    kRealMeasured = 'q',      // set by the real impostors' quantile
    kRealExtrapolated = 'x',  // set by the real impostors' fitted tail
};

struct Built {
    Table t{};
    std::array<std::array<char, kLevels>, kRows> prov{};
    std::array<size_t, kRows> trials{};
    int lowest_measured = 0;  // highest level measured directly in row 0
    std::vector<std::array<size_t, kRows>> real_trials;  // per real population
    int real_set = 0;  // entries the real impostors set
};

// Smallest t with P(score > t) <= 1/N_L from the sorted (descending) scores.
// A level is read from the scores where at least min_k of them lie above it,
// beyond from the fitted tail. top: the tail is fitted above this many top
// scores (0: the top 1 %, at least 30).
inline void build_row(std::vector<int> sc, Built& b, int r, size_t min_k = 1, size_t top = 0) {
    std::sort(sc.begin(), sc.end(), std::greater<int>());
    const size_t T = sc.size();
    b.trials[size_t(r)] = T;
    b.t[size_t(r)][0] = 0;
    b.prov[size_t(r)][0] = kMeasured;
    // Tail model: exponential above the top m scores.
    const size_t m = std::min(T, top > 0 ? top : std::max<size_t>(30, T / 100));
    double t0 = 0, beta = 1;
    if (m > 0) {
        t0 = sc[m - 1];
        double sum = 0;
        for (size_t i = 0; i < m; ++i) sum += sc[i] - t0;
        beta = std::max(1.0, sum / double(m));
    }
    if (T == 0) {
        // Too few prints for this many templates: the row above, by the raise.
        for (int l = 1; l < kLevels; ++l) b.t[size_t(r)][size_t(l)] = 0, b.prov[size_t(r)][size_t(l)] = kCopied;
        return;
    }
    for (int l = 1; l < kLevels; ++l) {
        const double N = nominal_n(l);
        const size_t k = size_t(double(T) / N);
        int v;
        if (k >= min_k && k < T) {
            v = std::max(0, sc[k]);
            b.prov[size_t(r)][size_t(l)] = kMeasured;
            if (r == 0) b.lowest_measured = l;
        } else {
            const double x = std::ceil(t0 + beta * std::log(double(m) * N / double(T)));
            v = int(std::max(0.0, std::min(65534.0, x)));
            b.prov[size_t(r)][size_t(l)] = kExtrapolated;
        }
        b.t[size_t(r)][size_t(l)] = std::max(0, std::min(65534, v));
    }
}

inline bool is_fixed(const std::vector<FixedEntry>& f, int r, int l) {
    for (const auto& e : f)
        if (e.row == r && e.level == l) return true;
    return false;
}

// Raise only: rows rise along the levels and down the rows; fixed cells stay.
inline void raise(Built& b, const std::vector<FixedEntry>& fixed) {
    for (int pass = 0; pass < 2; ++pass)
        for (int r = 0; r < kRows; ++r)
            for (int l = 1; l < kLevels; ++l) {
                int need = b.t[size_t(r)][size_t(l - 1)];
                if (r > 0) need = std::max(need, b.t[size_t(r - 1)][size_t(l)]);
                if (b.t[size_t(r)][size_t(l)] < need && !is_fixed(fixed, r, l)) {
                    b.t[size_t(r)][size_t(l)] = need;
                    const char pv = b.prov[size_t(r)][size_t(l)];
                    if (pv != kExtrapolated && pv != kCopied && pv != kRealExtrapolated) b.prov[size_t(r)][size_t(l)] = kRaised;
                }
            }
    for (int r = 0; r < kRows; ++r) b.t[size_t(r)][0] = 0;
    if (b.t[6][27] == 0) b.t[6][27] = 1;
}

// Real impostor trials come from a few dozen fingers: a level is read from
// them only where this many trials lie above it, beyond from their tail.
constexpr size_t kRealMinExceed = 10;

// reals: the impostor scores of real fingers, one population per sensor
// window; each entry then holds every population's FAR, the largest bound.
// real_top: the real populations' tails are fitted above this many top trials
// (0: the generated rule); the generated population keeps its rule.
using RealScores = std::vector<const std::array<std::vector<int>, kRows>*>;
inline Built build_table(const std::array<std::vector<int>, kRows>& scores, const std::vector<FixedEntry>& fixed,
                         const RealScores& reals, size_t real_top = 0) {
    Built b;
    for (int r = 0; r < kRows; ++r) build_row(scores[size_t(r)], b, r);
    for (const auto* real : reals) {
        Built rb;
        for (int r = 0; r < kRows; ++r) build_row((*real)[size_t(r)], rb, r, kRealMinExceed, real_top);
        b.real_trials.push_back(rb.trials);
        for (int r = 0; r < kRows; ++r) {
            if (rb.trials[size_t(r)] == 0) continue;
            for (int l = 1; l < kLevels; ++l)
                if (rb.t[size_t(r)][size_t(l)] > b.t[size_t(r)][size_t(l)]) {
                    b.t[size_t(r)][size_t(l)] = rb.t[size_t(r)][size_t(l)];
                    b.prov[size_t(r)][size_t(l)] = rb.prov[size_t(r)][size_t(l)] == kMeasured ? kRealMeasured : kRealExtrapolated;
                }
        }
    }
    for (int r = 0; r < kRows; ++r)
        for (int l = 1; l < kLevels; ++l) {
            const char pv = b.prov[size_t(r)][size_t(l)];
            b.real_set += pv == kRealMeasured || pv == kRealExtrapolated;
        }
    raise(b, {});
    for (const auto& e : fixed) {
        b.t[size_t(e.row)][size_t(e.level)] = e.value;
        b.prov[size_t(e.row)][size_t(e.level)] = kFixed;
    }
    raise(b, fixed);
    return b;
}

// real: one population of real impostor scores, or none.
inline Built build_table(const std::array<std::vector<int>, kRows>& scores, const std::vector<FixedEntry>& fixed,
                         const std::array<std::vector<int>, kRows>* real = nullptr) {
    RealScores reals;
    if (real) reals.push_back(real);
    return build_table(scores, fixed, reals);
}

// The rules every table keeps; a message for the first one broken.
inline std::string broken_rule(const Built& b, const std::vector<FixedEntry>& fixed, const std::vector<FixedEntry>& ceilings) {
    for (int r = 0; r < kRows; ++r)
        for (int l = 0; l < kLevels; ++l) {
            const int v = b.t[size_t(r)][size_t(l)];
            const std::string at = " at row " + std::to_string(r) + ", level " + std::to_string(l);
            if (l == 0 && v != 0) return "column 0 is not 0" + at;
            if (v < 0 || v >= 0xFFFF) return "entry out of range" + at;
            if (l > 0 && v < b.t[size_t(r)][size_t(l - 1)]) return "falls along the row" + at;
            if (r > 0 && v < b.t[size_t(r - 1)][size_t(l)]) return "falls down the column" + at;
        }
    if (b.t[6][27] == 0) return "entry [6][27] is 0";
    for (const auto& e : fixed)
        if (b.t[size_t(e.row)][size_t(e.level)] != e.value) return "a fixed entry was changed";
    for (const auto& e : ceilings)
        if (b.t[size_t(e.row)][size_t(e.level)] >= e.value) return "an entry reaches the fixed value after it";
    return "";
}

}  // namespace calibrate
