// Matches per second of the spectral matcher on a mated pair (turned and
// shifted) and a non-mated pair, for the 3-rotation and the 24-rotation search,
// and the full correlation of two grids at every offset of the coarse lattice.
#include "qv_spectral_grid.h"
#include "qv_spectral_match.h"
#include "spectral_fixtures.h"

#include <benchmark/benchmark.h>

#include <random>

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

// Two padded grids of side x side cells, a quarter without data, correlated
// in full (no subsampling) at every offset that leaves rows and columns in
// common, as the search does when the grids are small.
void BM_SpectralXcorrOffsets(benchmark::State& state) {
    const uint8_t side = static_cast<uint8_t>(state.range(0));
    const uint32_t stride = qv::spectral::padded_stride_bytes(side);
    std::mt19937 rng(5);
    std::vector<uint8_t> a(size_t{stride} * side), b(size_t{stride} * side);
    for (auto* g : {&a, &b})
        for (uint32_t r = 0; r < side; ++r)
            for (uint32_t k = 0; k < side; ++k) {
                if (rng() % 4 == 0) continue;
                (*g)[r * stride + 2 * k] = static_cast<uint8_t>(rng() % 40 - 20);
                (*g)[r * stride + 2 * k + 1] = static_cast<uint8_t>(60 + rng() % 25);
            }
    qv::spectral::Box box_a{}, box_b{};
    (void)qv::spectral::get_bounding_box(a.data(), side, side, &box_a, 0);
    (void)qv::spectral::get_bounding_box(b.data(), side, side, &box_b, 0);
    const int32_t n = side;
    for (auto _ : state) {
        uint32_t total = 0;
        for (int32_t dy = 1 - n; dy < n; ++dy)
            for (int32_t dx = 1 - n; dx < n; ++dx) {
                uint32_t score = 0, reserved = 0;
                (void)qv::spectral::xcorr_features(a.data(), side, side, &box_a, b.data(), side, side, &box_b, dx, dy,
                                                   &score, &reserved, 0, 0, 59);
                total += score;
            }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * (2 * n - 1) * (2 * n - 1));
}

}  // namespace

BENCHMARK(BM_SpectralXcorrOffsets)->Arg(18)->Arg(54);
BENCHMARK(BM_SpectralMatch3Mated);
BENCHMARK(BM_SpectralMatch3NonMated);
BENCHMARK(BM_SpectralMatch24Mated);
BENCHMARK(BM_SpectralMatch24NonMated);
BENCHMARK(BM_SpectralMatch3FineMated);
BENCHMARK(BM_SpectralMatch24FineMated);
