// The tavro configurations: marlock, ehm, zyn and finally the keypoint
// verifier seeded with zyn's alignment. Early rejects and FAR settings come
// from the session so that the maker's configurations can tune them.
#include "config_common.h"
#include "qv_session_keys.h"
#include "qv_verifier_tables.h"
#include "qv_vermodel_lists.h"

namespace {

using qv::configs::ChainBuild;
using qv::configs::FeatureIds;
using qv::configs::linear;
using qv::configs::quadratic;

constexpr uint32_t kEhm = QV_TEMPLATE_QV_EHM;
constexpr uint32_t kSpectralHr = QV_TEMPLATE_QV_SPECTRAL_HR;
constexpr uint32_t kTavro = QV_TEMPLATE_QV_TAVRO;

struct Settings {
    uint32_t template_type;
    uint8_t max_subtemplates;
    uint8_t max_enrollment_templates;
    uint8_t link_subtemplates;  // n of the ehm link
    uint32_t min_area_per_template_px;
    uint32_t min_area_px;
    uint32_t min_quality;
    uint32_t sensor_size;
    uint32_t one;
};

// The row index is what the create functions below pass, and it also selects the row in both
// feature tables. In each row sensor_size is the index plus 3, for example row 3 for sensor size
// 6.
const Settings algorithm_settings[] = {
    {kTavro, 32, 16, 16, 46, 121, 20, 3, 1}, {kTavro, 64, 24, 24, 33, 81, 20, 4, 1},
    {kTavro, 72, 32, 32, 25, 81, 20, 5, 1},  {kTavro, 96, 32, 40, 17, 81, 20, 6, 1},
    {kTavro, 96, 32, 40, 13, 81, 20, 7, 1},  {kTavro, 64, 24, 24, 33, 81, 20, 8, 1},
    {kTavro, 72, 32, 32, 25, 81, 20, 9, 1},
};
constexpr int kRows = sizeof algorithm_settings / sizeof algorithm_settings[0];

// A row added to algorithm_settings needs one here and in the table below. kRows sizes both
// arrays, so a forgotten row would compile and be all zeros, leaving its features off and fixed.
// Row 0 is the exception among the present ones: its third feature is off and cannot be changed.
const uint32_t rzm_default_feature_states[kRows][QV_ALGORITHM_NBR_OF_FEATURES] = {
    {1, 1, 0}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}};
const uint32_t rzm_mutable_features[kRows][QV_ALGORITHM_NBR_OF_FEATURES] = {{1, 0, 0}, {1, 0, 1}, {1, 0, 1}, {1, 0, 1},
                                                                            {1, 0, 1}, {1, 0, 1}, {1, 0, 1}};

// The session stores signed ints, while the links and the configuration take unsigned values; the
// conversion is kept in this one place.
uint32_t setting(qv_session_t* session, const char* key, int default_value) {
    return static_cast<uint32_t>(qv_session_get_int(session, key, default_value));
}

// The FAR limit and the minimum template count are looked up under separate keys, so a session may
// override one and keep the link's default for the other.
void set_early_reject(qv_algorithm_link_t* link, qv_session_t* session, const char* far_key, int far_default,
                      const char* min_key, int min_default) {
    qv_algorithm_set_early_reject(link, setting(session, far_key, far_default),
                                  static_cast<uint8_t>(qv_session_get_int(session, min_key, min_default)));
}

// Builds the four links in running order, taking each tunable value from the session with the
// default written beside its key. The maker's tavro_with_settings depends on this: it stores its
// values first and then lets this code pick them up. Links already built do not follow later
// session changes.
qv_algorithm_chain_t* tavro_chain(qv_session_t* session, const Settings& r) {
    // Only the exact value 1 selects the speed extractor. The choice covers the marlock and ehm
    // links; the spectral and keypoint links have fixed extractors.
    const qv_extractorI* e =
        qv_session_get_int(session, QV_KEY_TAVRO_SPEED, 0) == 1 ? &embedded_speed_extractor : &embedded_extractor;
    const uint8_t n = r.link_subtemplates;
    ChainBuild b;
    if (qv_algorithm_link_t* l = b.add({e, kEhm, kEhm, nullptr, &marlock_verifier, &marlock_verifier, 0, 0}))
        qv_algorithm_link_set_flag(l, QV_ALGORITHM_LINK_FLAG_KEEP_SCORES);
    // The accept value 2 is fixed, but the reject value is a setting that defaults to 0. The
    // maker's tuning raises it to 1.
    if (qv_algorithm_link_t* l = b.add(
            {e, kEhm, kEhm, nullptr, &ehm_verifier, &ehm_verifier, 2, setting(session, QV_KEY_EHM_FAR_REJECT, 0)})) {
        qv_algorithm_link_set_nbr_of_subtemplates(l, n);
        set_early_reject(l, session, QV_KEY_EHM_VERIFY_REJECT_FAR, 0, QV_KEY_EHM_VERIFY_MIN_TEMPLATES, 14);
    }
    if (qv_algorithm_link_t* l =
            b.add({&spectral_hr_extractor, kSpectralHr, kEhm, qv::configs::zyn_preprocessors, &spectral_hr_verifier,
                   &zyn_verifier, 2, setting(session, QV_KEY_ZYN_FAR_REJECT, 0)})) {
        // The zyn and tavro links each get half of the ehm count, rounded down: 24 for ehm gives
        // 12 and 12, and 40 gives 20 and 20.
        qv_algorithm_link_set_nbr_of_subtemplates(l, static_cast<uint8_t>(n / 2));
        set_early_reject(l, session, QV_KEY_ZYN_VERIFY_REJECT_FAR, 3, QV_KEY_ZYN_VERIFY_MIN_TEMPLATES, 5);
        // Here the stop-ranking flag depends on the session, while the tavro link below sets it
        // unconditionally.
        if (qv_session_get_int(session, QV_KEY_DYNUPDATE_FAST, 0) == 1)
            qv_algorithm_link_set_flag(l, QV_ALGORITHM_LINK_FLAG_STOP_RANKING);
    }
    if (qv_algorithm_link_t* l =
            b.add({&tavro_extractor, kTavro, kEhm, nullptr, &tavro_verifier, &tavro_verifier_chained, 0, 0})) {
        // Takes the same half as the zyn link, so this last step is not narrowed again by count.
        qv_algorithm_link_set_nbr_of_subtemplates(l, static_cast<uint8_t>(n / 2));
        qv_algorithm_link_set_flag(l, QV_ALGORITHM_LINK_FLAG_STOP_RANKING);
        set_early_reject(l, session, QV_KEY_TAVRO_VERIFY_REJECT_FAR, 4, QV_KEY_TAVRO_VERIFY_MIN_TEMPLATES, 4);
    }
    return b.release();
}

// Turns one table row and the session into an algorithm; a row outside the table gives null. The
// size limits come from the row, but the extended-data count and the maximum template size come
// from the session and default to 0.
qv_algorithm_t* generic_create(qv_session_t* session, int row, const qv_vermodel_t* const* vermodels) {
    if (row < 0 || row >= kRows) return nullptr;
    const Settings& r = algorithm_settings[row];
    qv_algorithm_config_t config{};
    config.max_nbr_of_subtemplates = r.max_subtemplates;
    // The extended data is of the tavro type here and has its own key. The zyn configurations use
    // a different key and the spectral type, so setting one count does not affect the other.
    config.max_nbr_of_subtemplates_with_extended_data =
        static_cast<uint8_t>(qv_session_get_int(session, QV_KEY_MULTITEMPLATE_TAVRO_TEMPLATES, 0));
    config.extended_data_type = QV_TEMPLATE_QV_TAVRO;
    config.max_template_size = setting(session, QV_KEY_MULTITEMPLATE_MAX_SIZE, 0);
    config.max_nbr_of_enrollment_templates = r.max_enrollment_templates;
    config.minimum_area_per_template = r.min_area_per_template_px;
    config.minimum_area = r.min_area_px;
    config.minimum_quality = static_cast<uint8_t>(r.min_quality);
    return qv::configs::make_algorithm(session, tavro_chain(session, r), r.template_type, r.sensor_size,
                                       FeatureIds(rzm_default_feature_states[row]),
                                       FeatureIds(rzm_mutable_features[row]), config, vermodels);
}

// Only the chained tavro model has tables of its own for square_l. The ehm and zyn models use the
// square_m tables.
const qv_vermodel_t square_l_1 =
    quadratic(&ehm_verifier, 30, ehm_square_m_feature_models_square, &ehm_thresholds_square_m);
const qv_vermodel_t square_l_2 = linear(&zyn_verifier, 57, zyn_feature_model_square_m, &zyn_thresholds_square_m);
const qv_vermodel_t square_l_3 =
    linear(&tavro_verifier_chained, 61, tavro_chained_feature_model_square_l, &tavro_thresholds_square_l);
const qv_vermodel_t square_xs_1 =
    quadratic(&ehm_verifier, 30, ehm_square_xs_feature_models_square, &ehm_thresholds_square_xs);
const qv_vermodel_t square_xs_2 = linear(&zyn_verifier, 57, zyn_feature_model_square_xs, &zyn_thresholds_square_xs);
const qv_vermodel_t square_xs_3 =
    linear(&tavro_verifier_chained, 61, tavro_chained_feature_model_square_xs, &tavro_thresholds_square_xs);
const qv_vermodel_t square_xxs_1 =
    quadratic(&ehm_verifier, 30, ehm_square_xxs_feature_models_square, &ehm_thresholds_square_xxs);
const qv_vermodel_t square_xxs_2 = linear(&zyn_verifier, 57, zyn_feature_model_square_xxs, &zyn_thresholds_square_xxs);
const qv_vermodel_t square_xxs_3 =
    linear(&tavro_verifier_chained, 61, tavro_chained_feature_model_square_xxs, &tavro_thresholds_square_xxs);
const qv_vermodel_t rect_s_1 =
    quadratic(&ehm_verifier, 30, ehm_rectangular_s_feature_models_square, &ehm_thresholds_rectangular_s);
const qv_vermodel_t rect_s_2 = linear(&zyn_verifier, 57, zyn_feature_model_rect_s, &zyn_thresholds_rectangular_s);
const qv_vermodel_t rect_s_3 =
    linear(&tavro_verifier_chained, 61, tavro_chained_feature_model_rect_s, &tavro_thresholds_rectangular_s);

}  // namespace

extern "C" {
// One model for each scoring stage, in chain order and ended by null; the marlock link has no
// model of its own. This list serves both square_l and square_m.
const qv_vermodel_t* const square_l_models[] = {&square_l_1, &square_l_2, &square_l_3, nullptr};
const qv_vermodel_t* const square_xs_models[] = {&square_xs_1, &square_xs_2, &square_xs_3, nullptr};
const qv_vermodel_t* const square_xxs_models[] = {&square_xxs_1, &square_xxs_2, &square_xxs_3, nullptr};
const qv_vermodel_t* const rectangular_s_models[] = {&rect_s_1, &rect_s_2, &rect_s_3, nullptr};
}

namespace {

// The row and the model list are chosen separately, so the two arguments have to be kept matched
// by hand. Rows 0 and 1 share a list but differ in limits, sensor size and the third feature.
qv_algorithm_t* square_l_create(qv_session_t* s) { return generic_create(s, 0, square_l_models); }
qv_algorithm_t* square_m_create(qv_session_t* s) { return generic_create(s, 1, square_l_models); }
qv_algorithm_t* square_xs_create(qv_session_t* s) { return generic_create(s, 3, square_xs_models); }
qv_algorithm_t* square_xxs_create(qv_session_t* s) { return generic_create(s, 4, square_xxs_models); }
qv_algorithm_t* rectangular_s_create(qv_session_t* s) { return generic_create(s, 6, rectangular_s_models); }

}  // namespace

extern "C" {
// The maker's configurations call create on the square_m, square_xs and rectangular_s descriptors
// and then replace the models, so changes to those chains or rows reach them as well.
const qv_algorithmI tavro_square_l_algorithm = {square_l_create};
const qv_algorithmI tavro_square_m_algorithm = {square_m_create};
const qv_algorithmI tavro_square_xs_algorithm = {square_xs_create};
const qv_algorithmI tavro_square_xxs_algorithm = {square_xxs_create};
const qv_algorithmI tavro_rectangular_s_algorithm = {rectangular_s_create};
}
