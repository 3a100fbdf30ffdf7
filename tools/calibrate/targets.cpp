// The targets: each algorithm descriptor the calibration measures, the arrays
// it writes and the chain it models.
#include "calibrate.h"

namespace calibrate {

std::vector<FixedEntry> square_m_fixed() {
    std::vector<FixedEntry> f = {{0, 1, 2562}, {0, 2, 3069}, {0, 3, 3324}, {6, 1, 4048},
                                 {6, 2, 4457}, {6, 27, 7991}, {1, 14, 5779}, {2, 14, 5893}};
    for (int l = 20; l < kLevels; ++l) f.push_back({0, l, 5492});
    return f;
}

#define ZYN_TARGET(g, cols, rows, keep, zkeep, max, ehm_g, model_g, table_g)                                        \
    {"zyn_" #g, &zyn_##g##_algorithm, cols, rows, keep, true, 2, 2, zkeep, max,                                      \
     {{"ehm_" #ehm_g "_feature_models_square", "ehm_thresholds_" #ehm_g, 30, true},                                  \
      {"zyn_feature_model_" #model_g, "zyn_thresholds_" #table_g, 57, false}},                                        \
     {}, {}, &ehm_verifier, "hybrid_" #g "_non_hr", ehm_##ehm_g##_feature_models_square, &ehm_thresholds_##ehm_g}

uint32_t q16(double v);

// The 160x160 minutiae chain with spectral full search: records 0 (the card
// match score) and 9 (the spectral match score) of its linear model are fixed.
Target hybrid_square_l() {
    Target t{"hybrid_square_l", &hybrid_square_l_algorithm, 160, 160, 16, false, 0, 0, 0, 32,
             {{"ehm_square_l_feature_models", "ehm_thresholds_square_l", 30, false}, {nullptr, nullptr, 0, false}},
             {}, {}};
    t.fixed_records = {{0, {0, 5110, q16(31.71), q16(520.44), 18054, 0}},
                       {9, {215, 22499, q16(6934.59), q16(7015.85), 32763, 0}}};
    return t;
}

std::vector<Target> targets() {
    return {
        {"zyn_tarnex_re_m", &zyn_tarnex_re_m_speed_algorithm, 160, 96, 24, true, 2, 3, 14, 64,
         {{"tarnex_re_m_ehm_nonhr_feature_model", "tarnex_re_m_ehm_nonhr_thresholds", 30, false},
          {"tarnex_re_m_zyn_feature_model", "tarnex_re_m_zyn_thresholds", 57, false}},
         {}, {}},
        {"hybrid_square_m_non_hr", &hybrid_square_m_non_hr_speed_algorithm, 128, 128, 24, false, 0, 0, 0, 64,
         {{"ehm_square_m_feature_models_square", "ehm_thresholds_square_m", 30, true}, {nullptr, nullptr, 0, false}},
         square_m_fixed(), {{0, 19, 5492}}},
        // Adapter indexes 1 and 2, main: the maker's square_m zyn chain (no zyn preprocessing).
        {"zyn_tarnex_sq_m", &zyn_tarnex_sq_m_speed_algorithm, 128, 128, 24, true, 2, 3, 14, 64,
         {{"tarnex_sq_m_ehm_feature_model", "tarnex_sq_m_ehm_thresholds", 30, false},
          {"tarnex_sq_m_zyn_feature_model", "tarnex_sq_m_zyn_thresholds", 57, false}},
         {}, {}},
        {"hybrid_rectangular_m_non_hr", &hybrid_rectangular_m_non_hr_speed_algorithm, 160, 96, 24, false, 0, 0, 0, 64,
         {{"ehm_rectangular_m_feature_models_square", "ehm_thresholds_rectangular_m", 30, true},
          {nullptr, nullptr, 0, false}},
         {}, {}},
        {"zyn_7329E_xs", &zyn_7329E_xs_algorithm, 96, 96, 40, true, 2, 3, 24, 96,
         {{"tarnex_7329E_xs_ehm_nonhr_feature_model", "tarnex_7329E_xs_ehm_nonhr_thresholds", 30, false},
          {"tarnex_7329E_xs_zyn_feature_model", "tarnex_7329E_xs_zyn_thresholds", 57, false}},
         {}, {}},
        {"hybrid_square_xs_non_hr", &hybrid_square_xs_non_hr_algorithm, 96, 96, 40, false, 0, 0, 0, 96,
         {{"ehm_square_xs_feature_models_square", "ehm_thresholds_square_xs", 30, true}, {nullptr, nullptr, 0, false}},
         {}, {}},
        // The rectangular_s and square_xxs windows are the adapter's chips (portrait).
        {"hybrid_rectangular_s_non_hr", &hybrid_rectangular_s_non_hr_algorithm, 64, 176, 32, false, 0, 0, 0, 72,
         {{"ehm_rectangular_s_feature_models_square", "ehm_thresholds_rectangular_s", 30, true},
          {nullptr, nullptr, 0, false}},
         {}, {}},
        {"hybrid_square_xxs_non_hr", &hybrid_square_xxs_non_hr_algorithm, 64, 80, 40, false, 0, 0, 0, 96,
         {{"ehm_square_xxs_feature_models_square", "ehm_thresholds_square_xxs", 30, true},
          {nullptr, nullptr, 0, false}},
         {}, {}},
        {"hybrid_square_s_non_hr", &hybrid_square_s_non_hr_algorithm, 112, 112, 32, false, 0, 0, 0, 72,
         {{"ehm_square_s_feature_models_square", "ehm_thresholds_square_s", 30, true}, {nullptr, nullptr, 0, false}},
         {}, {}},
        {"hybrid_square_xl", &hybrid_square_xl_algorithm, 196, 196, 8, false, 0, 0, 0, 16,
         {{"ehm_square_xl_feature_models", "ehm_thresholds_square_xl", 30, false}, {nullptr, nullptr, 0, false}},
         {}, {}},
        // The high-resolution minutiae chains: marlock, then ehmhr.
        {"hybrid_square_m", &hybrid_square_m_algorithm, 128, 128, 24, false, 0, 0, 0, 64,
         {{"ehmhr_square_m_feature_models_square", "ehmhr_thresholds_square_m", 30, true},
          {nullptr, nullptr, 0, false}},
         {}, {}, &ehmhr_verifier},
        {"hybrid_square_s", &hybrid_square_s_algorithm, 112, 112, 32, false, 0, 0, 0, 72,
         {{"ehmhr_square_s_feature_models_square", "ehmhr_thresholds_square_s", 30, true},
          {nullptr, nullptr, 0, false}},
         {}, {}, &ehmhr_verifier},
        {"hybrid_square_xs", &hybrid_square_xs_algorithm, 96, 96, 40, false, 0, 0, 0, 96,
         {{"ehmhr_square_xs_feature_models_square", "ehmhr_thresholds_square_xs", 30, true},
          {nullptr, nullptr, 0, false}},
         {}, {}, &ehmhr_verifier},
        {"hybrid_rectangular_m", &hybrid_rectangular_m_algorithm, 160, 96, 24, false, 0, 0, 0, 64,
         {{"ehmhr_rectangular_m_feature_models_square", "ehmhr_thresholds_rectangular_m", 30, true},
          {nullptr, nullptr, 0, false}},
         {}, {}, &ehmhr_verifier},
        {"hybrid_rectangular_s", &hybrid_rectangular_s_algorithm, 64, 176, 32, false, 0, 0, 0, 72,
         {{"ehmhr_rectangular_s_feature_models_square", "ehmhr_thresholds_rectangular_s", 30, true},
          {nullptr, nullptr, 0, false}},
         {}, {}, &ehmhr_verifier},
        // The zyn chains of six geometries share their ehm link's arrays with
        // the non-HR minutiae chains, which measure them; only the zyn link is
        // fitted here.
        hybrid_square_l(),
        ZYN_TARGET(square_m, 128, 128, 24, 8, 64, square_m, square_m, square_m),
        ZYN_TARGET(square_s, 112, 112, 32, 10, 72, square_s, square_s, square_s),
        ZYN_TARGET(square_xs, 96, 96, 40, 13, 96, square_xs, square_xs, square_xs),
        ZYN_TARGET(square_xxs, 64, 80, 40, 13, 96, square_xxs, square_xxs, square_xxs),
        ZYN_TARGET(rectangular_m, 160, 96, 24, 8, 64, rectangular_m, rect_m, rectangular_m),
        ZYN_TARGET(rectangular_s, 64, 176, 32, 10, 72, rectangular_s, rect_s, rectangular_s),
    };
}
#undef ZYN_TARGET

// The tavro chains: marlock, ehm, zyn, then the keypoint link seeded with
// zyn's alignment; ehm and zyn accepts are shifted by 2 levels. Their ehm and
// zyn arrays are measured by other targets. The rejects come from the
// session: with its defaults the ehm and zyn links reject at level 0 at their
// ends, ehm rejects early at level 0 after 14 templates and zyn at level 3
// after 5. The keypoint link's own early reject (at level 4 or above) is not
// modelled: it only drops trials, so the table read without it is the stricter.
struct Rejects {
    int ehm_end = 0, ehm_early = 0, ehm_early_min = 14, zyn_end = 0, zyn_early = 3, zyn_early_min = 5;
};

Target tavro_target(const char* name, const qv_algorithmI* a, int cols, int rows, int n, int max_subtemplates,
                    const char* measured_by, ModelDesc ehm, const qv_ml_feature_model_t* ehm_model,
                    const qv_verifier_thresholds_t* ehm_table, ModelDesc zyn, const qv_ml_feature_model_t* zyn_model,
                    const qv_verifier_thresholds_t* zyn_table, ModelDesc tavro, Rejects rj = {}) {
    Target t{name, a, cols, rows, n, true, rj.ehm_end, 2, n / 2, max_subtemplates, {ehm, zyn}, {}, {}};
    t.ehm_early_far = rj.ehm_early;
    t.ehm_early_min = rj.ehm_early_min;
    t.first_measured_by = measured_by;
    t.first_model = ehm_model;
    t.first_table = ehm_table;
    t.tavro = true;
    t.second_model = zyn_model;
    t.second_table = zyn_table;
    t.zyn_accept_shift = 2;
    t.zyn_reject_far = rj.zyn_end;
    t.zyn_early_far = rj.zyn_early;
    t.zyn_early_min = rj.zyn_early_min;
    t.tavro_keep = n / 2;
    t.tavro_model = tavro;
    return t;
}

#define TAVRO_TARGET(g, cols, rows, n, max, model_g, table_g)                                                      \
    tavro_target("tavro_" #g, &tavro_##g##_algorithm, cols, rows, n, max, "hybrid_" #g "_non_hr and zyn_" #g,        \
                 {"ehm_" #g "_feature_models_square", "ehm_thresholds_" #g, 30, true}, ehm_##g##_feature_models_square, \
                 &ehm_thresholds_##g, {"zyn_feature_model_" #model_g, "zyn_thresholds_" #g, 57, false},               \
                 zyn_feature_model_##model_g, &zyn_thresholds_##g,                                                   \
                 {"tavro_chained_feature_model_" #model_g, "tavro_thresholds_" #table_g, 61, false})

// The maker's rectangular_s tavro chain (adapter indexes 5 and 6, its speed
// variant reads the same arrays): the tavro rectangular_s chain on the maker's
// records and rejects. Every link is fitted here, and the ehm and zyn links
// also carry their high-false-accept models.
Target tavro_tarnex_re_s() {
    Target t = tavro_target("tavro_tarnex_re_s", &tavro_tarnex_re_s_algorithm, 64, 176, 32, 72, nullptr,
                            {"tarnex_re_s_ehm_nonhr_feature_model", "tarnex_re_s_ehm_nonhr_thresholds", 30, false},
                            nullptr, nullptr, {"tarnex_re_s_zyn_feature_model", "tarnex_re_s_zyn_thresholds", 57, false},
                            nullptr, nullptr,
                            {"tarnex_re_s_tavro_feature_model", "tarnex_re_s_tavro_thresholds", 61, false},
                            Rejects{1, 1, 14, 3, 4, 5});
    t.high[0] = {"high_far_ehm_nonhr_feature_model_rect_s", "tavro_ehm_highfar_thresholds_rectangular_s", 30, false};
    t.high[1] = {"high_far_zyn_feature_model_rect_s", "tavro_zyn_highfar_thresholds_rectangular_s", 57, false};
    return t;
}

// The maker's square_xs tavro chain (adapter index 4): the tavro square_xs
// chain on the maker's 7329E records and rejects. Every primary array is
// measured elsewhere (the ehm and zyn ones by zyn_7329E_xs, the keypoint
// link's by tavro_square_xs); only the high-false-accept models are fitted.
Target tavro_tarnex_sq_xs() {
    Target t = tavro_target("tavro_tarnex_sq_xs", &tavro_tarnex_sq_xs_algorithm, 96, 96, 40, 96,
                            "zyn_7329E_xs and tavro_square_xs",
                            {"tarnex_7329E_xs_ehm_nonhr_feature_model", "tarnex_7329E_xs_ehm_nonhr_thresholds", 30, false},
                            tarnex_7329E_xs_ehm_nonhr_feature_model, &tarnex_7329E_xs_ehm_nonhr_thresholds,
                            {"tarnex_7329E_xs_zyn_feature_model", "tarnex_7329E_xs_zyn_thresholds", 57, false},
                            tarnex_7329E_xs_zyn_feature_model, &tarnex_7329E_xs_zyn_thresholds,
                            {"tavro_chained_feature_model_square_xs", "tavro_thresholds_square_xs", 61, false},
                            Rejects{1, 1, 14, 3, 4, 5});
    t.third_model = tavro_chained_feature_model_square_xs;
    t.third_table = &tavro_thresholds_square_xs;
    t.high[0] = {"high_far_ehm_nonhr_feature_model_square_xs", "tavro_ehm_highfar_thresholds_square_xs", 30, false};
    t.high[1] = {"high_far_zyn_feature_model_square_xs", "tavro_zyn_highfar_thresholds_square_xs", 57, false};
    return t;
}

// The tavro chain of the 160x160 geometry (its square_m descriptor reads the
// same arrays): ehm and zyn on the square_m records, then the keypoint link
// whose table is fixed at 1000.
Target tavro_square_l() {
    Target t = tavro_target("tavro_square_l", &tavro_square_l_algorithm, 160, 160, 16, 32,
                            "hybrid_square_m_non_hr and zyn_square_m",
                            {"ehm_square_m_feature_models_square", "ehm_thresholds_square_m", 30, true},
                            ehm_square_m_feature_models_square, &ehm_thresholds_square_m,
                            {"zyn_feature_model_square_m", "zyn_thresholds_square_m", 57, false},
                            zyn_feature_model_square_m, &zyn_thresholds_square_m,
                            {"tavro_chained_feature_model_square_l", "tavro_thresholds_square_l", 61, false});
    t.tavro_fixed = 1000;
    return t;
}

std::vector<Target> tavro_targets() {
    return {
        TAVRO_TARGET(square_xxs, 64, 80, 40, 96, square_xxs, square_xxs),
        TAVRO_TARGET(square_xs, 96, 96, 40, 96, square_xs, square_xs),
        TAVRO_TARGET(rectangular_s, 64, 176, 32, 72, rect_s, rectangular_s),
        // The maker's square_m tavro chain: the tavro square_m chain on the maker's
        // records and rejects (ehm 1 at the end and early, zyn 3 at the end and 4
        // early).
        tavro_target("tavro_tarnex_sq_m", &tavro_tarnex_sq_m_algorithm, 128, 128, 24, 64, "zyn_tarnex_sq_m",
                     {"tarnex_sq_m_ehm_feature_model", "tarnex_sq_m_ehm_thresholds", 30, false},
                     tarnex_sq_m_ehm_feature_model, &tarnex_sq_m_ehm_thresholds,
                     {"tarnex_sq_m_zyn_feature_model", "tarnex_sq_m_zyn_thresholds", 57, false},
                     tarnex_sq_m_zyn_feature_model, &tarnex_sq_m_zyn_thresholds,
                     {"tarnex_sq_m_tavro_feature_model", "tarnex_sq_m_tavro_thresholds", 61, false},
                     Rejects{1, 1, 14, 3, 4, 5}),
        tavro_tarnex_re_s(),
        tavro_tarnex_sq_xs(),
        tavro_square_l(),
    };
}
#undef TAVRO_TARGET

}  // namespace calibrate
