// Hot paths of the calibration library, on the two common frame shapes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "Coverage.h"
#include "FingerDetect.h"
#include "bal_remove_noise.h"
#include "enhance.h"
#include "fft.h"

namespace {

// Ridges over the middle of the frame, noise everywhere.
std::vector<uint8_t> finger_frame(int w, int h) {
    // The generator has a fixed seed, so a given size yields the same frame on each run and
    // timings can be compared.
    std::vector<uint8_t> f(size_t(w) * h);
    std::mt19937 rng(1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Distance from the centre, scaled so that 1 is the edge of the finger: 0.4 of the
            // shorter side, which is 64 pixels at 160 x 160 and 32 at 80 x 200.
            const double r = std::hypot(x - w / 2.0, y - h / 2.0) / (0.4 * std::min(w, h));
            // The weights 0.8 and 0.6 form a unit vector, so the ridges run obliquely with a true
            // period of 9 pixels.
            const double ridge = r < 1 ? 90 * std::sin(2 * M_PI * (0.8 * x + 0.6 * y) / 9) : 0;
            // Noise adds -4 to 4, so values stay between 150 - 94 = 56 and 150 + 94 = 244 and the
            // clamp is just a guard.
            f[size_t(y) * w + x] = uint8_t(std::lround(std::clamp(150 + ridge + int(rng() % 9) - 4.0, 0.0, 255.0)));
        }
    return f;
}

void frame_args(benchmark::internal::Benchmark* b) { b->Args({160, 160})->Args({80, 200}); }

// The result array is cleared on each pass, while the frame is built once and reused.
void BM_FingerBLKTest(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    auto f = finger_frame(w, h);
    for (auto _ : state) {
        int r[10] = {};
        FingerBLKTest(f.data(), w, h, r, 8);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_FingerBLKTest)->Apply(frame_args);

void BM_fftn32(benchmark::State& state) {
    std::mt19937 rng(2);
    // Real input with a zero imaginary part. The transform overwrites its arrays, so the loop
    // works on copies and these originals stay intact.
    int32_t x0[32], y0[32];
    for (int i = 0; i < 32; ++i) x0[i] = int32_t(rng() % 256), y0[i] = 0;
    for (auto _ : state) {
        int32_t x[32], y[32];
        std::copy(x0, x0 + 32, x);
        std::copy(y0, y0 + 32, y);
        fftn(x, y, 32);
        benchmark::DoNotOptimize(x);
        benchmark::DoNotOptimize(y);
    }
}
BENCHMARK(BM_fftn32);

void BM_tx_remove_line_new(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    const auto f0 = finger_frame(w, h);
    auto f = f0;
    for (auto _ : state) {
        // The filter works in place; without this restore, later passes would measure an already
        // filtered frame. The copy counts towards the time.
        f = f0;
        // Height comes before width here, the reverse of FingerBLKTest. Both are narrowed to 8
        // bits, which the largest side, 200, still fits.
        tx_remove_line_new(f.data(), uint8_t(h), uint8_t(w));
        benchmark::DoNotOptimize(f.data());
    }
}
BENCHMARK(BM_tx_remove_line_new)->Apply(frame_args);

void BM_tx_image_preprocess_bal(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    auto f = finger_frame(w, h);
    std::vector<uint8_t> out(f.size());
    for (auto _ : state) {
        tx_image_preprocess_bal(out.data(), f.data(), h, w);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_tx_image_preprocess_bal)->Apply(frame_args);

void BM_bal_image_stride(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    auto f = finger_frame(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; x += 2) f[size_t(y) * w + x] = uint8_t(std::min(255, f[size_t(y) * w + x] + 12));
    std::vector<uint8_t> out(f.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(bal_image_stride(out.data(), f.data(), uint8_t(h), uint8_t(w)));
    }
}
BENCHMARK(BM_bal_image_stride)->Apply(frame_args);

void BM_CalculateCoverage(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    // Both sizes divide without remainder: 160 x 160 gives 80 and 40, and 80 x 200 gives 40 and
    // 50. The parameters are kept by the library, so they are set before the first call.
    int param[5] = {w / 2, h / 4, 2, 2, 10};  // tiles both frame shapes
    SetCoverageParam(param);
    auto f = finger_frame(w, h);
    std::vector<uint8_t> out(f.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(CalculateCoverage(f.data(), out.data(), w, h));
    }
}
BENCHMARK(BM_CalculateCoverage)->Apply(frame_args);

}  // namespace
