#include "minutiae_detect.h"

#include <array>
#include <cmath>
#include <cstdlib>

#include "finger_params.h"
#include "fmath.h"

namespace fxfinger {
namespace {

// Neighbours in circular order, starting north, clockwise (y down).
constexpr std::array<int, 8> kDx = {0, 1, 1, 1, 0, -1, -1, -1};
constexpr std::array<int, 8> kDy = {-1, -1, 0, 1, 1, 1, 0, -1};

struct Grid {
    int w, h;
    const std::vector<uint8_t>& v;
    bool at(int x, int y) const { return x >= 0 && y >= 0 && x < w && y < h && v[static_cast<size_t>(y) * w + x]; }
    std::array<bool, 8> ring(int x, int y) const {
        std::array<bool, 8> r{};
        for (int i = 0; i < 8; ++i) r[i] = at(x + kDx[i], y + kDy[i]);
        return r;
    }
};

int crossing_number(const std::array<bool, 8>& r) {
    int c = 0;
    for (int i = 0; i < 8; ++i) c += r[i] != r[(i + 1) % 8];
    return c / 2;
}

struct Candidate {
    int x, y;
    MinutiaKind kind;
    double angle = 0;
    bool dropped = false;
};

struct Trace {
    int ex, ey;    // where the walk stopped
    int hit = -1;  // candidate reached before the full length, if any
    int steps = 0;
};

}  // namespace

std::vector<uint8_t> thin(int width, int height, std::vector<uint8_t> img) {
    // Two-subiteration parallel thinning.
    std::vector<size_t> kill;
    bool changed = true;
    while (changed) {
        changed = false;
        for (int pass = 0; pass < 2; ++pass) {
            kill.clear();
            Grid g{width, height, img};
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    if (!img[static_cast<size_t>(y) * width + x]) continue;
                    auto r = g.ring(x, y);
                    int b = 0;
                    for (bool v : r) b += v;
                    if (b < 2 || b > 6) continue;
                    int a = 0;
                    for (int i = 0; i < 8; ++i) a += !r[i] && r[(i + 1) % 8];
                    if (a != 1) continue;
                    // r[0] N, r[2] E, r[4] S, r[6] W
                    if (pass == 0 ? (r[0] && r[2] && r[4]) || (r[2] && r[4] && r[6])
                                  : (r[0] && r[2] && r[6]) || (r[0] && r[4] && r[6]))
                        continue;
                    kill.push_back(static_cast<size_t>(y) * width + x);
                }
            for (size_t i : kill) img[i] = 0;
            changed = changed || !kill.empty();
        }
    }
    return img;
}

namespace {

// The skeleton's endings and bifurcations, and for each pixel the index of
// the candidate on it (-1 for none or a merged one).
struct Candidates {
    std::vector<Candidate> list;
    std::vector<int> at;
    int width;
    int& index(int x, int y) { return at[static_cast<size_t>(y) * width + x]; }
    int index(int x, int y) const { return at[static_cast<size_t>(y) * width + x]; }
    bool merged(const Candidate& c) const { return index(c.x, c.y) < 0; }
};

Candidates find_candidates(const Grid& g) {
    Candidates cs{{}, std::vector<int>(static_cast<size_t>(g.w) * g.h, -1), g.w};
    for (int y = 1; y + 1 < g.h; ++y)
        for (int x = 1; x + 1 < g.w; ++x) {
            if (!g.at(x, y)) continue;
            int cn = crossing_number(g.ring(x, y));
            if (cn != 1 && cn != 3) continue;
            cs.index(x, y) = static_cast<int>(cs.list.size());
            cs.list.push_back({x, y, cn == 1 ? MinutiaKind::ending : MinutiaKind::bifurcation});
        }
    return cs;
}

// A junction can thin to two or three neighbouring bifurcation pixels: keep the first.
void merge_junctions(Candidates& cs) {
    for (Candidate& c : cs.list) {
        if (c.kind != MinutiaKind::bifurcation || c.dropped) continue;
        for (Candidate& o : cs.list) {
            if (&o == &c || o.dropped || o.kind != MinutiaKind::bifurcation) continue;
            if (std::abs(o.x - c.x) <= 2 && std::abs(o.y - c.y) <= 2) {
                o.dropped = true;
                cs.index(o.x, o.y) = -1;
            }
        }
    }
}

// Walks along the skeleton from (x, y) through the neighbour (sx, sy), never back into the
// origin's neighbourhood (the other branches start there).
Trace walk(const Grid& g, const Candidates& cs, int self, int x, int y, int sx, int sy) {
    Trace t{x, y};
    std::vector<std::array<int, 2>> seen;
    for (int i = 0; i < 8; ++i) seen.push_back({x + kDx[i], y + kDy[i]});
    seen.push_back({x, y});
    auto was_seen = [&](int qx, int qy) {
        for (auto& s : seen)
            if (s[0] == qx && s[1] == qy) return true;
        return false;
    };
    int px = x, py = y, cx = sx, cy = sy;
    for (int step = 1; step <= params::kBranchTrace_px; ++step) {
        t.ex = cx, t.ey = cy, t.steps = step;
        int c = cs.index(cx, cy);
        if (c >= 0 && c != self) {
            t.hit = c;
            break;
        }
        seen.push_back({cx, cy});
        // Next: an unseen set neighbour; one that cuts a corner past the previous pixel
        // last, edge neighbours before diagonal ones.
        int nx = -1, ny = -1, best = 99;
        for (int i = 0; i < 8; ++i) {
            int qx = cx + kDx[i], qy = cy + kDy[i];
            if (!g.at(qx, qy) || was_seen(qx, qy)) continue;
            int score = (i % 2) + ((std::abs(qx - px) <= 1 && std::abs(qy - py) <= 1) ? 2 : 0);
            if (score < best) best = score, nx = qx, ny = qy;
        }
        if (nx < 0) break;
        px = cx, py = cy, cx = nx, cy = ny;
    }
    return t;
}

// One branch start per run of set neighbours, an edge neighbour where the run has one.
std::vector<std::array<int, 2>> branch_starts(const Grid& g, int x, int y) {
    std::vector<std::array<int, 2>> starts;
    auto r = g.ring(x, y);
    for (int i = 0; i < 8; ++i) {
        if (!r[i] || r[(i + 7) % 8]) continue;  // i starts a run
        int best = i;
        for (int j = i; r[j % 8] && j < i + 8; ++j)
            if ((j % 8) % 2 == 0) {
                best = j % 8;
                break;
            }
        starts.push_back({x + kDx[best], y + kDy[best]});
    }
    return starts;
}

// An ending has one branch, long enough and reaching no other candidate; its
// direction points along the branch.
void judge_ending(std::vector<Candidate>& cands, Candidate& c, const std::vector<Trace>& tr) {
    if (tr.size() != 1) {
        c.dropped = true;
        return;
    }
    const Trace& t = tr[0];
    if (t.hit >= 0 || t.steps < params::kBranchTrace_px / 2) {
        // A spur or a short fragment: neither end is a real minutia.
        c.dropped = true;
        if (t.hit >= 0 && t.steps <= params::kSpurLength_px) cands[t.hit].dropped = true;
        return;
    }
    c.angle = wrap_full(datan2(t.ey - c.y, t.ex - c.x));
}

// A bifurcation has three branches, none reaching another candidate within
// the gap; its direction lies between the two branches of the fork.
void judge_bifurcation(std::vector<Candidate>& cands, Candidate& c, const std::vector<Trace>& tr) {
    if (tr.size() != 3) {
        c.dropped = true;
        return;
    }
    double ux[3], uy[3];
    for (int i = 0; i < 3; ++i) {
        if (tr[i].hit >= 0 && tr[i].steps <= params::kMinutiaMinGap_px) {
            c.dropped = true;
            cands[tr[i].hit].dropped = true;
        }
        double dx = tr[i].ex - c.x, dy = tr[i].ey - c.y;
        double len = std::sqrt(dx * dx + dy * dy);
        ux[i] = len > 0 ? dx / len : 0;
        uy[i] = len > 0 ? dy / len : 0;
    }
    if (c.dropped) return;
    // The two branches closest in direction are the fork; the valley lies between them.
    int bi = 0, bj = 1;
    double best = -2;
    for (int i = 0; i < 3; ++i)
        for (int j = i + 1; j < 3; ++j) {
            double d = ux[i] * ux[j] + uy[i] * uy[j];
            if (d > best) best = d, bi = i, bj = j;
        }
    c.angle = wrap_full(datan2(uy[bi] + uy[bj], ux[bi] + ux[bj]));
}

void trace_branches(const Grid& g, Candidates& cs) {
    for (size_t ci = 0; ci < cs.list.size(); ++ci) {
        Candidate& c = cs.list[ci];
        if (cs.merged(c)) continue;
        auto starts = branch_starts(g, c.x, c.y);
        std::vector<Trace> tr;
        for (auto& s : starts) tr.push_back(walk(g, cs, static_cast<int>(ci), c.x, c.y, s[0], s[1]));
        if (c.kind == MinutiaKind::ending) judge_ending(cs.list, c, tr);
        else judge_bifurcation(cs.list, c, tr);
    }
}

// Anything left closer than the gap to another survivor is an artefact pair.
void drop_close_pairs(std::vector<Candidate>& cands) {
    const double gap2 = params::kMinutiaMinGap_px * params::kMinutiaMinGap_px;
    for (size_t i = 0; i < cands.size(); ++i)
        for (size_t j = i + 1; j < cands.size(); ++j) {
            if (cands[i].dropped || cands[j].dropped) continue;
            double dx = cands[i].x - cands[j].x, dy = cands[i].y - cands[j].y;
            if (dx * dx + dy * dy < gap2) cands[i].dropped = cands[j].dropped = true;
        }
}

}  // namespace

std::vector<Minutia> detect_minutiae(int width, int height, const std::vector<uint8_t>& ridge,
                                     const std::vector<uint8_t>& valid) {
    std::vector<uint8_t> skel = thin(width, height, ridge);
    Grid g{width, height, skel};
    Candidates cs = find_candidates(g);
    merge_junctions(cs);
    trace_branches(g, cs);
    drop_close_pairs(cs.list);

    std::vector<Minutia> out;
    for (const Candidate& c : cs.list)
        if (!c.dropped && valid[static_cast<size_t>(c.y) * width + c.x])
            out.push_back({static_cast<double>(c.x), static_cast<double>(c.y), c.angle, c.kind});
    return out;
}

}  // namespace fxfinger
