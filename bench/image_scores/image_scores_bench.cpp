// The maker's image scores on generated presses at the simulated chips'
// algorithm frames (100 x 64, 112 x 88) and at 160 x 160: each score
// function end to end, then its stages alone (quality figures, the spectral
// measure of the 100 windows, the two model evaluations), and resampling
// for a 1,000 dpi frame.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bal_quality.h"
#include "finger/impression.h"
#include "finger/master.h"
#include "qv_image_scores_internal.h"
#include "qv_image_transforms.h"
#include "qv_session.h"
#include "qv_tarnex_compute_image_scores.h"

namespace {

// Fixed finger and impression ids make the picture the same for every benchmark of one size. The
// parameter call takes the width first, so cols goes before rows. The pixels are returned by value
// and outlive the master and the impression.
std::vector<uint8_t> press(int rows, int cols) {
    fxfinger::MasterParams mp;
    mp.finger_id = 5;
    auto m = fxfinger::make_master(mp);
    auto im = fxfinger::make_impression(*m, 1, fxfinger::random_impression_params(*m, 1, cols, rows));
    return im->image.pixels;
}

// Shared through Apply so that the score and stage benchmarks report the same sizes in the same
// unit. The first number is the rows, as the benchmarks read range(0).
void sizes(benchmark::internal::Benchmark* b) {
    b->Args({100, 64})->Args({112, 88})->Args({160, 160})->Unit(benchmark::kMicrosecond);
}

// The score function is a template argument, so one body times every variant under identical
// conditions.
template <QV_PTRFUN fn>
void BM_score(benchmark::State& state) {
    const int rows = int(state.range(0)), cols = int(state.range(1));
    const auto px = press(rows, cols);
    // Image and session are created once and reused, which leaves only the scoring call in the
    // measured time.
    qv_image_t* img =
        qv_image_create(uint16_t(rows), uint16_t(cols), 508, 508, px.data(), QV_IMPRESSION_TYPE_LIVE_SCAN_PLAIN);
    qv_session_t* s = qv_session_create();
    uint8_t q, a, c;
    uint16_t skin, art;
    for (auto _ : state) {
        benchmark::DoNotOptimize(fn(s, img, &q, &a, &c, &skin, &art));
    }
    qv_session_delete(s);
    qv_image_delete(img);
}
BENCHMARK_TEMPLATE(BM_score, qv_tarnex_compute_image_scores_sq_m)->Apply(sizes);
BENCHMARK_TEMPLATE(BM_score, qv_tarnex_compute_image_scores_sq_s)->Apply(sizes);
BENCHMARK_TEMPLATE(BM_score, qv_tarnex_compute_image_scores_sq_xs)->Apply(sizes);
BENCHMARK_TEMPLATE(BM_score, qv_tarnex_compute_image_scores_re_m)->Apply(sizes);

void BM_stage_quality(benchmark::State& state) {
    const int rows = int(state.range(0)), cols = int(state.range(1));
    const auto px = press(rows, cols);
    uint8_t q, c;
    uint32_t a;
    for (auto _ : state) benchmark::DoNotOptimize(bal_image_quality_scale(px.data(), rows, cols, &q, &a, &c, 1));
}
BENCHMARK(BM_stage_quality)->Apply(sizes);

void BM_stage_spectral(benchmark::State& state) {
    const int rows = int(state.range(0)), cols = int(state.range(1));
    const auto px = press(rows, cols);
    // The view is built from the data pointer of px, so px must stay alive and keep its size while
    // v is in use.
    const qv::SpectralView v{px.data(), rows, cols, cols, 1};
    uint16_t f[qv::kSpectralFeatures];
    for (auto _ : state) benchmark::DoNotOptimize(qv::spectral_measure(v, f, nullptr));
}
BENCHMARK(BM_stage_spectral)->Apply(sizes);

void BM_stage_models(benchmark::State& state) {
    const auto px = press(160, 160);
    uint16_t f[qv::kScoreFeatures];
    // The features are computed once, outside the loop, so the timing covers only the step from
    // features to the two scores. The frame size does not matter to that step, since the feature
    // count is fixed; hence there are no size arguments.
    qv::score_features(px.data(), 160, 160, 508, f);
    const qv::ScoreModels m{other_model_sq_m, skin_model_sq_m, 1, true};
    uint16_t skin, art;
    for (auto _ : state) {
        qv::map_scores(m, f, &skin, &art);
        // The sum uses both outputs, so the compiler cannot drop the work behind either.
        benchmark::DoNotOptimize(skin + art);
    }
}
BENCHMARK(BM_stage_models)->Unit(benchmark::kMicrosecond);

void BM_resample_1000dpi(benchmark::State& state) {
    // Going from 1000 to 500 dpi halves each side, 320 to 160.
    const auto px = press(320, 320);
    qv_image_t* img = qv_image_create(320, 320, 1000, 1000, px.data(), QV_IMPRESSION_TYPE_LIVE_SCAN_PLAIN);
    for (auto _ : state) {
        // Every pass gets a new image and deletes it, so allocation and release are part of the
        // time.
        qv_image_t* half = qv_image_scale_res(img, 500, 500);
        benchmark::DoNotOptimize(half);
        qv_image_delete(half);
    }
    qv_image_delete(img);
}
BENCHMARK(BM_resample_1000dpi)->Unit(benchmark::kMicrosecond);

}  // namespace
