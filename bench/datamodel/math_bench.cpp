// Per-pixel and per-minutia-pair math.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "qv_math.h"

namespace {

// Repeatable pseudo-random values of mixed magnitude. The shift of 0 to 23 bits leaves anything
// from a full 32-bit number down to -256..255. Seed 1 first gives 1015568748, whose remainder by
// 24 is 12, so the first value is 1015568748 >> 12 = 247941.
std::vector<int32_t> values(size_t n, uint32_t seed) {
    std::vector<int32_t> v(n);
    for (auto& x : v) {
        seed = seed * 1664525u + 1013904223u;
        x = static_cast<int32_t>(seed) >> (seed % 24);
    }
    return v;
}

void BM_atan2(benchmark::State& state) {
    // Two seeds, because equal sequences would make every pair y = x and time a single direction.
    const auto ys = values(4096, 1), xs = values(4096, 2);
    for (auto _ : state)
        for (size_t i = 0; i < ys.size(); ++i) benchmark::DoNotOptimize(qv_atan2_(ys[i], xs[i]));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(ys.size()));
}
BENCHMARK(BM_atan2);

void BM_sqrt_32(benchmark::State& state) {
    const auto v = values(4096, 3);
    // The cast turns a negative value into one of 2^31 or more, so the upper half of the unsigned
    // range is reachable too.
    for (auto _ : state)
        for (int32_t x : v) benchmark::DoNotOptimize(qv_sqrt_32(static_cast<uint32_t>(x)));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(v.size()));
}
BENCHMARK(BM_sqrt_32);

void BM_sin_cos(benchmark::State& state) {
    for (auto _ : state)
        for (int a = 0; a < 256; ++a) {
            benchmark::DoNotOptimize(qv_sin_(static_cast<uint8_t>(a)));
            benchmark::DoNotOptimize(qv_cos_(static_cast<uint8_t>(a)));
        }
    // 256 angles with two calls each make 512 items.
    state.SetItemsProcessed(state.iterations() * 512);
}
BENCHMARK(BM_sin_cos);

void BM_sin_14(benchmark::State& state) {
    const auto v = values(4096, 4);
    for (auto _ : state)
        for (int32_t x : v) benchmark::DoNotOptimize(qv_sin_14(x));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(v.size()));
}
BENCHMARK(BM_sin_14);

}  // namespace
