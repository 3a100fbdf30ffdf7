// What the configuration families share: a chain under construction that
// releases its links unless handed over, and the final step that binds the
// chain to a new algorithm with its score models.
#pragma once

#include <cstdint>

#include "qv_algorithm.h"
#include "qv_algorithm_descriptors.h"

namespace qv::configs {

// {zyn_preprocessor, NULL}.
extern const qv_preprocessorI* zyn_preprocessors[];

// A session integer where a negative value means 0.
inline uint32_t non_negative_int(qv_session_t* session, const char* key, int default_value) {
    const int v = qv_session_get_int(session, key, default_value);
    return v < 0 ? 0u : static_cast<uint32_t>(v);
}

struct LinkSpec {
    const qv_extractorI* extractor;
    uint32_t extract_template_type;
    uint32_t template_type;
    const qv_preprocessorI** preprocessors;
    const qv_verifierI* feature_score_extractor;
    const qv_verifierI* combined_verifier;
    uint32_t accept_far_shift;
    uint32_t reject_far;
};

// Owns the chain until release(); one failed link makes the whole build fail.
class ChainBuild {
public:
    ChainBuild() : chain_(qv_algorithm_chain_create()), ok_(chain_ != nullptr) {}
    ~ChainBuild() { qv_algorithm_chain_delete(chain_); }
    ChainBuild(const ChainBuild&) = delete;
    ChainBuild& operator=(const ChainBuild&) = delete;

    // The appended link, NULL (and the build failed) when it cannot be made.
    qv_algorithm_link_t* add(const LinkSpec& s) {
        if (!ok_) return nullptr;
        qv_algorithm_link_t* link =
            qv_algorithm_link_create(s.extractor, s.extract_template_type, s.template_type, s.preprocessors,
                                     s.feature_score_extractor, s.combined_verifier, s.accept_far_shift, s.reject_far);
        if (!link) {
            ok_ = false;
            return nullptr;
        }
        qv_algorithm_chain_append_link(chain_, link);
        return link;
    }
    bool ok() const { return ok_; }
    qv_algorithm_chain_t* release() {
        qv_algorithm_chain_t* c = ok_ ? chain_ : nullptr;
        if (ok_) chain_ = nullptr;
        return c;
    }

private:
    qv_algorithm_chain_t* chain_;
    bool ok_;
};

// The ids of the features whose flag is set in a row of three.
struct FeatureIds {
    uint32_t ids[QV_ALGORITHM_NBR_OF_FEATURES] = {};
    int count = 0;
    explicit FeatureIds(const uint32_t (&flags)[QV_ALGORITHM_NBR_OF_FEATURES]) {
        for (uint32_t f = 0; f < QV_ALGORITHM_NBR_OF_FEATURES; ++f)
            if (flags[f]) ids[count++] = f;
    }
};

// Vermodel records: mode 1, one model of the named kind.
constexpr qv_vermodel_t linear(const qv_verifierI* v, uint16_t n, const qv_ml_feature_model_t* m,
                               const qv_verifier_thresholds_t* t, uint16_t variant = 0) {
    return {v, variant, n, m, nullptr, 1, t};
}
constexpr qv_vermodel_t quadratic(const qv_verifierI* v, uint16_t n, const qv_ml_feature_model_t* m,
                                  const qv_verifier_thresholds_t* t, uint16_t variant = 0) {
    return {v, variant, n, nullptr, m, 1, t};
}

// The enrolment limits of a configuration row.
template <class Row>
qv_algorithm_config_t enrolment_limits(const Row& r) {
    qv_algorithm_config_t config{};
    config.max_nbr_of_subtemplates = r.max_subtemplates;
    config.max_nbr_of_enrollment_templates = r.max_enrollment_templates;
    config.minimum_area_per_template = r.min_area_per_template_px;
    config.minimum_area = r.min_area_px;
    config.minimum_quality = r.min_quality;
    return config;
}

// A new algorithm owning the chain, its vermodels set; NULL (chain deleted)
// when no chain was made or the algorithm cannot be created.
qv_algorithm_t* make_algorithm(qv_session_t* session, qv_algorithm_chain_t* chain, uint32_t template_type,
                               uint32_t sensor_size, const FeatureIds& on, const FeatureIds& changeable,
                               const qv_algorithm_config_t& config, const qv_vermodel_t* const* vermodels);

}  // namespace qv::configs
