// Structure of the exported threshold tables and feature models: the rules
// every table keeps, the rows and records that are fixed, and the array
// lengths against their verifier family.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>

#include "qv_verifier_tables.h"

namespace {

// Walks two hand-kept lists, one of threshold tables and one of feature-model arrays, and checks
// each entry against shared rules, then pins chosen entries to exact numbers. The lists pair every
// array with its name, and the name does more than label failures: it exempts one table from the
// rising-row rule and picks the record count a model must have. The tests only read constant data,
// so they can run in any order. The checks are non-fatal expectations, so one run reports every
// broken entry.
struct Table {
    const char* name;
    // Points at the whole two-dimensional array, so dereferencing it gives back something indexed
    // by row, then level.
    const qv_verifier_thresholds_t* t;
};
// A table is checked by the general rules only if it is listed here, and the count expected in the
// first test must change with the list.
const Table kTables[] = {
    {"ehm_thresholds_swipe", &ehm_thresholds_swipe},
    {"ehm_thresholds_rectangular_s", &ehm_thresholds_rectangular_s},
    {"ehm_thresholds_rectangular_m", &ehm_thresholds_rectangular_m},
    {"ehm_thresholds_square_xxs", &ehm_thresholds_square_xxs},
    {"ehm_thresholds_square_xs", &ehm_thresholds_square_xs},
    {"ehm_thresholds_square_s", &ehm_thresholds_square_s},
    {"ehm_thresholds_square_m", &ehm_thresholds_square_m},
    {"ehm_thresholds_square_l", &ehm_thresholds_square_l},
    {"ehm_thresholds_square_xl", &ehm_thresholds_square_xl},
    {"ehmhr_thresholds_rectangular_s", &ehmhr_thresholds_rectangular_s},
    {"ehmhr_thresholds_rectangular_m", &ehmhr_thresholds_rectangular_m},
    {"ehmhr_thresholds_square_xs", &ehmhr_thresholds_square_xs},
    {"ehmhr_thresholds_square_s", &ehmhr_thresholds_square_s},
    {"ehmhr_thresholds_square_m", &ehmhr_thresholds_square_m},
    {"spectral_thresholds_square_s", &spectral_thresholds_square_s},
    {"spectral_thresholds_square_m", &spectral_thresholds_square_m},
    {"spectral_thresholds_square_l", &spectral_thresholds_square_l},
    {"spectral_thresholds_square_xl", &spectral_thresholds_square_xl},
    {"spectralstr_thresholds_square_s", &spectralstr_thresholds_square_s},
    {"spectralstr_thresholds_square_m", &spectralstr_thresholds_square_m},
    {"spectralstr_thresholds_square_l", &spectralstr_thresholds_square_l},
    {"spectralstr_thresholds_square_xl", &spectralstr_thresholds_square_xl},
    {"zyn_thresholds_rectangular_s", &zyn_thresholds_rectangular_s},
    {"zyn_thresholds_rectangular_m", &zyn_thresholds_rectangular_m},
    {"zyn_thresholds_square_xxs", &zyn_thresholds_square_xxs},
    {"zyn_thresholds_square_xs", &zyn_thresholds_square_xs},
    {"zyn_thresholds_square_s", &zyn_thresholds_square_s},
    {"zyn_thresholds_square_m", &zyn_thresholds_square_m},
    {"tavro_thresholds_rectangular_s", &tavro_thresholds_rectangular_s},
    {"tavro_thresholds_rectangular_m", &tavro_thresholds_rectangular_m},
    {"tavro_thresholds_square_xxs", &tavro_thresholds_square_xxs},
    {"tavro_thresholds_square_xs", &tavro_thresholds_square_xs},
    {"tavro_thresholds_square_s", &tavro_thresholds_square_s},
    {"tavro_thresholds_square_m", &tavro_thresholds_square_m},
    {"tavro_thresholds_square_l", &tavro_thresholds_square_l},
    {"tavro_zyn_highfar_thresholds_square_xs", &tavro_zyn_highfar_thresholds_square_xs},
    {"tavro_zyn_highfar_thresholds_rectangular_s", &tavro_zyn_highfar_thresholds_rectangular_s},
    {"tavro_ehm_highfar_thresholds_square_xs", &tavro_ehm_highfar_thresholds_square_xs},
    {"tavro_ehm_highfar_thresholds_rectangular_s", &tavro_ehm_highfar_thresholds_rectangular_s},
    {"multitemplate_coherence_thresholds_ehmhr_rectangular_s", &multitemplate_coherence_thresholds_ehmhr_rectangular_s},
    {"multitemplate_coherence_thresholds_ehmhr_square_xs", &multitemplate_coherence_thresholds_ehmhr_square_xs},
    {"tarnex_re_m_ehm_nonhr_thresholds", &tarnex_re_m_ehm_nonhr_thresholds},
    {"tarnex_re_m_zyn_thresholds", &tarnex_re_m_zyn_thresholds},
    {"tarnex_re_s_ehm_nonhr_thresholds", &tarnex_re_s_ehm_nonhr_thresholds},
    {"tarnex_re_s_zyn_thresholds", &tarnex_re_s_zyn_thresholds},
    {"tarnex_re_s_tavro_thresholds", &tarnex_re_s_tavro_thresholds},
    {"tarnex_sq_m_ehm_thresholds", &tarnex_sq_m_ehm_thresholds},
    {"tarnex_sq_m_zyn_thresholds", &tarnex_sq_m_zyn_thresholds},
    {"tarnex_sq_m_tavro_thresholds", &tarnex_sq_m_tavro_thresholds},
    {"tarnex_7329E_xs_ehm_nonhr_thresholds", &tarnex_7329E_xs_ehm_nonhr_thresholds},
    {"tarnex_7329E_xs_zyn_thresholds", &tarnex_7329E_xs_zyn_thresholds},
    {"tarnex_7329E_xs_tavro_thresholds", &tarnex_7329E_xs_tavro_thresholds},
};

struct Model {
    // Searched for family words to find the expected length, so it has to be the array's real
    // name.
    const char* name;
    const qv_ml_feature_model_t* m;
    // Taken while the array type is still known, because the pointer beside it no longer carries a
    // length.
    size_t n;
};
// Builds name, pointer and length from one token so they cannot disagree. std::size needs a real
// array, so the header has to declare each model with its bound.
#define FX_MODEL(a) \
    { #a, a, std::size(a) }
const Model kModels[] = {
    FX_MODEL(ehm_rectangular_s_feature_models_square),
    FX_MODEL(ehm_rectangular_m_feature_models_square),
    FX_MODEL(ehm_square_xxs_feature_models_square),
    FX_MODEL(ehm_square_xs_feature_models_square),
    FX_MODEL(ehm_square_s_feature_models_square),
    FX_MODEL(ehm_square_m_feature_models_square),
    FX_MODEL(ehm_square_l_feature_models),
    FX_MODEL(ehm_square_xl_feature_models),
    FX_MODEL(ehmhr_rectangular_s_feature_models_square),
    FX_MODEL(ehmhr_rectangular_m_feature_models_square),
    FX_MODEL(ehmhr_square_xs_feature_models_square),
    FX_MODEL(ehmhr_square_s_feature_models_square),
    FX_MODEL(ehmhr_square_m_feature_models_square),
    FX_MODEL(high_far_ehm_nonhr_feature_model_rect_s),
    FX_MODEL(high_far_ehm_nonhr_feature_model_square_xs),
    FX_MODEL(tarnex_re_s_ehm_nonhr_feature_model),
    FX_MODEL(tarnex_re_m_ehm_nonhr_feature_model),
    FX_MODEL(tarnex_sq_m_ehm_feature_model),
    FX_MODEL(tarnex_7329E_xs_ehm_nonhr_feature_model),
    FX_MODEL(spectral_s_feature_models),
    FX_MODEL(spectral_m_feature_models),
    FX_MODEL(spectral_l_feature_models),
    FX_MODEL(spectral_xl_feature_models),
    FX_MODEL(spectral_default_feature_models),
    FX_MODEL(mt_coherence_ehmhr_rect_s_feature_models_square),
    FX_MODEL(mt_coherence_ehmhr_square_xs_feature_models_square),
    FX_MODEL(mt_coherence_feature_models_default),
    FX_MODEL(zyn_feature_model_rect_s),
    FX_MODEL(zyn_feature_model_rect_m),
    FX_MODEL(zyn_feature_model_square_xxs),
    FX_MODEL(zyn_feature_model_square_xs),
    FX_MODEL(zyn_feature_model_square_s),
    FX_MODEL(zyn_feature_model_square_m),
    FX_MODEL(high_far_zyn_feature_model_rect_s),
    FX_MODEL(high_far_zyn_feature_model_square_xs),
    FX_MODEL(tarnex_re_s_zyn_feature_model),
    FX_MODEL(tarnex_re_m_zyn_feature_model),
    FX_MODEL(tarnex_sq_m_zyn_feature_model),
    FX_MODEL(tarnex_7329E_xs_zyn_feature_model),
    FX_MODEL(tavro_chained_feature_model_square_xxs),
    FX_MODEL(tavro_chained_feature_model_square_xs),
    FX_MODEL(tavro_chained_feature_model_square_s),
    FX_MODEL(tavro_chained_feature_model_square_m),
    FX_MODEL(tavro_chained_feature_model_square_l),
    FX_MODEL(tavro_chained_feature_model_rect_s),
    FX_MODEL(tavro_chained_feature_model_rect_m),
    FX_MODEL(tarnex_re_s_tavro_feature_model),
    FX_MODEL(tarnex_sq_m_tavro_feature_model),
    FX_MODEL(tarnex_7329E_xs_tavro_feature_model),
    FX_MODEL(tavro_feature_model_square_l),
};
#undef FX_MODEL

TEST(VerifierTables, EveryTableKeepsTheStructuralRules) {
    // Catches a row dropped from the list, which the loop below could not notice.
    EXPECT_EQ(52u, std::size(kTables));
    for (const auto& tab : kTables) {
        const auto& t = *tab.t;
        // This one table may have a row lower than the row above it; FixedRows demands that it
        // really does. It must still rise along its levels.
        const bool falls = std::strcmp(tab.name, "multitemplate_coherence_thresholds_ehmhr_square_xs") == 0;
        // Where both rising rules hold, this corner is the largest entry, so a zero here would
        // mean a table of nothing but zeros.
        EXPECT_NE(0, t[6][27]) << tab.name;
        for (int r = 0; r < 7; ++r) {
            EXPECT_EQ(0, t[r][0]) << tab.name << " row " << r;
            for (int c = 0; c < 28; ++c) {
                // Calibration counts an accept when the score is above the entry, and no 16-bit
                // score can be above 0xFFFF.
                EXPECT_NE(0xFFFF, t[r][c]) << tab.name;
                if (c > 0) {
                    // Equal neighbours are allowed, since some tables repeat one value over
                    // several levels, such as 5492 at levels 20 to 27 of the row pinned below.
                    EXPECT_LE(t[r][c - 1], t[r][c]) << tab.name << " row " << r << " level " << c;
                }
                if (r > 0 && !falls) {
                    // Rows stand for growing template counts, so at one level the threshold may
                    // not drop: level 1 of ehm_thresholds_square_m goes from 2562 in row 0 to 4048
                    // in row 6.
                    EXPECT_LE(t[r - 1][c], t[r][c]) << tab.name << " row " << r << " level " << c;
                }
            }
        }
    }
}

TEST(VerifierTables, FixedRows) {
    // These numbers are also the fixed entries calibrate is given for this table, so a change must
    // be made in both places.
    const auto& m = ehm_thresholds_square_m;
    EXPECT_EQ(0, m[0][0]);
    EXPECT_EQ(2562, m[0][1]);
    EXPECT_EQ(3069, m[0][2]);
    EXPECT_EQ(3324, m[0][3]);
    for (int c = 20; c < 28; ++c) EXPECT_EQ(5492, m[0][c]) << c;
    // Strictly below, so the flat stretch begins exactly at level 20.
    EXPECT_LT(m[0][19], 5492);
    EXPECT_EQ(4048, m[6][1]);
    EXPECT_EQ(4457, m[6][2]);
    EXPECT_EQ(7991, m[6][27]);
    // Column 0 is skipped because it must be 0 in every table.
    for (int r = 0; r < 7; ++r)
        for (int c = 1; c < 28; ++c) EXPECT_EQ(1000, tavro_thresholds_square_l[r][c]);
    const auto& x = multitemplate_coherence_thresholds_ehmhr_square_xs;
    bool fell = false;
    for (int c = 0; c < 28; ++c) {
        // Rows 0 to 4 are identical, so a fall can only appear going into row 5 or row 6.
        for (int r = 1; r <= 4; ++r) EXPECT_EQ(x[0][c], x[r][c]) << c;
        for (int r = 1; r < 7; ++r) fell = fell || x[r][c] < x[r - 1][c];
    }
    // Without a fall somewhere, the exemption in the first test would have no reason to exist.
    EXPECT_TRUE(fell);
}

TEST(VerifierTables, FeatureModelsFitTheirVerifierFamily) {
    auto has = [](const char* name, const char* part) { return std::strstr(name, part) != nullptr; };
    for (const auto& m : kModels) {
        // The default fits the plain ehm and ehmhr models. Later matches overwrite earlier ones,
        // so the order matters for a name holding two family words.
        size_t want = 30;
        if (has(m.name, "spectral")) want = 17;
        if (has(m.name, "coherence")) want = 24;
        // The zyn vector is the 30 ehm features followed by 27 spectral HR ones.
        if (has(m.name, "zyn")) want = 57;
        // The chained vector adds 4 keypoint features to those 57.
        if (has(m.name, "tavro")) want = 61;
        // Matched by full name, after the tavro test has set 61: this model takes the 4 keypoint
        // features alone, while tavro_chained_feature_model_square_l keeps 61.
        if (std::strcmp(m.name, "tavro_feature_model_square_l") == 0) want = 4;
        EXPECT_EQ(want, m.n) << m.name;
        // Features are clamped to this range before weighting. Equality must pass, because
        // calibrate's offset record has min equal to max.
        for (size_t i = 0; i < m.n; ++i) EXPECT_LE(m.m[i].min, m.m[i].max) << m.name << " " << i;
    }
    // Rounds to the nearest 1/65536, for non-negative values only: 31.71 becomes 2078146.56, then
    // 2078147.
    auto q16 = [](double v) { return uint32_t(v * 65536.0 + 0.5); };
    struct {
        // A reference, so the comparison reads the library's own record.
        const qv_ml_feature_model_t& rec;
        qv_ml_feature_model_t want;
    } fixed[] = {
        {spectral_m_feature_models[0], {88, 21633, q16(5826.14), q16(8443.37), 15726, 32767}},
        {ehm_square_l_feature_models[0], {0, 5110, q16(31.71), q16(520.44), 18054, 0}},
        {ehm_square_l_feature_models[9], {215, 22499, q16(6934.59), q16(7015.85), 32763, 0}},
    };
    for (const auto& f : fixed) {
        EXPECT_EQ(f.want.min, f.rec.min);
        EXPECT_EQ(f.want.max, f.rec.max);
        EXPECT_EQ(f.want.mean, f.rec.mean);
        EXPECT_EQ(f.want.scale, f.rec.scale);
        EXPECT_EQ(f.want.w1, f.rec.w1);
        EXPECT_EQ(f.want.w2, f.rec.w2);
    }
    // The first record has to carry weight, as the other three are required to be empty.
    EXPECT_NE(0, tavro_feature_model_square_l[0].w1);
    for (int i = 1; i < 4; ++i) {
        const auto& r = tavro_feature_model_square_l[i];
        // The OR is zero only when all four fields are; a sum could hide weights that cancel, such
        // as 5 and -5.
        EXPECT_EQ(0, r.min | r.max | r.w1 | r.w2);
        EXPECT_EQ(0u, r.mean | r.scale);
    }
}

}  // namespace
