// Match-on-card verifications per second against a store enrolled once, for
// mated and non-mated probes, and the pruning of an oversized card.
#include <benchmark/benchmark.h>

#include "moc_fixture.h"

using namespace moc_test;

namespace {

// Enrols one card into a store, then repeatedly verifies a probe against it and reports
// verifications per second. Enrolment and buffer set-up stay outside the timed loop. The enrolled
// finger comes from seed 31, the benchmark's argument and 8, so mated callers must build their
// probe from those same values.
void verify_loop(benchmark::State& state, const std::vector<uint8_t>& probe, uint8_t flags) {
    const auto f = finger(31, static_cast<int>(state.range(0)), 8);
    qv_moc_persistent_mem_t st{};
    if (enrol(card(f), st) != 0) state.SkipWithError("enrolment failed");
    std::vector<uint8_t> work(QV_MOC_VERIFY_WORK_MIN);
    for (auto _ : state) {
        uint16_t score = 0;
        uint32_t decision = 0;
        benchmark::DoNotOptimize(qv_moc_verify(work.data(), static_cast<uint16_t>(work.size()), &st, probe.data(),
                                               static_cast<uint32_t>(probe.size()), &score, 6, &decision, nullptr,
                                               flags));
        benchmark::DoNotOptimize(score);
    }
    state.counters["verifications/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The probe is a moved copy of the enrolled finger, so the pair is mated by construction.
void BM_MocVerifyMated(benchmark::State& state) {
    const auto f = finger(31, static_cast<int>(state.range(0)), 8);
    verify_loop(state, card(moved(f, 5, 7, -4)), 0);
}
BENCHMARK(BM_MocVerifyMated)->Arg(24)->Arg(40)->Arg(64);

void BM_MocVerifyNonMated(benchmark::State& state) {
    // Seed 77 in place of 31 gives an unrelated finger built with the same count argument.
    verify_loop(state, card(finger(77, static_cast<int>(state.range(0)), 8)), 0);
}
BENCHMARK(BM_MocVerifyNonMated)->Arg(40)->Arg(64);

void BM_MocVerifyWideRotation(benchmark::State& state) {
    const auto f = finger(31, static_cast<int>(state.range(0)), 8);
    // A larger displacement of 40, run with the flag that the other two verifications leave at 0.
    verify_loop(state, card(moved(f, 40, 0, 0)), QV_MOC_FLAG_WIDE_ROTATION);
}
BENCHMARK(BM_MocVerifyWideRotation)->Arg(64);

void BM_MocPrune(benchmark::State& state) {
    // Built from 120 and cut with a limit of 64, so there is something to remove. The card is
    // const, so each pass starts from the same input.
    const auto c = card(finger(41, 120, 6), true);
    uint8_t scratch[768], records[256], count = 0, prop = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            lc_prune(c.data(), static_cast<uint32_t>(c.size()), 64, scratch, records, &count, &prop));
        benchmark::DoNotOptimize(records);
    }
}
BENCHMARK(BM_MocPrune);

}  // namespace
