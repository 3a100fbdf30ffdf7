// Generate and extract: the generated prints of every split and the real fit
// prints, their templates, and the inputs' digest; then every pair's feature
// vectors.
#include "calibrate.h"

namespace calibrate {

// Crops of the real fingers first..last of both collections at every real
// window, one split per set and window, with their templates. read counts the
// images (once, at the first window); hashes, when given, gets each crop's.
bool real_sets(Run& run, int first, int last, std::vector<Split>& sets, std::vector<size_t>& set_window, size_t* read_n,
               std::vector<uint64_t>* hashes) {
    const Options& o = run.o;
    const auto& windows = run.real_windows;
    std::vector<RealPrint> reals;
    std::vector<size_t> window_of;  // window of each crop
    for (size_t w = 0; w < windows.size(); ++w)
        for (const auto* c : {&o.real_dir, &o.real_thresholds_dir}) {
            size_t read = 0;
            auto part = real_crops(*c, c == &o.real_dir ? 1000000 : 2000000,
                                   c == &o.real_dir ? kFirstCollection : kSecondCollection, first, last,
                                   windows[w].first, windows[w].second, read);
            if (read == 0) {
                std::fprintf(stderr, "calibrate: no real images under %s\n", c->c_str());
                return false;
            }
            if (w == 0 && read_n) *read_n += read;
            for (auto& r : part) reals.push_back(std::move(r)), window_of.push_back(w);
        }
    std::vector<size_t> set_of;  // index in sets of each print
    for (size_t i = 0; i < reals.size(); ++i) {
        const RealPrint& r = reals[i];
        if (sets.empty() || sets.back().prints.front().finger / 1000 != r.finger / 1000 || set_window.back() != window_of[i]) {
            sets.emplace_back();
            set_window.push_back(window_of[i]);
        }
        sets.back().prints.push_back({r.finger, nullptr, true});
        set_of.push_back(sets.size() - 1);
        if (hashes) hashes->push_back(fnv(1469598103934665603ull, r.g.px.data(), r.g.px.size()));
    }
    std::vector<qv_template_t*> ts(reals.size(), nullptr);
    parallel(o.jobs, reals.size(), [&](size_t i, int j) { ts[i] = extract(*run.workers[size_t(j)], reals[i].g); });
    for (size_t i = 0, k = 0; i < reals.size(); ++i, ++k) {
        if (i > 0 && set_of[i] != set_of[i - 1]) k = 0;
        sets[set_of[i]].prints[k].t = ts[i];
    }
    return true;
}

bool generate_and_extract(Run& run) {
    const Options& o = run.o;
    const Target& tg = run.tg;
    const int nfit = run.nfit;
    const int check0 = run.check0;
    const int nf = run.nf;
    auto& workers = run.workers;
    auto& split = run.split;
    auto& digest = run.digest;
    std::vector<std::pair<uint64_t, int>> jobs;  // finger, split
    for (int f = 0; f < nf; ++f) {
        const uint64_t id = o.first_finger + uint64_t(f);
        int part = f < nfit ? 0 : f < check0 || f >= o.fingers ? 1 : 2;
        if (part == 1 && !o.varied(id)) part = 3;
        Split& s = part == 3 ? run.drawn_thr : split[part];
        for (int k = 0; k < o.impressions; ++k) s.prints.push_back({id, nullptr});
        jobs.push_back({id, part});
    }
    digest = 1469598103934665603ull;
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
    for (int part = 0; part < 4; ++part) {
        Split& s = part == 3 ? run.drawn_thr : split[part];
        std::vector<uint64_t> hashes(s.size());
        const size_t K = size_t(o.impressions);
        parallel(o.jobs, s.size() / K, [&](size_t f, int j) {
            const auto greys = generated_presses(s.prints[f * K].finger, 0, o.impressions, tg.cols, tg.rows,
                                                 o.variation(s.prints[f * K].finger));
            for (size_t k = 0; k < K; ++k) {
                hashes[f * K + k] = fnv(1469598103934665603ull, greys[k].px.data(), greys[k].px.size());
                s.prints[f * K + k].t = extract(*workers[size_t(j)], greys[k]);
            }
        });
        if (part == 0 && !o.real_dir.empty()) {
            const auto reals = real_prints(o.real_dir, o.real_fit_first, o.real_fit_last, tg.cols, tg.rows);
            const size_t at = s.size();
            for (const auto& r : reals) {
                s.prints.push_back({r.finger, nullptr, true});
                hashes.push_back(fnv(1469598103934665603ull, r.g.px.data(), r.g.px.size()));
            }
            parallel(o.jobs, reals.size(), [&](size_t i, int j) { s.prints[at + i].t = extract(*workers[size_t(j)], reals[i].g); });
        }
        for (uint64_t h : hashes) digest = fnv(digest, &h, sizeof h);
    }
    // Real impostor trials for the thresholds, from the real fit range only
    // (less the model's fingers where --real-fit-fingers splits them apart),
    // each set apart: an impostor trial pairs fingers of one set, as the sets'
    // own protocol does (a set's sensors may share their volunteers' fingers).
    // Each further window's crops form sets of their own, enrolled and probed
    // at that window as a sensor of that size sees them.
#ifdef FX_HAVE_PNG
    if (!o.real_thresholds_dir.empty()) {
        run.real_windows.assign(1, {tg.cols, tg.rows});
        run.real_windows.insert(run.real_windows.end(), o.real_windows.begin(), o.real_windows.end());
        std::vector<uint64_t> hashes;
        if (!real_sets(run, o.real_thr_first, o.real_thr_last, run.real_thr, run.real_thr_window, &run.real_read,
                       &hashes))
            return false;
        for (uint64_t h : hashes) digest = fnv(digest, &h, sizeof h);
    }
#endif
    return true;
}

void collect_vectors(Run& run) {
    const Options& o = run.o;
    const Target& tg = run.tg;
    auto& workers = run.workers;
    auto& split = run.split;
    auto& real_thr = run.real_thr;
    auto& failed_extract = run.failed_extract;
    auto& failed_pairs = run.failed_pairs;
    auto& use_real = run.use_real;
    for (int part = 0; part < 3; ++part) {
        Split& s = split[part];
        compare_all(tg, o, workers, s);
        size_t none = 0;
        for (const Print& p : s.prints) none += p.t == nullptr;
        std::fprintf(stderr, "calibrate: split %d: %zu prints (%zu without a template) compared\n", part, s.size(), none);
    }
    if (!run.drawn_thr.prints.empty()) {
        compare_all(tg, o, workers, run.drawn_thr);
        std::fprintf(stderr, "calibrate: drawn threshold fingers: %zu prints compared\n", run.drawn_thr.size());
    }
#ifdef FX_HAVE_PNG
    if (!o.real_thresholds_dir.empty()) {
        auto& real_missing = run.real_missing;
        auto& real_prints_n = run.real_prints_n;
        for (Split& rs : real_thr) {
            compare_all(tg, o, workers, rs);
            for (const Print& p : rs.prints) real_missing += p.t == nullptr;
            real_prints_n += rs.size();
        }
        std::fprintf(stderr, "calibrate: real threshold sets: %zu prints (%zu without a template) compared\n",
                     real_prints_n, real_missing);
    }
#endif
    use_real = !real_thr.empty();
    for (const Split* sp : {&split[0], &split[1], &split[2], &run.drawn_thr}) {
        const Split& s = *sp;
        for (const Print& p : s.prints) failed_extract += p.t == nullptr;
        for (size_t e = 0; e < s.size(); ++e)
            for (size_t p = 0; p < s.size(); ++p)
                if (e != p && s.prints[e].t && s.prints[p].t && !s.at(e, p).ok) ++failed_pairs;
    }
}

}  // namespace calibrate
