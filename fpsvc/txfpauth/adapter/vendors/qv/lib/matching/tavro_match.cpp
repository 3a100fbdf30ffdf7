// Keypoint matcher: nearest descriptors both ways, the candidates no farther
// than their mean, a seeded random search over pairs of candidates for the
// rigid transform most of them agree with, and a score of agreeing matches
// against the keypoints that lie where the two images overlap. The search is
// seeded from the templates, so a pair always gives the same answer.
#include <algorithm>
#include <cstring>

#include "../imaging/bal_filter_dispatch.h"
#include "bal_polygon.h"
#include "qv_alignment.h"
#include "qv_int.h"
#include "qv_math.h"
#include "qv_returncodes.h"
#include "tavro_internal.h"

namespace {

using qv::num::asr;
using qv::num::wrap16;
using tavro::Block;

constexpr uint32_t kSearchIterations = 500;
constexpr int64_t kInlierRadiusSq = 17;  // squared distance strictly below
constexpr uint32_t kMinKept = 8;
constexpr uint32_t kMinDenominator = 250;
constexpr uint32_t kUnsetDistance = 0xFFFF;

struct Candidate {
    uint16_t a;
    uint16_t b;
    uint32_t distance;
};

// Frees the keypoints of a decoded template on every way out.
struct Decoded {
    tavro_template_t t{};
    ~Decoded() { fx_free(t.keypoints); }
};

struct Rigid {
    int16_t dx = 0;
    int16_t dy = 0;
    uint8_t rotation = 0;
};

// Positions of the kept candidates' keypoints, A then B, laid out for the
// inlier count that the search repeats hundreds of times.
struct KeptPositions {
    const int32_t* ax;
    const int32_t* ay;
    const int32_t* bx;
    const int32_t* by;
    uint32_t k;
};

KeptPositions lay_out(const Candidate* kept, uint32_t k, const tavro_keypoint_t* ka, const tavro_keypoint_t* kb,
                      int32_t* store) {
    KeptPositions p{store, store + k, store + 2 * k, store + 3 * k, k};
    for (uint32_t i = 0; i < k; ++i) {
        store[i] = ka[kept[i].a].x;
        store[k + i] = ka[kept[i].a].y;
        store[2 * k + i] = kb[kept[i].b].x;
        store[3 * k + i] = kb[kept[i].b].y;
    }
    return p;
}

// Matches the transform carries to within the inlier radius. A difference of
// 5 or more on either axis is already outside it: held at 5, it keeps every
// product in 32 bits and lets the loop run in vector lanes.
struct InlierCount {
    BAL_KERNEL static void run(int32_t dx, int32_t dy, int32_t c, int32_t s, const int32_t* ax, const int32_t* ay,
                               const int32_t* bx, const int32_t* by, uint32_t k, uint32_t* out) {
        uint32_t n = 0;
        for (uint32_t i = 0; i < k; ++i) {
            const int32_t mx = int16_t(uint16_t(dx + ((c * ax[i] - s * ay[i] + 8192) >> 14)));
            const int32_t my = int16_t(uint16_t(dy + ((c * ay[i] + s * ax[i] + 8192) >> 14)));
            const int32_t ex = std::clamp(mx - bx[i], -5, 5), ey = std::clamp(my - by[i], -5, 5);
            n += ex * ex + ey * ey < int32_t{kInlierRadiusSq} ? 1u : 0u;
        }
        *out = n;
    }
};

uint32_t count_inliers(const Rigid& t, const KeptPositions& p) {
    uint32_t n = 0;
    bal::simd::run<InlierCount>(int32_t{t.dx}, int32_t{t.dy}, qv_cos_(t.rotation), qv_sin_(t.rotation), p.ax, p.ay,
                                p.bx, p.by, p.k, &n);
    return n;
}

class Xorshift64Star {
public:
    explicit Xorshift64Star(uint64_t seed) : s_(seed ? seed : 1) {}
    uint64_t next() {
        s_ ^= s_ >> 12;
        s_ ^= s_ << 25;
        s_ ^= s_ >> 27;
        return s_ * 0x2545F4914F6CDD1DULL;
    }

private:
    uint64_t s_;
};

// The nearest candidates of every slot with packed descriptors, a row of A
// at a time, with the pairwise scan's ties: the later keypoint wins. The
// distances are qv_L2norm_descriptor's after the matcher's scaling (16 per
// differing bit), never reaching kUnsetDistance, so the first row sets
// every slot of B.
class NearestSlots {
public:
    NearestSlots(uint32_t na, uint32_t nb) : na_(na), nb_(nb), row_(nb), b_best_(nb), b_from_(nb) {
        if (ok())
            for (uint32_t j = 0; j < nb_; ++j) b_best_[j] = kUnsetDistance, b_from_[j] = 0;
    }
    bool ok() const { return row_ && b_best_ && b_from_; }
    // Takes the row of A's keypoint i, whose packed words are a0 and a1,
    // against B's words b0[j], b1[j].
    void take(uint32_t i, uint64_t a0, uint64_t a1, const uint64_t* b0, const uint64_t* b1, Candidate* slot) const {
        uint32_t best = kUnsetDistance;
        bal::simd::run<Row>(a0, a1, b0, b1, nb_, i, row_.get(), b_best_.get(), b_from_.get(), &best);
        uint32_t from = nb_ - 1;  // the last distance equal to the least
        while (from > 0 && row_[from] != best) --from;
        slot[i] = Candidate{uint16_t(i), uint16_t(from), best};
    }
    void finish(Candidate* slot) const {
        for (uint32_t j = 0; j < nb_; ++j) slot[na_ + j] = Candidate{uint16_t(b_from_[j]), uint16_t(j), b_best_[j]};
    }

private:
    // The row's distances, B's slots updated, and the row's least distance;
    // the count of set bits spelt out in shifts, which vector lanes have.
    struct Row {
        BAL_KERNEL static void run(uint64_t a0, uint64_t a1, const uint64_t* b0, const uint64_t* b1, uint32_t n,
                                   uint32_t i, uint32_t* d, uint32_t* b_best, uint32_t* b_from, uint32_t* least) {
            uint32_t m = *least;
            for (uint32_t j = 0; j < n; ++j) {
                uint64_t v = a0 ^ b0[j], w = a1 ^ b1[j];
                v = v - ((v >> 1) & 0x5555555555555555ULL);
                w = w - ((w >> 1) & 0x5555555555555555ULL);
                v = (v & 0x3333333333333333ULL) + ((v >> 2) & 0x3333333333333333ULL);
                w = (w & 0x3333333333333333ULL) + ((w >> 2) & 0x3333333333333333ULL);
                v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
                w = (w + (w >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
                v += w;  // at most 16 a byte
                v += v >> 8;
                v += v >> 16;
                v += v >> 32;
                const uint32_t dj = uint32_t(v & 0xFF) * 16u;
                d[j] = dj;
                m = dj < m ? dj : m;
                const bool nearer = dj <= b_best[j];
                b_best[j] = nearer ? dj : b_best[j];
                b_from[j] = nearer ? i : b_from[j];
            }
            *least = m;
        }
    };

    uint32_t na_, nb_;
    Block<uint32_t> row_, b_best_, b_from_;
};

bool all_packed(const tavro_template_t& t) {
    for (int32_t i = 0; i < t.count; ++i)
        if (t.keypoints[i].quantisation != 7) return false;
    return true;
}

// Each keypoint's nearest neighbour in the other template (later keypoints
// win ties), then the slots no farther than the mean, in slot order.
uint32_t nearest_candidates(const tavro_template_t& ta, const tavro_template_t& tb, Block<Candidate>& kept,
                            uint32_t* k_out) {
    const uint32_t na = uint32_t(ta.count), nb = uint32_t(tb.count), slots = na + nb;
    Block<Candidate> slot(slots);
    kept.reset(static_cast<Candidate*>(fx_malloc(slots * sizeof(Candidate))));
    if (!slot || !kept) return QVI_NO_MEMORY;
    for (uint32_t i = 0; i < slots; ++i) slot[i] = Candidate{0, 0, kUnsetDistance};
    if (all_packed(ta) && all_packed(tb)) {
        // Packed descriptors only, the usual case: a row of distances at a time.
        NearestSlots near(na, nb);
        Block<uint64_t> words(2 * std::size_t(nb));
        if (!near.ok() || !words) return QVI_NO_MEMORY;
        for (uint32_t j = 0; j < nb; ++j) {
            std::memcpy(&words[j], tb.keypoints[j].bits, 8);
            std::memcpy(&words[nb + j], tb.keypoints[j].bits + 8, 8);
        }
        for (uint32_t i = 0; i < na; ++i) {
            uint64_t a0 = 0, a1 = 0;
            std::memcpy(&a0, ta.keypoints[i].bits, 8);
            std::memcpy(&a1, ta.keypoints[i].bits + 8, 8);
            near.take(i, a0, a1, words.get(), words.get() + nb, slot.get());
        }
        near.finish(slot.get());
    } else {
        for (uint32_t i = 0; i < na; ++i) {
            for (uint32_t j = 0; j < nb; ++j) {
                const uint32_t d = (qv_L2norm_descriptor(&ta.keypoints[i], &tb.keypoints[j]) >> 10) & 0x3FFFFFu;
                const Candidate cand{uint16_t(i), uint16_t(j), d};
                if (d <= slot[i].distance) slot[i] = cand;
                if (d <= slot[na + j].distance) slot[na + j] = cand;
            }
        }
    }
    uint64_t sum = 0;
    for (uint32_t i = 0; i < slots; ++i) sum += slot[i].distance;
    const uint64_t mean = sum / slots;
    uint32_t k = 0;
    for (uint32_t i = 0; i < slots; ++i)
        if (slot[i].distance <= mean) kept[k++] = slot[i];
    *k_out = k;
    return QVI_OK;
}

uint64_t search_seed(const Candidate* kept, uint32_t k, const tavro_keypoint_t* ka, const tavro_keypoint_t* kb) {
    uint64_t s = 0;
    for (uint32_t i = 0; i < k; ++i) {
        const tavro_keypoint_t& a = ka[kept[i].a];
        const tavro_keypoint_t& b = kb[kept[i].b];
        s += uint64_t(a.x) + a.y + a.angle + a.strength + b.x + b.y + b.angle + b.strength;
    }
    return s;
}

// The transform two candidate matches imply: the turn between the lines
// through their keypoints, and the mean of the two translations.
Rigid transform_from_pair(const tavro_keypoint_t& a1, const tavro_keypoint_t& b1, const tavro_keypoint_t& a2,
                          const tavro_keypoint_t& b2) {
    Rigid t;
    t.rotation = uint8_t(qv_atan2_(int32_t(b1.y) - b2.y, int32_t(b1.x) - b2.x) -
                         qv_atan2_(int32_t(a1.y) - a2.y, int32_t(a1.x) - a2.x));
    const int32_t c = qv_cos_(t.rotation), s = qv_sin_(t.rotation);
    const int32_t ey1 = wrap16(b1.y - asr(c * a1.y + s * a1.x + 8192, 14));
    const int32_t ey2 = wrap16(b2.y - asr(c * a2.y + s * a2.x + 8192, 14));
    const int32_t ex1 = wrap16(b1.x - asr(c * a1.x - s * a1.y + 8192, 14));
    const int32_t ex2 = wrap16(b2.x - asr(c * a2.x - s * a2.y + 8192, 14));
    t.dy = wrap16((ey1 + ey2 + 1) / 2);
    t.dx = wrap16((ex1 + ex2 + 1) / 2);
    return t;
}

uint32_t random_search(const Candidate* kept, uint32_t k, const tavro_keypoint_t* ka, const tavro_keypoint_t* kb,
                       const KeptPositions& pos, Rigid* best_t) {
    Xorshift64Star rng(search_seed(kept, k, ka, kb));
    uint32_t best = 0;
    *best_t = Rigid{};
    for (uint32_t it = 0; it < kSearchIterations; ++it) {
        const uint64_t r1 = rng.next();
        uint64_t r2 = rng.next();
        const uint64_t p = r1 % k;
        uint64_t q = r2 % k;
        while (uint16_t(p) == uint16_t(q)) {
            r2 = rng.next();
            q = r2 % k;
        }
        const Rigid t = transform_from_pair(ka[kept[p].a], kb[kept[p].b], ka[kept[q].a], kb[kept[q].b]);
        const uint32_t n = count_inliers(t, pos);
        if (n > best) {
            best = n;
            *best_t = t;
        }
    }
    return best;
}

uint32_t refine(const KeptPositions& pos, const Rigid& seed, Rigid* best_t) {
    uint32_t best = 0;
    *best_t = Rigid{};
    for (int dr = -1; dr <= 1; ++dr)
        for (int ddx = -4; ddx <= 4; ++ddx)
            for (int ddy = -4; ddy <= 4; ++ddy) {
                const Rigid t{wrap16(seed.dx + ddx), wrap16(seed.dy + ddy), uint8_t(seed.rotation + dr)};
                const uint32_t n = count_inliers(t, pos);
                if (n > best) {
                    best = n;
                    *best_t = t;
                }
            }
    return best;
}

// Keypoints of A and of B (carried back onto A) inside the part of A's frame
// that B's frame covers under the transform.
uint32_t count_in_overlap(const Rigid& t, const tavro_template_t& ta, const tavro_template_t& tb, uint32_t* inside) {
    *inside = 0;
    qv_alignment_t* al = qv_alignment_create(t.dx, t.dy, t.rotation);
    if (!al) return QVI_NO_MEMORY;
    const int32_t dxp = qv_alignment_get_dx_prim(al), dyp = qv_alignment_get_dy_prim(al);
    qv_alignment_delete(al);
    const uint8_t back = uint8_t(0 - t.rotation);
    const int32_t c = qv_cos_(back), s = qv_sin_(back);
    auto carry_back = [&](int32_t x, int32_t y) {
        return qv_point_t{wrap16(asr(c * x - s * y, 14) - dxp), wrap16(asr(s * x + c * y, 14) - dyp)};
    };
    const int32_t w = ta.width, h = ta.height;
    const qv_point_t frame[4] = {{0, 0}, {wrap16(w - 1), 0}, {wrap16(w - 1), wrap16(h - 1)}, {0, wrap16(h - 1)}};
    qv_point_t carried[4];
    for (int i = 0; i < 4; ++i) carried[i] = carry_back(frame[i].x, frame[i].y);

    bal_polygon_t* p1 = bal_polygon_create();
    bal_polygon_t* p2 = bal_polygon_create();
    uint32_t rc = QVI_NO_MEMORY;
    if (p1 && p2) {
        bal_polygon_append_points(p1, frame, 4);
        bal_polygon_append_points(p2, carried, 4);
        if (p1->count == 4 && p2->count == 4) {
            bal_polygon_t* overlap = bal_convex_hull_intersection(p1, p2);
            if (overlap) {
                uint32_t n = 0;
                for (int32_t i = 0; i < ta.count; ++i)
                    n += bal_point_inside_polygon(qv_point_t{wrap16(ta.keypoints[i].x), wrap16(ta.keypoints[i].y)},
                                                  overlap)
                             ? 1u
                             : 0u;
                for (int32_t j = 0; j < tb.count; ++j)
                    n += bal_point_inside_polygon(carry_back(tb.keypoints[j].x, tb.keypoints[j].y), overlap) ? 1u : 0u;
                *inside = n;
                bal_polygon_delete(overlap);
                rc = QVI_OK;
            }
        }
    }
    bal_polygon_delete(p1);
    bal_polygon_delete(p2);
    return rc;
}

// Set bits of a word without a library call (the baseline instruction sets
// have no population count instruction).
constexpr uint32_t bit_count(uint64_t v) {
    v = v - ((v >> 1) & 0x5555555555555555ULL);
    v = (v & 0x3333333333333333ULL) + ((v >> 2) & 0x3333333333333333ULL);
    v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
    return uint32_t((v * 0x0101010101010101ULL) >> 56);
}
static_assert(bit_count(0) == 0 && bit_count(~0ULL) == 64 && bit_count(0x8000000000000001ULL) == 2);

uint16_t clamp_score(uint64_t v) { return v > 0xFFFF ? uint16_t(0xFFFF) : uint16_t(v); }

}  // namespace

uint32_t qv_L2norm(const uint8_t* a, const uint8_t* b, uint32_t n) {
    if (n == 0) return 0;
    if (!a || !b) return UINT32_MAX;
    uint32_t sum = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const int32_t d = int32_t(a[i]) - int32_t(b[i]);
        sum += uint32_t(d * d);
    }
    return sum;
}

uint32_t qv_L2norm_descriptor(const tavro_keypoint_t* a, const tavro_keypoint_t* b) {
    if (!a || !b) return UINT32_MAX;
    if (a->quantisation == 7 && b->quantisation == 7) {
        uint32_t bits = 0;
        for (int i = 0; i < 16; i += 8) {
            uint64_t x = 0, y = 0;
            std::memcpy(&x, a->bits + i, 8);
            std::memcpy(&y, b->bits + i, 8);
            bits += bit_count(x ^ y);
        }
        return bits * 16384u;
    }
    return qv_L2norm(a->descriptor, b->descriptor, QV_TAVRO_DESCRIPTOR_SIZE);
}

uint32_t qv_tavro_matcher(const uint8_t* a, uint32_t length_a, const uint8_t* b, uint32_t length_b, uint16_t** scores,
                          uint8_t* count, qv_tavro_alignment_t* alignment, uint32_t flags) {
    if (!scores || !count || (flags != 0 && !alignment)) return QVI_NOT_SUPPORTED;
    Decoded da, db;
    uint32_t rc = tavro_decode_data(a, length_a, &da.t);
    if (rc != QVI_OK) return rc;
    rc = tavro_decode_data(b, length_b, &db.t);
    if (rc != QVI_OK) return rc;
    const tavro_template_t& ta = da.t;
    const tavro_template_t& tb = db.t;
    if (ta.count == 0 || tb.count == 0) return QVI_NOT_SUPPORTED;

    Block<Candidate> kept;
    uint32_t k = 0;
    rc = nearest_candidates(ta, tb, kept, &k);
    if (rc != QVI_OK) return rc;

    const uint64_t total = uint64_t(ta.count) + uint64_t(tb.count);
    uint64_t score = 0;
    bool write_alignment = false;
    Rigid found;
    if (k >= kMinKept) {
        write_alignment = true;
        Block<int32_t> store(4 * std::size_t(k));
        if (!store) return QVI_NO_MEMORY;
        const KeptPositions pos = lay_out(kept.get(), k, ta.keypoints, tb.keypoints, store.get());
        uint32_t best = 0;
        if (flags == 0) {
            best = random_search(kept.get(), k, ta.keypoints, tb.keypoints, pos, &found);
            uint32_t inside = 0;
            rc = count_in_overlap(found, ta, tb, &inside);
            if (rc != QVI_OK) return rc;
            const uint64_t denominator = inside > kMinDenominator ? inside : kMinDenominator;
            score = best == 0 ? 0 : uint64_t(best) * total / denominator;
        } else {
            const Rigid seed{alignment->dx, alignment->dy, alignment->rotation};
            best = refine(pos, seed, &found);
            score = uint64_t(best) * total / kMinDenominator;
        }
    }

    auto* out = static_cast<uint16_t*>(fx_malloc(sizeof(uint16_t)));
    if (!out) return QVI_NO_MEMORY;
    out[0] = clamp_score(score);
    if (write_alignment && alignment) *alignment = qv_tavro_alignment_t{found.dx, found.dy, found.rotation};
    *scores = out;
    *count = 1;
    return QVI_OK;
}
