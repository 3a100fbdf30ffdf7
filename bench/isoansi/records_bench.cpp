// Record writers and readers run once per extracted or compared template.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "qv_iso_extended_data.h"
#include "qv_minutiae_record.h"

namespace {

// Times writing and reading minutiae records built from a random but repeatable template. Points
// stay inside the 256 x 360 image, types are 1 or 2 and quality is 0 to 100. The count is stored
// in one byte, so n must not exceed 255, the largest size registered. Writers return a heap record
// through a pointer, and the caller releases it with free.
qv_minutiastruct_t sample(int n) {
    std::mt19937 rng(7);
    qv_minutiastruct_t ms{};
    ms.rows = 360;
    ms.cols = 256;
    ms.resolution = 197;
    ms.count = static_cast<uint8_t>(n);
    for (int i = 0; i < n; ++i) {
        ms.minutiae[i].col = static_cast<int16_t>(rng() % 256);
        ms.minutiae[i].row = static_cast<int16_t>(rng() % 360);
        ms.minutiae[i].angle = static_cast<uint8_t>(rng());
        ms.minutiae[i].type = static_cast<uint8_t>(1 + rng() % 2);
        ms.minutiae[i].quality = static_cast<uint8_t>(rng() % 101);
    }
    return ms;
}

// One iteration is a full round trip, so the record's allocation and release are timed along with
// the conversion both ways.
void BM_WriteReadIso2011(benchmark::State& state) {
    const qv_minutiastruct_t ms = sample(static_cast<int>(state.range(0)));
    qv_minutiastruct_t out;
    for (auto _ : state) {
        uint8_t* rec = nullptr;
        qv_minutiastruct_to_iso19794_2_v3(&ms, &rec);
        benchmark::DoNotOptimize(qv_iso19794_2_to_minutiastruct(rec, &out));
        std::free(rec);
    }
}
BENCHMARK(BM_WriteReadIso2011)->Arg(30)->Arg(60)->Arg(255);

void BM_ReadAnsi2004(benchmark::State& state) {
    const qv_minutiastruct_t ms = sample(60);
    uint8_t* rec = nullptr;
    // Written once ahead of the loop so that only reading is measured; the record must stay alive
    // until the loop ends.
    qv_minutiastruct_to_ansi378_v2(&ms, &rec, nullptr);
    qv_minutiastruct_t out;
    for (auto _ : state) benchmark::DoNotOptimize(qv_ansi378_to_minutiastruct(rec, &out));
    std::free(rec);
}
BENCHMARK(BM_ReadAnsi2004);

// The zonal quality map packed and unpacked at the width extraction uses.
void BM_ZonalQuality(benchmark::State& state) {
    qv_minutiastruct_t ms = sample(40);
    ms.cols = 256;
    ms.rows = 360;
    std::vector<uint8_t> cells(32 * 45, 70);
    // The map is 45 rows by 32 columns of 8-pixel cells, matching 360 / 8 and 256 / 8.
    bal_quality_field_t q{1, cells.data(), 45, 32, 8, 8};
    for (auto _ : state) {
        uint8_t* rec = nullptr;
        qv_minutiastruct_to_iso19794_2_v2(&ms, &rec);
        // Takes the address of rec, so the pointer may change here; the later free must use rec
        // itself, not an earlier copy.
        qv_iso19794_2_extend_zonal_quality(&rec, &q, 2);
        bal_quality_field_t out{};
        benchmark::DoNotOptimize(qv_iso19794_2_to_quality_field(rec, &out));
        // The reader's values are released on each pass. Zeroing out first keeps this free
        // harmless if no buffer was set.
        std::free(out.values);
        std::free(rec);
    }
}
BENCHMARK(BM_ZonalQuality);

}  // namespace
