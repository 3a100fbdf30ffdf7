// The hybrid configurations: minutiae chains for nine sensor geometries. A
// descriptor is a settings row, an extractor and a vermodel list; the row
// names the chain builder, the enrolment limits and the features.
#include <iterator>

#include "config_common.h"
#include "qv_session_keys.h"
#include "qv_verifier_tables.h"

namespace {

using qv::configs::ChainBuild;
using qv::configs::FeatureIds;
using qv::configs::LinkSpec;

// Turns rows of a settings table into algorithms. hybrid_create picks a row and calls the chain
// builder named there, which reads the same row again by its index. The finished chain goes to
// make_algorithm with the row's limits, its features and a null-terminated model list. Chains come
// in two shapes: two links from minutiae_chain, or three from fast_hr_chain. Session settings are
// read while the chain is built, so they must be set before the create call.
constexpr uint32_t kEhm = QV_TEMPLATE_QV_EHM;
constexpr uint32_t kEhmHr = QV_TEMPLATE_QV_EHM_HR;

using ChainBuilder = qv_algorithm_chain_t* (*)(qv_session_t* session, const qv_extractorI* extractor, int row);

// Rows fill this struct by position, so a new or moved field means changing every row.
// enrolment_limits reads the limit fields by name, so those names must stay too.
struct Settings {
    ChainBuilder build_chain;
    // Given to the algorithm, and used by minutiae_chain for its links. fast_hr_chain ignores it
    // and uses kEhmHr, so rows naming that kind of builder must say kEhmHr as well.
    uint32_t template_type;
    uint8_t max_subtemplates;
    uint8_t max_enrollment_templates;
    // Must be at least 1, because speed_setting may return n - 1. The rows hold 4 to 40.
    uint8_t link_subtemplates;  // n of the verification links
    uint32_t min_area_per_template_px;
    uint32_t min_area_px;
    uint8_t min_quality;
    uint32_t sensor_size;
    // The position in the row is the feature id: { 1, 0, 1 } becomes ids 0 and 2 with a count of
    // 2.
    uint32_t features_on[QV_ALGORITHM_NBR_OF_FEATURES];
    uint32_t features_changeable[QV_ALGORITHM_NBR_OF_FEATURES];
};

// The digits name the positions set to 1. The macros expand to braced lists for the two feature
// fields and are undefined after the table.
#define F0 \
    { 1, 0, 0 }
#define F01 \
    { 1, 1, 0 }
#define F012 \
    { 1, 1, 1 }
#define F02 \
    { 1, 0, 1 }

// Rows are known only by their index, which the descriptor list passes in. Add new rows at the
// end, as an insertion would shift every later index to the wrong geometry.
const Settings algorithm_settings[] = {
    {ehm_create_chain, kEhm, 16, 8, 8, 67, 121, 20, 2, F0, F0},
    {ehm_create_chain, kEhm, 32, 16, 16, 46, 121, 20, 3, F0, F01},
    {ehmhr_create_chain, kEhmHr, 64, 24, 24, 33, 81, 20, 4, F012, F02},
    {ehmhr_create_chain, kEhmHr, 72, 32, 32, 25, 81, 20, 5, F012, F02},
    {ehm_create_chain, kEhm, 72, 32, 32, 25, 81, 20, 5, F01, F0},
    {ehmhr_create_chain, kEhmHr, 96, 32, 40, 17, 81, 20, 6, F012, F02},
    {ehmhr_create_chain, kEhmHr, 64, 24, 24, 33, 81, 20, 8, F012, F02},
    {ehm_create_chain, kEhm, 64, 24, 24, 33, 81, 20, 8, F01, F0},
    {ehmhr_create_chain, kEhmHr, 72, 32, 32, 25, 81, 20, 9, F012, F02},
    {ehm_create_chain, kEhm, 8, 4, 4, 67, 121, 20, 1, F0, F0},
    {ehm_create_chain, kEhm, 64, 24, 24, 33, 81, 20, 4, F01, F0},
    {ehm_create_chain, kEhm, 72, 32, 32, 25, 81, 20, 9, F01, F0},
    {ehm_create_chain, kEhm, 96, 32, 40, 17, 81, 20, 6, F01, F0},
    {ehm_create_chain, kEhm, 96, 32, 40, 13, 81, 20, 7, F01, F0},
    {fspec_create_chain, kEhmHr, 64, 24, 24, 33, 81, 20, 4, F012, F02},
    {fspec_create_chain, kEhmHr, 72, 32, 32, 25, 81, 20, 5, F012, F02},
    {fehm_create_chain, kEhmHr, 64, 24, 24, 33, 81, 20, 4, F012, F02},
    {fehm_create_chain, kEhmHr, 72, 32, 32, 25, 81, 20, 5, F012, F02},
    {fehm_create_chain, kEhmHr, 64, 24, 24, 33, 81, 20, 8, F012, F02},
    {fehm_create_chain, kEhmHr, 72, 32, 32, 25, 81, 20, 9, F012, F02},
};
#undef F0
#undef F01
#undef F012
#undef F02

// Subtemplates trimmed from the last links: "qv.algorithm.speed" below n, at
// most n - 1; a negative setting counts as 0.
uint8_t speed_setting(qv_session_t* session, int default_value, uint8_t n) {
    const int v = qv_session_get_int(session, QV_KEY_ALGORITHM_SPEED, default_value);
    // Has to come before the cast, which would turn -1 into 255.
    if (v < 0) return 0;
    // With n = 24, a setting of 4 stays 4 and a setting of 30 becomes 23.
    return static_cast<uint8_t>(v < n ? v : n - 1);
}

// The first link extracts and scores with marlock over the default subtemplate count, keeping its
// scores. The second has no extractor and scores with the given verifier over n - s subtemplates,
// which is at least 1. With n = 24, speed 0 leaves 24 and speed 4 leaves 20.
qv_algorithm_chain_t* minutiae_chain(qv_session_t* session, const qv_extractorI* extractor, int row,
                                     const qv_verifierI* verifier) {
    const Settings& r = algorithm_settings[row];
    const uint8_t n = r.link_subtemplates;
    const uint8_t s = speed_setting(session, 0, n);
    // No error check is needed between the links. After one failed add the next returns null,
    // release() gives null, and the destructor deletes what was built.
    ChainBuild b;
    if (qv_algorithm_link_t* l =
            b.add({extractor, r.template_type, kEhm, nullptr, &marlock_verifier, &marlock_verifier, 0, 0}))
        qv_algorithm_link_set_flag(l, QV_ALGORITHM_LINK_FLAG_KEEP_SCORES);
    if (qv_algorithm_link_t* l = b.add({nullptr, r.template_type, kEhm, nullptr, verifier, verifier, 0, 0}))
        qv_algorithm_link_set_nbr_of_subtemplates(l, static_cast<uint8_t>(n - s));
    return b.release();
}

// The negative test must come first, since the cast would turn a negative row into a huge index.
// The exported builders call this before they read the table.
bool known_row(int row) { return row >= 0 && static_cast<std::size_t>(row) < std::size(algorithm_settings); }

}  // namespace

extern "C" qv_algorithm_chain_t* ehm_create_chain(qv_session_t* session, const qv_extractorI* extractor, int row) {
    return known_row(row) ? minutiae_chain(session, extractor, row, &ehm_verifier) : nullptr;
}

extern "C" qv_algorithm_chain_t* ehmhr_create_chain(qv_session_t* session, const qv_extractorI* extractor, int row) {
    return known_row(row) ? minutiae_chain(session, extractor, row, &ehmhr_verifier) : nullptr;
}

namespace {

// marlock, then ehm (scores kept to itself) and ehmhr on high-resolution
// templates, the speed setting defaulting to three quarters of n.
qv_algorithm_chain_t* fast_hr_chain(qv_session_t* session, const qv_extractorI* extractor, int row) {
    const Settings& r = algorithm_settings[row];
    const uint8_t n = r.link_subtemplates;
    // For n = 24 the default is 72 >> 2, which is 18, less 1, so 17. For n = 32 it is 23. A
    // session value replaces it, within the same limits.
    const uint8_t s = speed_setting(session, static_cast<uint8_t>((3 * n >> 2) - 1), n);
    const auto reject_far = static_cast<uint32_t>(qv_session_get_int(session, QV_KEY_ALGORITHM_REJECT_FAR, 4));
    ChainBuild b;
    if (qv_algorithm_link_t* l =
            b.add({extractor, kEhmHr, kEhmHr, nullptr, &marlock_verifier, &marlock_verifier, 0, 0}))
        qv_algorithm_link_set_flag(l, QV_ALGORITHM_LINK_FLAG_KEEP_SCORES);
    // The only link here with a non-zero accept shift and reject level. The ones before and after
    // it pass 0 for both.
    if (qv_algorithm_link_t* l =
            b.add({nullptr, kEhmHr, kEhmHr, nullptr, &ehm_verifier, &ehm_verifier, 2, reject_far})) {
        // The middle link gives up a third of s and the last link takes half of what s leaves.
        // With n = 24 and s = 17 that is 24 - 5 = 19 here and 7 / 2 = 3 below. With s = 0 it is 24
        // and 12.
        qv_algorithm_link_set_nbr_of_subtemplates(l, static_cast<uint8_t>(n - s / 3));
        qv_algorithm_link_set_flag(l, QV_ALGORITHM_LINK_FLAG_KEEP_SCORES);
    }
    // Keep-scores stays clear on this last link, so pass_on_feature_scores returns 1 for it,
    // unlike the two before.
    if (qv_algorithm_link_t* l = b.add({nullptr, kEhmHr, kEhmHr, nullptr, &ehmhr_verifier, &ehmhr_verifier, 0, 0}))
        qv_algorithm_link_set_nbr_of_subtemplates(l, static_cast<uint8_t>((n - s) / 2));
    return b.release();
}

}  // namespace

extern "C" qv_algorithm_chain_t* fspec_create_chain(qv_session_t* session, const qv_extractorI* extractor, int row) {
    if (!known_row(row)) return nullptr;
    // A default that stands for "no value": getting it back means the key was not set. A value
    // chosen earlier, 0 included, is left as it is.
    constexpr int kUnset = 4711;
    // The setting is written before the chain exists, so a failure has nothing to release. It is
    // stored in the session and stays there after this call.
    if (qv_session_get_int(session, QV_KEY_EHM_SPECTRAL_LOW_LATENCY, kUnset) == kUnset &&
        qv_session_set_int(session, QV_KEY_EHM_SPECTRAL_LOW_LATENCY, 1) != QV_RC_OK)
        return nullptr;
    return fast_hr_chain(session, extractor, row);
}

extern "C" qv_algorithm_chain_t* fehm_create_chain(qv_session_t* session, const qv_extractorI* extractor, int row) {
    return known_row(row) ? fast_hr_chain(session, extractor, row) : nullptr;
}

namespace {

using qv::configs::linear;
using qv::configs::quadratic;

// Shares its feature models with square_xl_1 and differs only in the thresholds, so a change to
// those models affects both.
const qv_vermodel_t swipe_1 = linear(&ehm_verifier, 30, ehm_square_xl_feature_models, &ehm_thresholds_swipe);
const qv_vermodel_t square_xl_1 = linear(&ehm_verifier, 30, ehm_square_xl_feature_models, &ehm_thresholds_square_xl);
const qv_vermodel_t square_l_1 = linear(&ehm_verifier, 30, ehm_square_l_feature_models, &ehm_thresholds_square_l);
const qv_vermodel_t square_m_1 =
    quadratic(&ehmhr_verifier, 30, ehmhr_square_m_feature_models_square, &ehmhr_thresholds_square_m);
const qv_vermodel_t square_m_non_hr_1 =
    quadratic(&ehm_verifier, 30, ehm_square_m_feature_models_square, &ehm_thresholds_square_m);
// The spectral records use 17 and a linear model, while the ehm and ehmhr records for this
// geometry use 30 and a quadratic one. Keep count, model table and thresholds together when
// copying a record.
const qv_vermodel_t square_m_spectral =
    linear(&spectral_verifier, 17, spectral_m_feature_models, &spectral_thresholds_square_m);
const qv_vermodel_t square_s_1 =
    quadratic(&ehmhr_verifier, 30, ehmhr_square_s_feature_models_square, &ehmhr_thresholds_square_s);
const qv_vermodel_t square_s_non_hr_1 =
    quadratic(&ehm_verifier, 30, ehm_square_s_feature_models_square, &ehm_thresholds_square_s);
const qv_vermodel_t square_s_spectral =
    linear(&spectral_verifier, 17, spectral_s_feature_models, &spectral_thresholds_square_s);
const qv_vermodel_t square_xs_1 =
    quadratic(&ehmhr_verifier, 30, ehmhr_square_xs_feature_models_square, &ehmhr_thresholds_square_xs);
const qv_vermodel_t square_xs_non_hr_1 =
    quadratic(&ehm_verifier, 30, ehm_square_xs_feature_models_square, &ehm_thresholds_square_xs);
const qv_vermodel_t square_xxs_non_hr_1 =
    quadratic(&ehm_verifier, 30, ehm_square_xxs_feature_models_square, &ehm_thresholds_square_xxs);
const qv_vermodel_t rectangular_m_1 =
    quadratic(&ehmhr_verifier, 30, ehmhr_rectangular_m_feature_models_square, &ehmhr_thresholds_rectangular_m);
const qv_vermodel_t rectangular_m_non_hr_1 =
    quadratic(&ehm_verifier, 30, ehm_rectangular_m_feature_models_square, &ehm_thresholds_rectangular_m);
const qv_vermodel_t rectangular_s_1 =
    quadratic(&ehmhr_verifier, 30, ehmhr_rectangular_s_feature_models_square, &ehmhr_thresholds_rectangular_s);
const qv_vermodel_t rectangular_s_non_hr_1 =
    quadratic(&ehm_verifier, 30, ehm_rectangular_s_feature_models_square, &ehm_thresholds_rectangular_s);

// No length travels with these lists to the algorithm, so the closing nullptr is the only mark of
// their end. The records have static storage, so the pointers stay valid.
const qv_vermodel_t* const swipe_models[] = {&swipe_1, nullptr};
const qv_vermodel_t* const square_xl_models[] = {&square_xl_1, nullptr};
const qv_vermodel_t* const square_l_models[] = {&square_l_1, nullptr};
const qv_vermodel_t* const square_m_models[] = {&square_m_1, nullptr};
const qv_vermodel_t* const square_m_non_hr_models[] = {&square_m_non_hr_1, nullptr};
// Holds one record for each of three verifiers: ehm, spectral and ehmhr.
const qv_vermodel_t* const square_m_pro_models[] = {&square_m_non_hr_1, &square_m_spectral, &square_m_1, nullptr};
const qv_vermodel_t* const square_s_models[] = {&square_s_1, nullptr};
const qv_vermodel_t* const square_s_non_hr_models[] = {&square_s_non_hr_1, nullptr};
const qv_vermodel_t* const square_s_pro_models[] = {&square_s_non_hr_1, &square_s_spectral, &square_s_1, nullptr};
const qv_vermodel_t* const square_xs_models[] = {&square_xs_1, nullptr};
const qv_vermodel_t* const square_xs_non_hr_models[] = {&square_xs_non_hr_1, nullptr};
const qv_vermodel_t* const square_xxs_non_hr_models[] = {&square_xxs_non_hr_1, nullptr};
// Pairs an ehmhr record with an ehm one, the two verifiers that fast_hr_chain uses after marlock.
const qv_vermodel_t* const rectangular_m_models[] = {&rectangular_m_1, &rectangular_m_non_hr_1, nullptr};
const qv_vermodel_t* const rectangular_m_non_hr_models[] = {&rectangular_m_non_hr_1, nullptr};
const qv_vermodel_t* const rectangular_s_models[] = {&rectangular_s_1, &rectangular_s_non_hr_1, nullptr};
const qv_vermodel_t* const rectangular_s_non_hr_models[] = {&rectangular_s_non_hr_1, nullptr};

// The row is used as an index without a check, so each entry in the descriptor list must give a
// valid one. A chain that cannot be built arrives at make_algorithm as null, and null is returned.
qv_algorithm_t* hybrid_create(qv_session_t* session, int row, const qv_extractorI* extractor,
                              const qv_vermodel_t* const* vermodels, bool spectral_full_search) {
    const Settings& r = algorithm_settings[row];
    const qv_algorithm_config_t config = qv::configs::enrolment_limits(r);
    // make_algorithm takes over the chain and deletes it on failure, so nothing is released here.
    // The two FeatureIds are temporaries that last only until this call is complete.
    qv_algorithm_t* a =
        qv::configs::make_algorithm(session, r.build_chain(session, extractor, row), r.template_type, r.sensor_size,
                                    FeatureIds(r.features_on), FeatureIds(r.features_changeable), config, vermodels);
    // An algorithm that could not take its feature is not the one described.
    if (a && spectral_full_search &&
        qv_algorithm_set_feature_state(a, QV_ALGORITHM_FEATURE_SPECTRAL_FULLSEARCH, 1) != 0) {
        // The algorithm owns its chain by now, so the chain must not be deleted separately.
        qv_algorithm_delete(a);
        return nullptr;
    }
    return a;
}

// The list is expanded twice. This pass makes one create function per entry, and it must come
// first because the descriptors below refer to those functions by name. The extractor is given as
// an object, and its address is taken here.
#define QV_HYBRID(name, row, extractor, models, full_search)                 \
    qv_algorithm_t* name##_create(qv_session_t* session) {                   \
        return hybrid_create(session, row, &extractor, models, full_search); \
    }
#include "config_hybrid_list.inc"
#undef QV_HYBRID

}  // namespace

extern "C" {
// A const at namespace scope is visible to other source files only if an extern declaration came
// before it. The braces of extern "C" do not supply one.
#define QV_HYBRID(name, row, extractor, models, full_search) \
    const qv_algorithmI hybrid_##name##_algorithm = {name##_create};
#include "config_hybrid_list.inc"
#undef QV_HYBRID
}
