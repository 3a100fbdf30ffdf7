// The library's own enrolment and chain with the tables built into it.
#include <mutex>

#include "adapter_state.h"
#include "calibrate.h"

namespace calibrate {

namespace {

// The adapter's enrolment gate on one image: its quality judgement at its
// default thresholds, on the frame as the sensor delivers it (before the stripe
// filter). The judge records its last outputs process-wide, so one at a time.
bool adapter_takes(const Grey& g) {
    static std::mutex judging;
    const txadapter::Settings st{};
    qv_image_t* frame = qv_image_create(uint16_t(g.rows), uint16_t(g.cols), uint16_t(txadapter::kFramePpi),
                                        uint16_t(txadapter::kFramePpi), g.px.data(), QV_IMPRESSION_TYPE_LIVE_SCAN_PLAIN);
    if (!frame) return false;
    morvak_image_quality_t q{};
    int code;
    {
        const std::lock_guard<std::mutex> lock(judging);
        code = txadapter::image_quality_judge(int16_t(g.rows), int16_t(g.cols), frame, &q,
                                              uint8_t(st.enroll_quality_threshold),
                                              uint8_t(st.enroll_coverage_threshold), st.skin_score_threshold,
                                              st.artificial_score_threshold);
    }
    qv_image_delete(frame);
    return code == 0;
}

// "refused of offered (unenrolled of fingers)", the gate's count for a row.
std::string gate_counts(const EnrolGate& g) {
    char b[120];
    std::snprintf(b, sizeof b, "%zu of %zu (%zu of %zu)", g.refused, g.images, g.unenrolled, g.fingers);
    return b;
}

const char* const kGateRows =
    "\nThe adapter's enrolment gate (its quality judgement at its default thresholds; an image it refuses is left "
    "out, a finger left with none is not enrolled) refused, row by row, enrolment images of those offered (fingers "
    "not enrolled of all): ";

}  // namespace

qv_rc_t on_event(qv_session_t*, int, qv_finger_t*) { return QV_RC_OK; }
qv_rc_t on_progress(qv_session_t*, uint16_t, uint16_t) { return QV_RC_OK; }
const qv_mte_guiI quiet_gui = {on_event, nullptr, nullptr, nullptr, on_progress};

// Enrols each finger's first `enrol` images with the library's enrolment and
// verifies its next three against every finger's multitemplate with the
// library's chain, at a level that never accepts so that the best similarity
// comes back. Returns the similarities of the genuine and impostor trials. With
// a gate, an image the adapter refuses is left out as the adapter skips it, and
// a finger left with none is not enrolled.
void chain_trials(Worker& w, const std::vector<std::vector<Grey>>& fingers, int enrol, std::vector<int>& gen,
                  std::vector<int>& imp, int jobs, const qv_algorithmI* d, EnrolGate* gate) {
    const size_t nf = fingers.size();
    std::vector<qv_template_t*> mts(nf, nullptr), probes(nf * 3, nullptr);
    std::vector<EnrolGate> gated(nf);
    std::vector<std::unique_ptr<Worker>> ws;
    for (int j = 0; j < jobs; ++j) ws.push_back(std::make_unique<Worker>(d));
    parallel(jobs, nf, [&](size_t f, int j) {
        Worker& x = *ws[size_t(j)];
        qv_multitemplate_enroll_t* e = qv_multitemplate_enroll_create_algorithm(x.a, x.finger, &quiet_gui, nullptr);
        if (!e) return;
        EnrolGate& g = gated[f];
        g.fingers = 1;
        for (int k = 0; k < enrol && size_t(k) < fingers[f].size(); ++k) {
            const Grey& press = fingers[f][size_t(k)];
            if (gate && !press.px.empty()) {
                ++g.images;
                if (!adapter_takes(press)) {
                    ++g.refused;
                    continue;
                }
            }
            qv_image_t* img = to_image(press);
            if (img) qv_multitemplate_enroll_run(e, img, nullptr, nullptr);
            qv_image_delete(img);
        }
        g.unenrolled = gate && g.images > 0 && g.refused == g.images;
        const qv_rc_t rc = g.unenrolled ? QV_RC_OK : qv_multitemplate_enroll_finalize_template_algorithm(x.a, e, &mts[f]);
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
    if (gate)
        for (const EnrolGate& g : gated) {
            gate->images += g.images;
            gate->refused += g.refused;
            gate->fingers += g.fingers;
            gate->unenrolled += g.unenrolled;
        }
    (void)w;
}

namespace {

#ifdef FX_HAVE_PNG
// The real check fingers of both collections, which no fit or threshold saw.
void chain_check_real(Run& run, std::string& out) {
    const Options& o = run.o;
    const Target& tg = run.tg;
    auto& workers = run.workers;
    out += "\n## Real check fingers 106-110 (fvc2004-b and fvc2000-b, DB1-3 of each, centre crops)\n\n"
           "Enrolled and probed as above, impostors within each set; a trial is accepted at level L where its similarity exceeds 256 L. "
           "The adapter's default level is 17.\n\n"
           "| window | genuine | impostor | EER | FRR at FAR 0 | FRR at level 17 | impostors accepted at level 17 "
           "| FAR over nominal (accepts) at levels 6, 7, 8, 9, 10 |\n|---|---|---|---|---|---|---|---|\n";
    // The target's window, the two squares, then any further windows of the real thresholds.
    std::vector<std::pair<int, int>> windows = {{tg.cols, tg.rows}};
    if (o.square_windows) windows.insert(windows.end(), {{160, 160}, {96, 96}});
    windows.insert(windows.end(), o.real_windows.begin(), o.real_windows.end());
    std::string gated;
    for (const auto& win : windows) {
        const int cols = win.first, rows = win.second;
        size_t read = 0;
        std::vector<int> gen, imp;
        EnrolGate gate;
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
                chain_trials(*workers[0], real, o.enrol, gen, imp, o.jobs, tg.algorithm,
                             o.adapter_frames ? &gate : nullptr);
            }
        }
        gated += (gated.empty() ? "" : ", ") + gate_counts(gate);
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
    if (o.adapter_frames) out += kGateRows + gated + ".\n";
}
#endif

// The chain's FAR by level on a fresh draw of --far-fingers fingers; with
// --both-draws, `drawn` leaves them as the generator draws them.
void chain_check_far(Run& run, std::string& out, bool drawn) {
    const Options& o = run.o;
    const Target& tg = run.tg;
    const int nf = run.nf;
    auto& workers = run.workers;
    // A fresh draw, never used for fitting or thresholds, and large enough that
    // its trials come from many finger pairs: the calibration's own check shares
    // one small draw, whose few high-scoring fingers move its FAR by a factor of
    // several either way.
    const uint64_t first = o.first_finger + uint64_t(nf);
    std::vector<std::vector<Grey>> fingers(size_t(o.far_fingers));
    parallel(o.jobs, fingers.size(), [&](size_t f, int) {
        fingers[f] = generated_presses(first + f, 0, o.impressions, tg.cols, tg.rows,
                                       drawn ? fxtool::PressVariation{} : o.vary);
    });
    std::vector<int> gen, imp;
    EnrolGate gate;
    chain_trials(*workers[0], fingers, o.enrol, gen, imp, o.jobs, tg.algorithm, o.adapter_frames ? &gate : nullptr);
    char b[640];
    std::snprintf(b, sizeof b,
                  "\n## FAR of the chain on %d more fingers (%" PRIu64 "-%" PRIu64 ", %dx%d%s)\n\n"
                  "Fingers drawn after the calibration's own, each enrolled and probed as above: "
                  "%zu impostor trials from %d finger pairs. The ratio is given where at least 30 "
                  "accepts are expected.\n\n"
                  "| level | nominal FAR | measured FAR | accepts | expected | measured over nominal |\n"
                  "|---|---|---|---|---|---|\n",
                  o.far_fingers, first, first + uint64_t(o.far_fingers) - 1, tg.cols, tg.rows,
                  !o.both_draws ? "" : drawn ? ", as the generator draws them" : ", drawn with the knobs", imp.size(),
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
    if (o.adapter_frames)
        out += "\nThe adapter's enrolment gate refused " + std::to_string(gate.refused) + " of " +
               std::to_string(gate.images) + " enrolment images; " + std::to_string(gate.unenrolled) + " of " +
               std::to_string(gate.fingers) + " fingers were left with none and not enrolled.\n";
}

}  // namespace

int chain_check(Run& run) {
    const Options& o = run.o;
    const Target& tg = run.tg;
    const int check0 = run.check0;
    const int ncheck = run.ncheck;
    auto& workers = run.workers;
    std::string out = "## The library's own enrolment and chain (tables built into it)\n\n";
    out += "Each finger enrolled from " + std::to_string(o.enrol) +
           " images with the enrolment object, its next 3 templates verified with the chain against "
           "every finger's multitemplate at a level that never accepts; similarity on the level scale.\n\n";
    if (o.adapter_frames)
        out += "Every image, generated or real, reached the enrolment and the chain as the adapter passes its "
               "frames on: at 508 dpi, through the maker's stripe filter.\n\n";
    out += "| data | genuine | impostor | EER | FRR at FAR 0 | FAR at levels 6, 9, 12 |\n|---|---|---|---|---|---|\n";
    std::string gated;
    auto line = [&](const std::string& what, const std::vector<std::vector<Grey>>& fingers) {
        std::vector<int> gen, imp;
        EnrolGate gate;
        chain_trials(*workers[0], fingers, o.enrol, gen, imp, o.jobs, tg.algorithm, o.adapter_frames ? &gate : nullptr);
        gated += (gated.empty() ? "" : ", ") + gate_counts(gate);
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
        if (size && !o.square_windows) break;
        const int cols = size ? size : tg.cols, rows = size ? size : tg.rows;
        std::vector<std::vector<Grey>> fingers(static_cast<size_t>(ncheck));
        parallel(o.jobs, fingers.size(), [&](size_t f, int) {
            fingers[f] = generated_presses(o.first_finger + uint64_t(check0) + f, 0, o.impressions, cols, rows,
                                           o.variation(o.first_finger + uint64_t(check0) + f));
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
    if (o.adapter_frames) out += kGateRows + gated + ".\n";
#ifdef FX_HAVE_PNG
    if (!o.real_thresholds_dir.empty()) chain_check_real(run, out);
#endif
    if (o.far_fingers > 0) chain_check_far(run, out, false);
    if (o.far_fingers > 0 && o.both_draws) chain_check_far(run, out, true);
    FILE* f = std::fopen(o.chain_check.c_str(), "w");
    if (!f) return 1;
    std::fputs(out.c_str(), f);
    std::fclose(f);
    return 0;
}

}  // namespace calibrate
