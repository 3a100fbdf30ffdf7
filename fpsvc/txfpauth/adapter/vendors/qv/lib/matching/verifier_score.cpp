// The verifier layer's common steps: the generic model verify, one raw
// comparison through a verifier, the decision against a threshold table and
// the vermodel lookup.
#include <cstdint>

#include "fx_alloc.h"
#include "qv_session_keys.h"
#include "qv_verifier.h"

// Carries one comparison from templates to a yes or no. qv_verifier_get_raw_similarity_score has a
// verifier extract a feature vector, checks that the vermodel expects that many features, and has
// the verifier reduce them to a score. qv_verifier_decision_from_score then sets the score against
// a table with one row per template count and one column per level, interpolating between rows.
// The rows follow qv_verifier_multitemplate_sizes, so table and sizes must change together.
static_assert(sizeof(qv_verifier_thresholds_t) == 7 * 28 * 2, "seven rows of 28 levels");

extern "C" {

// Entry i is the template count that row i of a threshold table stands for. The row search needs
// the values ascending, and the interpolation relies on neighbouring gaps being powers of two.
const uint8_t qv_verifier_multitemplate_sizes[7] = {1, 2, 4, 8, 16, 32, 64};

// Indexed by quality 0 to 100. The first entry is 0, so code that divides by an entry has to keep
// its index above that, as feature_vector does.
const uint8_t sqrt_quality[101] = {0,   25,  35,  43,  50,  56,  61,  66,  71,  75,  79,  83,  87,  90,  94,  97,  100,
                                   103, 106, 109, 112, 115, 117, 120, 122, 125, 127, 130, 132, 135, 137, 139, 141, 144,
                                   146, 148, 150, 152, 154, 156, 158, 160, 162, 164, 166, 168, 170, 171, 173, 175, 177,
                                   179, 180, 182, 184, 185, 187, 189, 190, 192, 194, 195, 197, 198, 200, 202, 203, 205,
                                   206, 208, 209, 211, 212, 214, 215, 217, 218, 219, 221, 222, 224, 225, 226, 228, 229,
                                   230, 232, 233, 235, 236, 237, 238, 240, 241, 242, 244, 245, 246, 247, 249, 250};

qv_rc_t qv_verifier_verify_feature_scores(qv_session_t* /*session*/, const uint16_t* scores, uint8_t n,
                                          const qv_vermodel_t* vermodel, uint16_t* score) {
    if (score == nullptr) return QV_RC_INVALID_PARAMETER;
    *score = 0;
    if (vermodel == nullptr || (vermodel->linear_model == nullptr && vermodel->quadratic_model == nullptr)) {
        return QV_RC_SENSOR_NOT_SUPPORTED;
    }
    // A null vector is accepted only together with a count of 0.
    if (scores == nullptr && n > 0) return QV_RC_INVALID_PARAMETER;
    *score = qv_ml_predict_linear_score(scores, vermodel->linear_model, vermodel->quadratic_model, n, vermodel->mode);
    return QV_RC_OK;
}

qv_rc_t qv_verifier_get_raw_similarity_score(qv_session_t* session, const qv_verifierI* verifier,
                                             const qv_vermodel_t* vermodel, const qv_template_t* enrolled,
                                             const qv_template_t* probe, uint16_t* score, qv_alignment_t** alignment) {
    if (score == nullptr) return QV_RC_INVALID_PARAMETER;
    *score = 0;
    // No seed: the verifier searches on its own.
    if (alignment != nullptr) *alignment = nullptr;
    if (verifier == nullptr || vermodel == nullptr || verifier->extract_feature_scores == nullptr ||
        verifier->verify_feature_scores == nullptr) {
        return QV_RC_INVALID_PARAMETER;
    }
    uint16_t* vector = nullptr;
    uint8_t count = 0;
    qv_rc_t rc = verifier->extract_feature_scores(session, enrolled, probe, &vector, &count, alignment);
    if (rc != QV_RC_OK) {
        fx_free(vector);
        return rc;
    }
    // The model's weights fit one vector length only, so a vector of another length is refused
    // before the verifier sees it.
    if (count != vermodel->nbr_of_features ||
        (vermodel->linear_model == nullptr && vermodel->quadratic_model == nullptr)) {
        rc = QV_RC_FATAL;
    } else {
        rc = verifier->verify_feature_scores(session, enrolled, probe, vector, count, vermodel, score);
    }
    // The vector belongs to this function once extraction returns, so it is freed whether or not
    // the verify step ran or succeeded.
    fx_free(vector);
    return rc;
}

qv_rc_t qv_verifier_decision_from_score(qv_session_t* /*session*/, uint16_t score, uint8_t n, qv_far_t level,
                                        const qv_verifier_thresholds_t* table, uint32_t* decision,
                                        uint16_t* threshold) {
    // The outputs start as a rejection with the highest threshold, so a caller that ignores an
    // error code still sees a refusal.
    if (decision != nullptr) *decision = 0;
    if (threshold != nullptr) *threshold = 0xFFFF;
    if (table == nullptr) return QV_RC_NOT_SUPPORTED;
    const auto& t = *table;
    if (t[6][27] == 0) return QV_RC_FATAL;
    // The unsigned cast turns a negative level into a huge one, so the single comparison with 27
    // covers both ends.
    const uint32_t lvl = uint32_t(level);
    if (decision == nullptr || lvl > 27) return QV_RC_INVALID_PARAMETER;

    // Picks the two rows around n: 5 templates give rows 2 and 3 (sizes 4 and 8), and 0 or 1 use
    // row 0 alone. From 33 up the rows are fixed, as the loop would run past the sizes for counts
    // above 64.
    unsigned lo = 0, hi = 0;
    if (n <= 1) {
        lo = hi = 0;
    } else if (n >= 33) {
        lo = 5, hi = 6;  // beyond 64 the line through the last two rows is extended
    } else {
        hi = 1;
        while (qv_verifier_multitemplate_sizes[hi] < n) ++hi;
        lo = hi - 1;
    }
    const uint16_t a = t[lo][lvl];
    const uint16_t b = t[hi][lvl];
    if (a == 0xFFFF || b == 0xFFFF) return QV_RC_NOT_SUPPORTED;

    const uint32_t s_lo = qv_verifier_multitemplate_sizes[lo];
    const uint32_t s_hi = qv_verifier_multitemplate_sizes[hi];
    uint16_t th = b;
    if (s_lo != s_hi) {
        // With n 5, a 100 and b 140 the step is 1 * 40 / 4 = 10 and the threshold 110. A falling
        // pair works through wrapping: a 140 and b 100 give a step of 65526, and adding it in 16
        // bits yields 130.
        const uint16_t step = uint16_t((uint32_t(n - s_lo) * (uint32_t(b) - uint32_t(a))) / (s_hi - s_lo));
        th = uint16_t(uint32_t(a) + step);
        if (n > 64) {
            // The extended line can climb past 16 bits; wrapping there would
            // give a small threshold and accept anything.
            const int64_t rise = int64_t(n - s_lo) * (int64_t(b) - int64_t(a));
            // For n 128, a 40000 and b 60000 the line reaches 40000 + 96 * 20000 / 32 = 100000, so
            // the threshold becomes 0xFFFF. No 16-bit score is above that, and the comparison
            // below is strict.
            const int64_t exact = int64_t(a) + rise / int64_t(s_hi - s_lo);
            if (exact > 0xFFFF) th = 0xFFFF;
        }
    }
    *decision = th < score ? 1u : 0u;
    if (threshold != nullptr) *threshold = th;
    return QV_RC_OK;
}

const qv_vermodel_t* qv_verifierI_get_vermodel(const qv_vermodel_t* const* list, const qv_verifierI* verifier,
                                               uint16_t variant) {
    if (list == nullptr) return nullptr;
    // The list ends with a null pointer, and the first entry with the same verifier address and
    // variant wins.
    for (; *list != nullptr; ++list) {
        if ((*list)->verifier == verifier && (*list)->variant == variant) return *list;
    }
    return nullptr;
}

qv_far_t qv_far_shift(qv_far_t level, int16_t shift) {
    if (level == QV_FAR_Inf) return level;
    // Shifted levels are held to 0 to 27, the columns of a threshold table: 25 shifted by 5 gives
    // 27, and 3 shifted by -5 gives 0. QV_FAR_Inf is returned above without shifting.
    int32_t v = int16_t(uint16_t(int32_t(level) + shift));
    if (v < 0) v = 0;
    if (v > 27) v = 27;
    return qv_far_t(v);
}

int qv_tavro_zyn_alignment_is_enlarged(qv_session_t* session) {
    if (qv_session_get_int(session, QV_KEY_EMBEDDED_IGNORE_SCALING, 0) != 0) return 0;
    const int size = qv_session_get_sensor_size(session);
    return (size >= 5 && size <= 7) ? 1 : 0;
}

}  // extern "C"
