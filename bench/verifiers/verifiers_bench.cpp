// One feature-score extraction per genuine pair of generated 192 x 192
// presses, for each verifier that an algorithm link runs; the tavro one runs
// the whole chain (ehm, spectral HR, keypoints).
#include <benchmark/benchmark.h>

#include "verifier_fixtures.h"

using namespace vtest;

namespace {

// Times extract_feature_scores() of several verifiers through one shared loop. run() builds a
// session and two prints before timing starts, and its generic flag picks which template of each
// print the verifier receives, all or ehm. The BM_ functions only choose the verifier and that
// flag.
void run(benchmark::State& state, const qv_verifierI& verifier, bool generic) {
    Session s;
    Print a = make_print(s.s, 21, 0), b = make_print(s.s, 21, 1);
    const qv_template_t* ta = generic ? a.all.p : a.ehm.p;
    const qv_template_t* tb = generic ? b.all.p : b.ehm.p;
    for (auto _ : state) {
        // The outputs start as null on each pass, so a call that leaves one unset does not hand
        // the cleanup a pointer already freed on the pass before.
        uint16_t* scores = nullptr;
        uint8_t count = 0;
        qv_alignment_t* alignment = nullptr;
        const qv_rc_t rc = verifier.extract_feature_scores(s.s, ta, tb, &scores, &count, &alignment);
        benchmark::DoNotOptimize(rc);
        fx_free(scores);
        qv_alignment_delete(alignment);
    }
    // One item is one compared pair, so the reported rate reads as comparisons per second.
    state.SetItemsProcessed(state.iterations());
}

void BM_VerifySpectral(benchmark::State& state) { run(state, spectral_verifier, false); }
void BM_VerifyEhm(benchmark::State& state) { run(state, ehm_verifier, false); }
void BM_VerifyEhmhr(benchmark::State& state) { run(state, ehmhr_verifier, false); }
void BM_VerifyZyn(benchmark::State& state) { run(state, zyn_verifier, true); }
void BM_VerifyTavroChained(benchmark::State& state) { run(state, tavro_verifier_chained, true); }
BENCHMARK(BM_VerifySpectral)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifyEhm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifyEhmhr)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifyZyn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifyTavroChained)->Unit(benchmark::kMillisecond);

}  // namespace
