// Cards are written once per extracted template and read back once per
// match-on-card comparison or EHM template read.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>

#include "qv_compactcard.h"
#include "qv_iso_extended_data.h"
#include "qv_minutiae_record.h"

namespace {

// Fills n random minutiae, with type 1 or 2 and quality 0 to 100. The fixed seed makes the
// 30-point sample identical to the first 30 points of the 128-point one. The count is stored in 8
// bits, so n must not exceed 255.
qv_minutiastruct_t sample(int n) {
    std::mt19937 rng(7);
    qv_minutiastruct_t ms{};
    ms.rows = 480;
    ms.cols = 480;
    ms.resolution = 197;
    ms.count = static_cast<uint8_t>(n);
    for (int i = 0; i < n; ++i) {
        ms.minutiae[i].col = static_cast<int16_t>(rng() % 480);
        ms.minutiae[i].row = static_cast<int16_t>(rng() % 480);
        ms.minutiae[i].angle = static_cast<uint8_t>(rng());
        ms.minutiae[i].type = static_cast<uint8_t>(1 + rng() % 2);
        ms.minutiae[i].quality = static_cast<uint8_t>(rng() % 101);
    }
    return ms;
}

// Converts the minutiae to a record and then extends it with two reference points, passing the
// same set for both point arguments. The caller releases the result with free.
uint8_t* record_with_points(const qv_minutiastruct_t& ms) {
    uint8_t* rec = nullptr;
    qv_minutiastruct_to_iso19794_2_v3(&ms, &rec);
    qv_ref_points_t pts{};
    pts.count = 2;
    pts.points[0] = {100, 120, {3, 0, 0}, 1};
    pts.points[1] = {300, 200, {4, 5, 6}, 1};
    // Takes the address of rec, so the pointer may change; use rec only after this call.
    qv_iso19794_2_extend_ref_points(&rec, &pts, &pts);
    return rec;
}

// The record is built once outside the loop, but each card is allocated and freed inside it, so
// that cost is measured too.
void BM_RecordToCard(benchmark::State& state) {
    uint8_t* rec = record_with_points(sample(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        uint8_t* card = nullptr;
        uint32_t n = 0;
        benchmark::DoNotOptimize(qv_convert_iso_standard_to_compactcard(rec, 128, &card, &n));
        std::free(card);
    }
    std::free(rec);
}
BENCHMARK(BM_RecordToCard)->Arg(30)->Arg(128);

// The reverse direction: one card is made up front and decoded repeatedly into the same struct, so
// no card allocation is timed.
void BM_CardToMinutiae(benchmark::State& state) {
    uint8_t* rec = record_with_points(sample(static_cast<int>(state.range(0))));
    uint8_t* card = nullptr;
    uint32_t n = 0;
    qv_convert_iso_standard_to_compactcard(rec, 128, &card, &n);
    qv_minutiastruct_t out;
    for (auto _ : state) benchmark::DoNotOptimize(qv_convert_iso_compactcard_to_minutiastruct(card, n, &out));
    std::free(card);
    std::free(rec);
}
BENCHMARK(BM_CardToMinutiae)->Arg(30)->Arg(128);

}  // namespace
