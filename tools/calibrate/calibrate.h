// The calibration's shared types and the functions of its stages: targets,
// generated and real prints, pair vectors, the fit, the chain's trials, the
// tables' output and the library's own chain.
#pragma once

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
#include "parallel.h"
#include "press_variation.h"

namespace calibrate {

using fxtool::centre_crop;
using fxtool::crop_at;
using fxtool::Grey;
#ifdef FX_HAVE_PNG
using fxtool::read_png;
#endif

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
struct Options {
    std::string target;
    int fingers = 60, impressions = 8, jobs = 4, enrol = 5, far_fingers = 0, extra_threshold_fingers = 0;
    uint64_t first_finger = 5001;
    std::string out_source, out_report, real_dir, chain_check, tail;
    std::string real_thresholds_dir;  // the second collection of real sets, beside real_dir
    std::vector<std::pair<int, int>> real_windows;  // further windows (cols, rows) of the real threshold trials
    fxtool::PressVariation vary;                    // the generated fingers and presses, moved from their drawn values
    // With vary: every second generated finger stays as the generator draws
    // it, and the tables hold their FAR on each draw apart.
    bool both_draws = false;
    bool adapter_frames = false;  // every print through the adapter's frame path
    // false: accuracy at the target's window alone, not also at the two
    // fixed squares (160x160, 96x96) every report and chain check adds.
    bool square_windows = true;
    // The real (and drawn) populations' tails fitted above this many top
    // trials of each row; 0: above the top 1 %, at least 30.
    size_t real_tail_top = 0;
    // The accept models refitted once with the top 1 % of each source's
    // impostors (by the first fit's score) weighing this many times; 0: no refit.
    int tail_weight = 0;
    // The fvc2004-b fingers whose crops join the model fit, and the fingers of
    // both collections whose impostor trials hold the thresholds. Split apart
    // (--real-fit-fingers), no threshold trial comes from a finger the fit saw.
    int real_fit_first = 101, real_fit_last = 105;
    int real_thr_first = 101, real_thr_last = 105;
    std::string command;

    // Whether a generated finger is drawn with the knobs.
    bool varied(uint64_t finger) const { return !both_draws || (finger - first_finger) % 2 == 0; }
    const fxtool::PressVariation& variation(uint64_t finger) const {
        static const fxtool::PressVariation drawn;
        return varied(finger) ? vary : drawn;
    }
};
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
struct Print {
    uint64_t finger;
    qv_template_t* t = nullptr;
    bool real = false;  // a crop of a real image, not a generated finger
};
// What one comparison of an enrolled template with a probe yields.
struct PairVec {
    bool ok = false;
    uint16_t marlock = 0;
    std::vector<uint16_t> v;  // ehm (30), then spectral HR (27) for a zyn chain, then tavro (4)
    bool tavro_ok = false;    // the keypoint comparison ran (the chain fails the verify where it cannot)
};
// A set of prints and every comparison among them (enrolled x probe).
struct Split {
    std::vector<Print> prints;
    std::vector<PairVec> pairs;  // [e * size + p]
    size_t size() const { return prints.size(); }
    const PairVec& at(size_t e, size_t p) const { return pairs[e * prints.size() + p]; }
};
struct Fitted {
    std::vector<qv_ml_feature_model_t> recs;
    std::vector<bool> fixed;  // records given, not fitted (the spread leaves them)
    int bias = -1;           // the record that carries the offset, -1 none
    double max_float_diff = 0, mean_float_diff = 0;
    size_t genuine = 0, impostor = 0;
};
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
struct Accuracy {
    size_t genuine = 0, impostor = 0;
    double eer = 0, frr_at_far0 = 0;
};
// Centre crops of the real fingers first..last of the four sets, eight
// impressions each, with their finger ids.
struct RealPrint {
    uint64_t finger;
    Grey g;
};
// The real sets of the two collections; DB4 of each is generated, not a real
// finger, and is left out.
struct RealSet {
    const char* name;
    int dpi;
};
inline constexpr RealSet kFirstCollection[3] = {{"DB1_B", 500}, {"DB2_B", 500}, {"DB3_B", 512}};
inline constexpr RealSet kSecondCollection[3] = {{"DB1_B", 500}, {"DB2_B", 500}, {"DB3_B", 500}};

// Impostor multitemplates of n templates (see impostor_windows.h).
template <typename F>
void impostor_trials(const Split& s, int n, F&& each, size_t stride = 1) {
    std::vector<uint64_t> finger;
    std::vector<bool> usable;
    for (const Print& p : s.prints) finger.push_back(p.finger), usable.push_back(p.t != nullptr);
    calibrate::impostor_windows(finger, usable, n, each, stride);
}

// targets.cpp
std::vector<Target> targets();
std::vector<Target> tavro_targets();

using fxtool::parallel;

// prints.cpp: generated prints, their templates and every pair's feature vectors.
std::vector<Grey> generated_presses(uint64_t finger, int k0, int count, int cols, int rows,
                                    const fxtool::PressVariation& vary);
// The image the chain sees of a print: as given, or with --adapter-frames as
// the adapter passes its frames on; null where there is none.
qv_image_t* to_image(const Grey& g);
void use_adapter_frames(bool on);
qv_template_t* extract(Worker& w, const Grey& g);
PairVec compare(Worker& w, const qv_template_t* e, const qv_template_t* p, const Target& tg);
void compare_all(const Target& tg, const Options& o, std::vector<std::unique_ptr<Worker>>& workers, Split& s);

// model.cpp: the score models' fit.
int16_t q15(double w);
uint32_t q16(double v);
double float_score(const uint16_t* f, const qv_ml_feature_model_t* m, int n, bool quadratic);
uint16_t model_score(const std::vector<uint16_t>& v, int offset, const Fitted& f, int n, bool quadratic);
Fitted fit_model(const Split& s, int offset, int n, bool quadratic, bool want_bias, double genuine_weight = 0.5,
                 const std::vector<std::pair<int, qv_ml_feature_model_t>>& fixed = {}, int tail_weight = 0);
void spread(Fitted& f, double k);
void set_offset(Fitted& f, int64_t c, bool quadratic);
void float_check(Fitted& f, const Split& s, int offset, int n, bool quadratic);

// trials.cpp: the chain's trials, their scores for the tables and their accuracy.
bool decide(const Table& t, int n, int level, int score);
Scorer score_pairs(const Target& tg, const Split& s, const Fitted* ehm, const Fitted* zyn, const Fitted* tavro = nullptr,
                   const Table* zyn_table = nullptr);
void use_high(Scorer& sc, const Fitted* ehm_high, const Fitted* zyn_high, const Table* ehm_rtable);
Trial run_trial(const Scorer& sc, const std::vector<size_t>& enrolled, size_t probe, const Table* ehm_table);
std::array<std::vector<int>, kRows> impostor_scores(const Scorer& sc, const Table* ehm_table, int stage);
int similarity(const Target& tg, const Trial& t, int n, const Table& a, const Table* b, const Table* c = nullptr);
Accuracy accuracy(std::vector<int> gen, std::vector<int> imp);
std::string percent(const Accuracy& a, double rate);
Accuracy evaluate(const Scorer& sc, const Table& a, const Table* b, int enrol, int probes, const Table* c = nullptr);

// real_images.cpp: crops of the real prints.
std::vector<RealPrint> real_prints(const std::string& dir, int first, int last, int cols, int rows);
std::vector<RealPrint> real_crops(const std::string& dir, uint64_t base, const RealSet (&sets)[3], int first, int last,
                                  int cols, int rows, size_t& read);

// output.cpp: the generated source.
uint64_t fnv(uint64_t h, const void* p, size_t n);
void write_source(FILE* f, const Options& o, const Target& tg, uint64_t digest, const std::string& counts,
                  const std::vector<std::pair<const ModelDesc*, const Fitted*>>& models,
                  const std::vector<std::pair<const ModelDesc*, const Built*>>& tables);

// library_chain.cpp: the library's own enrolment and chain. With a gate, each
// enrolment image first passes the adapter's quality judgement, which counts
// what it refused: images offered and refused, fingers and those left with no
// image (not enrolled, as the adapter leaves them).
struct EnrolGate {
    size_t images = 0, refused = 0, fingers = 0, unenrolled = 0;
};
void chain_trials(Worker& w, const std::vector<std::vector<Grey>>& fingers, int enrol, std::vector<int>& gen,
                  std::vector<int>& imp, int jobs, const qv_algorithmI* d, EnrolGate* gate = nullptr);

// One calibration: its inputs, and what each stage leaves for the next.
struct Run {
    Run(const Options& options, const Target& target, std::vector<std::unique_ptr<Worker>>& w);
    ~Run();
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    const Options& o;
    const Target& tg;
    std::vector<std::unique_ptr<Worker>>& workers;
    // Fit, thresholds and check take 2/5, 2/5 and 1/5 of --fingers, in that order;
    // --extra-threshold-fingers adds fingers after the check ones to the thresholds
    // (their deep levels rest on few impostor finger pairs), the check fingers unchanged.
    const int nfit, check0, ncheck, nthr, nf;

    // generate_and_extract, collect_vectors
    Split split[3];
    // Real impostor trials for the thresholds, one split per real set and
    // window; the windows (cols, rows), the target's own first, and each
    // split's window.
    std::vector<Split> real_thr;
    std::vector<std::pair<int, int>> real_windows;
    std::vector<size_t> real_thr_window;
    // --both-draws: the threshold fingers as the generator draws them, a
    // population of their own beside the varied ones of split[1].
    Split drawn_thr;
    size_t real_read = 0, real_missing = 0, real_prints_n = 0;
    uint64_t digest = 0;
    size_t failed_extract = 0, failed_pairs = 0;
    bool use_real = false;

    // the fit stages
    bool installed = false;  // the first link's arrays are the library's
    bool anchored = false;   // the first table has fixed entries
    bool high = false;       // high-false-accept models decide the rejects
    Fitted ehm, zyn, tav, ehm_high, zyn_high;
    Built ehm_table, zyn_table, tavro_table, ehm_high_table, zyn_high_table;
    Scorer thr_sc{};              // the threshold fingers' pair scores, last link fitted
    const Table* zyn_rt = nullptr;  // the zyn link's reject table
    int tavro_top = 0;
    int64_t tavro_shift = 0;

    // check_report
    std::string counts, report;

    Scorer pairs(const Split& s, const Fitted* e, const Fitted* z, const Fitted* t = nullptr,
                 const Table* zt = nullptr) const;
    RealScores with_real(const std::function<Scorer(const Split&)>& make, const Table* ehm_t, int stage);

  private:
    std::vector<std::array<std::vector<int>, kRows>> real_scores;  // per window
};

// The stages, in the order main runs them.
int chain_check(Run& run);  // library_chain.cpp: --chain-check instead of a calibration
bool generate_and_extract(Run& run);  // stage_prints.cpp
bool real_sets(Run& run, int first, int last, std::vector<Split>& sets, std::vector<size_t>& set_window, size_t* read_n,
               std::vector<uint64_t>* hashes);
void collect_vectors(Run& run);
void fit_ehm_link(Run& run);  // stage_fit.cpp
void fit_high_far_models(Run& run);
void fit_zyn_link(Run& run);
void fit_tavro_link(Run& run);
bool write_tail(Run& run);  // stage_tail.cpp
void check_report(Run& run);  // stage_check.cpp
bool tables_keep_their_rules(Run& run);  // stage_report.cpp
bool write_outputs(Run& run);

}  // namespace calibrate
