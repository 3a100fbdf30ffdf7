/*
 * Times qv_crc32 over a generated byte buffer and qv_sort over generated 32-bit integers, each at
 * two input sizes.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "qv_crc32.h"
#include "qv_sort.h"

namespace {

void BM_crc32(benchmark::State& state) {
    std::vector<uint8_t> data(static_cast<size_t>(state.range(0)));
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131u);
    for (auto _ : state) benchmark::DoNotOptimize(qv_crc32(data.data(), static_cast<uint32_t>(data.size())));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_crc32)->Arg(2320)->Arg(65536);

// Comparing instead of subtracting keeps the sign right where x - y would overflow, as for
// INT32_MIN and 1. For 3 and 7 it gives 0 - 1 = -1.
int by_int(const void* a, const void* b) {
    const int32_t x = *static_cast<const int32_t*>(a), y = *static_cast<const int32_t*>(b);
    return (x > y) - (x < y);
}

void BM_sort(benchmark::State& state) {
    std::vector<int32_t> src(static_cast<size_t>(state.range(0)));
    uint32_t s = 9;
    for (auto& x : src) x = static_cast<int32_t>(s = s * 1664525u + 1013904223u);
    for (auto _ : state) {
        // The sort works in place, so without a new copy each pass after the first would time
        // sorted input. The copy is made off the clock.
        state.PauseTiming();
        std::vector<int32_t> v = src;
        state.ResumeTiming();
        qv_sort(v.data(), v.size(), sizeof(int32_t), by_int);
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_sort)->Arg(64)->Arg(1024);

}  // namespace
