// Matches per second of the spectral matcher on a mated pair (turned and
// shifted) and a non-mated pair, for the 3-rotation and the 24-rotation search.
#include "qv_spectral_match.h"
#include "spectral_fixtures.h"

#include <benchmark/benchmark.h>

using namespace spectral_fixture;

namespace {

constexpr unsigned kBlock = 12;

void run(benchmark::State& state, uint32_t flags, bool mated, bool fine) {
    const Field f;
    const Grid ga = sample(f, 16, 20, kBlock), gb = sample(mated ? f : other_field(), 16, 20, kBlock, 21, 24, -12);
    const Grid fa = sample(f, 16, 20, kBlock, 0, 0, 0, 3);
    const Grid fb = sample(mated ? f : other_field(), 16, 20, kBlock, 21, 24, -12, 3);
    const Bytes a = make_template(ga, kBlock, fine ? &fa : nullptr),
                b = make_template(gb, kBlock, fine ? &fb : nullptr);
    const uint16_t need = qv_spectral_match_required_mem(a.data(), a.size(), b.data(), b.size(), flags);
    std::vector<uint8_t> work(need);
    uint16_t result[19] = {};
    for (auto _ : state) {
        qv_spectral_state_t st{};
        uint32_t decision = 0;
        benchmark::DoNotOptimize(qv_spectral_match(work.data(), need, a.data(), a.size(), b.data(), b.size(), 0, result,
                                                   &decision, &st, flags));
        benchmark::DoNotOptimize(result[0]);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["score"] = result[0];
}

void BM_SpectralMatch3Mated(benchmark::State& s) { run(s, 0, true, false); }
void BM_SpectralMatch3NonMated(benchmark::State& s) { run(s, 0, false, false); }
void BM_SpectralMatch24Mated(benchmark::State& s) { run(s, QV_SPECTRAL_FULL_TURN, true, false); }
void BM_SpectralMatch24NonMated(benchmark::State& s) { run(s, QV_SPECTRAL_FULL_TURN, false, false); }
void BM_SpectralMatch3FineMated(benchmark::State& s) { run(s, 0, true, true); }
void BM_SpectralMatch24FineMated(benchmark::State& s) { run(s, QV_SPECTRAL_FULL_TURN, true, true); }

}  // namespace

BENCHMARK(BM_SpectralMatch3Mated);
BENCHMARK(BM_SpectralMatch3NonMated);
BENCHMARK(BM_SpectralMatch24Mated);
BENCHMARK(BM_SpectralMatch24NonMated);
BENCHMARK(BM_SpectralMatch3FineMated);
BENCHMARK(BM_SpectralMatch24FineMated);
