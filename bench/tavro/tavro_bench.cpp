// Keypoint extraction (corner detection plus descriptors) per generated
// 160 x 160 and 96 x 96 press, and matches per second of two presses of one
// finger cut to 100 and to 350 keypoints.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "tavro_fixtures.h"

using namespace tavrotest;

namespace {

// Times keypoint extraction on a generated press, and matching between two presses of the same
// finger. press_image() draws from the fixed master(810), so only the impression number, shift and
// turn vary between calls. Images, and for the match the encoded templates too, are built before
// the loops, which leaves only detection with description, or match(), in the timed part.
Image press_image(int size, uint64_t impression, double dx, double turn) {
    const auto m = master(810);
    return image_of(*fxfinger::make_impression(m, impression, press(m, size, dx, -dx, turn, 1.5, 5.0)));
}

void BM_TavroDetectAndDescribe(benchmark::State& state) {
    const Image img = normalised(press_image(int(state.range(0)), 1, 0, 0));
    std::vector<tavro_keypoint_t> kps(QV_TAVRO_MAX_KEYPOINTS);
    int32_t n = 0;
    for (auto _ : state) {
        tavro_corner_t* corners = nullptr;
        tavro_detect_corners(img.px.data(), img.rows, img.cols, 0, &corners, &n);
        tavro_calculate_descriptors(img.px.data(), int32_t(img.rows), int32_t(img.cols), corners, uint32_t(n),
                                    kps.data());
        tavro_keypoint_t* out = kps.data();
        benchmark::DoNotOptimize(out);
        // Each pass gets a new corner array from the detector, so it has to be released here,
        // inside the timed loop.
        std::free(corners);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["keypoints"] = n;
}
BENCHMARK(BM_TavroDetectAndDescribe)->Arg(160)->Arg(96)->Unit(benchmark::kMicrosecond);

void BM_TavroMatch(benchmark::State& state) {
    const std::size_t n = std::size_t(state.range(0));
    auto ka = keypoints_of(normalised(press_image(160, 1, 0, 0)));
    auto kb = keypoints_of(normalised(press_image(160, 2, 8, 0.25)));
    // The min() keeps resize() from growing the list: with 250 keypoints found and n = 350 it
    // stays at 250 instead of being padded with empty ones.
    ka.resize(std::min(n, ka.size()));
    kb.resize(std::min(n, kb.size()));
    const auto a = encode(ka, 160, 160), b = encode(kb, 160, 160);
    Match m;
    for (auto _ : state) {
        m = match(a, b);
        uint16_t score = m.score;
        benchmark::DoNotOptimize(score);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["score"] = m.score;
    state.counters["keypoints"] = double(ka.size());
}
BENCHMARK(BM_TavroMatch)->Arg(100)->Arg(350)->Unit(benchmark::kMicrosecond);

}  // namespace
