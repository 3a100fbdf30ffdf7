// Generated fingers with known minutiae and singular points, extracted by
// bal_extract, and the extraction scored against the truth.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "bal_extract.h"
#include "finger/impression.h"
#include "finger/master.h"
#include "qv_template_container.h"

namespace xtest {

struct Press {
    fxfinger::Master master;
    fxfinger::Impression imp;
};

// Press k of finger id, size x size pixels, with the given sensor noise.
// The impression points at its master, so a press stays where it was made.
inline std::unique_ptr<Press> press(uint64_t id, uint64_t k, int size, double noise_grey) {
    fxfinger::MasterParams mp;
    mp.finger_id = id;
    auto m = fxfinger::make_master(mp);
    if (!m) return nullptr;
    auto p = std::make_unique<Press>(Press{std::move(*m), {}});
    auto ip = fxfinger::random_impression_params(p->master, k, size, size);
    ip.noise_grey = noise_grey;
    auto im = fxfinger::make_impression(p->master, k, ip);
    if (!im) return nullptr;
    p->imp = std::move(*im);
    p->imp.master = &p->master;
    return p;
}

struct Container {
    qv_template_container_t* c = qv_template_container_alloc();
    ~Container() { qv_template_container_free(c); }
};

// Runs bal_extract on a copy of the image; cores and deltas wanted.
inline uint32_t extract(const fxfinger::GreyImage& img, qv_template_container_t* c, uint32_t flags = 0) {
    c->flags = flags;
    c->minutiae.max_count = 255;
    c->minutiae.order = 0;
    c->cores.enabled = 1;
    c->deltas.enabled = 1;
    std::vector<uint8_t> px(img.pixels);
    return bal_extract(px.data(), uint32_t(img.height), uint32_t(img.width), c);
}

constexpr double kPi = 3.14159265358979323846;

// Byte angle (0 = +column, 64 = up) to radians in image axes (y down).
inline double to_radians(uint8_t a) { return std::fmod(2 * kPi - a * 2 * kPi / 256.0, 2 * kPi); }

inline double angle_gap(double a, double b) {
    double d = std::fmod(std::fabs(a - b), 2 * kPi);
    return d > kPi ? 2 * kPi - d : d;
}

struct Score {
    int truth = 0, found = 0, hit_truth = 0, hit_found = 0;
    double recall() const { return truth ? double(hit_truth) / truth : 1.0; }
    double precision() const { return found ? double(hit_found) / found : 1.0; }
    Score& operator+=(const Score& o) {
        truth += o.truth;
        found += o.found;
        hit_truth += o.hit_truth;
        hit_found += o.hit_found;
        return *this;
    }
};

// Points counted: inside the finger's contact and margin pixels from the
// image border (the border carries no context for either side).
inline bool counted(const fxfinger::Impression& im, double x, double y, double margin) {
    return x >= margin && y >= margin && x < im.image.width - margin && y < im.image.height - margin &&
           im.in_contact(x, y);
}

// Greedy one-to-one pairing, closest pairs first, within tol_px and tol_deg.
inline Score score_minutiae(const fxfinger::Impression& im, const qv_minutiastruct_t& ms, double margin,
                            double tol_px = 8.0, double tol_deg = 30.0) {
    struct P {
        double x, y, a;
    };
    std::vector<P> t, f;
    for (const auto& m : im.minutiae)
        if (counted(im, m.x, m.y, margin)) t.push_back({m.x, m.y, m.angle});
    for (uint32_t i = 0; i < ms.count; ++i) {
        const auto& m = ms.minutiae[i];
        if (counted(im, m.col, m.row, margin)) f.push_back({double(m.col), double(m.row), to_radians(m.angle)});
    }
    struct Pair {
        double d;
        size_t i, j;
    };
    std::vector<Pair> pairs;
    for (size_t i = 0; i < t.size(); ++i)
        for (size_t j = 0; j < f.size(); ++j) {
            const double d = std::hypot(t[i].x - f[j].x, t[i].y - f[j].y);
            if (d <= tol_px && angle_gap(t[i].a, f[j].a) <= tol_deg * kPi / 180) pairs.push_back({d, i, j});
        }
    std::sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.d < b.d; });
    std::vector<char> ut(t.size()), uf(f.size());
    Score s;
    s.truth = int(t.size());
    s.found = int(f.size());
    for (const auto& p : pairs) {
        if (ut[p.i] || uf[p.j]) continue;
        ut[p.i] = uf[p.j] = 1;
        ++s.hit_truth;
        ++s.hit_found;
    }
    return s;
}

// Singular points against the model's, within tol_px, kind for kind.
inline Score score_singular(const fxfinger::Impression& im, const qv_template_container_t& c, double margin,
                            double tol_px = 16.0) {
    Score s;
    for (int kind = 0; kind < 2; ++kind) {
        const qv_ref_points_t& rp = kind == 0 ? c.cores : c.deltas;
        const auto want = kind == 0 ? fxfinger::SingularKind::core : fxfinger::SingularKind::delta;
        std::vector<std::pair<double, double>> t;
        for (const auto& p : im.singular_points)
            if (p.kind == want && counted(im, p.x, p.y, margin)) t.push_back({p.x, p.y});
        std::vector<char> used(t.size());
        s.truth += int(t.size());
        for (uint32_t i = 0; i < rp.count && i < 4; ++i) {
            const double x = rp.points[i].col, y = rp.points[i].row;
            if (!counted(im, x, y, margin)) continue;
            ++s.found;
            for (size_t k = 0; k < t.size(); ++k)
                if (!used[k] && std::hypot(t[k].first - x, t[k].second - y) <= tol_px) {
                    used[k] = 1;
                    ++s.hit_found;
                    ++s.hit_truth;
                    break;
                }
        }
    }
    return s;
}

}  // namespace xtest
