// The spectral and marlock verifiers: feature scores from the spectral
// matcher and from the quick histogram match of two spectral templates.
#include <cstdint>

#include "qv_fusion.h"
#include "qv_spectral_match.h"
#include "qv_spectral_template.h"
#include "qv_template_convert.h"
#include "verifier_common.h"

namespace qv::verifier {

// Produces feature vectors from the spectral parts of two templates and scores them, in two
// independent ways. The spectral verifier brings both templates into the matcher's form with
// spectral_for_matcher, runs the full matcher and leaves the weighing of its 17 numbers to a
// model. The marlock verifier runs a quick match, keeps three numbers and combines them with fixed
// weights, without a model. Each extract function clears its outputs first and publishes the
// vector last, and its verify partner accepts only the count that extract function produces.
bool has_model(const qv_vermodel_t* vermodel) {
    return vermodel != nullptr && (vermodel->linear_model != nullptr || vermodel->quadratic_model != nullptr);
}

}  // namespace qv::verifier

namespace {

using namespace qv::verifier;

// The matcher's score plus its extended words 3 to 18.
constexpr unsigned kSpectralCount = 17;

// A spectral template in the matcher's form: type 66 as it is, anything else
// through its spectral part, with the image quality byte appended.
struct MatcherTemplate {
    // Points either into the template itself or at the buffer held by made. In the first case
    // nothing is copied, so the template has to outlive this struct.
    const uint8_t* data = nullptr;
    uint16_t size = 0;
    Owned<uint8_t> made;
};

qv_rc_t spectral_for_matcher(const qv_template_t* tmpl, MatcherTemplate* out) {
    if (tmpl == nullptr) return QV_RC_INVALID_PARAMETER;
    if (qv_template_get_type(tmpl) == QV_TEMPLATE_QV_SPECTRAL) {
        const uint32_t size = qv_template_get_data_size(tmpl);
        // The matcher takes 16-bit sizes; a longer template is refused here, as the cast below
        // would silently cut its length.
        if (size > 0xFFFF) return QV_RC_WRONG_DATA_FORMAT;
        out->data = qv_template_get_data(tmpl);
        out->size = uint16_t(size);
        return QV_RC_OK;
    }
    uint8_t quality = 0;
    tlv_element_t idim;
    // The quality is optional: if the template cannot be split into parts, the result is not
    // treated as an error and the quality stays 0. Only a missing spectral part or a failed
    // conversion refuses the template.
    if (qv_fusion_to_parts(qv_template_get_data(tmpl), qv_template_get_data_size(tmpl), nullptr, nullptr, nullptr,
                           &idim) == QVI_OK) {
        qv_fusion_idim_to_parts(idim.value, int(idim.length), nullptr, nullptr, &quality);
    }
    View part;
    if (qv_rc_t rc = view(tmpl, QV_TEMPLATE_QV_SPECTRAL, &part); rc != QV_RC_OK) return rc;
    uint8_t* made = nullptr;
    if (part.size > 0x7FFFFFFF ||
        qv_fusion_spectral_to_matcher(part.data, int(part.size), &made, &out->size, nullptr, nullptr, nullptr, nullptr,
                                      1, &quality, nullptr) != QVI_OK) {
        // The buffer is still a bare pointer here, because out->made takes it over only after
        // success, so it has to be freed by hand.
        fx_free(made);
        return QV_RC_WRONG_DATA_FORMAT;
    }
    out->made.p = made;
    out->data = made;
    return QV_RC_OK;
}

}  // namespace

extern "C" {

qv_rc_t qv_spectral_extract_feature_scores(qv_session_t* session, const qv_template_t* enrolled,
                                           const qv_template_t* probe, uint16_t** scores, uint8_t* count,
                                           qv_alignment_t** alignment) {
    if (scores != nullptr) *scores = nullptr;
    const int full_turn = qv_session_get_360_state(session);
    drop_alignment(alignment);
    if (scores == nullptr || count == nullptr) return QV_RC_INVALID_PARAMETER;

    MatcherTemplate a, b;
    if (qv_rc_t rc = spectral_for_matcher(enrolled, &a); rc != QV_RC_OK) return rc;
    if (qv_rc_t rc = spectral_for_matcher(probe, &b); rc != QV_RC_OK) return rc;

    // The same flags size the work buffer and run the match; the two calls must agree or the
    // buffer may not fit the work.
    const uint32_t flags = full_turn ? 12u : 8u;
    const uint16_t work_size = qv_spectral_match_required_mem(a.data, a.size, b.data, b.size, flags);
    if (work_size == 0) return QV_RC_WRONG_DATA_FORMAT;
    Owned<uint8_t> work(static_cast<uint8_t*>(fx_malloc(work_size)));
    if (work.p == nullptr) return QV_RC_MEMORY_ALLOCATION_FAILED;

    uint16_t ext[19] = {};
    // The last index of the nineteen-word array, set before the call as the ehm verifier does.
    ext[1] = 18;
    uint32_t decision = 0;
    // The state starts at zero rotation and offset, as there is no card match to seed it. After
    // the call it supplies the alignment handed to the caller.
    qv_spectral_state_t state{};
    const uint32_t code =
        qv_spectral_match(work.p, work_size, a.data, a.size, b.data, b.size, 0, ext, &decision, &state, flags);
    if (code != 0) return QV_RC_FATAL;

    uint16_t v[kSpectralCount];
    v[0] = ext[0];
    // Shifts past words 1 and 2, so v[1] is ext[3] and v[16] is ext[18], the end of the array.
    for (unsigned i = 1; i < kSpectralCount; ++i) v[i] = ext[i + 2];
    Owned<uint16_t> vector(new_vector(v, kSpectralCount));
    if (vector.p == nullptr) return QV_RC_MEMORY_ALLOCATION_FAILED;
    // Created before the scores are published: if this fails, *scores is still null and the vector
    // is released by its owner.
    if (alignment != nullptr) {
        *alignment = qv_alignment_create(int16_t(state.dx), int16_t(state.dy), state.rotation);
        if (*alignment == nullptr) return QV_RC_MEMORY_ALLOCATION_FAILED;
    }
    *count = kSpectralCount;
    *scores = vector.release();
    return QV_RC_OK;
}

qv_rc_t qv_spectral_verify_feature_scores(qv_session_t* /*session*/, const qv_template_t* /*enrolled*/,
                                          const qv_template_t* /*probe*/, const uint16_t* scores, uint8_t count,
                                          const qv_vermodel_t* vermodel, uint16_t* score) {
    if (score == nullptr) return QV_RC_INVALID_PARAMETER;
    *score = 0;
    if (!has_model(vermodel)) return QV_RC_SENSOR_NOT_SUPPORTED;
    if (count != kSpectralCount || scores == nullptr) return QV_RC_FATAL;
    // A matcher score of 0 gives a final score of 0 whatever the other words say; the model is not
    // consulted.
    if (scores[0] == 0) return QV_RC_OK;
    *score =
        qv_ml_predict_linear_score(scores, vermodel->linear_model, vermodel->quadratic_model, count, vermodel->mode);
    return QV_RC_OK;
}

qv_rc_t qv_marlock_extract_feature_scores(qv_session_t* /*session*/, const qv_template_t* enrolled,
                                          const qv_template_t* probe, uint16_t** scores, uint8_t* count,
                                          qv_alignment_t** alignment) {
    if (scores != nullptr) *scores = nullptr;
    drop_alignment(alignment);
    if (scores == nullptr || count == nullptr || enrolled == nullptr || probe == nullptr) {
        return QV_RC_INVALID_PARAMETER;
    }
    uint16_t quick[2] = {0, 0};
    uint16_t third = 0;
    uint32_t code = 0;
    // The direct path needs both templates to be plain spectral ones. If just one is, both go
    // through the part lookup and the converter, so the quick match gets two inputs prepared in
    // the same way.
    if (qv_template_get_type(enrolled) == QV_TEMPLATE_QV_SPECTRAL &&
        qv_template_get_type(probe) == QV_TEMPLATE_QV_SPECTRAL) {
        const uint32_t sa = qv_template_get_data_size(enrolled), sb = qv_template_get_data_size(probe);
        if (sa > 0xFFFF || sb > 0xFFFF) return QV_RC_WRONG_DATA_FORMAT;
        code = qv_spectral_quick_match(qv_template_get_data(enrolled), uint16_t(sa), qv_template_get_data(probe),
                                       uint16_t(sb), quick);
    } else {
        View pa, pb;
        if (qv_rc_t rc = view(enrolled, QV_TEMPLATE_QV_SPECTRAL, &pa); rc != QV_RC_OK) return rc;
        if (qv_rc_t rc = view(probe, QV_TEMPLATE_QV_SPECTRAL, &pb); rc != QV_RC_OK) return rc;
        Owned<uint8_t> ma, mb;
        uint16_t la = 0, lb = 0;
        if (pa.size > 0x7FFFFFFF || pb.size > 0x7FFFFFFF) return QV_RC_WRONG_DATA_FORMAT;
        if (qv_fusion_spectral_to_matcher(pa.data, int(pa.size), &ma.p, &la, nullptr, nullptr, nullptr, nullptr, 1,
                                          nullptr, nullptr) != QVI_OK ||
            qv_fusion_spectral_to_matcher(pb.data, int(pb.size), &mb.p, &lb, nullptr, nullptr, nullptr, nullptr, 1,
                                          nullptr, nullptr) != QVI_OK) {
            return QV_RC_WRONG_DATA_FORMAT;
        }
        code = qv_spectral_quick_match(ma.p, la, mb.p, lb, quick);
        // The third number is filled in only when the converted lengths agree. Otherwise, and on
        // the direct path above, it stays 0 and adds nothing to the score.
        if (la == lb) {
            const int64_t diff = int64_t(pa.size) - int64_t(pb.size);
            third = uint16_t(300 - (diff < 0 ? -diff : diff));
        }
    }
    // Outputs are set only after a successful match; on failure *scores stays null and the code is
    // converted for the caller at the end.
    if (code == 0) {
        const uint16_t v[3] = {quick[0], quick[1], third};
        uint16_t* vector = new_vector(v, 3);
        if (vector == nullptr) return QV_RC_MEMORY_ALLOCATION_FAILED;
        *scores = vector;
        *count = 3;
    }
    return qv_rc_convert_from_qvi(code);
}

qv_rc_t qv_marlock_verify_feature_scores(qv_session_t* /*session*/, const qv_template_t* /*enrolled*/,
                                         const qv_template_t* /*probe*/, const uint16_t* scores, uint8_t count,
                                         const qv_vermodel_t* /*vermodel*/, uint16_t* score) {
    if (score == nullptr) return QV_RC_INVALID_PARAMETER;
    *score = 0;
    // The weights are fixed at 2, 3 and 3: entries 10, 20 and 260 give 20 + 3 * 280 = 860. The
    // vermodel is ignored here, yet qv_verifier_get_raw_similarity_score still demands one that
    // has a model and expects three features.
    if (count != 3 || scores == nullptr) return QV_RC_FATAL;
    *score = uint16_t(2u * scores[0] + 3u * (uint32_t(scores[1]) + scores[2]));
    return QV_RC_OK;
}

// Extract and verify must stay paired, since each verify function checks for its partner's vector
// length: 17 here and 3 for marlock.
const qv_verifierI spectral_verifier = {qv_spectral_extract_feature_scores, qv_spectral_verify_feature_scores};
const qv_verifierI marlock_verifier = {qv_marlock_extract_feature_scores, qv_marlock_verify_feature_scores};

}  // extern "C"
