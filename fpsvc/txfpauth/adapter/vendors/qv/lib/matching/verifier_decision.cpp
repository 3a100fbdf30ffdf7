// Vermodel lookup, scored comparison and decision from a score.
#include "qv_verifier_decision_int.h"

#include <cstdlib>

extern "C" {

// Template counts that the rows of a threshold table stand for, row by row.
const uint8_t qv_verifier_multitemplate_sizes[7] = {1, 2, 4, 8, 16, 32, 64};

// Walks a null-terminated list and returns the first entry whose verifier is the same object,
// compared by address, and whose variant matches.
const qv_vermodel_t* qv_verifierI_get_vermodel(const qv_vermodel_t* const* list, const qv_verifierI* verifier,
                                               uint16_t variant) {
    if (!list) return nullptr;
    for (; *list; ++list)
        if ((*list)->verifier == verifier && (*list)->variant == variant) return *list;
    return nullptr;
}

qv_rc_t qv_verifier_get_raw_similarity_score(qv_session_t* session, const qv_verifierI* verifier,
                                             const qv_vermodel_t* vermodel, const qv_template_t* enrolled,
                                             const qv_template_t* probe, uint16_t* score,
                                             qv_alignment_t** alignment) {
    if (!score || !verifier || !vermodel) return QV_RC_INVALID_PARAMETER;
    *score = 0;
    // Overwritten without a release, so the caller must not pass in an alignment it still owns. A
    // verifier that needs a seed from its caller gets none here.
    if (alignment) *alignment = nullptr;
    uint16_t* vector = nullptr;
    uint8_t count = 0;
    qv_rc_t rc = verifier->extract_feature_scores(session, enrolled, probe, &vector, &count, alignment);
    if (rc != QV_RC_OK) return rc;
    // The vector must fit the model, and the model needs a linear or a quadratic part. A mismatch
    // skips verification but still reaches the release of the vector.
    if (count != vermodel->nbr_of_features || (!vermodel->linear_model && !vermodel->quadratic_model))
        rc = QV_RC_FATAL;
    else
        rc = verifier->verify_feature_scores(session, enrolled, probe, vector, count, vermodel, score);
    std::free(vector);
    return rc;
}

qv_rc_t qv_verifier_decision_from_score(qv_session_t*, uint16_t score, uint8_t n, qv_far_t level,
                                        const qv_verifier_thresholds_t* table, uint32_t* decision,
                                        uint16_t* threshold) {
    if (decision) *decision = 0;
    if (threshold) *threshold = 0xFFFF;
    if (!table) return QV_RC_NOT_SUPPORTED;
    // The last cell doubles as a sign that the table is filled in.
    if ((*table)[6][27] == 0) return QV_RC_FATAL;
    if (!decision || static_cast<uint32_t>(level) > 27) return QV_RC_INVALID_PARAMETER;
    uint32_t lower, upper;
    if (n <= 1) lower = upper = 0;
    else if (n == 2) lower = 0, upper = 1;
    else if (n <= 4) lower = 1, upper = 2;
    else if (n <= 8) lower = 2, upper = 3;
    else if (n <= 16) lower = 3, upper = 4;
    else if (n <= 32) lower = 4, upper = 5;
    else lower = 5, upper = 6;
    const uint32_t a = (*table)[lower][level], b = (*table)[upper][level];
    // 0xFFFF marks a level without a threshold; both rows are needed, even when n equals one row's
    // size.
    if (a == 0xFFFF || b == 0xFFFF) return QV_RC_NOT_SUPPORTED;
    const uint32_t s_lo = qv_verifier_multitemplate_sizes[lower], s_hi = qv_verifier_multitemplate_sizes[upper];
    uint16_t t;
    if (s_lo == s_hi) {
        t = static_cast<uint16_t>(b);
    } else {
        // Linear interpolation between rows: n = 6 lies between sizes 4 and 8, so q is 2 * (b - a)
        // / 4, half the gap.
        const uint32_t q = static_cast<uint16_t>(((n - s_lo) * (b - a)) / (s_hi - s_lo));
        t = static_cast<uint16_t>(a + q);
    }
    // Strict comparison: a score equal to the threshold is not accepted.
    if (t < score) *decision = 1;
    if (threshold) *threshold = t;
    return QV_RC_OK;
}

}  // extern "C"
