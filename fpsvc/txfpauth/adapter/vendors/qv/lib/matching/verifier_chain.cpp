// The seeded verifiers and the chains built from them: spectral HR refines
// the alignment it is given, zyn seeds it with the ehm alignment, tavro
// compares keypoints near a seed, and the chained tavro verifier seeds tavro
// with zyn's alignment.
#include <cstdint>

#include "qv_math.h"
#include "qv_spectral_hr.h"
#include "qv_spectral_match.h"
#include "qv_tavro.h"
#include "qv_template_convert.h"
#include "verifier_common.h"

namespace {

using namespace qv::verifier;

// Joined counts are sums of their stages: 30 ehm scores and 27 spectral HR scores make zyn's 57,
// and 4 tavro scores on top make 61. A change to one stage's count has to be carried into the
// totals, or join ends in QV_RC_FATAL.
constexpr unsigned kEhmCount = 30, kHrCount = 27, kZynCount = 57, kTavroCount = 4, kChainedCount = 61;
constexpr int16_t kHrParams[11] = {4, 16, 32, 7, 96, 256, 1, 21, 21, 21, 64};

// Runs two extracts, the second seeded by the first's alignment, and joins
// their vectors; *alignment (when given) gets the second's alignment.
qv_rc_t join(qv_session_t* session, const qv_template_t* enrolled, const qv_template_t* probe, uint16_t** scores,
             uint8_t* count, qv_alignment_t** alignment, const qv_verifierI& first, unsigned first_count,
             qv_rc_t (*second)(qv_session_t*, const qv_template_t*, const qv_template_t*, uint16_t**, uint8_t*,
                               qv_alignment_t**),
             unsigned total, bool seed_with_copy) {
    if (scores != nullptr) *scores = nullptr;
    // The first stage starts without a seed, so an incoming alignment is released here, ahead of
    // the parameter check; the caller's pointer is null afterwards even when the call fails.
    drop_alignment(alignment);
    if (scores == nullptr || count == nullptr) return QV_RC_INVALID_PARAMETER;
    OwnedAlignment local;
    Owned<uint16_t> v1, v2;
    uint8_t c1 = 0, c2 = 0;
    // The first stage writes into scoped locals, so an early return releases its vector and
    // alignment, and *scores stays null.
    if (qv_rc_t rc = first.extract_feature_scores(session, enrolled, probe, &v1.p, &c1, &local.p); rc != QV_RC_OK) {
        return rc;
    }
    OwnedAlignment second_alignment;
    if (seed_with_copy) {
        // The second stage takes its seed over; the first stage's alignment
        // stays ours to hand on.
        second_alignment.p = local.p != nullptr ? qv_alignment_copy(local.p) : nullptr;
        // A first stage that yields no alignment is not an error at this point: the null seed goes
        // on, and both second stages used in this file answer it with QV_RC_NOT_SUPPORTED. Only a
        // failed copy of an existing alignment counts as lack of memory.
        if (local.p != nullptr && second_alignment.p == nullptr) return QV_RC_MEMORY_ALLOCATION_FAILED;
    } else {
        // Without a copy, ownership moves to the second stage, and local is left empty so that the
        // alignment is not deleted twice.
        second_alignment.p = local.release();
    }
    // second_alignment.p goes in as the seed and comes back as the result. The stage empties the
    // pointer when it takes the seed, so the destructor here never sees a released alignment.
    if (qv_rc_t rc = second(session, enrolled, probe, &v2.p, &c2, &second_alignment.p); rc != QV_RC_OK) return rc;
    // The two count checks together also fix c2: with a total of 57 and a first count of 30 it
    // must be 27. That keeps both copies below inside the buffer of total scores.
    if (unsigned(c1) + c2 != total || c1 != first_count || v1.p == nullptr || v2.p == nullptr) return QV_RC_FATAL;
    Owned<uint16_t> vector(static_cast<uint16_t*>(fx_malloc(sizeof(uint16_t) * total)));
    if (vector.p == nullptr) return QV_RC_MEMORY_ALLOCATION_FAILED;
    // The first stage's scores come first. In the chained vector this puts ehm at 0 to 29,
    // spectral HR at 30 to 56 and tavro at 57 to 60, an order the vermodel's features have to
    // follow.
    std::memcpy(vector.p, v1.p, sizeof(uint16_t) * c1);
    std::memcpy(vector.p + c1, v2.p, sizeof(uint16_t) * c2);
    // With a copied seed the caller receives the first stage's alignment and the second stage's
    // result is released with the scope; otherwise the caller receives the second stage's.
    if (alignment != nullptr) *alignment = seed_with_copy ? local.release() : second_alignment.release();
    *count = uint8_t(total);
    *scores = vector.release();
    return QV_RC_OK;
}

// Zeroes *score before checking the vector, so a wrong count or a missing vector leaves 0 behind
// along with the error.
qv_rc_t generic_verify(qv_session_t* session, const uint16_t* scores, uint8_t count, unsigned want,
                       const qv_vermodel_t* vermodel, uint16_t* score) {
    if (score == nullptr) return QV_RC_INVALID_PARAMETER;
    *score = 0;
    if (count != want || scores == nullptr) return QV_RC_FATAL;
    return qv_verifier_verify_feature_scores(session, scores, count, vermodel, score);
}

}  // namespace

extern "C" {

qv_rc_t qv_spectral_hr_extract_feature_scores(qv_session_t* /*session*/, const qv_template_t* enrolled,
                                              const qv_template_t* probe, uint16_t** scores, uint8_t* count,
                                              qv_alignment_t** alignment) {
    if (scores != nullptr) *scores = nullptr;
    if (count != nullptr) *count = 0;
    // Taken before any check, so every return below releases the seed. The caller's pointer is
    // already null, which lets the result be stored there later without a leak.
    OwnedAlignment seed(take_seed(alignment));
    if (seed.p == nullptr) return QV_RC_NOT_SUPPORTED;
    if (scores == nullptr || count == nullptr) return QV_RC_INVALID_PARAMETER;
    View a, b;
    if (qv_rc_t rc = view(enrolled, QV_TEMPLATE_QV_SPECTRAL_HR, &a); rc != QV_RC_OK) return rc;
    if (qv_rc_t rc = view(probe, QV_TEMPLATE_QV_SPECTRAL_HR, &b); rc != QV_RC_OK) return rc;
    // The matcher takes 16-bit lengths; a larger part would be silently cut by the casts below.
    if (a.size > 0xFFFF || b.size > 0xFFFF) return QV_RC_WRONG_DATA_FORMAT;
    // Carries the seed into the matcher and is read back after it to build the returned alignment.
    qv_spectral_state_t record{qv_alignment_get_rotation(seed.p), qv_alignment_get_dx(seed.p),
                               qv_alignment_get_dy(seed.p)};
    uint16_t out[kHrCount] = {};
    uint8_t n = kHrCount;
    const uint32_t code =
        qv_spectral_hr_match(a.data, uint16_t(a.size), b.data, uint16_t(b.size), out, &n, &record, kHrParams);
    if (code != 0) return qv_rc_convert_from_qvi(code);
    if (n != kHrCount) return QV_RC_NOT_SUPPORTED;
    Owned<uint16_t> vector(new_vector(out, kHrCount));
    if (vector.p == nullptr) return QV_RC_MEMORY_ALLOCATION_FAILED;
    if (alignment != nullptr) {
        *alignment = qv_alignment_create(int16_t(record.dx), int16_t(record.dy), record.rotation);
        // The score vector is still held by its scope here, so this failure frees it and the
        // caller sees null scores and a count of 0.
        if (*alignment == nullptr) return QV_RC_MEMORY_ALLOCATION_FAILED;
    }
    *count = kHrCount;
    *scores = vector.release();
    return QV_RC_OK;
}

// Spectral HR has no decision of its own; its 27 scores are judged only as part of a joined vector
// such as zyn's.
qv_rc_t qv_spectral_hr_verify_feature_scores(qv_session_t* /*session*/, const qv_template_t* /*enrolled*/,
                                             const qv_template_t* /*probe*/, const uint16_t* /*scores*/,
                                             uint8_t /*count*/, const qv_vermodel_t* /*vermodel*/, uint16_t* score) {
    if (score != nullptr) *score = 0;
    return QV_RC_NOT_SUPPORTED;
}

qv_rc_t qv_zyn_extract_feature_scores(qv_session_t* session, const qv_template_t* enrolled, const qv_template_t* probe,
                                      uint16_t** scores, uint8_t* count, qv_alignment_t** alignment) {
    // The ehm alignment is moved, not copied, into spectral HR, so the caller gets the refined
    // alignment.
    return join(session, enrolled, probe, scores, count, alignment, ehm_verifier, kEhmCount,
                qv_spectral_hr_extract_feature_scores, kZynCount, false);
}

qv_rc_t qv_zyn_verify_feature_scores(qv_session_t* session, const qv_template_t* /*enrolled*/,
                                     const qv_template_t* /*probe*/, const uint16_t* scores, uint8_t count,
                                     const qv_vermodel_t* vermodel, uint16_t* score) {
    return generic_verify(session, scores, count, kZynCount, vermodel, score);
}

qv_rc_t qv_tavro_extract_feature_scores(qv_session_t* session, const qv_template_t* enrolled,
                                        const qv_template_t* probe, uint16_t** scores, uint8_t* count,
                                        qv_alignment_t** alignment) {
    if (scores != nullptr) *scores = nullptr;
    OwnedAlignment seed(take_seed(alignment));
    View a, b;
    if (qv_rc_t rc = view(enrolled, QV_TEMPLATE_QV_TAVRO, &a); rc != QV_RC_OK) return rc;
    if (qv_rc_t rc = view(probe, QV_TEMPLATE_QV_TAVRO, &b); rc != QV_RC_OK) return rc;
    // Checked after both views, so a template without a tavro part reports its own conversion
    // error even when the seed is missing too.
    if (seed.p == nullptr) return QV_RC_NOT_SUPPORTED;
    if (scores == nullptr || count == nullptr) return QV_RC_INVALID_PARAMETER;

    int16_t dx = qv_alignment_get_dx(seed.p), dy = qv_alignment_get_dy(seed.p);
    const uint8_t rot = qv_alignment_get_rotation(seed.p);
    // Offsets shrink by 1.3 and the added 65 rounds to nearest for positive values: 10 becomes
    // 1065 / 130 = 8. Rotation does not depend on resolution and stays as it is.
    if (qv_tavro_zyn_alignment_is_enlarged(session) == 1) {
        // The seed comes from 650-dpi minutiae; keypoints are at 500 dpi.
        dx = int16_t((int32_t(dx) * 100 + 65) / 130);
        dy = int16_t((int32_t(dy) * 100 + 65) / 130);
    }
    qv_tavro_alignment_t record{dx, dy, rot};
    Owned<uint16_t> matcher_scores;
    uint8_t n = 0;
    // With flags 0 the matcher searches without reading the record. It overwrites it only when at
    // least 8 candidate matches are kept; below that the record still holds the seed, and both
    // differences computed next are 0.
    const uint32_t code = qv_tavro_matcher(a.data, a.size, b.data, b.size, &matcher_scores.p, &n, &record, 0);
    if (code != 0) return qv_rc_t(code);
    if (n != 1 || matcher_scores.p == nullptr) return QV_RC_FATAL;

    const int32_t ddx = int32_t(dx) - record.dx, ddy = int32_t(dy) - record.dy;
    // The scores are the match score, how far the found translation lies from the seed, the turn
    // between them, and a constant 0. Offsets of 3 and 4 give 25 under the root. The turn goes the
    // short way round the 256-step circle: 250 against 4 gives 10.
    const uint16_t v[kTavroCount] = {matcher_scores.p[0], uint16_t(qv_sqrt_32(uint32_t(ddx * ddx + ddy * ddy))),
                                     abs_rotation_difference(rot, record.rotation), 0};
    Owned<uint16_t> vector(new_vector(v, kTavroCount));
    if (vector.p == nullptr) return QV_RC_MEMORY_ALLOCATION_FAILED;
    if (alignment != nullptr) {
        *alignment = qv_alignment_create(record.dx, record.dy, record.rotation);
        if (*alignment == nullptr) return QV_RC_MEMORY_ALLOCATION_FAILED;
    }
    *count = kTavroCount;
    *scores = vector.release();
    return QV_RC_OK;
}

qv_rc_t qv_tavro_verify_feature_scores(qv_session_t* session, const qv_template_t* /*enrolled*/,
                                       const qv_template_t* /*probe*/, const uint16_t* scores, uint8_t count,
                                       const qv_vermodel_t* vermodel, uint16_t* score) {
    return generic_verify(session, scores, count, kTavroCount, vermodel, score);
}

qv_rc_t qv_tavro_chained_extract_feature_scores(qv_session_t* session, const qv_template_t* enrolled,
                                                const qv_template_t* probe, uint16_t** scores, uint8_t* count,
                                                qv_alignment_t** alignment) {
    // Tavro works on a copy of zyn's alignment, so the caller gets zyn's own, not rescaled, and
    // tavro's result shows only in the last four scores.
    return join(session, enrolled, probe, scores, count, alignment, zyn_verifier, kZynCount,
                qv_tavro_extract_feature_scores, kChainedCount, true);
}

qv_rc_t qv_tavro_chained_verify_feature_scores(qv_session_t* session, const qv_template_t* /*enrolled*/,
                                               const qv_template_t* /*probe*/, const uint16_t* scores, uint8_t count,
                                               const qv_vermodel_t* vermodel, uint16_t* score) {
    return generic_verify(session, scores, count, kChainedCount, vermodel, score);
}

const qv_verifierI spectral_hr_verifier = {qv_spectral_hr_extract_feature_scores, qv_spectral_hr_verify_feature_scores};
const qv_verifierI zyn_verifier = {qv_zyn_extract_feature_scores, qv_zyn_verify_feature_scores};
const qv_verifierI tavro_verifier = {qv_tavro_extract_feature_scores, qv_tavro_verify_feature_scores};
const qv_verifierI tavro_verifier_chained = {qv_tavro_chained_extract_feature_scores,
                                             qv_tavro_chained_verify_feature_scores};

}  // extern "C"
