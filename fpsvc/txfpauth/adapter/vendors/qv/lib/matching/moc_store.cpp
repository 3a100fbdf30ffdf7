// Enrolment into the persistent store and verification against it. The store
// is written front to back through the caller's callback (header, then web
// records in batches sized to the work buffer) and afterwards only read.
#include "fx_alloc.h"
#include "moc_layout.h"
#include "qv_returncodes.h"

using namespace qv::moc;

// Lowest accepted score for levels 1 to 12, read at level - 1. The values rise with the level, so
// a stricter level can turn an accept into a reject but not the reverse; level 3 needs 96.
extern "C" const uint16_t lc_far_thresholds[12] = {3, 31, 96, 124, 189, 217, 282, 310, 375, 403, 468, 496};

namespace {

// Equal to the level 10 threshold. A first pass that reaches it is final, whichever level the
// caller asked for.
constexpr uint16_t kSecondPassBelow = 403;
constexpr uint8_t kToleranceNarrow = 32;
constexpr uint8_t kToleranceWide = 128;

// Web record of minutia i of the header's records into out (33 bytes).
void build_web_record(const uint8_t* recs, unsigned n, unsigned i, uint8_t* out) {
    uint8_t index[kMaxNb], dist[kMaxNb];
    const unsigned c = select_neighbours(recs, n, i, index, dist);
    uint8_t pairs[kMaxNb * 2];
    for (unsigned t = 0; t < c; ++t) {
        pairs[t * 2] = index[t];
        pairs[t * 2 + 1] = relative_direction(recs + i * kRec, recs + index[t] * kRec);
    }
    // The bitmap written below loses the order of selection, so the directions are stored by
    // ascending neighbour index: the k-th direction belongs to the k-th set bit.
    shell_sort(pairs, c, 2, 0);
    std::memset(out, 0, kWebRec);
    out[0] = static_cast<uint8_t>(c);
    for (unsigned t = 0; t < c; ++t) {
        out[1 + t] = pairs[t * 2 + 1];
        // Neighbour 9 sets bit 1 of out[26]. With neighbours 9 and 2 the direction of 2 is in
        // out[1] and that of 9 in out[2].
        out[25 + pairs[t * 2] / 8] |= static_cast<uint8_t>(1u << (pairs[t * 2] % 8));
    }
}

// Every count of the store within its field, and every neighbour a stored
// minutia: it is read in place, so it is checked before any use.
bool store_valid(const qv_moc_persistent_mem_t* st) {
    const unsigned n = st->bytes[kStCount];
    // Must come first, since n bounds both loops below.
    if (n > kMaxMin) return false;
    for (unsigned i = 0; i < n; ++i) {
        const uint8_t* r = st->bytes + kStWeb + i * kWebRec;
        // The number of stored directions has to equal the number of neighbour bits, or directions
        // would be paired with the wrong minutiae.
        if (r[0] > kMaxNb || r[0] != popcount64(r + 25)) return false;
        // Bits from n upwards would name minutiae the store does not hold; with n = 10, bits 10
        // and up must be clear.
        for (unsigned j = n; j < kMaxMin; ++j)
            if (r[25 + j / 8] & (1u << (j % 8))) return false;
    }
    return true;
}

// New probe directions from the doubled directions of the minutiae around a
// point ahead of each one, for cards whose directions may point the other way.
void reestimate_directions(uint8_t* w) {
    const unsigned n = w[kWProbeN];
    uint8_t* recs = w + kWProbeRec;
    uint8_t* fresh = w + kWBest;  // free until the next matching run
    const bool prop = w[kWProbeProp] != 0;
    for (unsigned p = 0; p < n; ++p) {
        const uint8_t* r = recs + p * kRec;
        const int32_t c = lc_cos_(r[2]), s = lc_sin_(r[2]);
        // Offsets of 6 and 12 units along the direction: a full-scale cosine of 16384 gives 49152
        // >> 13 = 6 and 49152 >> 12 = 12.
        int32_t c6 = (c * 3) >> 13, c12 = (c * 3) >> 12, s6 = (s * 3) >> 13, s12 = (s * 3) >> 12;
        if (prop) {
            c6 = -c6;
            c12 = -c12;
            s6 = -s6;
            s12 = -s12;
        }
        const int32_t x6 = r[0] + c6, y6 = r[1] - s6, x12 = r[0] + c12, y12 = r[1] - s12;
        int32_t sx = 0, sy = 0;
        for (unsigned q = 0; q < n; ++q) {
            const uint8_t* rq = recs + q * kRec;
            const int32_t ax = rq[0] - x12, ay = rq[1] - y12;
            // Membership is decided within 25 units of the far point, while the weight below falls
            // with the distance from the near one. The minutia itself lies about 12 from the far
            // point, so the sum has at least one term.
            if (ax * ax + ay * ay >= 625) continue;
            const int32_t bx = rq[0] - x6, by = rq[1] - y6;
            int32_t d = sqrt16_sat(bx * bx + by * by);
            if (d < 1) d = 1;
            // Doubling makes opposite directions equal, so they add up instead of cancelling: 10
            // and 138 both become 20.
            const auto a2 = static_cast<uint8_t>(rq[2] * 2);
            sx += lc_cos_(a2) / d;
            sy += lc_sin_(a2) / d;
        }
        // The sums can outgrow 16 bits, so they are rescaled before the casts to int16_t.
        rescale255(sx, sy);
        fresh[p] = static_cast<uint8_t>((lc_atan2f_(static_cast<int16_t>(sy), static_cast<int16_t>(sx)) >> 1) & 127);
    }
    // Written back in a second loop because each estimate reads the old directions of its
    // neighbours.
    for (unsigned p = 0; p < n; ++p) {
        uint8_t a = fresh[p];
        // The estimate is known only up to a half turn, so the end nearer the old direction is
        // taken: an estimate of 20 against an old 150 becomes 148.
        if (lc_angle_difference(a, recs[p * kRec + 2]) > 63) a = static_cast<uint8_t>(a + 128);
        recs[p * kRec + 2] = a;
    }
}

// Rotation and mean shift that carry the stored minutiae onto the probe's, from the pairs lc_match
// left in the work buffer. Without pairs the shift is 0.
void alignment_of_pairs(const uint8_t* w, const qv_moc_persistent_mem_t* st, qv_moc_alignment_t* out) {
    const unsigned m = w[kWPairM];
    const uint8_t* pp = w + kWPairP;
    const uint8_t* pe = w + kWPairE;
    const uint8_t* recp = w + kWProbeRec;
    const uint8_t* rece = st->bytes + kStRec;
    const uint8_t r = lc_compute_web_rotation(pp, pe, static_cast<uint8_t>(m), recp, rece);
    int32_t dx = 0, dy = 0;
    if (m > 0) {
        const int32_t c = lc_cos_(r), s = lc_sin_(r);
        for (unsigned i = 0; i < m; ++i) {
            const uint8_t* a = recp + pp[i] * kRec;
            const uint8_t* b = rece + pe[i] * kRec;
            // Probe position minus the stored position turned by r. With no rotation, probe (100,
            // 80) and stored (90, 85) add 10 and -5.
            dx += a[0] - (((b[0] * c) >> 14) - ((b[1] * s) >> 14));
            dy += a[1] - (((b[1] * c) >> 14) + ((b[0] * s) >> 14));
        }
        // The cast keeps the division signed; an unsigned m would turn a negative sum into a huge
        // positive one.
        dx /= static_cast<int32_t>(m);
        dy /= static_cast<int32_t>(m);
    }
    out->rotation = r;
    out->dx = static_cast<int16_t>(dx);
    out->dy = static_cast<int16_t>(dy);
}

}  // namespace

extern "C" {

uint32_t qv_moc_decision_from_score(uint16_t score, uint8_t level, uint32_t* decision) {
    if (!decision || level < 1 || level > 12) return QVI_INVALID_PARAMETER;
    *decision = lc_far_thresholds[level - 1] <= score ? 1u : 0u;
    return QVI_OK;
}

uint8_t linked_cluster_decision_from_score(uint16_t score, uint8_t level, uint32_t* decision) {
    return static_cast<uint8_t>(qv_moc_decision_from_score(score, level, decision));
}

uint8_t write_persistent_mem(void* context, uint16_t offset, const uint8_t* data, uint16_t size) {
    if (!context || uint32_t{offset} + size > QV_MOC_STORE_SIZE || (size && !data)) return 1;
    std::memcpy(static_cast<uint8_t*>(context) + offset, data, size);
    return 0;
}

uint32_t qv_moc_enroll(uint8_t* work, uint16_t work_size, const uint8_t* card, uint32_t card_length,
                       void* store_context, uint16_t store_size, uint16_t* written,
                       qv_moc_write_persistent_mem_fn_t write) {
    if (!work || !card || !write) return QVI_INVALID_PARAMETER;
    // The caller learns the size it has to provide through written.
    if (store_size < QV_MOC_STORE_SIZE) {
        if (written) *written = QV_MOC_STORE_SIZE;
        return QVI_STORE_TOO_SMALL;
    }
    if (work_size < QV_MOC_ENROLL_WORK_MIN) return QVI_WORK_BUFFER_TOO_SMALL;
    // Records that fit behind the header in the work buffer: 330 spare bytes give batches of 10.
    unsigned batch = (work_size - kStHeader) / kWebRec;
    if (batch > kMaxMin) batch = kMaxMin;
    if (written) *written = 0;

    std::memset(work, 0, kStHeader);
    const uint32_t rc =
        lc_prune(card, card_length, kMaxMin, work + kEScratch, work + kStRec, work + kStCount, work + kStProp);
    if (rc != 0) return rc;
    std::memset(work + kStHeader, 0, work_size - kStHeader);
    // The header goes out first but also stays in work, because the web records are computed from
    // its minutiae.
    if (write(store_context, 0, work, kStHeader) != 0) return QVI_STORE_WRITE_FAILED;
    uint16_t done = kStHeader;
    if (written) *written = done;

    const unsigned n = work[kStCount];
    unsigned held = 0;
    for (unsigned i = 0; i < n; ++i) {
        build_web_record(work + kStRec, n, i, work + kStHeader + held * kWebRec);
        ++held;
        // Flushes a full batch or the last partial one: 25 minutiae in batches of 10 are written
        // as 10, 10 and 5. With no minutiae the store consists of the header alone.
        if (held == batch || i + 1 == n) {
            const auto size = static_cast<uint16_t>(held * kWebRec);
            if (write(store_context, done, work + kStHeader, size) != 0) return QVI_STORE_WRITE_FAILED;
            // Batches follow one another without gaps, as store_valid finds record i by its index;
            // after a failed write, written still tells how far the store got.
            done = static_cast<uint16_t>(done + size);
            if (written) *written = done;
            held = 0;
        }
    }
    return QVI_OK;
}

uint32_t qv_moc_verify(uint8_t* work, uint16_t work_size, const qv_moc_persistent_mem_t* store, const uint8_t* probe,
                       uint32_t probe_length, uint16_t* score, uint8_t level, uint32_t* decision,
                       qv_moc_alignment_t* alignment, uint8_t flags) {
    // The level matters only when a decision is wanted, so a caller asking for the score alone may
    // pass 0.
    if (decision && (level < 1 || level > 12)) return QVI_INVALID_PARAMETER;
    if (!work || !store || !probe) return QVI_INVALID_PARAMETER;
    if (work_size < QV_MOC_VERIFY_WORK_MIN) return QVI_WORK_BUFFER_TOO_SMALL;
    if (!store_valid(store)) return QVI_STORE_CORRUPT;

    // Saturated rather than cut, since a plain cast would turn a length of 65536 into 0.
    const auto origin_len = static_cast<uint16_t>(probe_length > 0xFFFFu ? 0xFFFFu : probe_length);
    if (lc_origin_is_dummy(probe, origin_len)) {
        if (score) *score = 0;
        if (decision) *decision = 0;
        return QVI_OK;
    }
    const uint32_t rc =
        lc_prune(probe, probe_length, kMaxMin, work + kWBest, work + kWProbeRec, work + kWProbeN, work + kWProbeProp);
    if (rc != 0) return rc;
    work[kWStoreProp] = store->bytes[kStProp];

    uint16_t* ext = nullptr;
    // Extended output needs a score array of at least three elements, with 10 and 0 preset in the
    // second and third; the third is set to 1 to acknowledge it.
    if ((flags & QV_MOC_FLAG_EXTENDED) && score && score[1] == 10 && score[2] == 0) {
        score[2] = 1;
        ext = score;
    }
    put16(work + kWCorrFill, 0);
    uint16_t s = 0;
    lc_match(work, store, (flags & QV_MOC_FLAG_WIDE_ROTATION) ? kToleranceWide : kToleranceNarrow, &s, ext);
    // Taken before a second pass changes the probe directions and matches again, so the alignment
    // describes the first pass.
    if (alignment) alignment_of_pairs(work, store, alignment);

    if (store->bytes[kStProp] != work[kWProbeProp] && s < kSecondPassBelow) {
        reestimate_directions(work);
        put16(work + kWCorrFill, 0);
        uint16_t s2 = 0;
        lc_match(work, store, (flags & QV_MOC_FLAG_WIDE_ROTATION) ? kToleranceWide : kToleranceNarrow, &s2, nullptr);
        // The second pass can raise the score but not lower it.
        if (s2 > s) s = s2;
    }
    if (score) score[0] = s;
    if (decision) *decision = lc_far_thresholds[level - 1] <= s ? 1u : 0u;
    return QVI_OK;
}

uint32_t linked_cluster_match_iso_compact_card(const uint8_t* enrolled, uint32_t enrolled_length, const uint8_t* probe,
                                               uint32_t probe_length, uint16_t* score, uint8_t level,
                                               uint32_t* decision, qv_moc_alignment_t* alignment, uint8_t flags) {
    auto* work = static_cast<uint8_t*>(fx_malloc(QV_MOC_WORK_SIZE));
    auto* store = static_cast<uint8_t*>(fx_malloc(QV_MOC_STORE_SIZE));
    if (lib_memory_check(work, store, nullptr, nullptr, nullptr, nullptr, nullptr, 2) != 0) return QVI_NO_MEMORY;
    // Enrolment writes just the records it has, so the rest of the store must start as zeros.
    std::memset(store, 0, QV_MOC_STORE_SIZE);
    uint16_t written = 0;
    uint32_t rc = qv_moc_enroll(work, QV_MOC_WORK_SIZE, enrolled, enrolled_length, store, QV_MOC_STORE_SIZE, &written,
                                write_persistent_mem);
    if (rc == 0)
        rc = qv_moc_verify(work, QV_MOC_WORK_SIZE, reinterpret_cast<const qv_moc_persistent_mem_t*>(store), probe,
                           probe_length, score, level, decision, alignment, flags);
    fx_free(work);
    fx_free(store);
    return rc;
}

uint32_t linked_cluster_match_iso_compact_card_score(const uint8_t* enrolled, uint32_t enrolled_length,
                                                     const uint8_t* probe, uint32_t probe_length, uint16_t* score) {
    // Level 0 passes the check in qv_moc_verify because no decision is requested.
    return linked_cluster_match_iso_compact_card(enrolled, enrolled_length, probe, probe_length, score, 0, nullptr,
                                                 nullptr, 0);
}

}  // extern "C"
