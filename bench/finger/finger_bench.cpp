// Time to make a master print and to press impressions of it at the sensor sizes.
#include <benchmark/benchmark.h>

#include "finger/impression.h"
#include "finger/master.h"

namespace {

using namespace fxfinger;

void BM_MakeMaster(benchmark::State& state) {
    MasterParams p;
    p.width = static_cast<int>(state.range(0));
    p.height = static_cast<int>(state.range(1));
    // A new id each pass spreads the timing over different prints. It restarts at 0 on entry, so
    // every run begins with the same sequence.
    uint64_t id = 0;
    for (auto _ : state) {
        p.finger_id = id++;
        auto m = make_master(p);
        benchmark::DoNotOptimize(m);
    }
}
BENCHMARK(BM_MakeMaster)->Args({256, 320})->Args({128, 160})->Unit(benchmark::kMillisecond);

void BM_MakeImpression(benchmark::State& state) {
    MasterParams p;
    p.finger_id = 1;
    // The master is made once, before the loop, so only the work of pressing it is timed.
    auto m = make_master(p);
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    uint64_t id = 0;
    for (auto _ : state) {
        // Drawing the random parameters is timed too. The increment stays a separate statement
        // because id is read twice in this call and the order of argument evaluation is not fixed.
        auto im = make_impression(*m, id, random_impression_params(*m, id, w, h));
        ++id;
        benchmark::DoNotOptimize(im);
    }
}
BENCHMARK(BM_MakeImpression)->Args({64, 100})->Args({160, 160})->Unit(benchmark::kMillisecond);

}  // namespace
