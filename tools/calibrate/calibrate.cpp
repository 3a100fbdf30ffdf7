// calibrate: measures the score models and threshold tables of one algorithm
// descriptor on generated fingers (and, for the report, on crops of real
// images) through the road the adapter takes: the descriptor's own
// extraction, the feature vectors its verifiers really produce, and the
// chain's pre-selection before each table is read.
//
// Fingers are split three ways: the first part fits the models, the second
// sets the thresholds, the third only checks. Every pair comparison is
// independent and lands in its own slot, so --jobs changes the speed, never
// the bytes.
#include <algorithm>
#include <array>
#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "chain_score.h"
#include "impostor_windows.h"
#include "score_fit.h"
#include "threshold_table.h"
#include "impression.h"
#include "master.h"
#include "fx_alloc.h"
#include "qv_algorithm.h"
#include "qv_algorithm_descriptors.h"
#include "qv_alignment.h"
#include "qv_finger.h"
#include "qv_image.h"
#include "qv_match.h"
#include "qv_ml.h"
#include "qv_multitemplate_enroll.h"
#include "qv_verifier.h"
#include "qv_verifier_tables.h"
#include "grey_image.h"

namespace {

using namespace calibrate;

// ---------------------------------------------------------------- targets

struct ModelDesc {
    const char* array;  // feature-model array
    const char* table;  // threshold table
    int features;
    bool quadratic;
};

struct Target {
    const char* name;
    const qv_algorithmI* algorithm;
    int cols, rows;           // the geometry's window
    int marlock_keep;         // subtemplates the ehm link compares
    bool zyn;                 // a zyn link follows the ehm link
    int ehm_reject_far;       // end-of-link reject level of the ehm link
    int ehm_accept_shift;     // levels the ehm link's accept is shifted by
    int zyn_keep;             // subtemplates the zyn link compares
    int max_subtemplates;
    ModelDesc models[2];
    std::vector<FixedEntry> fixed;     // of the first table
    std::vector<FixedEntry> ceilings;  // entries of the first table that must stay below a value
    const qv_verifierI* first = &ehm_verifier;  // the verifier of the link after marlock
    // Set when another target already measured the first link's arrays: they
    // are read as built into the library and only the zyn link is fitted.
    const char* first_measured_by = nullptr;
    const qv_ml_feature_model_t* first_model = nullptr;
    const qv_verifier_thresholds_t* first_table = nullptr;
    // A keypoint link after the zyn link: then the zyn link's arrays come from
    // the library too (models[1] names them) and models[1] is only read, while
    // the tavro link's model and table are fitted (tavro_model).
    bool tavro = false;
    const qv_ml_feature_model_t* second_model = nullptr;
    const qv_verifier_thresholds_t* second_table = nullptr;
    int zyn_accept_shift = 0;                 // levels the zyn link's accept is shifted by
    int zyn_reject_far = 0;                   // end-of-link reject level of the zyn link
    int zyn_early_far = 0, zyn_early_min = 0;  // early reject of the zyn link (min 0: none)
    int ehm_early_far = 0, ehm_early_min = 0;  // early reject of the ehm link (min 0: none)
    int tavro_keep = 0;                       // subtemplates the tavro link compares
    ModelDesc tavro_model{nullptr, nullptr, 0, false};
    // Set when another target already measured the tavro link's arrays too:
    // read as built in, so that only the high-false-accept models are fitted.
    const qv_ml_feature_model_t* third_model = nullptr;
    const qv_verifier_thresholds_t* third_table = nullptr;
    // High-false-accept models (variant 2) of the ehm and zyn links, when the
    // configuration has them: the chain decides those links' early and
    // end-of-link rejects on their scores and tables, its accepts on the
    // primary ones.
    ModelDesc high[2] = {{nullptr, nullptr, 0, false}, {nullptr, nullptr, 0, false}};
    // Every entry of the tavro table but column 0 fixed at this value (0: none).
    int tavro_fixed = 0;
    // Records of the first model that stay as given (index, record).
    std::vector<std::pair<int, qv_ml_feature_model_t>> fixed_records = {};
};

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

// ---------------------------------------------------------------- options

struct Options {
    std::string target;
    int fingers = 60, impressions = 8, jobs = 4, enrol = 5, far_fingers = 0, extra_threshold_fingers = 0;
    uint64_t first_finger = 5001;
    std::string out_source, out_report, real_dir, chain_check, tail;
    std::string real_thresholds_dir;  // the second collection of real sets, beside real_dir
    std::string command;
};

// ---------------------------------------------------------------- parallel work

void parallel(int jobs, size_t count, const std::function<void(size_t, int)>& work) {
    std::atomic<size_t> next{0};
    std::vector<std::thread> pool;
    for (int j = 0; j < std::max(1, jobs); ++j)
        pool.emplace_back([&, j] {
            for (size_t i; (i = next.fetch_add(1)) < count;) work(i, j);
        });
    for (auto& t : pool) t.join();
}

// One algorithm per thread: sessions are not shared between threads.
struct Worker {
    qv_algorithm_t* a = nullptr;
    qv_finger_t* finger = nullptr;
    explicit Worker(const qv_algorithmI* d) : a(d->create(nullptr)), finger(qv_finger_create(1, nullptr)) {}
    ~Worker() {
        qv_finger_delete(finger);
        qv_algorithm_delete(a);
    }
    qv_session_t* session() const { return qv_algorithm_get_session(a); }
};

// ---------------------------------------------------------------- templates

struct Print {
    uint64_t finger;
    qv_template_t* t = nullptr;
    bool real = false;  // a crop of a real image, not a generated finger
};

using fxtool::centre_crop;
using fxtool::Grey;
#ifdef FX_HAVE_PNG
using fxtool::read_png;
#endif

// Impressions k0 .. k0 + count - 1 of one finger.
std::vector<Grey> generated_presses(uint64_t finger, int k0, int count, int cols, int rows) {
    fxfinger::MasterParams mp;
    mp.finger_id = finger;
    std::vector<Grey> out(static_cast<size_t>(count));
    auto m = fxfinger::make_master(mp);
    if (!m) return out;
    for (int i = 0; i < count; ++i) {
        const uint64_t k = uint64_t(k0 + i);
        const auto p = fxfinger::random_impression_params(*m, k, cols, rows);
        auto im = fxfinger::make_impression(*m, k, p);
        if (!im) continue;
        out[size_t(i)].rows = rows;
        out[size_t(i)].cols = cols;
        out[size_t(i)].px = im->image.pixels;
    }
    return out;
}

qv_template_t* extract(Worker& w, const Grey& g) {
    if (g.px.empty()) return nullptr;
    qv_image_t* img = qv_image_create(uint16_t(g.rows), uint16_t(g.cols), uint16_t(g.dpi), uint16_t(g.dpi),
                                      g.px.data(), QV_IMPRESSION_TYPE_LIVE_SCAN_PLAIN);
    qv_template_t* t = nullptr;
    if (img && qv_algorithm_extract_template(w.a, img, w.finger, &t) != QV_RC_OK) t = nullptr;
    qv_image_delete(img);
    return t;
}

// ---------------------------------------------------------------- pair vectors

// What one comparison of an enrolled template with a probe yields.
struct PairVec {
    bool ok = false;
    uint16_t marlock = 0;
    std::vector<uint16_t> v;  // ehm (30), then spectral HR (27) for a zyn chain, then tavro (4)
    bool tavro_ok = false;    // the keypoint comparison ran (the chain fails the verify where it cannot)
};

PairVec compare(Worker& w, const qv_template_t* e, const qv_template_t* p, const Target& tg) {
    PairVec out;
    qv_session_t* s = w.session();
    uint16_t* scores = nullptr;
    uint8_t count = 0;
    qv_alignment_t* al = nullptr;
    if (marlock_verifier.extract_feature_scores(s, e, p, &scores, &count, &al) == QV_RC_OK) {
        uint16_t m = 0;
        marlock_verifier.verify_feature_scores(s, e, p, scores, count, nullptr, &m);
        out.marlock = m;
    }
    fx_free(scores);
    scores = nullptr;
    qv_alignment_delete(al);
    al = nullptr;
    if (tg.first->extract_feature_scores(s, e, p, &scores, &count, &al) != QV_RC_OK || count != 30) {
        fx_free(scores);
        qv_alignment_delete(al);
        return out;
    }
    out.v.assign(scores, scores + count);
    fx_free(scores);
    scores = nullptr;
    if (tg.zyn) {
        // The ehm alignment seeds the spectral HR matcher, as the chain passes it on.
        const qv_rc_t rc = spectral_hr_verifier.extract_feature_scores(s, e, p, &scores, &count, &al);
        if (rc != QV_RC_OK || count != 27) {
            fx_free(scores);
            qv_alignment_delete(al);
            return out;
        }
        out.v.insert(out.v.end(), scores, scores + count);
        fx_free(scores);
        scores = nullptr;
    }
    if (tg.tavro) {
        // Seeded with the spectral HR alignment, as the chained tavro verifier does.
        if (tavro_verifier.extract_feature_scores(s, e, p, &scores, &count, &al) == QV_RC_OK && count == 4) {
            out.v.insert(out.v.end(), scores, scores + count);
            out.tavro_ok = true;
        }
        fx_free(scores);
    }
    qv_alignment_delete(al);
    out.ok = true;
    return out;
}

// A set of prints and every comparison among them (enrolled x probe).
struct Split {
    std::vector<Print> prints;
    std::vector<PairVec> pairs;  // [e * size + p]
    size_t size() const { return prints.size(); }
    const PairVec& at(size_t e, size_t p) const { return pairs[e * prints.size() + p]; }
};

void compare_all(const Target& tg, const Options& o, std::vector<std::unique_ptr<Worker>>& workers, Split& s) {
    const size_t n = s.size();
    s.pairs.assign(n * n, PairVec{});
    parallel(o.jobs, n * n, [&](size_t i, int j) {
        const size_t e = i / n, p = i % n;
        if (e == p || !s.prints[e].t || !s.prints[p].t) return;
        s.pairs[i] = compare(*workers[size_t(j)], s.prints[e].t, s.prints[p].t, tg);
    });
}

// ---------------------------------------------------------------- score model

struct Fitted {
    std::vector<qv_ml_feature_model_t> recs;
    std::vector<bool> fixed;  // records given, not fitted (the spread leaves them)
    int bias = -1;           // the record that carries the offset, -1 none
    double max_float_diff = 0, mean_float_diff = 0;
    size_t genuine = 0, impostor = 0;
};

int16_t q15(double w) { return int16_t(std::lround(std::max(-32767.0, std::min(32767.0, w)))); }
uint32_t q16(double v) { return uint32_t(std::llround(std::max(0.0, std::min(4294967295.0, v * 65536.0)))); }

double float_score(const uint16_t* f, const qv_ml_feature_model_t* m, int n, bool quadratic) {
    double s = 0, w = 0;
    for (int i = 0; i < n; ++i) {
        const double v = std::min<double>(m[i].max, std::max<double>(m[i].min, f[i]));
        const double z = m[i].scale ? (v * 65536.0 - m[i].mean) / m[i].scale : 0;
        s += m[i].w1 * z + (quadratic ? m[i].w2 * z * z : 0);
        w += std::abs(m[i].w1) + (quadratic ? std::abs(m[i].w2) : 0);
    }
    return w < 8 ? 4096 : 4096 + s * 4096 / std::floor(w / 8);
}

uint16_t model_score(const std::vector<uint16_t>& v, int offset, const Fitted& f, int n, bool quadratic) {
    return qv_ml_predict_linear_score(v.data() + offset, quadratic ? nullptr : f.recs.data(),
                                      quadratic ? f.recs.data() : nullptr, uint8_t(n), 1);
}

// Fits one model on the vectors (slice [offset, offset + n) of each) of the fit split.
// fixed: records that stay as given; the fit weighs the others against them,
// their own weights entering as one term in the ratio the records fix.
Fitted fit_model(const Split& s, int offset, int n, bool quadratic, bool want_bias, double genuine_weight = 0.5,
                 const std::vector<std::pair<int, qv_ml_feature_model_t>>& fixed = {}) {
    // A real print against a generated one is left out: its pair carries one
    // top-quality print whatever the finger, and only real impostors can show
    // what real impostors score.
    std::vector<const uint16_t*> gen, imp;
    std::vector<int> gen_real, imp_real;
    for (size_t e = 0; e < s.size(); ++e)
        for (size_t p = 0; p < s.size(); ++p) {
            const PairVec& pv = s.at(e, p);
            if (!pv.ok || int(pv.v.size()) < offset + n) continue;
            if (s.prints[e].real != s.prints[p].real) continue;
            const bool same = s.prints[e].finger == s.prints[p].finger;
            (same ? gen : imp).push_back(pv.v.data() + offset);
            (same ? gen_real : imp_real).push_back(s.prints[e].real);
        }
    Fitted f;
    f.genuine = gen.size();
    f.impostor = imp.size();
    f.recs.assign(size_t(n), qv_ml_feature_model_t{0, 65535, 0, 0, 0, 0});
    f.fixed.assign(size_t(n), false);
    for (const auto& [i, r] : fixed) f.recs[size_t(i)] = r, f.fixed[size_t(i)] = true;
    if (gen.empty() || imp.empty()) return f;
    const size_t nn = static_cast<size_t>(n);
    std::vector<double> lo(nn), hi(nn), mean(nn), scale(nn);
    for (int i = 0; i < n; ++i) {
        // Each class's own robust range: pooled quantiles would be the impostors'
        // alone (they outnumber genuine pairs a hundred to one), and clamping at
        // their 99.5 % point makes the impostor tail look like every genuine pair.
        std::vector<double> g, m;
        for (auto v : gen) g.push_back(v[i]);
        for (auto v : imp) m.push_back(v[i]);
        lo[size_t(i)] = std::floor(std::min(quantile(g, 0.005), quantile(m, 0.005)));
        hi[size_t(i)] = std::ceil(std::max(quantile(g, 0.995), quantile(m, 0.995)));
        auto stats = [&](const std::vector<const uint16_t*>& set, double& mu, double& var) {
            double a = 0, b = 0;
            for (auto v : set) {
                const double x = std::min(hi[size_t(i)], std::max(lo[size_t(i)], double(v[i])));
                a += x;
                b += x * x;
            }
            mu = a / double(set.size());
            var = std::max(0.0, b / double(set.size()) - mu * mu);
        };
        double mg, vg, mi, vi;
        stats(gen, mg, vg);
        stats(imp, mi, vi);
        mean[size_t(i)] = (mg + mi) / 2;
        scale[size_t(i)] = std::sqrt((vg + vi) / 2);
        if (hi[size_t(i)] <= lo[size_t(i)] || scale[size_t(i)] < 1.0 / 256) scale[size_t(i)] = 0;
    }
    // Design: z (and z squared) of the features that vary.
    for (const auto& [i, r] : fixed) {
        lo[size_t(i)] = r.min;
        hi[size_t(i)] = r.max;
        mean[size_t(i)] = double(r.mean) / 65536;
        scale[size_t(i)] = double(r.scale) / 65536;
    }
    std::vector<int> used;
    for (int i = 0; i < n; ++i)
        if (scale[size_t(i)] > 0 && !f.fixed[size_t(i)]) used.push_back(i);
    std::vector<std::vector<double>> x;
    std::vector<int> y;
    auto row = [&](const uint16_t* v) {
        std::vector<double> r;
        for (int i : used) {
            const double c = std::min(hi[size_t(i)], std::max(lo[size_t(i)], double(v[i])));
            const double z = (c - mean[size_t(i)]) / scale[size_t(i)];
            r.push_back(z);
            if (quadratic) r.push_back(z * z);
        }
        if (!fixed.empty()) {
            double u = 0;
            for (const auto& [i, m] : fixed) {
                if (m.scale == 0) continue;
                const double c = std::min(hi[size_t(i)], std::max(lo[size_t(i)], double(v[i])));
                const double z = (c - mean[size_t(i)]) / scale[size_t(i)];
                u += m.w1 / 32767.0 * z + (quadratic ? m.w2 / 32767.0 * z * z : 0.0);
            }
            r.push_back(u);
        }
        return r;
    };
    std::vector<int> source;
    for (size_t k = 0; k < gen.size(); ++k) x.push_back(row(gen[k])), y.push_back(1), source.push_back(gen_real[k]);
    for (size_t k = 0; k < imp.size(); ++k) x.push_back(row(imp[k])), y.push_back(0), source.push_back(imp_real[k]);
    std::vector<double> beta;
    if (!x.empty() && !x[0].empty()) beta = logistic(x, y, fit_weights(y, source, genuine_weight), 1e-3);
    double biggest = 0;
    const size_t free_terms = used.size() * (quadratic ? 2 : 1);
    for (size_t k = 0; k < free_terms && k + 1 < beta.size(); ++k) biggest = std::max(biggest, std::fabs(beta[k]));
    // With fixed records the weights are quantised on the fixed term's scale,
    // so the fixed weights keep their value beside the fitted ones.
    if (!fixed.empty() && beta.size() > free_terms + 1 && beta[free_terms] > 0) biggest = beta[free_terms];
    for (int i = 0; i < n; ++i) {
        if (f.fixed[size_t(i)]) continue;
        auto& r = f.recs[size_t(i)];
        r.min = uint16_t(std::max(0.0, lo[size_t(i)]));
        r.max = uint16_t(std::min(65535.0, std::max(lo[size_t(i)], hi[size_t(i)])));
        r.mean = q16(mean[size_t(i)]);
        r.scale = q16(scale[size_t(i)]);
    }
    for (size_t u = 0; u < used.size(); ++u) {
        auto& r = f.recs[size_t(used[u])];
        const size_t k = quadratic ? 2 * u : u;
        r.w1 = biggest > 0 ? q15(beta[k] / biggest * 32767) : 0;
        r.w2 = quadratic && biggest > 0 ? q15(beta[k + 1] / biggest * 32767) : 0;
    }
    if (want_bias && fixed.empty()) {
        // The least telling feature becomes the offset: clamped to one value it
        // adds a constant term (its weight still counts in the sum).
        int best = -1;
        double weakest = 1e300;
        for (int i = 0; i < n; ++i) {
            const auto& r = f.recs[size_t(i)];
            const double mag = std::abs(r.w1) + std::abs(r.w2);
            if (mag < weakest) weakest = mag, best = i;
        }
        auto& r = f.recs[size_t(best)];
        r = qv_ml_feature_model_t{0, 0, 0, 65536, 8192, 0};
        f.bias = best;
    }
    return f;
}

// Spreads every scale by k (the deviation from 4096 grows by about k).
void spread(Fitted& f, double k) {
    for (size_t i = 0; i < f.recs.size(); ++i)
        if (int(i) != f.bias && f.recs[i].scale && (f.fixed.empty() || !f.fixed[i]))
            f.recs[i].scale = std::max<uint32_t>(1, uint32_t(double(f.recs[i].scale) / k));
}

// Sets the offset record so that scores move by about c.
void set_offset(Fitted& f, int64_t c, bool quadratic) {
    if (f.bias < 0) return;
    int32_t w = 0;
    for (const auto& r : f.recs) w += std::abs(r.w1) + (quadratic ? std::abs(r.w2) : 0);
    const int64_t s = c * (w / 8) / 4096;  // the term the sum needs
    auto& r = f.recs[size_t(f.bias)];
    const uint64_t d = uint64_t(std::llabs(s)) * r.scale / uint64_t(r.w1);
    if (s < 0) {
        r.min = r.max = 0;
        r.mean = uint32_t(std::min<uint64_t>(d, 0xFFFFFFFFu));
    } else {
        r.min = r.max = 65535;
        r.mean = uint32_t(65535u * 65536u - std::min<uint64_t>(d, 65535u * 65536u));
    }
}

void float_check(Fitted& f, const Split& s, int offset, int n, bool quadratic) {
    double worst = 0, sum = 0;
    size_t count = 0;
    for (const PairVec& pv : s.pairs) {
        if (!pv.ok || int(pv.v.size()) < offset + n) continue;
        const double fl = std::min(65535.0, std::max(0.0, float_score(pv.v.data() + offset, f.recs.data(), n, quadratic)));
        const double in = model_score(pv.v, offset, f, n, quadratic);
        worst = std::max(worst, std::fabs(fl - in));
        sum += std::fabs(fl - in);
        ++count;
    }
    f.max_float_diff = worst;
    f.mean_float_diff = count ? sum / double(count) : 0;
}

// ---------------------------------------------------------------- chain

bool decide(const Table& t, int n, int level, int score) {
    qv_verifier_thresholds_t tab;
    to_thresholds(t, tab);
    uint32_t decision = 0;
    if (qv_verifier_decision_from_score(nullptr, uint16_t(score), uint8_t(n), qv_far_t(level), &tab, &decision,
                                        nullptr) != QV_RC_OK)
        return false;
    return decision == 1;
}

// One enrolled multitemplate (its template indexes in a split) against a probe.
struct Trial {
    int ehm = 0;           // combined ehm score
    int ehm_h = 0;         // combined score of the ehm link's reject model
    int zyn_h = -1;        // the same of the zyn link's, -1 when not reached
    bool reached = true;   // survived the ehm link's end-of-link reject
    int zyn = -1;          // combined zyn score, -1 when not reached
    bool reached_tavro = false;
    int tavro = -1;        // combined tavro score, -1 when not reached
};

struct Scorer {
    const Target* tg;
    const Split* s;
    std::vector<int> ehm, zyn, tavro;  // model score per pair, -1 where the pair failed
    const Table* zyn_table = nullptr;  // the zyn link's reject table, for its rejects before the tavro link
    // Scores of the reject models (the high-false-accept ones where the
    // configuration has them, else the primary ones) and the ehm link's reject
    // table where it is not the primary one.
    std::vector<int> ehm_r, zyn_r;
    const Table* ehm_rtable = nullptr;
};

Scorer score_pairs(const Target& tg, const Split& s, const Fitted* ehm, const Fitted* zyn, const Fitted* tavro = nullptr,
                   const Table* zyn_table = nullptr) {
    Scorer sc{&tg, &s, std::vector<int>(s.pairs.size(), -1), std::vector<int>(s.pairs.size(), -1),
              std::vector<int>(s.pairs.size(), -1), zyn_table, {}, {}, nullptr};
    for (size_t i = 0; i < s.pairs.size(); ++i) {
        const PairVec& pv = s.pairs[i];
        if (!pv.ok) continue;
        if (ehm) sc.ehm[i] = model_score(pv.v, 0, *ehm, 30, tg.models[0].quadratic);
        if (zyn) sc.zyn[i] = model_score(pv.v, 0, *zyn, 57, false);
        if (tavro && pv.tavro_ok) sc.tavro[i] = model_score(pv.v, 0, *tavro, 61, false);
    }
    sc.ehm_r = sc.ehm;
    sc.zyn_r = sc.zyn;
    return sc;
}

// The high-false-accept models' scores as the links' reject scores.
void use_high(Scorer& sc, const Fitted* ehm_high, const Fitted* zyn_high, const Table* ehm_rtable) {
    const Split& s = *sc.s;
    for (size_t i = 0; i < s.pairs.size(); ++i) {
        const PairVec& pv = s.pairs[i];
        if (!pv.ok) continue;
        if (ehm_high) sc.ehm_r[i] = model_score(pv.v, 0, *ehm_high, 30, false);
        if (zyn_high) sc.zyn_r[i] = model_score(pv.v, 0, *zyn_high, 57, false);
    }
    sc.ehm_rtable = ehm_rtable;
}

Trial run_trial(const Scorer& sc, const std::vector<size_t>& enrolled, size_t probe, const Table* ehm_table) {
    const Split& s = *sc.s;
    const Target& tg = *sc.tg;
    const int n = int(enrolled.size());
    struct Sub {
        size_t e;
        int m, p;
    };
    std::vector<Sub> subs;
    for (size_t e : enrolled) subs.push_back({e, s.at(e, probe).marlock, 0});
    // Rejects read the reject models' scores on the reject tables.
    const Table* ehm_rt = ehm_table && sc.ehm_rtable ? sc.ehm_rtable : ehm_table;
    // Marlock keeps its best for the ehm link.
    std::stable_sort(subs.begin(), subs.end(), [](const Sub& a, const Sub& b) { return a.m > b.m; });
    if (int(subs.size()) > tg.marlock_keep) subs.resize(size_t(tg.marlock_keep));
    // An early reject decides each comparison's own score for n templates:
    // once enough are compared and none passed its level, the multitemplate
    // is done.
    int t0 = 0, t1 = 0, h0 = 0, h1 = 0, compared = 0;
    bool early_accept = false, early_reject = false;
    for (Sub& x : subs) {
        x.p = std::max(0, sc.ehm[x.e * s.size() + probe]);
        const int h = std::max(0, sc.ehm_r[x.e * s.size() + probe]);
        top_two(x.p, t0, t1);
        top_two(h, h0, h1);
        ++compared;
        if (tg.ehm_early_min == 0 || !ehm_rt || early_accept) continue;
        if (decide(*ehm_rt, n, tg.ehm_early_far, h)) early_accept = true;
        else if (compared >= tg.ehm_early_min) {
            early_reject = true;
            break;
        }
    }
    Trial t;
    t.ehm = combined(t0, t1, n);
    t.ehm_h = combined(h0, h1, n);
    if (!tg.zyn) return t;
    t.reached = !early_reject && (ehm_rt == nullptr || decide(*ehm_rt, n, tg.ehm_reject_far, t.ehm_h));
    if (!t.reached) return t;
    std::stable_sort(subs.begin(), subs.end(), [](const Sub& a, const Sub& b) { return a.p > b.p; });
    if (int(subs.size()) > tg.zyn_keep) subs.resize(size_t(tg.zyn_keep));
    t0 = t1 = h0 = h1 = compared = 0;
    early_accept = early_reject = false;
    for (const Sub& x : subs) {
        const int z = std::max(0, sc.zyn[x.e * s.size() + probe]);
        const int h = std::max(0, sc.zyn_r[x.e * s.size() + probe]);
        top_two(z, t0, t1);
        top_two(h, h0, h1);
        ++compared;
        if (tg.zyn_early_min == 0 || !sc.zyn_table || early_accept) continue;
        if (decide(*sc.zyn_table, n, tg.zyn_early_far, h)) early_accept = true;
        else if (compared >= tg.zyn_early_min) {
            early_reject = true;
            break;
        }
    }
    t.zyn = combined(t0, t1, n);
    t.zyn_h = combined(h0, h1, n);
    if (!tg.tavro || !sc.zyn_table || early_reject) return t;
    // Past the zyn link's end-of-link reject, its best by zyn score go on.
    if (!decide(*sc.zyn_table, n, tg.zyn_reject_far, t.zyn_h)) return t;
    t.reached_tavro = true;
    for (Sub& x : subs) x.p = std::max(0, sc.zyn[x.e * s.size() + probe]);
    std::stable_sort(subs.begin(), subs.end(), [](const Sub& a, const Sub& b) { return a.p > b.p; });
    if (int(subs.size()) > tg.tavro_keep) subs.resize(size_t(tg.tavro_keep));
    t0 = t1 = 0;
    for (const Sub& x : subs) {
        const int v = std::max(0, sc.tavro[x.e * s.size() + probe]);
        top_two(v, t0, t1);
    }
    t.tavro = combined(t0, t1, n);
    return t;
}

// Impostor multitemplates of n templates (see impostor_windows.h).
template <typename F>
void impostor_trials(const Split& s, int n, F&& each, size_t stride = 1) {
    std::vector<uint64_t> finger;
    std::vector<bool> usable;
    for (const Print& p : s.prints) finger.push_back(p.finger), usable.push_back(p.t != nullptr);
    calibrate::impostor_windows(finger, usable, n, each, stride);
}

// ---------------------------------------------------------------- tables

// Combined scores of the impostor trials of every row.
// stage 0 ehm, 1 zyn, 2 tavro, 3 the zyn link's reject model; trials the chain
// drops before the stage count as -1.
std::array<std::vector<int>, kRows> impostor_scores(const Scorer& sc, const Table* ehm_table, int stage) {
    std::array<std::vector<int>, kRows> out;
    for (int r = 0; r < kRows; ++r)
        impostor_trials(*sc.s, kSizes[r], [&](const std::vector<size_t>& mt, size_t p) {
            const Trial t = run_trial(sc, mt, p, ehm_table);
            int v = -1;
            if (stage == 0) v = t.ehm;
            else if (stage == 1) v = t.reached ? t.zyn : -1;
            else if (stage == 2) v = t.reached_tavro ? t.tavro : -1;
            else v = t.reached ? t.zyn_h : -1;
            out[size_t(r)].push_back(v);
        });
    return out;
}

// ---------------------------------------------------------------- evaluation

struct Accuracy {
    size_t genuine = 0, impostor = 0;
    double eer = 0, frr_at_far0 = 0;
};

// Chain similarity on the level scale: an accept at level L is similarity > 256 L.
// Like the chain, the shifted level score is kept to 0..6912, so trials that
// no level accepts all meet at 0.
int similarity(const Target& tg, const Trial& t, int n, const Table& a, const Table* b, const Table* c = nullptr) {
    const int first = std::clamp(level_score(a, n, t.ehm) - 256 * tg.ehm_accept_shift, 0, 6912);
    if (!tg.zyn || !t.reached || !b) return first;
    const int second = std::max(first, std::clamp(level_score(*b, n, t.zyn) - 256 * tg.zyn_accept_shift, 0, 6912));
    return tg.tavro && t.reached_tavro && c ? std::max(second, level_score(*c, n, t.tavro)) : second;
}

Accuracy accuracy(std::vector<int> gen, std::vector<int> imp) {
    Accuracy a;
    a.genuine = gen.size();
    a.impostor = imp.size();
    if (gen.empty() || imp.empty()) return a;
    std::sort(gen.begin(), gen.end());
    std::sort(imp.begin(), imp.end());
    auto frr = [&](int th) {  // genuine at or below th
        return double(std::upper_bound(gen.begin(), gen.end(), th) - gen.begin()) / double(gen.size());
    };
    auto far = [&](int th) {
        return double(imp.end() - std::upper_bound(imp.begin(), imp.end(), th)) / double(imp.size());
    };
    double best = 2;
    std::vector<int> cand(gen);
    cand.insert(cand.end(), imp.begin(), imp.end());
    cand.push_back(-100000);
    for (int th : cand) {
        const double f = far(th), r = frr(th);
        if (std::fabs(f - r) < best) best = std::fabs(f - r), a.eer = (f + r) / 2;
    }
    a.frr_at_far0 = frr(imp.back());
    return a;
}

// A rate from no genuine or no impostor trials is no figure.
std::string percent(const Accuracy& a, double rate) {
    if (a.genuine == 0 || a.impostor == 0) return "n/a";
    char b[32];
    std::snprintf(b, sizeof b, "%.2f %%", 100 * rate);
    return b;
}

// Enrol the first e prints of each finger, probe with the others.
Accuracy evaluate(const Scorer& sc, const Table& a, const Table* b, int enrol, int probes, const Table* c = nullptr) {
    const Split& s = *sc.s;
    std::vector<std::vector<size_t>> by_finger;
    std::vector<uint64_t> ids;
    for (size_t i = 0; i < s.size(); ++i) {
        auto it = std::find(ids.begin(), ids.end(), s.prints[i].finger);
        if (it == ids.end()) ids.push_back(s.prints[i].finger), by_finger.emplace_back();
        by_finger[size_t(std::find(ids.begin(), ids.end(), s.prints[i].finger) - ids.begin())].push_back(i);
    }
    std::vector<int> gen, imp;
    for (size_t f = 0; f < by_finger.size(); ++f) {
        const auto& prints = by_finger[f];
        std::vector<size_t> mt;
        for (size_t k = 0; k < prints.size() && int(k) < enrol; ++k)
            if (s.prints[prints[k]].t) mt.push_back(prints[k]);
        if (mt.empty()) continue;
        for (size_t g = 0; g < by_finger.size(); ++g)
            for (size_t k = size_t(enrol); k < by_finger[g].size() && int(k) < enrol + probes; ++k) {
                const size_t p = by_finger[g][k];
                const int n = int(mt.size());
                const int sim = s.prints[p].t ? similarity(*sc.tg, run_trial(sc, mt, p, b ? &a : nullptr), n, a, b, c)
                                              : -100000;
                (g == f ? gen : imp).push_back(sim);
            }
    }
    return accuracy(gen, imp);
}

// ---------------------------------------------------------------- real images



// Centre crops of the real fingers first..last of the four sets, eight
// impressions each, with their finger ids.
struct RealPrint {
    uint64_t finger;
    Grey g;
};
std::vector<RealPrint> real_prints([[maybe_unused]] const std::string& dir, int first, int last, int cols, int rows) {
    std::vector<RealPrint> out;
    struct Set {
        const char* name;
        int dpi;
    };
    [[maybe_unused]] const Set sets[] = {{"DB1_B", 500}, {"DB2_B", 500}, {"DB3_B", 512}, {"DB4_B", 500}};
    for (uint64_t si = 0; si < 4; ++si)
        for (int finger = first; finger <= last; ++finger)
            for (int k = 1; k <= 8; ++k) {
                Grey g;
#ifdef FX_HAVE_PNG
                if (read_png(dir + "/" + sets[si].name + "/" + std::to_string(finger) + "_" + std::to_string(k) + ".png", g))
                    g.dpi = sets[si].dpi;
#endif
                out.push_back({1000000 + si * 1000 + uint64_t(finger), centre_crop(g, cols, rows)});
            }
    return out;
}

// The real sets of the two collections; DB4 of each is generated, not a real
// finger, and is left out.
struct RealSet {
    const char* name;
    int dpi;
};
constexpr RealSet kFirstCollection[3] = {{"DB1_B", 500}, {"DB2_B", 500}, {"DB3_B", 512}};
constexpr RealSet kSecondCollection[3] = {{"DB1_B", 500}, {"DB2_B", 500}, {"DB3_B", 500}};

Grey crop_at(const Grey& g, int cols, int rows, int dx, int dy) {
    Grey c;
    if (g.rows < rows || g.cols < cols) return c;
    c.rows = rows;
    c.cols = cols;
    c.dpi = g.dpi;
    c.px.resize(size_t(rows) * size_t(cols));
    const int r0 = std::clamp((g.rows - rows) / 2 + dy, 0, g.rows - rows);
    const int c0 = std::clamp((g.cols - cols) / 2 + dx, 0, g.cols - cols);
    for (int r = 0; r < rows; ++r)
        std::memcpy(&c.px[size_t(r) * size_t(cols)], &g.px[size_t(r0 + r) * size_t(g.cols) + size_t(c0)], size_t(cols));
    return c;
}

// Crops of fingers first..last of three real sets at several positions around
// the centre, each crop one more print of its finger: a small window sees
// several parts of a press, and real impostor trials are few. A finger's prints
// run position by position, so that an enrolled window holds different
// impressions. Counts the images read.
[[maybe_unused]] std::vector<RealPrint> real_crops([[maybe_unused]] const std::string& dir, uint64_t base,
                                                   [[maybe_unused]] const RealSet (&sets)[3], int first, int last,
                                                   int cols, int rows, [[maybe_unused]] size_t& read) {
    std::vector<RealPrint> out;
    const int positions = 5;
    static const int kAt[5][2] = {{0, 0}, {-1, -1}, {1, 1}, {-1, 1}, {1, -1}};
    for (uint64_t si = 0; si < 3; ++si)
        for (int finger = first; finger <= last; ++finger) {
            std::vector<Grey> images(8);
            for (int k = 1; k <= 8; ++k) {
#ifdef FX_HAVE_PNG
                Grey& g = images[size_t(k - 1)];
                if (read_png(dir + "/" + sets[si].name + "/" + std::to_string(finger) + "_" + std::to_string(k) + ".png", g)) {
                    g.dpi = sets[si].dpi;
                    ++read;
                } else {
                    g = Grey{};
                }
#endif
            }
            for (int at = 0; at < positions; ++at)
                for (const Grey& g : images) {
                    const int qx = std::min(40, std::max(0, g.cols - cols) / 4), qy = std::min(40, std::max(0, g.rows - rows) / 4);
                    out.push_back({base + si * 1000 + uint64_t(finger), crop_at(g, cols, rows, kAt[at][0] * qx, kAt[at][1] * qy)});
                }
        }
    return out;
}

// ---------------------------------------------------------------- output

uint64_t fnv(uint64_t h, const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
    return h;
}

std::string provenance_rows(const Built& b) {
    std::string s;
    for (int r = 0; r < kRows; ++r) {
        s += "//   row " + std::to_string(r) + " (" + std::to_string(b.trials[size_t(r)]) + " trials): ";
        for (int l = 0; l < kLevels; ++l) s += b.prov[size_t(r)][size_t(l)];
        s += "\n";
    }
    return s;
}

void write_source(FILE* f, const Options& o, const Target& tg, uint64_t digest, const std::string& counts,
                  const std::vector<std::pair<const ModelDesc*, const Fitted*>>& models,
                  const std::vector<std::pair<const ModelDesc*, const Built*>>& tables) {
    std::fprintf(f, "// Generated by tools/calibrate, do not edit.\n");
    std::fprintf(f, "// Command: %s\n", o.command.c_str());
    std::fprintf(f, "// Target: %s; inputs digest %016" PRIx64 "\n", tg.name, digest);
    std::fprintf(f, "// Counts: %s\n", counts.c_str());
    std::fprintf(f, "// Provenance of each threshold entry, level 0 to 27: m measured, e extrapolated from\n"
                    "// the fitted tail, r raised to keep the table rising, c copied from the row above (too\n"
                    "// few prints for that many templates), f fixed. Every model record is\n"
                    "// measured on the fit fingers.\n");
    if (!o.real_thresholds_dir.empty())
        std::fprintf(f, "// q and x: set by the impostor trials of real fingers, q from their quantile, x from\n"
                        "// their fitted tail, where they call for more than the generated ones.\n");
    std::fprintf(f, "#include \"qv_verifier_tables.h\"\n\nextern \"C\" {\n\n");
    for (const auto& [md, fit] : models) {
        std::fprintf(f, "// %zu genuine and %zu impostor vectors; integer against float model: max %.1f, mean %.2f",
                     fit->genuine, fit->impostor, fit->max_float_diff, fit->mean_float_diff);
        if (fit->bias >= 0) std::fprintf(f, "; record %d holds the offset", fit->bias);
        std::fprintf(f, "\nconst qv_ml_feature_model_t %s[%d] = {\n", md->array, md->features);
        for (const auto& r : fit->recs)
            std::fprintf(f, "    {%u, %u, %uu, %uu, %d, %d},\n", r.min, r.max, r.mean, r.scale, r.w1, r.w2);
        std::fprintf(f, "};\n\n");
    }
    for (const auto& [md, b] : tables) {
        std::fprintf(f, "%s", provenance_rows(*b).c_str());
        std::fprintf(f, "const qv_verifier_thresholds_t %s = {\n", md->table);
        for (int r = 0; r < kRows; ++r) {
            std::fprintf(f, "    {");
            for (int l = 0; l < kLevels; ++l) std::fprintf(f, "%s%d", l ? ", " : "", b->t[size_t(r)][size_t(l)]);
            std::fprintf(f, "},\n");
        }
        std::fprintf(f, "};\n\n");
    }
    std::fprintf(f, "}  // extern \"C\"\n");
}

// ---------------------------------------------------------------- the library's own chain

qv_rc_t on_event(qv_session_t*, int, qv_finger_t*) { return QV_RC_OK; }
qv_rc_t on_progress(qv_session_t*, uint16_t, uint16_t) { return QV_RC_OK; }
const qv_mte_guiI quiet_gui = {on_event, nullptr, nullptr, nullptr, on_progress};

qv_image_t* to_image(const Grey& g) {
    return g.px.empty() ? nullptr
                        : qv_image_create(uint16_t(g.rows), uint16_t(g.cols), uint16_t(g.dpi), uint16_t(g.dpi),
                                          g.px.data(), QV_IMPRESSION_TYPE_LIVE_SCAN_PLAIN);
}

// Enrols each finger's first `enrol` images with the library's enrolment and
// verifies its next three against every finger's multitemplate with the
// library's chain, at a level that never accepts so that the best similarity
// comes back. Returns the similarities of the genuine and impostor trials.
void chain_trials(Worker& w, const std::vector<std::vector<Grey>>& fingers, int enrol, std::vector<int>& gen,
                  std::vector<int>& imp, int jobs, const qv_algorithmI* d) {
    const size_t nf = fingers.size();
    std::vector<qv_template_t*> mts(nf, nullptr), probes(nf * 3, nullptr);
    std::vector<std::unique_ptr<Worker>> ws;
    for (int j = 0; j < jobs; ++j) ws.push_back(std::make_unique<Worker>(d));
    parallel(jobs, nf, [&](size_t f, int j) {
        Worker& x = *ws[size_t(j)];
        qv_multitemplate_enroll_t* e = qv_multitemplate_enroll_create_algorithm(x.a, x.finger, &quiet_gui, nullptr);
        if (!e) return;
        for (int k = 0; k < enrol && size_t(k) < fingers[f].size(); ++k) {
            qv_image_t* img = to_image(fingers[f][size_t(k)]);
            if (img) qv_multitemplate_enroll_run(e, img, nullptr, nullptr);
            qv_image_delete(img);
        }
        const qv_rc_t rc = qv_multitemplate_enroll_finalize_template_algorithm(x.a, e, &mts[f]);
        if (rc != QV_RC_OK) {
            std::fprintf(stderr, "calibrate: finger %zu: enrolment ends with %d after %u captures\n", f, int(rc),
                         unsigned(qv_multitemplate_enroll_get_nbr_of_captures(e)));
            mts[f] = nullptr;
        }
        qv_multitemplate_enroll_delete(e);
        for (size_t k = 0; k < 3 && size_t(enrol) + k < fingers[f].size(); ++k)
            probes[f * 3 + k] = extract(x, fingers[f][size_t(enrol) + k]);
    });
    // The library's objects count their references for one caller thread: each job
    // verifies its own multitemplates against its own copies of the probes.
    std::vector<std::vector<qv_template_t*>> own(static_cast<size_t>(jobs));
    own[0] = probes;
    for (size_t j = 1; j < own.size(); ++j)
        for (auto* t : probes) own[j].push_back(qv_template_copy(t));
    std::vector<int> sims(nf * nf * 3, -100000);
    parallel(jobs, nf, [&](size_t f, int j) {
        if (!mts[f]) return;
        for (size_t p = 0; p < nf * 3; ++p) {
            qv_template_t* probe = own[size_t(j)][p];
            if (!probe) continue;
            qv_match_result_t* r = nullptr;
            const qv_rc_t rc = qv_algorithm_verify_templates_ex(ws[size_t(j)]->a, &mts[f], 1, probe, QV_FAR_Inf, &r);
            if (rc == QV_RC_OK && r) sims[f * nf * 3 + p] = r->similarity_score;
            else if (f == p / 3) std::fprintf(stderr, "calibrate: finger %zu, probe %zu: verification ends with %d\n", f, p, int(rc));
            qv_match_result_delete(r);
        }
    });
    // A genuine press without a multitemplate or probe is a reject; an impostor trial
    // that never ran, or a press past the finger's impressions, is no trial.
    for (size_t i = 0; i < sims.size(); ++i) {
        const size_t f = i / (nf * 3), p = i % (nf * 3);
        if (f == p / 3) {
            if (size_t(enrol) + p % 3 < fingers[f].size()) gen.push_back(sims[i]);
        }
        else if (mts[f] && probes[p]) imp.push_back(sims[i]);
    }
    for (auto* t : mts) qv_template_delete(t);
    for (auto& v : own)
        for (auto* t : v) qv_template_delete(t);
    (void)w;
}

int usage() {
    std::fprintf(stderr,
                 "usage: calibrate --target NAME [--fingers N] [--impressions K] [--enrol E] [--jobs J]\n"
                 "                 [--first-finger ID] [--extra-threshold-fingers N] [--source FILE]\n"
                 "                 [--report FILE] [--real DIR]\n"
                 "       calibrate --target NAME ... --chain-check FILE [--real DIR] [--far-fingers N]\n"
                 "  (the library's own enrolment and chain with the tables built into it; --far-fingers adds\n"
                 "  the chain's FAR by level on N more fingers, drawn after the calibration's own)\n"
                 "  --real-thresholds DIR2 (with --real DIR): the thresholds hold their FAR on the impostor trials\n"
                 "  of real fingers 101-105 of both collections too; with --chain-check, the real FAR and FRR on\n"
                 "  their fingers 106-110\n"
                 "targets:");
    for (const auto& t : targets()) std::fprintf(stderr, " %s", t.name);
    for (const auto& t : tavro_targets()) std::fprintf(stderr, " %s", t.name);
    std::fprintf(stderr, "\n");
    return 2;
}

// One line naming the refused argument, before anything is computed or written.
int refuse(const std::string& arg, const std::string& why) {
    std::fprintf(stderr, "calibrate: refused %s: %s (calibrate --help lists the arguments)\n", arg.c_str(), why.c_str());
    return 2;
}

// Empty when DIR holds at least one of the real images the tool reads.
std::string real_dir_problem(const std::string& dir) {
#ifdef FX_HAVE_PNG
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) return "no such folder";
    for (const char* set : {"DB1_B", "DB2_B", "DB3_B", "DB4_B"})
        for (int finger = 101; finger <= 110; ++finger)
            for (int k = 1; k <= 8; ++k) {
                Grey g;
                if (read_png(dir + "/" + set + "/" + std::to_string(finger) + "_" + std::to_string(k) + ".png", g))
                    return "";
            }
    return "no image DB?_B/1??_?.png in it can be read";
#else
    (void)dir;
    return "built without libpng";
#endif
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    o.command = "calibrate";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") return usage(), 0;
        const std::string given = i + 1 < argc ? a + " " + argv[i + 1] : a;
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
        std::string wants = "not a value it takes";
        auto number = [&](int lo, int hi, int& out) {
            wants = "wants a whole number " + std::to_string(lo) + ".." + std::to_string(hi);
            const std::string v = value();
            char* end = nullptr;
            const long x = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end || x < lo || x > hi) return false;
            out = int(x);
            return true;
        };
        bool ok = true;
        if (a == "--target") o.target = value(), ok = !o.target.empty();
        else if (a == "--fingers") ok = number(6, 3000, o.fingers);
        else if (a == "--impressions") ok = number(2, 64, o.impressions);
        else if (a == "--enrol") ok = number(1, 63, o.enrol);
        else if (a == "--jobs") ok = number(1, 6, o.jobs);
        else if (a == "--first-finger") {
            int v = 0;
            ok = number(1, 1000000, v);
            o.first_finger = uint64_t(v);
        } else if (a == "--source") o.out_source = value(), ok = !o.out_source.empty();
        else if (a == "--report") o.out_report = value(), ok = !o.out_report.empty();
        else if (a == "--real") {
            o.real_dir = value();
            if (const std::string why = real_dir_problem(o.real_dir); !o.real_dir.empty() && !why.empty())
                return refuse(given, why);
            ok = !o.real_dir.empty();
        }
        else if (a == "--chain-check") o.chain_check = value(), ok = !o.chain_check.empty();
        else if (a == "--tail") o.tail = value(), ok = !o.tail.empty();
        else if (a == "--far-fingers") ok = number(2, 3000, o.far_fingers);
        else if (a == "--extra-threshold-fingers") ok = number(1, 3000, o.extra_threshold_fingers);
        else if (a == "--real-thresholds") {
            o.real_thresholds_dir = value();
            if (const std::string why = real_dir_problem(o.real_thresholds_dir);
                !o.real_thresholds_dir.empty() && !why.empty())
                return refuse(given, why);
            ok = !o.real_thresholds_dir.empty();
        }
        else return refuse(a, "unknown argument");
        if (!ok) return refuse(given, given == a ? "needs a value" : wants);
        // The jobs and the output paths do not change the bytes, so the command omits them.
        if (a != "--jobs" && a != "--source" && a != "--report" && a != "--real" && a != "--chain-check" && a != "--tail" &&
            a != "--real-thresholds")
            o.command += " " + a + " " + argv[i];
        if (a == "--real") o.command += " --real <fvc2004-b>";
        if (a == "--real-thresholds") o.command += " --real-thresholds <fvc2000-b>";
    }
    auto all = targets();
    for (auto& t : tavro_targets()) all.push_back(t);
    const Target* tgp = nullptr;
    for (const auto& t : all)
        if (o.target == t.name) tgp = &t;
    if (!tgp) return refuse(o.target.empty() ? "--target" : "--target " + o.target, "no such target");
    if (o.enrol >= o.impressions) return refuse("--enrol " + std::to_string(o.enrol), "must be below --impressions");
    // The real threshold fingers come from both collections.
    if (!o.real_thresholds_dir.empty() && o.real_dir.empty()) return refuse("--real-thresholds", "needs --real");
    const Target& tg = *tgp;

    std::vector<std::unique_ptr<Worker>> workers;
    for (int j = 0; j < o.jobs; ++j) {
        workers.push_back(std::make_unique<Worker>(tg.algorithm));
        if (!workers.back()->a) {
            std::fprintf(stderr, "calibrate: cannot create the %s algorithm\n", tg.name);
            return 1;
        }
    }

    // Generated prints, split by finger.
    // Fit, thresholds and check take 2/5, 2/5 and 1/5 of --fingers, in that order;
    // --extra-threshold-fingers adds fingers after the check ones to the thresholds
    // (their deep levels rest on few impostor finger pairs), the check fingers unchanged.
    const int nfit = o.fingers * 2 / 5, check0 = 2 * nfit, ncheck = o.fingers - check0;
    const int nthr = nfit + o.extra_threshold_fingers, nf = o.fingers + o.extra_threshold_fingers;
    if (!o.chain_check.empty()) {
        std::string out = "## The library's own enrolment and chain (tables built into it)\n\n";
        out += "Each finger enrolled from " + std::to_string(o.enrol) +
               " images with the enrolment object, its next 3 templates verified with the chain against "
               "every finger's multitemplate at a level that never accepts; similarity on the level scale.\n\n";
        out += "| data | genuine | impostor | EER | FRR at FAR 0 | FAR at levels 6, 9, 12 |\n|---|---|---|---|---|---|\n";
        auto line = [&](const std::string& what, const std::vector<std::vector<Grey>>& fingers) {
            std::vector<int> gen, imp;
            chain_trials(*workers[0], fingers, o.enrol, gen, imp, o.jobs, tg.algorithm);
            const Accuracy a = accuracy(gen, imp);
            char b[400];
            auto far = [&](int l) {
                size_t n = 0;
                for (int v : imp) n += v > 256 * l;
                return imp.empty() ? 0.0 : double(n) / double(imp.size());
            };
            std::snprintf(b, sizeof b, "| %s | %zu | %zu | %s | %s | %.3g, %.3g, %.3g |\n", what.c_str(), a.genuine,
                          a.impostor, percent(a, a.eer).c_str(), percent(a, a.frr_at_far0).c_str(), far(6), far(9),
                          far(12));
            out += b;
        };
        for (int size : {0, 160, 96}) {
            const int cols = size ? size : tg.cols, rows = size ? size : tg.rows;
            std::vector<std::vector<Grey>> fingers(static_cast<size_t>(ncheck));
            parallel(o.jobs, fingers.size(), [&](size_t f, int) {
                fingers[f] = generated_presses(o.first_finger + uint64_t(check0) + f, 0, o.impressions, cols, rows);
            });
            line("generated, check fingers, " + std::to_string(cols) + "x" + std::to_string(rows), fingers);
#ifdef FX_HAVE_PNG
            if (size == 0 || o.real_dir.empty()) continue;
            std::vector<std::vector<Grey>> real;
            for (const auto& r : real_prints(o.real_dir, 106, 110, size, size)) {
                if (real.empty() || real.back().size() == 8) real.emplace_back();
                real.back().push_back(r.g);
            }
            line("fvc2004-b centre crops " + std::to_string(size) + "x" + std::to_string(size) + ", check fingers 106-110", real);
#endif
        }
#ifdef FX_HAVE_PNG
        if (!o.real_thresholds_dir.empty()) {
            // The real check fingers of both collections, which no fit or threshold saw.
            out += "\n## Real check fingers 106-110 (fvc2004-b and fvc2000-b, DB1-3 of each, centre crops)\n\n"
                   "Enrolled and probed as above, impostors within each set; a trial is accepted at level L where its similarity exceeds 256 L. "
                   "The adapter's default level is 17.\n\n"
                   "| window | genuine | impostor | EER | FRR at FAR 0 | FRR at level 17 | impostors accepted at level 17 "
                   "| FAR over nominal (accepts) at levels 6, 7, 8, 9, 10 |\n|---|---|---|---|---|---|---|---|\n";
            for (int size : {0, 160, 96}) {
                const int cols = size ? size : tg.cols, rows = size ? size : tg.rows;
                size_t read = 0;
                std::vector<int> gen, imp;
                for (const auto* c : {&o.real_dir, &o.real_thresholds_dir}) {
                    auto prints = real_crops(*c, 0, c == &o.real_dir ? kFirstCollection : kSecondCollection, 106, 110,
                                             cols, rows, read);
                    // Centre crops only (the first of each finger's positions); impostors
                    // within a set, as the sets' own protocol pairs them.
                    const size_t per = prints.size() / 15;
                    for (size_t set = 0; set < 3; ++set) {
                        std::vector<std::vector<Grey>> real;
                        for (size_t i = set * 5 * per; i < (set + 1) * 5 * per; ++i) {
                            if (i % per >= 8) continue;
                            if (real.empty() || real.back().size() == 8) real.emplace_back();
                            real.back().push_back(prints[i].g);
                        }
                        chain_trials(*workers[0], real, o.enrol, gen, imp, o.jobs, tg.algorithm);
                    }
                }
                const Accuracy a = accuracy(gen, imp);
                auto above = [](const std::vector<int>& v, int l) {
                    size_t n = 0;
                    for (int x : v) n += x > 256 * l;
                    return n;
                };
                char b[600];
                std::snprintf(b, sizeof b, "| %dx%d (%zu images) | %zu | %zu | %.2f %% | %.2f %% | %.2f %% | %zu |", cols,
                              rows, read, a.genuine, a.impostor, 100 * a.eer, 100 * a.frr_at_far0,
                              gen.empty() ? 0.0 : 100.0 * double(gen.size() - above(gen, 17)) / double(gen.size()),
                              above(imp, 17));
                out += b;
                for (int l = 6; l <= 10; ++l) {
                    const size_t n = above(imp, l);
                    std::snprintf(b, sizeof b, "%s %.2f (%zu)", l == 6 ? "" : ",",
                                  imp.empty() ? 0.0 : double(n) * nominal_n(l) / double(imp.size()), n);
                    out += b;
                }
                out += " |\n";
            }
        }
#endif
        if (o.far_fingers > 0) {
            // A fresh draw, never used for fitting or thresholds, and large enough that
            // its trials come from many finger pairs: the calibration's own check shares
            // one small draw, whose few high-scoring fingers move its FAR by a factor of
            // several either way.
            const uint64_t first = o.first_finger + uint64_t(nf);
            std::vector<std::vector<Grey>> fingers(size_t(o.far_fingers));
            parallel(o.jobs, fingers.size(), [&](size_t f, int) {
                fingers[f] = generated_presses(first + f, 0, o.impressions, tg.cols, tg.rows);
            });
            std::vector<int> gen, imp;
            chain_trials(*workers[0], fingers, o.enrol, gen, imp, o.jobs, tg.algorithm);
            char b[400];
            std::snprintf(b, sizeof b,
                          "\n## FAR of the chain on %d more fingers (%" PRIu64 "-%" PRIu64 ", %dx%d)\n\n"
                          "Fingers drawn after the calibration's own, each enrolled and probed as above: "
                          "%zu impostor trials from %d finger pairs. The ratio is given where at least 30 "
                          "accepts are expected.\n\n"
                          "| level | nominal FAR | measured FAR | accepts | expected | measured over nominal |\n"
                          "|---|---|---|---|---|---|\n",
                          o.far_fingers, first, first + uint64_t(o.far_fingers) - 1, tg.cols, tg.rows, imp.size(),
                          o.far_fingers * (o.far_fingers - 1));
            out += b;
            for (int l = 6; l <= 15; ++l) {
                size_t n = 0;
                for (int v : imp) n += v > 256 * l;
                const double far = imp.empty() ? 0.0 : double(n) / double(imp.size());
                const double expected = double(imp.size()) / nominal_n(l);
                std::snprintf(b, sizeof b, "| %d | 1/%.0f | %.3g | %zu | %.1f | ", l, nominal_n(l), far, n, expected);
                out += b;
                if (expected >= 30) std::snprintf(b, sizeof b, "%.2f |\n", far * nominal_n(l));
                else std::snprintf(b, sizeof b, "- |\n");
                out += b;
            }
        }
        FILE* f = std::fopen(o.chain_check.c_str(), "w");
        if (!f) return 1;
        std::fputs(out.c_str(), f);
        std::fclose(f);
        return 0;
    }
    Split split[3];
    std::vector<std::pair<uint64_t, int>> jobs;  // finger, split
    for (int f = 0; f < nf; ++f) {
        const int part = f < nfit ? 0 : f < check0 || f >= o.fingers ? 1 : 2;
        for (int k = 0; k < o.impressions; ++k) split[part].prints.push_back({o.first_finger + uint64_t(f), nullptr});
        jobs.push_back({o.first_finger + uint64_t(f), part});
    }
    uint64_t digest = 1469598103934665603ull;
    digest = fnv(digest, tg.name, std::strlen(tg.name));
    if (tg.first_model) {
        digest = fnv(digest, tg.first_model, 30 * sizeof *tg.first_model);
        digest = fnv(digest, tg.first_table, sizeof *tg.first_table);
    }
    if (tg.second_model) {
        digest = fnv(digest, tg.second_model, 57 * sizeof *tg.second_model);
        digest = fnv(digest, tg.second_table, sizeof *tg.second_table);
    }
    if (tg.third_model) {
        digest = fnv(digest, tg.third_model, 61 * sizeof *tg.third_model);
        digest = fnv(digest, tg.third_table, sizeof *tg.third_table);
    }
    for (int part = 0; part < 3; ++part) {
        Split& s = split[part];
        std::vector<uint64_t> hashes(s.size());
        const size_t K = size_t(o.impressions);
        parallel(o.jobs, s.size() / K, [&](size_t f, int j) {
            const auto greys = generated_presses(s.prints[f * K].finger, 0, o.impressions, tg.cols, tg.rows);
            for (size_t k = 0; k < K; ++k) {
                hashes[f * K + k] = fnv(1469598103934665603ull, greys[k].px.data(), greys[k].px.size());
                s.prints[f * K + k].t = extract(*workers[size_t(j)], greys[k]);
            }
        });
        if (part == 0 && !o.real_dir.empty()) {
            const auto reals = real_prints(o.real_dir, 101, 105, tg.cols, tg.rows);
            const size_t at = s.size();
            for (const auto& r : reals) {
                s.prints.push_back({r.finger, nullptr, true});
                hashes.push_back(fnv(1469598103934665603ull, r.g.px.data(), r.g.px.size()));
            }
            parallel(o.jobs, reals.size(), [&](size_t i, int j) { s.prints[at + i].t = extract(*workers[size_t(j)], reals[i].g); });
        }
        for (uint64_t h : hashes) digest = fnv(digest, &h, sizeof h);
        compare_all(tg, o, workers, s);
        size_t none = 0;
        for (const Print& p : s.prints) none += p.t == nullptr;
        std::fprintf(stderr, "calibrate: split %d: %zu prints (%zu without a template) compared\n", part, s.size(), none);
    }
    // Real impostor trials for the thresholds, from the real fit fingers only,
    // each set apart: an impostor trial pairs fingers of one set, as the sets'
    // own protocol does (a set's sensors may share their volunteers' fingers).
    std::vector<Split> real_thr;
    size_t real_read = 0, real_missing = 0, real_prints_n = 0;
#ifdef FX_HAVE_PNG
    if (!o.real_thresholds_dir.empty()) {
        std::vector<RealPrint> reals;
        for (const auto* c : {&o.real_dir, &o.real_thresholds_dir}) {
            const size_t before = real_read;
            auto part = real_crops(*c, c == &o.real_dir ? 1000000 : 2000000,
                                   c == &o.real_dir ? kFirstCollection : kSecondCollection, 101, 105, tg.cols, tg.rows,
                                   real_read);
            if (real_read == before) {
                std::fprintf(stderr, "calibrate: no real images under %s\n", c->c_str());
                return 1;
            }
            for (auto& r : part) reals.push_back(std::move(r));
        }
        std::vector<size_t> set_of;  // index in real_thr of each print
        for (const auto& r : reals) {
            if (real_thr.empty() || real_thr.back().prints.front().finger / 1000 != r.finger / 1000) real_thr.emplace_back();
            real_thr.back().prints.push_back({r.finger, nullptr, true});
            set_of.push_back(real_thr.size() - 1);
            const uint64_t h = fnv(1469598103934665603ull, r.g.px.data(), r.g.px.size());
            digest = fnv(digest, &h, sizeof h);
        }
        std::vector<qv_template_t*> ts(reals.size(), nullptr);
        parallel(o.jobs, reals.size(), [&](size_t i, int j) { ts[i] = extract(*workers[size_t(j)], reals[i].g); });
        for (size_t i = 0, k = 0; i < reals.size(); ++i, ++k) {
            if (i > 0 && set_of[i] != set_of[i - 1]) k = 0;
            real_thr[set_of[i]].prints[k].t = ts[i];
        }
        for (Split& rs : real_thr) {
            compare_all(tg, o, workers, rs);
            for (const Print& p : rs.prints) real_missing += p.t == nullptr;
            real_prints_n += rs.size();
        }
        std::fprintf(stderr, "calibrate: real threshold sets: %zu prints (%zu without a template) compared\n",
                     real_prints_n, real_missing);
    }
#endif
    const bool use_real = !real_thr.empty();
    // The real impostors' scores at one stage over every set, or none without real fingers.
    std::array<std::vector<int>, kRows> real_scores;
    auto with_real = [&](const std::function<Scorer(const Split&)>& make, const Table* ehm_t, int stage)
        -> const std::array<std::vector<int>, kRows>* {
        if (!use_real) return nullptr;
        for (auto& v : real_scores) v.clear();
        for (const Split& rs : real_thr) {
            const auto sc = impostor_scores(make(rs), ehm_t, stage);
            for (int r = 0; r < kRows; ++r) real_scores[size_t(r)].insert(real_scores[size_t(r)].end(), sc[size_t(r)].begin(), sc[size_t(r)].end());
        }
        return &real_scores;
    };
    size_t failed_extract = 0, failed_pairs = 0;
    for (const Split& s : split) {
        for (const Print& p : s.prints) failed_extract += p.t == nullptr;
        for (size_t e = 0; e < s.size(); ++e)
            for (size_t p = 0; p < s.size(); ++p)
                if (e != p && s.prints[e].t && s.prints[p].t && !s.at(e, p).ok) ++failed_pairs;
    }

    // Models, then tables in chain order.
    const ModelDesc& m0 = tg.models[0];
    const bool installed = tg.first_model != nullptr;
    const bool anchored = !installed && !tg.fixed.empty();
    Fitted ehm;
    if (installed) ehm.recs.assign(tg.first_model, tg.first_model + 30);
    else ehm = fit_model(split[0], 0, 30, m0.quadratic, anchored, 0.5, tg.fixed_records);
    Scorer fit_sc = score_pairs(tg, split[0], &ehm, nullptr);
    auto spread_of = [&](const Scorer& sc, const Split& s, double& imp_p1, double& gen_med, double& imp_med) {
        std::vector<double> g, m;
        for (size_t e = 0; e < s.size(); ++e)
            for (size_t p = 0; p < s.size(); ++p) {
                if (!s.at(e, p).ok) continue;
                const double v = raw_score(s.at(e, p).v.data(), ehm.recs.data(), 30, m0.quadratic);
                (s.prints[e].finger == s.prints[p].finger ? g : m).push_back(v);
            }
        (void)sc;
        imp_p1 = quantile(m, 0.01);
        gen_med = quantile(g, 0.5);
        imp_med = quantile(m, 0.5);
    };
    Built ehm_table;
    if (installed) {
        // Measured by its own target; read as the library has it.
    } else if (!anchored) {
        // Spread so that nearly every impostor stays above 256 (no pile-up at 0).
        double p1, gm, im;
        spread_of(fit_sc, split[0], p1, gm, im);
        if (p1 < 256) spread(ehm, 3840.0 / std::max(1.0, 4096.0 - p1));
    } else {
        // Offset and spread such that every fixed entry bounds its level: the
        // calibrated entry at its place is at most the fixed value, and the
        // fixed entries sit as close to their measured values as they can.
        const Fitted base = ehm;
        double best_cost = 1e300, best_k = 1;
        int64_t best_c = 0;
        for (int step = 0; step <= 40; step += 2) {
            const double k = 0.01 * std::pow(10.0, step / 15.0);  // 0.01 .. 4.6
            Fitted f = base;
            spread(f, k);
            // Unclamped integer scores of the threshold trials.
            std::array<std::vector<int>, kRows> sc;
            const Split& s = split[1];
            std::vector<int> raw(s.pairs.size(), 0);
            for (size_t i = 0; i < s.pairs.size(); ++i)
                if (s.pairs[i].ok) raw[i] = int(std::max<int64_t>(-1000000, std::min<int64_t>(1000000, raw_score(s.pairs[i].v.data(), f.recs.data(), 30, true))));
            for (int r = 0; r < kRows; ++r)
                impostor_trials(s, kSizes[r], [&](const std::vector<size_t>& mt, size_t p) {
                    struct Sub { size_t e; int m; };
                    std::vector<Sub> subs;
                    for (size_t e : mt) subs.push_back({e, s.at(e, p).marlock});
                    std::stable_sort(subs.begin(), subs.end(), [](const Sub& a, const Sub& b) { return a.m > b.m; });
                    if (int(subs.size()) > tg.marlock_keep) subs.resize(size_t(tg.marlock_keep));
                    int t0 = -1000000, t1 = -1000000;
                    for (const Sub& x : subs) {
                        const int v = s.at(x.e, p).ok ? raw[x.e * s.size() + p] : -1000000;
                        top_two(v, t0, t1);
                    }
                    if (kSizes[r] == 1) t1 = t0;
                    sc[size_t(r)].push_back(combined(t0, t1, kSizes[r]));
                }, 4);
            // The whole table, unclamped and raised, so that the neighbours of a
            // fixed entry cannot push past it either.
            std::array<std::array<int64_t, kLevels>, kRows> T{};
            for (int r = 0; r < kRows; ++r) {
                std::vector<int> v = sc[size_t(r)];
                std::sort(v.begin(), v.end(), std::greater<int>());
                const size_t m = std::min(v.size(), std::max<size_t>(30, v.size() / 100));
                double sum = 0;
                for (size_t i = 0; i < m; ++i) sum += v[i] - v[m - 1];
                const double beta = std::max(1.0, m ? sum / double(m) : 1.0);
                for (int l = 1; l < kLevels; ++l) {
                    const size_t kk = size_t(double(v.size()) / nominal_n(l));
                    int64_t t = -1000000;
                    if (kk >= 1 && kk < v.size()) t = v[kk];
                    else if (m > 0)
                        t = int64_t(std::max(-1e9, std::min(1e9, std::ceil(v[m - 1] + beta * std::log(double(m) * nominal_n(l) / double(v.size()))))));
                    t = std::max(t, T[size_t(r)][size_t(l - 1)] == 0 && l == 1 ? t : T[size_t(r)][size_t(l - 1)]);
                    if (r > 0) t = std::max(t, T[size_t(r - 1)][size_t(l)]);
                    T[size_t(r)][size_t(l)] = t;
                }
            }
            int64_t c = INT64_MAX;
            for (const auto& e : tg.fixed) c = std::min<int64_t>(c, e.value - T[size_t(e.row)][size_t(e.level)]);
            for (const auto& e : tg.ceilings) c = std::min<int64_t>(c, e.value - 1 - T[size_t(e.row)][size_t(e.level)]);
            if (c == INT64_MAX) c = 0;
            // Cost: the genuine comparisons of the fit fingers that the table
            // would reject, shifted by c, with its fixed entries set and the
            // rest raised around them, summed over every entry. Counting only
            // the fixed entries favours a spread so wide that the levels
            // between them pile up on a low fixed entry.
            std::vector<int64_t> gen;
            const Split& fs = split[0];
            for (size_t e = 0; e < fs.size(); ++e)
                for (size_t p = 0; p < fs.size(); ++p)
                    if (e != p && fs.at(e, p).ok && fs.prints[e].finger == fs.prints[p].finger)
                        gen.push_back(raw_score(fs.at(e, p).v.data(), f.recs.data(), 30, true) + c);
            std::sort(gen.begin(), gen.end());
            Built fb;
            for (int r = 0; r < kRows; ++r)
                for (int l = 1; l < kLevels; ++l)
                    fb.t[size_t(r)][size_t(l)] = int(std::clamp<int64_t>(T[size_t(r)][size_t(l)] + c, 0, INT32_MAX));
            for (const auto& e : tg.fixed) fb.t[size_t(e.row)][size_t(e.level)] = e.value;
            raise(fb, tg.fixed);
            double cost = 0;
            for (int r = 0; r < kRows; ++r)
                for (int l = 1; l < kLevels; ++l)
                    cost += double(std::upper_bound(gen.begin(), gen.end(), int64_t(fb.t[size_t(r)][size_t(l)])) - gen.begin()) /
                            double(std::max<size_t>(1, gen.size()));
            if (cost < best_cost) best_cost = cost, best_k = k, best_c = c;
        }
        ehm = base;
        spread(ehm, best_k);
        set_offset(ehm, best_c - 3, true);  // room for the truncations
        std::fprintf(stderr, "calibrate: spread %.3f, offset %" PRId64 "\n", best_k, best_c);
    }
    Scorer thr_sc = score_pairs(tg, split[1], &ehm, nullptr);
    ehm_table = build_table(impostor_scores(thr_sc, nullptr, 0), tg.fixed,
                            installed ? nullptr : with_real([&](const Split& rs) { return score_pairs(tg, rs, &ehm, nullptr); }, nullptr, 0));
    if (installed)
        for (int r = 0; r < kRows; ++r)
            for (int l = 0; l < kLevels; ++l) ehm_table.t[size_t(r)][size_t(l)] = (*tg.first_table)[r][l];
    // The search ran on a share of the trials; where the whole set still
    // pushes an entry past a fixed one, lower the offset until none does.
    if (anchored && !broken_rule(ehm_table, tg.fixed, tg.ceilings).empty()) {
        const Fitted base = ehm;
        const auto& r = base.recs[size_t(base.bias)];
        int32_t w = 0;
        for (const auto& x : base.recs) w += std::abs(x.w1) + std::abs(x.w2);
        const int64_t d = r.min == 0 ? int64_t(r.mean) : int64_t(65535u * 65536u) - int64_t(r.mean);
        const int64_t now = (r.min == 0 ? -1 : 1) * int64_t(r.w1) * d / int64_t(r.scale) * 4096 / std::max(1, w / 8);
        for (int64_t room = 6; room < 65536; room *= 2) {
            Fitted lower = base;
            set_offset(lower, now - room, true);
            const Scorer sc = score_pairs(tg, split[1], &lower, nullptr);
            Built b = build_table(impostor_scores(sc, nullptr, 0), tg.fixed,
                                  with_real([&](const Split& rs) { return score_pairs(tg, rs, &lower, nullptr); }, nullptr, 0));
            std::fprintf(stderr, "calibrate: offset lowered by %" PRId64 "\n", room);
            if (broken_rule(b, tg.fixed, tg.ceilings).empty()) {
                ehm = lower;
                ehm_table = b;
                thr_sc = sc;
                break;
            }
        }
    }
    float_check(ehm, split[0], 0, 30, m0.quadratic);

    Fitted zyn;
    Built zyn_table;
    // Spread a linear model so that nearly every impostor stays above 256.
    auto spread_linear = [&](Fitted& f, int n) {
        std::vector<double> m;
        for (size_t e = 0; e < split[0].size(); ++e)
            for (size_t p = 0; p < split[0].size(); ++p) {
                const PairVec& pv = split[0].at(e, p);
                if (pv.ok && int(pv.v.size()) >= n && split[0].prints[e].finger != split[0].prints[p].finger)
                    m.push_back(double(raw_score(pv.v.data(), f.recs.data(), n, false)));
            }
        const double p1 = quantile(m, 0.01);
        if (p1 < 256) spread(f, 3840.0 / std::max(1.0, 4096.0 - p1));
    };
    // High-false-accept models decide a link's rejects: a false reject there
    // drops a genuine press for good, so it weighs four times a false accept.
    const bool high = tg.high[0].array != nullptr;
    Fitted ehm_high, zyn_high;
    Built ehm_high_table, zyn_high_table;
    if (high) {
        ehm_high = fit_model(split[0], 0, 30, false, false, 0.8);
        spread_linear(ehm_high, 30);
        float_check(ehm_high, split[0], 0, 30, false);
        // Scored as the ehm link's own model, before any reject.
        ehm_high_table = build_table(impostor_scores(score_pairs(tg, split[1], &ehm_high, nullptr), nullptr, 0), {});
        zyn_high = fit_model(split[0], 0, 57, false, false, 0.8);
        spread_linear(zyn_high, 57);
        float_check(zyn_high, split[0], 0, 57, false);
    }
    auto pairs = [&](const Split& s, const Fitted* e, const Fitted* z, const Fitted* t = nullptr,
                     const Table* zt = nullptr) {
        Scorer sc = score_pairs(tg, s, e, z, t, zt);
        if (high) use_high(sc, &ehm_high, &zyn_high, &ehm_high_table.t);
        return sc;
    };
    if (tg.zyn) {
        if (tg.second_model) {
            zyn.recs.assign(tg.second_model, tg.second_model + 57);
        } else {
            zyn = fit_model(split[0], 0, 57, false, false);
            spread_linear(zyn, 57);
        }
        float_check(zyn, split[0], 0, 57, false);
        thr_sc = pairs(split[1], &ehm, &zyn);
        zyn_table = build_table(impostor_scores(thr_sc, &ehm_table.t, 1), {},
                                tg.second_model ? nullptr
                                                : with_real([&](const Split& rs) { return pairs(rs, &ehm, &zyn); }, &ehm_table.t, 1));
        if (high) zyn_high_table = build_table(impostor_scores(thr_sc, &ehm_table.t, 3), {});
        if (tg.second_model)
            for (int r = 0; r < kRows; ++r)
                for (int l = 0; l < kLevels; ++l) zyn_table.t[size_t(r)][size_t(l)] = (*tg.second_table)[r][l];
    }
    // The zyn link's reject table.
    const Table* zyn_rt = high ? &zyn_high_table.t : &zyn_table.t;
    Fitted tav;
    Built tavro_table;
    int tavro_top = 0;
    int64_t tavro_shift = 0;
    if (tg.tavro) {
        if (tg.third_model) {
            tav.recs.assign(tg.third_model, tg.third_model + 61);
        } else {
            // A fixed table needs an offset record to move the scores under it.
            tav = fit_model(split[0], 0, 61, false, tg.tavro_fixed > 0);
            spread_linear(tav, 61);
        }
        thr_sc = pairs(split[1], &ehm, &zyn, &tav, zyn_rt);
        tavro_table = build_table(
            impostor_scores(thr_sc, &ehm_table.t, 2), {},
            tg.third_model ? nullptr : with_real([&](const Split& rs) { return pairs(rs, &ehm, &zyn, &tav, zyn_rt); }, &ehm_table.t, 2));
        if (tg.third_model)
            for (int r = 0; r < kRows; ++r)
                for (int l = 0; l < kLevels; ++l) tavro_table.t[size_t(r)][size_t(l)] = (*tg.third_table)[r][l];
        if (tg.tavro_fixed > 0) {
            // Shift the scores so that the highest entry the trials call for
            // (level 27, every row) lies just under the fixed value: then the
            // fixed entry bounds every level. Measured before the shift, which
            // would clamp most impostor scores to 0 and blunt the tail fit;
            // the fixed value then replaces every measured entry.
            for (int r = 0; r < kRows; ++r) tavro_top = std::max(tavro_top, tavro_table.t[size_t(r)][kLevels - 1]);
            tavro_shift = int64_t(tg.tavro_fixed) - tavro_top - 8;  // room for the truncations
            set_offset(tav, tavro_shift, false);
            for (int r = 0; r < kRows; ++r)
                for (int l = 1; l < kLevels; ++l) {
                    tavro_table.t[size_t(r)][size_t(l)] = tg.tavro_fixed;
                    tavro_table.prov[size_t(r)][size_t(l)] = kFixed;
                }
        }
        float_check(tav, split[0], 0, 61, false);
    }
    const Fitted* tav_p = tg.tavro ? &tav : nullptr;
    const Table* zyn_t = tg.tavro ? zyn_rt : nullptr;
    const Table* third = tg.tavro ? &tavro_table.t : nullptr;
    if (!o.tail.empty()) {
        // The top impostor comparisons of the threshold fingers, with the genuine ones for scale.
        FILE* tf = std::fopen(o.tail.c_str(), "w");
        if (!tf) return 1;
        const Split& s = split[1];
        for (int stage = 0; stage < (tg.zyn ? 2 : 1); ++stage) {
            const std::vector<int>& v = stage ? thr_sc.zyn : thr_sc.ehm;
            std::vector<std::pair<int, size_t>> imp;
            std::vector<int> gen;
            for (size_t i = 0; i < v.size(); ++i) {
                const size_t e = i / s.size(), p = i % s.size();
                if (e == p || v[i] < 0) continue;
                if (s.prints[e].finger == s.prints[p].finger) gen.push_back(v[i]);
                else imp.push_back({v[i], i});
            }
            std::sort(imp.begin(), imp.end(), std::greater<>());
            std::sort(gen.begin(), gen.end());
            std::fprintf(tf, "stage %s: %zu impostor, %zu genuine pairs; genuine q10 %d q50 %d q90 %d\n", stage ? "zyn" : "ehm",
                         imp.size(), gen.size(), gen.empty() ? 0 : gen[gen.size() / 10], gen.empty() ? 0 : gen[gen.size() / 2],
                         gen.empty() ? 0 : gen[gen.size() * 9 / 10]);
            for (size_t k = 0; k < std::min<size_t>(60, imp.size()); ++k) {
                const size_t i = imp[k].second, e = i / s.size(), p = i % s.size();
                const size_t K = size_t(o.impressions);
                std::fprintf(tf, "%4zu score %5d  enrolled %llu/%zu (%s)  probe %llu/%zu (%s)  marlock %u\n", k, imp[k].first,
                             (unsigned long long)s.prints[e].finger, e % K,
                             fxfinger::finger_class_name(fxfinger::class_for_finger(s.prints[e].finger)),
                             (unsigned long long)s.prints[p].finger, p % K,
                             fxfinger::finger_class_name(fxfinger::class_for_finger(s.prints[p].finger)),
                             unsigned(s.at(e, p).marlock));
            }
            for (int l : {9, 12, 15, 17}) {
                const size_t kk = size_t(double(imp.size()) / nominal_n(l));
                std::fprintf(tf, "pair quantile at level %d (k=%zu): %d\n", l, kk, kk < imp.size() ? imp[kk].first : -1);
            }
        }
        for (int stage = 0; stage < (tg.zyn ? 2 : 1); ++stage) {
            const Built& b = stage ? zyn_table : ehm_table;
            std::fprintf(tf, "table %s rows 0 and 5, levels 0..27:\n", stage ? "zyn" : "ehm");
            for (int r : {0, 5}) {
                for (int l = 0; l < kLevels; ++l) std::fprintf(tf, " %d%c", b.t[size_t(r)][size_t(l)], b.prov[size_t(r)][size_t(l)]);
                std::fprintf(tf, "  (%zu trials)\n", b.trials[size_t(r)]);
            }
        }
        std::fclose(tf);
    }

    // Check fingers: FAR per level against nominal, EER.
    Scorer chk = pairs(split[2], &ehm, tg.zyn ? &zyn : nullptr, tav_p, zyn_t);
    const Table* second = tg.zyn ? &zyn_table.t : nullptr;
    std::string report;
    char line[512];
    auto add = [&](const char* fmt, auto... args) {
        std::snprintf(line, sizeof line, fmt, args...);
        report += line;
    };
    size_t trials_imp = 0;
    for (int r = 0; r < kRows; ++r) trials_imp += ehm_table.trials[size_t(r)];
    size_t genuine_pairs = 0, impostor_pairs = 0;
    for (const Split& s : split)
        for (size_t e = 0; e < s.size(); ++e)
            for (size_t p = 0; p < s.size(); ++p)
                if (s.at(e, p).ok) (s.prints[e].finger == s.prints[p].finger ? genuine_pairs : impostor_pairs)++;
    char counts[512];
    std::snprintf(counts, sizeof counts,
                  "%d fingers (%d fit, %d thresholds, %d check), %d impressions each at %dx%d; "
                  "%zu genuine and %zu impostor comparisons; %zu impostor multitemplate trials for the "
                  "thresholds; %zu prints without a template, %zu comparisons failed",
                  nf, nfit, nthr, ncheck, o.impressions, tg.cols, tg.rows, genuine_pairs, impostor_pairs,
                  trials_imp, failed_extract, failed_pairs);

    add("# Calibration of %s\n\n", tg.name);
    add("Generated by tools/calibrate (`%s`); inputs digest %016" PRIx64 ".\n\n", o.command.c_str(), digest);
    add("## Counts\n\n%s.\n\n", counts);
    if (tg.tavro && !installed) {
        add("Lowest FAR level measured directly (row 0, one template): level %d for `%s`, level %d for `%s`, level %d "
            "for `%s`", ehm_table.lowest_measured, m0.table, zyn_table.lowest_measured, tg.models[1].table,
            tavro_table.lowest_measured, tg.tavro_model.table);
        if (high)
            add(", level %d for `%s`, level %d for `%s`", ehm_high_table.lowest_measured, tg.high[0].table,
                zyn_high_table.lowest_measured, tg.high[1].table);
    } else if (tg.third_model) {
        add("The ehm, zyn and tavro links' `%s`, `%s`, `%s`, `%s`, `%s` and `%s` are those built into the library, "
            "measured by targets %s; only the high-false-accept models are fitted here.\n\n", m0.array, m0.table,
            tg.models[1].array, tg.models[1].table, tg.tavro_model.array, tg.tavro_model.table, tg.first_measured_by);
        add("Lowest FAR level measured directly (row 0, one template): level %d for `%s`, level %d for `%s`",
            ehm_high_table.lowest_measured, tg.high[0].table, zyn_high_table.lowest_measured, tg.high[1].table);
    } else if (tg.tavro) {
        add("The ehm and zyn links' `%s`, `%s`, `%s` and `%s` are those built into the library, measured by "
            "targets %s; only the tavro link is fitted here.\n\n", m0.array, m0.table, tg.models[1].array,
            tg.models[1].table, tg.first_measured_by);
        add("Lowest FAR level measured directly (row 0, one template): level %d for `%s`", tavro_table.lowest_measured,
            tg.tavro_model.table);
    } else if (installed) {
        add("The first link's `%s` and `%s` are those built into the library, measured by target %s; only "
            "the zyn link is fitted here.\n\n", m0.array, m0.table, tg.first_measured_by);
        add("Lowest FAR level measured directly (row 0, one template): level %d for `%s`", zyn_table.lowest_measured,
            tg.models[1].table);
    } else {
        add("Lowest FAR level measured directly (row 0, one template): level %d for `%s`", ehm_table.lowest_measured,
            m0.table);
        if (tg.zyn) add(", level %d for `%s`", zyn_table.lowest_measured, tg.models[1].table);
    }
    add("; the levels above are extrapolated from an exponential tail fitted to the top impostor scores.\n\n");
    if (use_real) {
        add("Real impostors hold the thresholds too: crops at the %dx%d window of real fingers 101-105 of fvc2004-b and "
            "fvc2000-b (DB1-3 of each; DB4 is generated and left out), at %d positions around the centre (%zu images, "
            "%zu crops, %zu without a template), impostor trials pairing fingers of one set.",
            tg.cols, tg.rows, 5, real_read, real_prints_n, real_missing);
        add(" Each table entry is the larger of the generated and the real bound; the real bound is read from the real "
            "trials where at least %zu lie above it, beyond from an exponential tail fitted to their top scores "
            "(provenance q and x).", kRealMinExceed);
        using Entry = std::pair<const Built*, const ModelDesc*>;
        for (const auto& [b, md] : {Entry{installed ? nullptr : &ehm_table, &m0},
                                    Entry{tg.zyn && !tg.second_model ? &zyn_table : nullptr, &tg.models[1]},
                                    Entry{tg.tavro && !tg.third_model ? &tavro_table : nullptr, &tg.tavro_model}}) {
            if (!b) continue;
            add(" `%s`: %d of %d entries set by the real trials (rows 0 to 6: %zu", md->table, b->real_set,
                kRows * (kLevels - 1), b->real_trials[0]);
            for (int r = 1; r < kRows; ++r) add(", %zu", b->real_trials[size_t(r)]);
            add(" trials).");
        }
        add(" The high-false-accept tables, which only reject, stay on generated trials.\n\n");
    }
    if (tg.tavro_fixed > 0)
        add("Every entry of `%s` but column 0 is fixed at %d. The model's offset record (record %d) shifts its scores "
            "by %" PRId64 ", so that the highest entry the threshold trials call for, level 27 over every row, %d "
            "before the shift, lies just under %d: the fixed value then bounds every level.\n\n",
            tg.tavro_model.table, tg.tavro_fixed, tav.bias, tavro_shift, tavro_top, tg.tavro_fixed);
    if (!tg.fixed_records.empty()) {
        add("Fixed records of `%s`:", m0.array);
        for (const auto& [i, r] : tg.fixed_records) add(" %d", i);
        add("; the other weights are fitted against them (the fixed ones enter the fit as one term in "
            "their fixed ratio), and the table is measured on the model as written.\n\n");
    }
    if (high)
        add("The ehm and zyn links' high-false-accept models `%s` and `%s` (variant 2) decide those links' early and "
            "end-of-link rejects, the primary ones their accepts. They are fitted like the primary ones with a false "
            "reject weighing four times a false accept; their tables `%s` and `%s` are set like the others, on the "
            "trials that reach the link.\n\n",
            tg.high[0].array, tg.high[1].array, tg.high[0].table, tg.high[1].table);
    add("Integer against float model on the fit vectors: `%s` max %.1f, mean %.2f", m0.array, ehm.max_float_diff,
        ehm.mean_float_diff);
    if (tg.zyn) add("; `%s` max %.1f, mean %.2f", tg.models[1].array, zyn.max_float_diff, zyn.mean_float_diff);
    if (tg.tavro) add("; `%s` max %.1f, mean %.2f", tg.tavro_model.array, tav.max_float_diff, tav.mean_float_diff);
    if (high)
        add("; `%s` max %.1f, mean %.2f; `%s` max %.1f, mean %.2f", tg.high[0].array, ehm_high.max_float_diff,
            ehm_high.mean_float_diff, tg.high[1].array, zyn_high.max_float_diff, zyn_high.mean_float_diff);
    add(".\n\n");

    // FAR of the whole chain by level, on the check fingers, for a multitemplate of e templates.
    add("## FAR on check fingers (multitemplates of %d templates, whole chain)\n\n", o.enrol);
    add("| level | nominal FAR | measured FAR | accepts | trials |\n|---|---|---|---|---|\n");
    {
        std::vector<int> sims;
        impostor_trials(split[2], o.enrol, [&](const std::vector<size_t>& mt, size_t p) {
            sims.push_back(similarity(tg, run_trial(chk, mt, p, tg.zyn ? &ehm_table.t : nullptr), o.enrol,
                                      ehm_table.t, second, third));
        });
        for (int l = 6; l <= 15; ++l) {
            size_t acc = 0;
            for (int s : sims) acc += s > 256 * l;
            add("| %d | 1/%.0f | %.3g | %zu | %zu |\n", l, nominal_n(l), sims.empty() ? 0.0 : double(acc) / double(sims.size()),
                acc, sims.size());
        }
    }
    {
        // Multitemplates of a row's own size read that row alone; others read
        // a blend of two rows, straight in the template count.
        add("\nMeasured FAR over nominal by multitemplate size (accepts in brackets):\n\n| level | 1 | 2 | 4 | 8 |\n|---|---|---|---|---|\n");
        std::array<std::vector<int>, 4> sims;
        const int sizes[4] = {1, 2, 4, 8};
        for (size_t k = 0; k < 4; ++k)
            impostor_trials(split[2], sizes[k], [&](const std::vector<size_t>& mt, size_t p) {
                sims[k].push_back(similarity(tg, run_trial(chk, mt, p, tg.zyn ? &ehm_table.t : nullptr), sizes[k],
                                             ehm_table.t, second, third));
            });
        for (int l = 6; l <= 15; ++l) {
            add("| %d", l);
            for (const auto& v : sims) {
                size_t acc = 0;
                for (int x : v) acc += x > 256 * l;
                add(" | %.2f (%zu)", v.empty() ? 0.0 : double(acc) * nominal_n(l) / double(v.size()), acc);
            }
            add(" |\n");
        }
    }
    if (!tg.fixed.empty()) {
        add("\n## Fixed entries of `%s`, FAR measured on check fingers\n\n| row | level | value | nominal FAR | measured FAR | accepts | trials |\n|---|---|---|---|---|---|---|\n", m0.table);
        const auto sc = impostor_scores(chk, nullptr, 0);
        for (const auto& e : tg.fixed) {
            size_t acc = 0;
            for (int s : sc[size_t(e.row)]) acc += s > e.value;
            add("| %d | %d | %d | 1/%.0f | %.3g | %zu | %zu |\n", e.row, e.level, e.value, nominal_n(e.level),
                sc[size_t(e.row)].empty() ? 0.0 : double(acc) / double(sc[size_t(e.row)].size()), acc,
                sc[size_t(e.row)].size());
        }
    }
    if (tg.tavro_fixed > 0) {
        // One value at every level: its FAR must lie under the strictest level's.
        add("\n## Fixed entries of `%s` (%d at levels 1 to 27), FAR of the keypoint link measured on check fingers\n\n"
            "| row | templates | measured FAR | accepts | trials |\n|---|---|---|---|---|\n", tg.tavro_model.table,
            tg.tavro_fixed);
        const auto sc = impostor_scores(chk, &ehm_table.t, 2);
        for (int r = 0; r < kRows; ++r) {
            size_t acc = 0;
            for (int v : sc[size_t(r)]) acc += v > tg.tavro_fixed;
            add("| %d | %d | %.3g | %zu | %zu |\n", r, kSizes[r],
                sc[size_t(r)].empty() ? 0.0 : double(acc) / double(sc[size_t(r)].size()), acc, sc[size_t(r)].size());
        }
    }
    add("\n## Accuracy (enrolled with %d impressions, probed with %d)\n\n", o.enrol, std::min(3, o.impressions - o.enrol));
    add("| data | genuine | impostor | EER | FRR at FAR 0 |\n|---|---|---|---|---|\n");
    const Accuracy ga = evaluate(chk, ehm_table.t, second, o.enrol, 3, third);
    add("| generated, check fingers, %dx%d | %zu | %zu | %.2f %% | %.2f %% |\n", tg.cols, tg.rows, ga.genuine,
        ga.impostor, 100 * ga.eer, 100 * ga.frr_at_far0);
    // The same geometry classes on generated fingers and on crops of the real images.
    for (int size : {160, 96}) {
        Split gs;
        for (int f = check0; f < check0 + ncheck; ++f)
            for (int k = 0; k < 8; ++k) gs.prints.push_back({o.first_finger + uint64_t(f), nullptr});
        parallel(o.jobs, gs.size() / 8, [&](size_t f, int j) {
            const auto greys = generated_presses(gs.prints[f * 8].finger, 0, 8, size, size);
            for (size_t k = 0; k < 8; ++k) gs.prints[f * 8 + k].t = extract(*workers[size_t(j)], greys[k]);
        });
        compare_all(tg, o, workers, gs);
        const Accuracy a =
            evaluate(pairs(gs, &ehm, tg.zyn ? &zyn : nullptr, tav_p, zyn_t), ehm_table.t, second, 5, 3, third);
        add("| generated, check fingers, %dx%d | %zu | %zu | %.2f %% | %.2f %% |\n", size, size, a.genuine, a.impostor,
            100 * a.eer, 100 * a.frr_at_far0);
        for (Print& p : gs.prints) qv_template_delete(p.t);
#ifdef FX_HAVE_PNG
        if (o.real_dir.empty()) continue;
        Split rs;
        const auto reals = real_prints(o.real_dir, 106, 110, size, size);
        for (const auto& r : reals) rs.prints.push_back({r.finger, nullptr, true});
        parallel(o.jobs, rs.size(), [&](size_t i, int j) { rs.prints[i].t = extract(*workers[size_t(j)], reals[i].g); });
        compare_all(tg, o, workers, rs);
        const Accuracy r =
            evaluate(pairs(rs, &ehm, tg.zyn ? &zyn : nullptr, tav_p, zyn_t), ehm_table.t, second, 5, 3, third);
        size_t missing = 0;
        for (const Print& p : rs.prints) missing += p.t == nullptr;
        add("| fvc2004-b centre crops %dx%d (check fingers 106-110 of the four sets, %zu prints without a template) | %zu | %zu | %s | %s |\n",
            size, size, missing, r.genuine, r.impostor, percent(r, r.eer).c_str(), percent(r, r.frr_at_far0).c_str());
        for (Print& p : rs.prints) qv_template_delete(p.t);
#endif
    }
    if (!o.real_dir.empty())
        add("\nReal fingers 101-105 of each set (centre crops at %dx%d) join the generated fit fingers; fingers "
            "106-110 are only checked. The thresholds are set on generated fingers%s.\n", tg.cols, tg.rows,
            use_real ? " and the real fingers 101-105 of both collections" : " alone");

    for (const auto& [b, fixed] : {std::pair<const Built*, std::vector<FixedEntry>>{&ehm_table, tg.fixed},
                                   std::pair<const Built*, std::vector<FixedEntry>>{tg.zyn ? &zyn_table : nullptr, {}},
                                   std::pair<const Built*, std::vector<FixedEntry>>{third ? &tavro_table : nullptr, {}},
                                   std::pair<const Built*, std::vector<FixedEntry>>{high ? &ehm_high_table : nullptr, {}},
                                   std::pair<const Built*, std::vector<FixedEntry>>{high ? &zyn_high_table : nullptr, {}}}) {
        if (!b || (installed && b == &ehm_table) || (tg.second_model && b == &zyn_table) ||
            (tg.third_model && b == &tavro_table))
            continue;
        const std::string why = broken_rule(*b, fixed, b == &ehm_table ? tg.ceilings : std::vector<FixedEntry>{});
        if (!why.empty()) {
            std::fprintf(stderr, "calibrate: %s: the table breaks a rule: %s\n", tg.name, why.c_str());
            return 1;
        }
    }
    std::vector<std::pair<const ModelDesc*, const Fitted*>> models;
    std::vector<std::pair<const ModelDesc*, const Built*>> tables;
    if (!installed) {
        models.push_back({&tg.models[0], &ehm});
        tables.push_back({&tg.models[0], &ehm_table});
    }
    if (high) {
        models.push_back({&tg.high[0], &ehm_high});
        tables.push_back({&tg.high[0], &ehm_high_table});
    }
    if (tg.zyn && !tg.second_model) {
        models.push_back({&tg.models[1], &zyn});
        tables.push_back({&tg.models[1], &zyn_table});
    }
    if (high) {
        models.push_back({&tg.high[1], &zyn_high});
        tables.push_back({&tg.high[1], &zyn_high_table});
    }
    if (tg.tavro && !tg.third_model) {
        models.push_back({&tg.tavro_model, &tav});
        tables.push_back({&tg.tavro_model, &tavro_table});
    }
    FILE* f = o.out_source.empty() ? stdout : std::fopen(o.out_source.c_str(), "w");
    if (!f) {
        std::fprintf(stderr, "calibrate: cannot write %s\n", o.out_source.c_str());
        return 1;
    }
    write_source(f, o, tg, digest, counts, models, tables);
    if (f != stdout) std::fclose(f);
    if (!o.out_report.empty()) {
        FILE* r = std::fopen(o.out_report.c_str(), "w");
        if (!r) {
            std::fprintf(stderr, "calibrate: cannot write %s\n", o.out_report.c_str());
            return 1;
        }
        std::fputs(report.c_str(), r);
        std::fclose(r);
    } else {
        std::fputs(report.c_str(), stderr);
    }
    for (Split& s : split)
        for (Print& p : s.prints) qv_template_delete(p.t);
    for (Split& s : real_thr)
        for (Print& p : s.prints) qv_template_delete(p.t);
    return 0;
}
