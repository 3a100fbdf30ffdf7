// The zyn configurations: marlock, ehm, then the zyn verifier on
// high-resolution spectral templates seeded by the ehm alignment, for six
// sensor geometries in a plain and a 250 dpi (speed) form.
#include "config_common.h"
#include "qv_session_keys.h"
#include "qv_verifier_tables.h"

namespace {

using qv::configs::ChainBuild;
using qv::configs::FeatureIds;
using qv::configs::linear;
using qv::configs::quadratic;

constexpr uint32_t kEhm = QV_TEMPLATE_QV_EHM;
constexpr uint32_t kSpectralHr = QV_TEMPLATE_QV_SPECTRAL_HR;
constexpr uint32_t kZyn = QV_TEMPLATE_QV_ZYN;

// Shared by all the geometries: every feature starts on, and the one at index 1 is not in the
// changeable set.
constexpr uint32_t kFeaturesOn[QV_ALGORITHM_NBR_OF_FEATURES] = {1, 1, 1};
constexpr uint32_t kFeaturesChangeable[QV_ALGORITHM_NBR_OF_FEATURES] = {1, 0, 1};

// Everything that varies between sensors, including the models, travels in this one struct, so a
// row cannot be paired with another sensor's models by a wrong index. The initialisers below are
// positional, so the member order matters.
struct Geometry {
    uint32_t sensor_size;
    uint8_t max_subtemplates;
    uint8_t max_enrollment_templates;
    uint32_t min_area_per_template_px;
    uint8_t ehm_subtemplates;
    uint8_t zyn_subtemplates;
    const qv_vermodel_t* const* vermodels;
};

// Builds the limits and the three-link chain for one geometry. Only the extended-data count and
// the maximum template size come from the session; FAR values and subtemplate counts are fixed,
// unlike in the maker's zyn chains.
qv_algorithm_t* zyn_create(qv_session_t* session, const Geometry& g, const qv_extractorI* extractor) {
    qv_algorithm_config_t config{};
    config.max_nbr_of_subtemplates = g.max_subtemplates;
    // This count applies to the spectral type named on the next lines, the same type that the zyn
    // link extracts. The tavro configurations read theirs under another key.
    config.max_nbr_of_subtemplates_with_extended_data =
        static_cast<uint8_t>(qv_session_get_int(session, QV_KEY_MULTITEMPLATE_ZYN_TEMPLATES, 0));
    config.extended_data_type = QV_TEMPLATE_QV_SPECTRAL_HR;
    config.max_template_size = static_cast<uint32_t>(qv_session_get_int(session, QV_KEY_MULTITEMPLATE_MAX_SIZE, 0));
    config.max_nbr_of_enrollment_templates = g.max_enrollment_templates;
    config.minimum_area_per_template = g.min_area_per_template_px;
    // The minimum area and quality are the same for all six geometries, so they are written here
    // and not in Geometry.
    config.minimum_area = 81;
    config.minimum_quality = 20;

    ChainBuild b;
    // The chain runs in the order of these add calls. The setters are reached only when add
    // returned a link.
    if (qv_algorithm_link_t* l = b.add({extractor, kEhm, kEhm, nullptr, &marlock_verifier, &marlock_verifier, 0, 0}))
        qv_algorithm_link_set_flag(l, QV_ALGORITHM_LINK_FLAG_KEEP_SCORES);
    // The 2 and 2 are constants here; the maker's version of this link takes both values from the
    // session.
    if (qv_algorithm_link_t* l = b.add({extractor, kEhm, kEhm, nullptr, &ehm_verifier, &ehm_verifier, 2, 2}))
        qv_algorithm_link_set_nbr_of_subtemplates(l, g.ehm_subtemplates);
    // The zyn verifier gets its own smaller count, which in each geometry below is a third of the
    // ehm count rounded down: 24 gives 8, 32 gives 10 and 40 gives 13.
    if (qv_algorithm_link_t* l = b.add({&spectral_hr_extractor, kSpectralHr, kZyn, qv::configs::zyn_preprocessors,
                                        &spectral_hr_verifier, &zyn_verifier, 0, 0}))
        qv_algorithm_link_set_nbr_of_subtemplates(l, g.zyn_subtemplates);
    return qv::configs::make_algorithm(session, b.release(), kZyn, g.sensor_size, FeatureIds(kFeaturesOn),
                                       FeatureIds(kFeaturesChangeable), config, g.vermodels);
}

// Each geometry has one quadratic ehm model and one linear zyn model, with 30 and 57 following the
// verifier as in the other configurations. The tables are shared with config_tavro.cpp wherever
// the same names appear there.
const qv_vermodel_t square_m_1 =
    quadratic(&ehm_verifier, 30, ehm_square_m_feature_models_square, &ehm_thresholds_square_m);
const qv_vermodel_t square_m_2 = linear(&zyn_verifier, 57, zyn_feature_model_square_m, &zyn_thresholds_square_m);
const qv_vermodel_t square_s_1 =
    quadratic(&ehm_verifier, 30, ehm_square_s_feature_models_square, &ehm_thresholds_square_s);
const qv_vermodel_t square_s_2 = linear(&zyn_verifier, 57, zyn_feature_model_square_s, &zyn_thresholds_square_s);
const qv_vermodel_t square_xs_1 =
    quadratic(&ehm_verifier, 30, ehm_square_xs_feature_models_square, &ehm_thresholds_square_xs);
const qv_vermodel_t square_xs_2 = linear(&zyn_verifier, 57, zyn_feature_model_square_xs, &zyn_thresholds_square_xs);
const qv_vermodel_t square_xxs_1 =
    quadratic(&ehm_verifier, 30, ehm_square_xxs_feature_models_square, &ehm_thresholds_square_xxs);
const qv_vermodel_t square_xxs_2 = linear(&zyn_verifier, 57, zyn_feature_model_square_xxs, &zyn_thresholds_square_xxs);
const qv_vermodel_t rectangular_m_1 =
    quadratic(&ehm_verifier, 30, ehm_rectangular_m_feature_models_square, &ehm_thresholds_rectangular_m);
const qv_vermodel_t rectangular_m_2 =
    linear(&zyn_verifier, 57, zyn_feature_model_rect_m, &zyn_thresholds_rectangular_m);
const qv_vermodel_t rectangular_s_1 =
    quadratic(&ehm_verifier, 30, ehm_rectangular_s_feature_models_square, &ehm_thresholds_rectangular_s);
const qv_vermodel_t rectangular_s_2 =
    linear(&zyn_verifier, 57, zyn_feature_model_rect_s, &zyn_thresholds_rectangular_s);

// Some of these lists have the same names as lists in config_tavro.cpp, but these hold two models
// and no tavro one. The anonymous namespace keeps them apart. The null entry marks the end.
const qv_vermodel_t* const square_m_models[] = {&square_m_1, &square_m_2, nullptr};
const qv_vermodel_t* const square_s_models[] = {&square_s_1, &square_s_2, nullptr};
const qv_vermodel_t* const square_xs_models[] = {&square_xs_1, &square_xs_2, nullptr};
const qv_vermodel_t* const square_xxs_models[] = {&square_xxs_1, &square_xxs_2, nullptr};
const qv_vermodel_t* const rectangular_m_models[] = {&rectangular_m_1, &rectangular_m_2, nullptr};
const qv_vermodel_t* const rectangular_s_models[] = {&rectangular_s_1, &rectangular_s_2, nullptr};

// The fields are sensor size, subtemplate maximum, enrolment maximum, minimum area per template,
// ehm count, zyn count and models. The area needed per template falls from 33 to 13 as the
// subtemplate maximum rises from 64 to 96.
const Geometry kSquareM = {4, 64, 24, 33, 24, 8, square_m_models};
const Geometry kSquareS = {5, 72, 32, 25, 32, 10, square_s_models};
const Geometry kSquareXs = {6, 96, 32, 17, 40, 13, square_xs_models};
const Geometry kSquareXxs = {7, 96, 32, 13, 40, 13, square_xxs_models};
const Geometry kRectangularM = {8, 64, 24, 33, 24, 8, rectangular_m_models};
const Geometry kRectangularS = {9, 72, 32, 25, 32, 10, rectangular_s_models};

// Generates the functions name_create and name_speed_create, since a descriptor's create function
// receives only the session and cannot be told the geometry. A search for square_m_create finds no
// written-out definition; it comes from here. The speed form uses the speedmem extractor, not the
// speed extractor of the maker and tavro files.
#define QV_ZYN(name, geometry)                                                                              \
    qv_algorithm_t* name##_create(qv_session_t* s) { return zyn_create(s, geometry, &embedded_extractor); } \
    qv_algorithm_t* name##_speed_create(qv_session_t* s) {                                                  \
        return zyn_create(s, geometry, &embedded_speedmem_extractor);                                       \
    }
QV_ZYN(square_m, kSquareM)
QV_ZYN(square_s, kSquareS)
QV_ZYN(square_xs, kSquareXs)
QV_ZYN(square_xxs, kSquareXxs)
QV_ZYN(rectangular_m, kRectangularM)
QV_ZYN(rectangular_s, kRectangularS)
#undef QV_ZYN

}  // namespace

extern "C" {
// Each geometry has a plain and a speed descriptor, so adding one takes a Geometry, a QV_ZYN line
// and two entries here.
const qv_algorithmI zyn_square_m_algorithm = {square_m_create};
const qv_algorithmI zyn_square_m_speed_algorithm = {square_m_speed_create};
const qv_algorithmI zyn_square_s_algorithm = {square_s_create};
const qv_algorithmI zyn_square_s_speed_algorithm = {square_s_speed_create};
const qv_algorithmI zyn_square_xs_algorithm = {square_xs_create};
const qv_algorithmI zyn_square_xs_speed_algorithm = {square_xs_speed_create};
const qv_algorithmI zyn_square_xxs_algorithm = {square_xxs_create};
const qv_algorithmI zyn_square_xxs_speed_algorithm = {square_xxs_speed_create};
const qv_algorithmI zyn_rectangular_m_algorithm = {rectangular_m_create};
const qv_algorithmI zyn_rectangular_m_speed_algorithm = {rectangular_m_speed_create};
const qv_algorithmI zyn_rectangular_s_algorithm = {rectangular_s_create};
const qv_algorithmI zyn_rectangular_s_speed_algorithm = {rectangular_s_speed_create};
}
