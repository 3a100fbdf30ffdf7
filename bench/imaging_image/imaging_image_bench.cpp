// The per-frame image steps on a 160 x 160 frame: rotation, segmentation,
// local normalisation, the stretch and the histogram binariser.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "bal_binarize.h"
#include "bal_image.h"
#include "bal_normalize.h"
#include "bal_segment.h"

namespace {

// Times single image steps on one synthetic 160 x 160 print held in memory. The picture is rebuilt
// from a fixed seed in each benchmark, outside the timed loop, so the steps see the same pixels
// and don't feed one another. Block masks are filled with ones, so no block is switched off by a
// zero entry.
constexpr uint32_t kSide = 160;

std::vector<uint8_t> finger() {
    std::mt19937 gen(3);
    std::vector<uint8_t> px(kSide * kSide);
    for (uint32_t y = 0; y < kSide; ++y)
        for (uint32_t x = 0; x < kSide; ++x) {
            const double d = std::pow((y - 80.0) / 60, 2) + std::pow((x - 80.0) / 50, 2);
            // Inside an ellipse of half-width 50 and half-height 60, a slanted sine swings between
            // 40 and 180 and repeats about every 8 columns; outside is flat 225. The corner (0, 0)
            // gives d of about 4.3, so it is background.
            const int v = d < 1 ? int(110 + 70 * std::sin((x + 0.6 * y) * 0.785)) : 225;
            // Noise of -3 to +3 is added to the pixel.
            px[y * kSide + x] = uint8_t(std::clamp(v + int(gen() % 7) - 3, 0, 255));
        }
    return px;
}

void BM_rotate(benchmark::State& state) {
    const auto px = finger();
    for (auto _ : state) {
        uint8_t* out = nullptr;
        int32_t r, c, ro, co;
        bal_image_rotate(px.data(), kSide, kSide, uint8_t(state.range(0)), &out, &r, &c, &ro, &co);
        benchmark::DoNotOptimize(out);
        // The rotated image is handed over through out and released with free, so its release is
        // part of the measured time.
        std::free(out);
    }
}
BENCHMARK(BM_rotate)->Arg(0)->Arg(21);

void BM_segment(benchmark::State& state) {
    const auto px = finger();
    // Both block sizes divide 160 exactly: 8 gives a 20 x 20 mask and 10 gives 16 x 16.
    const uint32_t bs = uint32_t(state.range(0)), n = kSide / bs;
    std::vector<uint8_t> mask(n * n);
    for (auto _ : state) benchmark::DoNotOptimize(bal_segment_image(px.data(), kSide, kSide, n, n, bs, mask.data()));
}
BENCHMARK(BM_segment)->Arg(8)->Arg(10);

void BM_normalize_locally(benchmark::State& state) {
    const auto px = finger();
    std::vector<uint8_t> mask(20 * 20, 1), out(px.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(
            bal_normalize_locally(px.data(), kSide, kSide, mask.data(), 8, 20, 20, 150, 120, out.data()));
}
BENCHMARK(BM_normalize_locally);

void BM_stretch_segmented(benchmark::State& state) {
    const auto px = finger();
    std::vector<uint8_t> mask(20 * 20, 1), out(px.size());
    for (auto _ : state) {
        bal_stretch_segmented(px.data(), kSide, kSide, 33, mask.data(), 20, 20, 8, out.data());
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_stretch_segmented);

void BM_binarize_histogram(benchmark::State& state) {
    const auto px = finger();
    std::vector<int8_t> img(px.size());
    // Shifts 0..255 to -128..127, so background 225 becomes 97. Done once, before timing.
    for (std::size_t i = 0; i < px.size(); ++i) img[i] = int8_t(int(px[i]) - 128);
    // 13 is 160 / 12 rounded down; the 4 pixels left over per side have no mask entry.
    std::vector<uint8_t> mask(13 * 13, 1), a(px.size()), b(px.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(bal_binarize_local_histogram_threshold(img.data(), nullptr, kSide, kSide, mask.data(),
                                                                        12, 47, a.data(), b.data()));
}
BENCHMARK(BM_binarize_histogram);

}  // namespace
