// Matching core of the match-on-card engine: neighbourhood webs of the probe
// against the stored webs, clusters of corresponding neighbours under a
// running rotation consensus, growth of the strongest cluster into matched
// pairs, and the score. Everything lives in the caller's work buffer.
#include "moc_layout.h"

using namespace qv::moc;

namespace {

constexpr uint8_t kNone = 0xFF;
constexpr uint8_t kStrongCluster = 6;
constexpr uint8_t kMinTolerance = 4;

const uint8_t* store_rec(const qv_moc_persistent_mem_t* st, unsigned i) { return st->bytes + kStRec + i * kRec; }
const uint8_t* store_web(const qv_moc_persistent_mem_t* st, unsigned i) { return st->bytes + kStWeb + i * kWebRec; }
const uint8_t* probe_rec(const uint8_t* w, unsigned i) { return w + kWProbeRec + i * kRec; }

int16_t add_sat16(int16_t a, int32_t b) {
    const int32_t v = int32_t{a} + b;
    return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}

// Web of probe minutia p, sorted by relative direction, with its bin starts.
void build_probe_web(uint8_t* w, unsigned p) {
    const unsigned n = w[kWProbeN];
    uint8_t index[kMaxNb], dist[kMaxNb];
    const unsigned c = select_neighbours(w + kWProbeRec, n, p, index, dist);
    uint8_t* web = w + kWWeb;
    const uint8_t* rp = probe_rec(w, p);
    for (unsigned t = 0; t < c; ++t) {
        const uint8_t* rq = probe_rec(w, index[t]);
        web[t * 4] = dist[t];
        web[t * 4 + 1] = relative_direction(rp, rq);
        web[t * 4 + 2] = static_cast<uint8_t>(rp[2] - rq[2]);
        web[t * 4 + 3] = index[t];
    }
    shell_sort(web, c, 4, 1);
    w[kWWebN] = static_cast<uint8_t>(c);
    // Bin b starts at the first entry of relative direction 8 b or more (0
    // when there is none); the entries are sorted, so one pass fills them.
    unsigned b = 0;
    for (unsigned j = 0; j < c; ++j)
        for (; b < 32 && 8 * b <= web[j * 4 + 1]; ++b) w[kWBins + b] = static_cast<uint8_t>(j);
    for (; b < 32; ++b) w[kWBins + b] = 0;
}

// Folds the best cluster of the previous probe minutia into the rotation
// consensus and narrows the tolerance once three strong clusters agree.
void update_consensus(uint8_t* w, const qv_moc_persistent_mem_t* st, unsigned p) {
    const uint8_t* bp = w + kWBest + (p - 1) * 4;
    if (bp[2] <= 5) return;
    const auto delta = static_cast<uint8_t>(store_rec(st, bp[3])[2] - probe_rec(w, p - 1)[2]);
    const int32_t c = lc_cos_(delta), s = lc_sin_(delta);
    const int16_t sx = add_sat16(geti16(w + kWSx), c > 0 ? (c + 16) / 32 : (c - 16) / 32);
    const int16_t sy = add_sat16(geti16(w + kWSy), s > 0 ? (s + 16) / 32 : (s - 16) / 32);
    puti16(w + kWSx, sx);
    puti16(w + kWSy, sy);
    const uint8_t count = ++w[kWRotCount];
    if (count < 3) return;
    int32_t rx = sx, ry = sy;
    rescale255(rx, ry);
    w[kWRotEst] = lc_atan2f_(static_cast<int16_t>(ry), static_cast<int16_t>(rx));
    const int32_t mx = sx / count, my = sy / count;
    const uint32_t q = static_cast<uint32_t>(my * my + mx * mx) / 4;
    const uint16_t qq = sat16(q);
    const uint8_t init = w[kWRotInit];
    uint32_t tol = init;
    if (qq > 32767) {
        const uint32_t narrow = sqrt16(static_cast<uint16_t>((256 - sqrt16(qq)) * 52));
        if (narrow < tol) tol = narrow;
    }
    if (tol < kMinTolerance) tol = kMinTolerance;
    w[kWRotTol] = static_cast<uint8_t>(tol);
}

// Distance from a squared distance that may pass 16 bits.
int32_t span(int32_t sq) {
    return sq < 65536 ? sqrt16(static_cast<uint16_t>(sq)) : 2 * sqrt16(static_cast<uint16_t>(sq / 4));
}

int32_t magnitude(int32_t v) { return v < 0 ? -v : v; }

int find(const uint8_t* list, unsigned m, uint8_t v) {
    for (unsigned i = 0; i < m; ++i)
        if (list[i] == v) return static_cast<int>(i);
    return -1;
}

// Grows the seed through the clusters' own correspondences; returns m.
unsigned grow(uint8_t* w, unsigned seed, uint16_t& agree) {
    uint8_t* pp = w + kWPairP;
    uint8_t* pe = w + kWPairE;
    const uint8_t* best = w + kWBest;
    const uint8_t* corr = w + kWCorr;
    pp[0] = static_cast<uint8_t>(seed);
    pe[0] = best[seed * 4 + 3];
    unsigned m = 1, from = 0, to = 1;
    uint32_t a = 0;
    while (from < to) {
        for (unsigned i = from; i < to; ++i) {
            const uint8_t* b = best + pp[i] * 4;
            if (b[2] == 0 || b[3] != pe[i]) continue;
            const unsigned start = get16(b);
            for (unsigned t = 0; t < b[2]; ++t) {
                const uint8_t q = corr[(start + t) * 2], k = corr[(start + t) * 2 + 1];
                const int qi = find(pp, m, q);
                if (qi >= 0 && pe[qi] == k) {
                    ++a;
                } else if (qi < 0 && find(pe, m, k) < 0) {
                    ++a;
                    const uint8_t* bq = best + q * 4;
                    if (bq[2] != 0 && bq[3] == k && m < kMaxMin) {
                        pp[m] = q;
                        pe[m] = k;
                        ++m;
                    }
                }
            }
        }
        from = to;
        to = m;
    }
    agree = sat16(a);
    return m;
}

void score_pairs(uint8_t* w, const qv_moc_persistent_mem_t* st, unsigned m, uint16_t agree, uint16_t* score,
                 uint16_t* ext) {
    const uint8_t* pp = w + kWPairP;
    const uint8_t* pe = w + kWPairE;
    const uint8_t* recp = w + kWProbeRec;
    const uint8_t* rece = st->bytes + kStRec;
    const unsigned np = w[kWProbeN], ne = st->bytes[kStCount];
    uint8_t* g = w + kWGeo;
    lc_compute_geometrics(w, recp, static_cast<uint8_t>(np), pp, static_cast<uint8_t>(m), g, g + 1, g + 2, g + 3);
    lc_compute_geometrics(w, rece, static_cast<uint8_t>(ne), pe, static_cast<uint8_t>(m), g + 4, g + 5, g + 6, g + 7);
    const uint32_t wp = g[0], hp = g[1], inp = g[2], outp = g[3], we = g[4], he = g[5], ine = g[6], oute = g[7];
    const uint8_t r = lc_compute_web_rotation(pp, pe, static_cast<uint8_t>(m), recp, rece);

    uint32_t sum = 0;
    for (unsigned i = 0; i < m; ++i) {
        const auto turned = static_cast<uint8_t>(recp[pp[i] * kRec + 2] + r);
        const uint32_t d = angle_distance(turned, rece[pe[i] * kRec + 2]);
        sum += d * d;
    }
    const uint32_t rr = sqrt16(static_cast<uint16_t>(sum / m)) + 1;

    uint32_t sd = 0, sa = 0, k = 0;
    for (unsigned s = 0; s < m; ++s) {
        for (unsigned u = s + 1; u < m; ++u) {
            const uint8_t* ps = recp + pp[s] * kRec;
            const uint8_t* pu = recp + pp[u] * kRec;
            const uint8_t* es = rece + pe[s] * kRec;
            const uint8_t* eu = rece + pe[u] * kRec;
            const int32_t sp = sqdist(ps, pu), se = sqdist(es, eu);
            const int32_t dp = span(sp), de = span(se);
            sd += static_cast<uint32_t>((dp - de) * (dp - de));
            const uint8_t ap =
                lc_atan2f_(static_cast<int16_t>(int32_t{ps[0]} - pu[0]), static_cast<int16_t>(int32_t{ps[1]} - pu[1]));
            const uint8_t ae =
                lc_atan2f_(static_cast<int16_t>(int32_t{es[0]} - eu[0]), static_cast<int16_t>(int32_t{es[1]} - eu[1]));
            const uint32_t da = angle_distance(static_cast<uint8_t>(ap + r), ae);
            sa += da * da;
            ++k;
        }
    }
    const uint32_t a1 = sqrt16(sat16(sa / k));
    // The distance error saturates too: a wrapped root would read as small.
    const uint32_t d1 = sqrt16(sat16(sd / k));
    const uint32_t e = consistency_error(rr, a1, d1);
    put16(w + kWErr, static_cast<uint16_t>(e));

    const uint32_t area = sqrt16(static_cast<uint16_t>((we * he + wp * hp) / 2));
    const uint32_t gg = sqrt16(static_cast<uint16_t>(area * 256));
    const int32_t n_sum = (int32_t(ne) - int32_t(oute)) + (int32_t(np) - int32_t(outp));
    const uint32_t i_sum = inp + ine;
    if (n_sum <= 0 || i_sum == 0) {
        *score = 0;
        return;
    }
    const uint32_t den = (static_cast<uint32_t>(n_sum) * i_sum * sqrt16(static_cast<uint16_t>(e * 256))) / 4;
    const uint64_t sc = den == 0 ? 0xFFFFu : (uint64_t{m} * agree * 64u * gg) / den;
    *score = sc > 0xFFFF ? uint16_t{0xFFFF} : static_cast<uint16_t>(sc);

    if (ext) {
        const uint32_t dn = static_cast<uint32_t>(magnitude(int32_t(np) - int32_t(ne)));
        const uint32_t din = static_cast<uint32_t>(magnitude(int32_t(inp) - int32_t(ine)));
        const uint32_t dout = static_cast<uint32_t>(magnitude(int32_t(outp) - int32_t(oute)));
        ext[2] = 9;
        ext[3] = static_cast<uint16_t>(lc_sqrt_32(uint32_t{agree} * 256));
        ext[4] = static_cast<uint16_t>(m);
        ext[5] = static_cast<uint16_t>(lc_sqrt_32(din * dout * dn));
        ext[6] = static_cast<uint16_t>(lc_sqrt_32(dn * 65536 / (oute + outp + 1)));
        ext[7] = static_cast<uint16_t>(lc_sqrt_32(dn * 65536 / (ine + inp + 1)));
        ext[8] = static_cast<uint16_t>(lc_sqrt_32(dn * 65536 / (ne + np + 1)));
        ext[9] = static_cast<uint16_t>(lc_sqrt_32(dout * 65536 / (ne + np + 1)));
        ext[10] = static_cast<uint16_t>(lc_sqrt_32(din * 65536 / (ne + np + 1)));
    }
}

// The neighbours of one enrolled minutia as the cluster step reads them, in
// the order of the stored web: neighbour index, relative direction, distance
// and direction difference. They depend on the store alone, so a matching
// run gathers each one once instead of once per probe minutia.
struct EnrolledWeb {
    uint8_t count;
    uint8_t index[kMaxNb], rel[kMaxNb], dist[kMaxNb], dir[kMaxNb];
};

void gather_enrolled_web(const qv_moc_persistent_mem_t* st, unsigned e, EnrolledWeb& ew) {
    const uint8_t* re = store_rec(st, e);
    const uint8_t* rec = store_web(st, e);
    const uint8_t* rels = rec + 1;
    const uint8_t* set = rec + 25;
    uint64_t bits = 0;
    for (unsigned i = 0; i < 8; ++i) bits |= uint64_t{set[i]} << (8 * i);
    unsigned t = 0;
    for (; bits != 0 && t < kMaxNb; bits &= bits - 1) {
        const auto k = static_cast<unsigned>(__builtin_ctzll(bits));
        const uint8_t* rk = store_rec(st, k);
        ew.index[t] = static_cast<uint8_t>(k);
        ew.rel[t] = rels[t];
        ew.dist[t] = static_cast<uint8_t>(sqrt16_sat(sqdist(re, rk)));  // at most 255
        ew.dir[t] = static_cast<uint8_t>(re[2] - rk[2]);
        ++t;
    }
    ew.count = static_cast<uint8_t>(t);
}

// For every relative direction, direction difference and distance an
// enrolled neighbour can have, the probe web entries (bit j for entry j)
// within the cluster step's tolerances of it: |rho| <= 8, |alpha| <= 8 and
// |lambda| <= 2. An enrolled neighbour whose three sets share no entry cannot
// take a candidate, so its scan of the web is skipped.
struct WebMasks {
    uint32_t rel[256], dir[256], dist[256];
};

void build_web_masks(const uint8_t* w, WebMasks& m) {
    std::memset(&m, 0, sizeof m);
    const uint8_t* web = w + kWWeb;
    const unsigned nw = w[kWWebN];
    for (unsigned j = 0; j < nw; ++j) {
        const uint32_t bit = uint32_t{1} << j;
        const uint8_t* ent = web + j * 4;
        for (int d = -8; d <= 8; ++d) {
            m.rel[static_cast<uint8_t>(ent[1] + d)] |= bit;
            m.dir[static_cast<uint8_t>(ent[2] + d)] |= bit;
        }
        for (int d = -2; d <= 2; ++d)
            if (ent[0] + d >= 0 && ent[0] + d <= 255) m.dist[ent[0] + d] |= bit;
    }
}

// The rotation and wavelength gates of a probe and enrolled minutia pair.
bool pair_passes_gates(const uint8_t* w, const qv_moc_persistent_mem_t* st, unsigned p, unsigned e) {
    const uint8_t* rp = probe_rec(w, p);
    const uint8_t* re = store_rec(st, e);
    const auto delta = static_cast<uint8_t>(re[2] - rp[2]);
    if (angle_distance(delta, w[kWRotEst]) > w[kWRotTol]) return false;
    if (w[kWProbeProp] && st->bytes[kStProp]) {
        const int32_t dw = int32_t{rp[3] & 0x0F} - (re[3] & 0x0F);
        if (dw >= 2 || dw <= -2) return false;
    }
    return true;
}

// Cluster of probe minutia p (its web in w) with enrolled minutia e, past
// the gates; the result codes of lc_match_clusters. masks, when given, are
// those of the web in w.
uint8_t match_cluster(uint8_t* w, unsigned p, unsigned e, const EnrolledWeb& ew, const WebMasks* masks) {
    const uint8_t* web = w + kWWeb;
    const unsigned nw = w[kWWebN];
    uint8_t* assign = w + kWAssign;  // per web entry: {slot, err}
    uint8_t* cand = w + kWCand;      // per slot: {probe q, enrolled k}
    for (unsigned j = 0; j < nw; ++j) assign[j * 2] = kNone;
    unsigned slots = 0;

    for (unsigned t = 0; t < ew.count && nw > 0; ++t) {
        const uint8_t rel = ew.rel[t];
        const int32_t dist_ek = ew.dist[t];
        const uint8_t dir_ek = ew.dir[t];
        if (masks && !(masks->rel[rel] & masks->dir[dir_ek] & masks->dist[dist_ek])) continue;
        const unsigned start = w[kWBins + static_cast<uint8_t>(rel - 8) / 8] % nw;
        int mine = -1;
        for (unsigned v = 0, j = start; v < nw; ++v, j = j + 1 == nw ? 0 : j + 1) {
            const uint8_t* ent = web + j * 4;
            const int32_t rho = static_cast<int8_t>(static_cast<uint8_t>(rel - ent[1]));
            if (rho > 8 || rho < -8) {
                if (static_cast<uint8_t>(rho) > 15) break;
                continue;
            }
            const int32_t alpha = static_cast<int8_t>(static_cast<uint8_t>(dir_ek - ent[2]));
            if (alpha > 8 || alpha < -8) continue;
            // Compared as integers: a stored neighbour far away must not wrap
            // into a near one.
            const int32_t lambda = dist_ek - ent[0];
            if (lambda > 2 || lambda < -2) continue;
            const auto err = static_cast<uint8_t>(alpha * alpha + 2 * rho * rho + 4 * lambda * lambda);
            uint8_t* aj = assign + j * 2;
            if (mine < 0) {
                if (aj[0] == kNone) {
                    aj[0] = static_cast<uint8_t>(slots++);
                } else if (err >= aj[1]) {
                    continue;
                }
                aj[1] = err;
                cand[aj[0] * 2] = ent[3];
                cand[aj[0] * 2 + 1] = ew.index[t];
                mine = static_cast<int>(j);
            } else if (aj[0] == kNone && err < assign[mine * 2 + 1]) {
                aj[0] = assign[mine * 2];
                aj[1] = err;
                assign[mine * 2] = kNone;
                cand[aj[0] * 2] = ent[3];
                mine = static_cast<int>(j);
            }
        }
    }

    uint8_t* best = w + kWBest + p * 4;
    const unsigned c = slots;
    if (c > 1 && c > best[2]) {
        const unsigned fill = get16(w + kWCorrFill);
        const unsigned start = fill - best[2];
        if (start + c > kMaxCorr) {
            best[2] = 0;
            put16(w + kWCorrFill, static_cast<uint16_t>(start));
            return 3;
        }
        put16(best, static_cast<uint16_t>(start));
        best[2] = static_cast<uint8_t>(c);
        best[3] = static_cast<uint8_t>(e);
        std::memcpy(w + kWCorr + start * 2, cand, c * 2);
        put16(w + kWCorrFill, static_cast<uint16_t>(start + c));
        if (c < kStrongCluster) return 2;
        for (unsigned i = 0; i < c; ++i)
            if (cand[i * 2] > p) w[kWPred + cand[i * 2]] = cand[i * 2 + 1];
        return 4;
    }
    return 1;
}

}  // namespace

extern "C" {

uint8_t lc_compute_web_rotation(const uint8_t* probe_indices, const uint8_t* enrolled_indices, uint8_t m,
                                const uint8_t* probe_records, const uint8_t* enrolled_records) {
    if (m == 0) return 0;
    int32_t sx = 0, sy = 0;
    for (unsigned i = 0; i < m; ++i) {
        const auto d = static_cast<uint8_t>(enrolled_records[enrolled_indices[i] * kRec + 2] -
                                            probe_records[probe_indices[i] * kRec + 2]);
        sx += lc_cos_(d);
        sy += lc_sin_(d);
    }
    rescale255(sx, sy);
    return lc_atan2f_(static_cast<int16_t>(sy), static_cast<int16_t>(sx));
}

void lc_compute_geometrics(uint8_t* work, const uint8_t* records, uint8_t count, const uint8_t* matched,
                           uint8_t matched_count, uint8_t* width, uint8_t* height, uint8_t* inside, uint8_t* outside) {
    uint8_t x0 = 255, x1 = 0, y0 = 255, y1 = 0;
    for (unsigned i = 0; i < count; ++i) {
        const uint8_t* r = records + i * kRec;
        if (r[0] < x0) x0 = r[0];
        if (r[0] > x1) x1 = r[0];
        if (r[1] < y0) y0 = r[1];
        if (r[1] > y1) y1 = r[1];
    }
    *width = count ? static_cast<uint8_t>(x1 - x0) : 1;
    *height = count ? static_cast<uint8_t>(y1 - y0) : 1;

    uint8_t* collected = work + kWCorr;
    uint8_t* flags = collected + kMaxMin * kRec;
    std::memset(flags, 0, kMaxMin);
    int32_t mx0 = 256, mx1 = -1, my0 = 256, my1 = -1;
    for (unsigned i = 0; i < matched_count; ++i) {
        const uint8_t* r = records + matched[i] * kRec;
        flags[matched[i]] = 1;
        if (r[0] < mx0) mx0 = r[0];
        if (r[0] > mx1) mx1 = r[0];
        if (r[1] < my0) my0 = r[1];
        if (r[1] > my1) my1 = r[1];
    }
    unsigned in = 0, out = 0, nc = 0;
    for (unsigned i = 0; i < count; ++i) {
        const uint8_t* r = records + i * kRec;
        if (r[0] >= mx0 && r[0] <= mx1 && r[1] >= my0 && r[1] <= my1) {
            ++in;
            if (!flags[i]) std::memcpy(collected + kRec * nc++, r, kRec);
        } else if (r[3] < 96) {
            ++out;
        }
    }
    uint8_t* values = flags;  // the flags are done with
    lc_find_minutiae_pairs(collected, static_cast<uint8_t>(nc), values);
    for (unsigned c = 0; c < nc; ++c) {
        if (values[c] < 255 || collected[c * kRec + 3] <= 95) {
            --in;
            ++out;
        }
    }
    *inside = static_cast<uint8_t>(in);
    *outside = static_cast<uint8_t>(out);
}

uint8_t lc_match_clusters(uint8_t* w, const qv_moc_persistent_mem_t* st, uint8_t p, uint8_t e) {
    if (!pair_passes_gates(w, st, p, e)) return 1;
    EnrolledWeb ew;
    gather_enrolled_web(st, e, ew);
    return match_cluster(w, p, e, ew, nullptr);
}

void lc_match(uint8_t* w, const qv_moc_persistent_mem_t* st, uint8_t initial_tolerance, uint16_t* score,
              uint16_t* ext) {
    uint16_t local = 0;
    if (!score) score = &local;
    *score = 0;
    w[kWPairM] = 0;
    const unsigned np = w[kWProbeN], ne = st->bytes[kStCount];
    if (np == 0 || ne == 0) return;

    std::memset(w + kWBest, 0, kMaxMin * 4);
    std::memset(w + kWPred, kNone, kMaxMin);
    w[kWRotEst] = 0;
    w[kWRotTol] = initial_tolerance;
    w[kWRotInit] = initial_tolerance;
    w[kWRotCount] = 0;
    puti16(w + kWSx, 0);
    puti16(w + kWSy, 0);

    // Each enrolled web is gathered the first time a pair with it passes the
    // gates, and kept for the rest of the run. The masks of a probe web pay
    // from its second cluster attempt on (a mated probe minutia often needs
    // one, its predicted partner).
    EnrolledWeb webs[kMaxMin];
    bool gathered[kMaxMin] = {};
    WebMasks masks;
    unsigned attempts = 0;
    auto try_pair = [&](unsigned p, unsigned e) -> uint8_t {
        if (!pair_passes_gates(w, st, p, e)) return 1;
        if (!gathered[e]) {
            gather_enrolled_web(st, e, webs[e]);
            gathered[e] = true;
        }
        if (++attempts == 2) build_web_masks(w, masks);
        return match_cluster(w, p, e, webs[e], attempts >= 2 ? &masks : nullptr);
    };
    bool full = false;
    for (unsigned p = 0; p < np && !full; ++p) {
        build_probe_web(w, p);
        attempts = 0;
        if (p > 0) update_consensus(w, st, p);
        const uint8_t pred = w[kWPred + p];
        if (pred != kNone) {
            const uint8_t r = try_pair(p, pred);
            if (r == 3) break;
            if (r == 4) continue;
        }
        for (unsigned e = 0; e < ne; ++e) {
            if (e == pred) continue;
            const uint8_t r = try_pair(p, e);
            if (r == 3) {
                full = true;
                break;
            }
            if (r == 4) break;
        }
    }

    uint8_t* best = w + kWBest;
    unsigned seed = 0;
    for (unsigned p = 1; p < np; ++p)
        if (best[p * 4 + 2] > best[seed * 4 + 2]) seed = p;
    if (best[seed * 4 + 2] == 0) return;

    // One probe minutia per enrolled partner: the larger cluster keeps it,
    // the earlier one on a tie.
    for (unsigned i = 0; i < np; ++i) {
        if (best[i * 4 + 2] == 0) continue;
        for (unsigned j = i + 1; j < np; ++j) {
            if (best[j * 4 + 2] == 0 || best[j * 4 + 3] != best[i * 4 + 3]) continue;
            if (best[i * 4 + 2] < best[j * 4 + 2]) {
                best[i * 4 + 2] = 0;
                best[i * 4 + 3] = 0;
                break;
            }
            best[j * 4 + 2] = 0;
            best[j * 4 + 3] = 0;
        }
    }

    uint16_t agree = 0;
    const unsigned m = grow(w, seed, agree);
    w[kWPairM] = static_cast<uint8_t>(m);
    put16(w + kWAgree, agree);
    if (m <= 1) return;
    score_pairs(w, st, m, agree, score, ext);
}

}  // extern "C"
