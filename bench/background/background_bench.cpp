// Background learning and subtraction per full frame.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "Mean.h"

namespace {

// A learner of w x h, switched on, with the built-in gain table and `frames`
// patterned frames learned.
std::vector<uint8_t> setup(int w, int h, int frames, int mode) {
    // The frame size goes in at positions 6 and 7 and the mode at 11; the other entries are the
    // same for all the benchmarks here.
    int B[12] = {16, 25600, 5, 250, 5, 8, w, h, 13, 20, 1, mode};
    int A[127] = {};
    const int table[30] = {0x7737, 0x7637, 0x6637, 0x6537, 0x5537, 0x5437, 0x4437, 0x4436, 0x4336, 0x3336,
                           0x3335, 0x3236, 0x3235, 0x2236, 0x2235, 0x2226, 0x2225, 0x2224, 0x2223, 0x1226,
                           0x1225, 0x1224, 0x1223, 0x1214, 0x1213, 0x1212, 0x1204, 0x1211, 0x1202, 0x1201};
    // The 30 gains occupy entries 43 to 72 of A; the rest stay zero.
    for (int i = 0; i < 30; ++i) A[43 + i] = table[i];
    SetMeanParam(B, A);
    std::vector<uint8_t> f(static_cast<size_t>(w) * static_cast<size_t>(h));
    uint32_t r = 1;
    // Unsigned wrap-around drives this generator. Its top five bits give 0 to 31, so pixels lie
    // between 100 and 131; the first is 100 + 8 = 108.
    for (auto& v : f) v = static_cast<uint8_t>(100 + ((r = r * 1103515245u + 12345u) >> 27));
    // The same frame is learned each time, and it is also what the callers go on to process.
    for (int i = 0; i < frames; ++i) DataAdd(f.data(), 13);
    return f;
}

void BM_DataAdd(benchmark::State& st) {
    // Past COUNT_MAX, so every call also forgets.
    auto f = setup(static_cast<int>(st.range(0)), static_cast<int>(st.range(1)), 260, 0);
    for (auto _ : st) benchmark::DoNotOptimize(DataAdd(f.data(), 13));
    MeanDeinit();
}

void BM_DataDeal(benchmark::State& st) {
    // Twenty learned frames give the subtraction a background; the third argument selects the
    // mode.
    auto f = setup(static_cast<int>(st.range(0)), static_cast<int>(st.range(1)), 20, static_cast<int>(st.range(2)));
    std::vector<uint8_t> mask(f.size(), 0), work(f.size());
    for (auto _ : st) {
        // DataDeal gets a writable buffer, so each pass starts from a fresh copy, whose cost is
        // included. The mask is not reset between passes.
        work = f;
        benchmark::DoNotOptimize(DataDeal(work.data(), mask.data(), 15));
    }
    // The learner's state lives in the library and not in this function, so it is released before
    // the next benchmark sets it up again.
    MeanDeinit();
}

}  // namespace

BENCHMARK(BM_DataAdd)->Args({160, 160})->Args({80, 200})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DataDeal)
    ->Args({160, 160, 0})
    ->Args({80, 200, 0})
    ->Args({160, 160, 1})
    ->Args({80, 200, 1})
    ->Unit(benchmark::kMicrosecond);
