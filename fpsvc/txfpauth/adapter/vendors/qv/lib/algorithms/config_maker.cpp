// The maker's configurations: its own zyn chains with pass-on and FAR
// settings from the session, and hybrid and tavro chains run with the
// maker's score models (and, for tavro, its early-reject settings).
#include <algorithm>

#include "config_common.h"
#include "qv_session_keys.h"
#include "qv_verifier_tables.h"
#include "qv_vermodel_lists.h"

namespace {

using qv::configs::ChainBuild;
using qv::configs::FeatureIds;
using qv::configs::linear;
using qv::configs::non_negative_int;

constexpr uint32_t kEhm = QV_TEMPLATE_QV_EHM;
constexpr uint32_t kSpectralHr = QV_TEMPLATE_QV_SPECTRAL_HR;
constexpr uint32_t kZyn = QV_TEMPLATE_QV_ZYN;
// The largest value a uint8_t count can hold, and so the cap passed_on_subtemplates applies before
// it narrows its result.
constexpr uint8_t kAllSubtemplates = 255;

// One row for each sensor that the maker's own zyn chains serve. enrolment_limits takes the whole
// struct, and since this type is local to the file the helper can reach the limits only through
// the member names. Renaming a member here therefore affects that helper too.
struct Settings {
    uint8_t max_subtemplates;
    uint8_t max_enrollment_templates;
    uint8_t link_subtemplates;  // n of the ehm link
    uint32_t min_area_per_template_px;
    uint32_t min_area_px;
    uint8_t min_quality;
    uint8_t use_zyn_preprocessors;
    uint32_t sensor_size;
};

// The create functions pick a row by a literal index: 0 for sq_m, 1 for re_m and 2 for 7329e_xs.
// Append new rows at the end, because one inserted earlier would move the later sensors to other
// limits without any error. The limits equal those that config_zyn.cpp gives sensor sizes 4, 8 and
// 6.
const Settings algorithm_settings[] = {
    {64, 24, 24, 33, 81, 20, 0, 4},
    {64, 24, 24, 33, 81, 20, 1, 8},
    {96, 32, 40, 17, 81, 20, 1, 6},
};
// Derived from the table, so the range check in generic_create follows when a row is added.
constexpr int kRows = sizeof algorithm_settings / sizeof algorithm_settings[0];

// This array and the next are matched by position. All three features start on, but the one at
// index 1 is missing from the mutable set.
const uint32_t rzm_default_feature_states[QV_ALGORITHM_NBR_OF_FEATURES] = {1, 1, 1};
const uint32_t rzm_mutable_features[QV_ALGORITHM_NBR_OF_FEATURES] = {1, 0, 1};

// pass_on percent of n, at most every subtemplate.
uint8_t passed_on_subtemplates(uint32_t pass_on_percent, uint8_t n) {
    // The product is formed in 64 bits because the percentage may be any uint32_t, and the cap
    // comes before the cast because a uint8_t would wrap. The default 60 percent gives 14 of 24
    // (14.4 rounded down) and 24 of 40. A setting of 2000 percent of 24 gives 480, which is capped
    // to 255 where a bare cast would leave 224.
    const uint64_t k = uint64_t(pass_on_percent) * n / 100;
    return static_cast<uint8_t>(std::min<uint64_t>(k, kAllSubtemplates));
}

// Builds marlock, ehm and zyn links for one row and hands them to make_algorithm with the given
// models. The pass-on and FAR settings are read once, here, and go into the links as plain
// numbers, so they must be in the session before the algorithm is created. A row outside the table
// gives null.
qv_algorithm_t* generic_create(qv_session_t* session, const qv_extractorI* extractor, int row,
                               const qv_vermodel_t* const* vermodels) {
    if (row < 0 || row >= kRows) return nullptr;
    const Settings& r = algorithm_settings[row];
    const qv_algorithm_config_t config = qv::configs::enrolment_limits(r);

    // The keys speak of zyn, yet both FAR values are placed on the ehm link, while the zyn link
    // keeps 0 and 0. With the defaults the ehm link gets 3 and 2, where the plain zyn
    // configurations use 2 and 2.
    const uint32_t pass_on = non_negative_int(session, QV_KEY_TARNEX_ZYN_PASS_ON, 60);
    const uint32_t accept_shift = non_negative_int(session, QV_KEY_TARNEX_ZYN_FAR_SHIFT, 3);
    const uint32_t reject_far = non_negative_int(session, QV_KEY_TARNEX_ZYN_FAR_REJECT, 2);
    const uint8_t n = r.link_subtemplates;

    // The order of the add calls is the order of the chain. Each if keeps the setters away from a
    // null link, and there is no early return, so what a failed add leads to is settled by what
    // release hands to make_algorithm.
    ChainBuild b;
    if (qv_algorithm_link_t* l = b.add({extractor, kEhm, kEhm, nullptr, &marlock_verifier, &marlock_verifier, 0, 0}))
        qv_algorithm_link_set_flag(l, QV_ALGORITHM_LINK_FLAG_KEEP_SCORES);
    if (qv_algorithm_link_t* l =
            b.add({extractor, kEhm, kEhm, nullptr, &ehm_verifier, &ehm_verifier, accept_shift, reject_far}))
        qv_algorithm_link_set_nbr_of_subtemplates(l, n);
    // The percentage is taken of n, the count set on the ehm link, so changing link_subtemplates
    // in a row moves both links. Row 0 runs this link without preprocessors; rows 1 and 2 use
    // them.
    if (qv_algorithm_link_t* l = b.add({&spectral_hr_extractor, kSpectralHr, kZyn,
                                        r.use_zyn_preprocessors ? qv::configs::zyn_preprocessors : nullptr,
                                        &spectral_hr_verifier, &zyn_verifier, 0, 0}))
        qv_algorithm_link_set_nbr_of_subtemplates(l, passed_on_subtemplates(pass_on, n));
    return qv::configs::make_algorithm(session, b.release(), kZyn, r.sensor_size,
                                       FeatureIds(rzm_default_feature_states), FeatureIds(rzm_mutable_features), config,
                                       vermodels);
}

// A base descriptor's algorithm with the maker's vermodels.
qv_algorithm_t* with_models(qv_session_t* session, const qv_algorithmI& base, const qv_vermodel_t* const* vermodels) {
    // The base builds its whole chain and limits from the session, and only the score models are
    // replaced afterwards. A null from the base is passed on to the caller.
    qv_algorithm_t* a = base.create(session);
    // The cast only drops the const of the list's own slots to fit the setter's parameter type.
    // The lists are const arrays, so nothing may be written through this pointer.
    if (a) qv_algorithm_set_vermodels(a, const_cast<const qv_vermodel_t**>(vermodels));
    return a;
}

// The maker's tavro tuning, left in the session the algorithm is made on.
qv_algorithm_t* tavro_with_settings(qv_session_t* session, const qv_algorithmI& base,
                                    const qv_vermodel_t* const* vermodels, int speed) {
    // Either branch leaves this function with one reference of its own, a retained one or that of
    // a new session, so the single delete below balances both cases.
    qv_session_t* s = session ? qv_session_retain(session) : qv_session_create();
    if (!s) return nullptr;
    struct Setting {
        const char* key;
        int value;
    };
    // These must be stored before the base's create runs, because tavro_chain reads them while it
    // builds the links. The five FAR values differ from the defaults there, and the three minimum
    // counts repeat them. Writing them all also overrides whatever the session held under these
    // keys: a speed of 0 has to be stored explicitly, or a session used earlier for the speed form
    // would still select the speed extractor.
    const Setting settings[] = {
        {QV_KEY_TAVRO_SPEED, speed},
        {QV_KEY_EHM_FAR_REJECT, 1},
        {QV_KEY_ZYN_FAR_REJECT, 3},
        {QV_KEY_EHM_VERIFY_REJECT_FAR, 1},
        {QV_KEY_EHM_VERIFY_MIN_TEMPLATES, 14},
        {QV_KEY_ZYN_VERIFY_REJECT_FAR, 4},
        {QV_KEY_ZYN_VERIFY_MIN_TEMPLATES, 5},
        {QV_KEY_TAVRO_VERIFY_REJECT_FAR, 6},
        {QV_KEY_TAVRO_VERIFY_MIN_TEMPLATES, 4},
    };
    bool stored = true;
    // The first failed store stops further ones, and no algorithm is then made, so none ever runs
    // with half of the tuning.
    for (const Setting& e : settings) stored = stored && qv_session_set_int(s, e.key, e.value) == QV_RC_OK;
    qv_algorithm_t* a = stored ? with_models(s, base, vermodels) : nullptr;
    // The algorithm holds its own reference.
    qv_session_delete(s);
    return a;
}

// The number after the verifier goes with that verifier throughout: 30 for ehm, 57 for zyn and 61
// for chained tavro. The ehm models here are linear, while those of the tavro and zyn
// configurations are quadratic.
const qv_vermodel_t tarnex_sq_m_1 =
    linear(&ehm_verifier, 30, tarnex_sq_m_ehm_feature_model, &tarnex_sq_m_ehm_thresholds);
const qv_vermodel_t tarnex_sq_m_2 =
    linear(&zyn_verifier, 57, tarnex_sq_m_zyn_feature_model, &tarnex_sq_m_zyn_thresholds);
const qv_vermodel_t tarnex_sq_m_3 =
    linear(&tavro_verifier_chained, 61, tarnex_sq_m_tavro_feature_model, &tarnex_sq_m_tavro_thresholds);
const qv_vermodel_t tarnex_re_m_1 =
    linear(&ehm_verifier, 30, tarnex_re_m_ehm_nonhr_feature_model, &tarnex_re_m_ehm_nonhr_thresholds);
const qv_vermodel_t tarnex_re_m_2 =
    linear(&zyn_verifier, 57, tarnex_re_m_zyn_feature_model, &tarnex_re_m_zyn_thresholds);
const qv_vermodel_t tarnex_7329E_xs_1 =
    linear(&ehm_verifier, 30, tarnex_7329E_xs_ehm_nonhr_feature_model, &tarnex_7329E_xs_ehm_nonhr_thresholds);
const qv_vermodel_t tarnex_7329E_xs_2 =
    linear(&zyn_verifier, 57, tarnex_7329E_xs_zyn_feature_model, &tarnex_7329E_xs_zyn_thresholds);
// The highfar models pass a trailing 2 to linear; the other models leave that argument out.
const qv_vermodel_t square_xs_1_highfar =
    linear(&ehm_verifier, 30, high_far_ehm_nonhr_feature_model_square_xs, &tavro_ehm_highfar_thresholds_square_xs, 2);
const qv_vermodel_t square_xs_2_highfar =
    linear(&zyn_verifier, 57, high_far_zyn_feature_model_square_xs, &tavro_zyn_highfar_thresholds_square_xs, 2);
// Uses the same tables as the square_xs_3 model in config_tavro.cpp, so a change to them affects
// both configurations.
const qv_vermodel_t square_xs_3 =
    linear(&tavro_verifier_chained, 61, tavro_chained_feature_model_square_xs, &tavro_thresholds_square_xs);
const qv_vermodel_t rect_s_1 =
    linear(&ehm_verifier, 30, tarnex_re_s_ehm_nonhr_feature_model, &tarnex_re_s_ehm_nonhr_thresholds);
const qv_vermodel_t rect_s_1_highfar =
    linear(&ehm_verifier, 30, high_far_ehm_nonhr_feature_model_rect_s, &tavro_ehm_highfar_thresholds_rectangular_s, 2);
const qv_vermodel_t rect_s_2 = linear(&zyn_verifier, 57, tarnex_re_s_zyn_feature_model, &tarnex_re_s_zyn_thresholds);
const qv_vermodel_t rect_s_2_highfar =
    linear(&zyn_verifier, 57, high_far_zyn_feature_model_rect_s, &tavro_zyn_highfar_thresholds_rectangular_s, 2);
const qv_vermodel_t rect_s_3 =
    linear(&tavro_verifier_chained, 61, tarnex_re_s_tavro_feature_model, &tarnex_re_s_tavro_thresholds);

}  // namespace

extern "C" {
// The lists carry no length and end at the null entry, so a new model goes before it. They hold
// addresses of models with static storage, which stay valid for the life of the program.
const qv_vermodel_t* const tarnex_sq_m_models[] = {&tarnex_sq_m_1, &tarnex_sq_m_2, nullptr};
const qv_vermodel_t* const tarnex_re_m_models[] = {&tarnex_re_m_1, &tarnex_re_m_2, nullptr};
const qv_vermodel_t* const tarnex_7329E_xs_models[] = {&tarnex_7329E_xs_1, &tarnex_7329E_xs_2, nullptr};
const qv_vermodel_t* const tavro_tarnex_sq_m_models[] = {&tarnex_sq_m_1, &tarnex_sq_m_2, &tarnex_sq_m_3, nullptr};
// For ehm and zyn the plain model comes first and its highfar partner next; the chained tavro
// model has no partner. The plain ones are shared with the 7329E_xs zyn list.
const qv_vermodel_t* const tarnex_square_xs_models[] = {&tarnex_7329E_xs_1,   &square_xs_1_highfar, &tarnex_7329E_xs_2,
                                                        &square_xs_2_highfar, &square_xs_3,         nullptr};
const qv_vermodel_t* const tarnex_re_s_models[] = {&rect_s_1,         &rect_s_1_highfar, &rect_s_2,
                                                   &rect_s_2_highfar, &rect_s_3,         nullptr};
// The hybrid algorithms get the ehm model alone, the same object the zyn lists start with.
const qv_vermodel_t* const tarnex_sq_m_models_ehm_nonhr[] = {&tarnex_sq_m_1, nullptr};
const qv_vermodel_t* const tarnex_7329E_xs_models_ehm_nonhr[] = {&tarnex_7329E_xs_1, nullptr};
const qv_vermodel_t* const tarnex_re_m_models_ehm[] = {&tarnex_re_m_1, nullptr};
}

namespace {

// A descriptor holds a create function that takes only the session, so each combination of
// extractor, row and models needs a small function of its own.
qv_algorithm_t* tarnex_sq_m_create(qv_session_t* s) {
    return generic_create(s, &embedded_extractor, 0, tarnex_sq_m_models);
}
// A speed form shares row and models with its plain form and swaps only the extractor of the
// marlock and ehm links.
qv_algorithm_t* tarnex_sq_m_speed_create(qv_session_t* s) {
    return generic_create(s, &embedded_speed_extractor, 0, tarnex_sq_m_models);
}
qv_algorithm_t* zyn_tarnex_re_m_create(qv_session_t* s) {
    return generic_create(s, &embedded_extractor, 1, tarnex_re_m_models);
}
qv_algorithm_t* zyn_tarnex_re_m_speed_create(qv_session_t* s) {
    return generic_create(s, &embedded_speed_extractor, 1, tarnex_re_m_models);
}
qv_algorithm_t* zyn_7329e_xs_create(qv_session_t* s) {
    return generic_create(s, &embedded_extractor, 2, tarnex_7329E_xs_models);
}
qv_algorithm_t* zyn_7329e_xs_speed_create(qv_session_t* s) {
    return generic_create(s, &embedded_speed_extractor, 2, tarnex_7329E_xs_models);
}
// The three hybrid forms store no settings; the session goes straight to the base descriptor.
qv_algorithm_t* ehm_tarnex_sq_m_create(qv_session_t* s) {
    return with_models(s, hybrid_square_m_non_hr_algorithm, tarnex_sq_m_models_ehm_nonhr);
}
qv_algorithm_t* ehm_tarnex_re_m_create(qv_session_t* s) {
    return with_models(s, hybrid_rectangular_m_non_hr_algorithm, tarnex_re_m_models_ehm);
}
qv_algorithm_t* ehm_7329e_xs_create(qv_session_t* s) {
    return with_models(s, hybrid_square_xs_non_hr_algorithm, tarnex_7329E_xs_models_ehm_nonhr);
}
qv_algorithm_t* tavro_tarnex_sq_m_create(qv_session_t* s) {
    return tavro_with_settings(s, tavro_square_m_algorithm, tavro_tarnex_sq_m_models, 0);
}
qv_algorithm_t* tavro_tarnex_sq_xs_create(qv_session_t* s) {
    return tavro_with_settings(s, tavro_square_xs_algorithm, tarnex_square_xs_models, 0);
}
qv_algorithm_t* tavro_tarnex_re_s_create(qv_session_t* s) {
    return tavro_with_settings(s, tavro_rectangular_s_algorithm, tarnex_re_s_models, 0);
}
// The speed form differs from the one above only in the 1 stored under QV_KEY_TAVRO_SPEED, which
// tavro_chain turns into the speed extractor.
qv_algorithm_t* tavro_tarnex_re_s_speed_create(qv_session_t* s) {
    return tavro_with_settings(s, tavro_rectangular_s_algorithm, tarnex_re_s_models, 1);
}

}  // namespace

extern "C" {
const qv_algorithmI zyn_tarnex_sq_m_algorithm = {tarnex_sq_m_create};
const qv_algorithmI zyn_tarnex_sq_m_speed_algorithm = {tarnex_sq_m_speed_create};
const qv_algorithmI zyn_tarnex_re_m_algorithm = {zyn_tarnex_re_m_create};
const qv_algorithmI zyn_tarnex_re_m_speed_algorithm = {zyn_tarnex_re_m_speed_create};
const qv_algorithmI zyn_7329E_xs_algorithm = {zyn_7329e_xs_create};
const qv_algorithmI zyn_7329E_xs_speed_algorithm = {zyn_7329e_xs_speed_create};
const qv_algorithmI ehm_tarnex_sq_m_algorithm = {ehm_tarnex_sq_m_create};
const qv_algorithmI ehm_tarnex_re_m_algorithm = {ehm_tarnex_re_m_create};
const qv_algorithmI ehm_7329E_xs_algorithm = {ehm_7329e_xs_create};
const qv_algorithmI tavro_tarnex_sq_m_algorithm = {tavro_tarnex_sq_m_create};
const qv_algorithmI tavro_tarnex_sq_xs_algorithm = {tavro_tarnex_sq_xs_create};
const qv_algorithmI tavro_tarnex_re_s_algorithm = {tavro_tarnex_re_s_create};
const qv_algorithmI tavro_tarnex_re_s_speed_algorithm = {tavro_tarnex_re_s_speed_create};
}
