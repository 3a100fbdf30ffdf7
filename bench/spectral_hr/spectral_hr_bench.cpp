// High-resolution spectral extraction per image (normal and speed mode),
// matches per second from a seed near the true alignment, and the search's
// resampling of a template on the baseline and the widest vector build.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <vector>

#include "bal_filter_dispatch.h"
#include "hr_fixtures.h"
#include "hr_images.h"
#include "spectral_hr_match.h"

using namespace hr_fixture;

namespace {

const fxfinger::Master& finger() {
    static const fxfinger::Master m = master(17);
    return m;
}

void BM_Extract(benchmark::State& state) {
    const int size = int(state.range(0));
    const Image img = from_grey(clean_press(finger(), size, 0, 0, 0, 5).image);
    auto p = qv_spectral_hr_get_default_extract_params();
    p.speed_mode = int16_t(state.range(1));
    for (auto _ : state) {
        uint8_t* data = nullptr;
        uint16_t length = 0;
        benchmark::DoNotOptimize(qv_spectral_hr_extract_template(img.px.data(), int16_t(size), int16_t(size), &data,
                                                                 &length, nullptr, nullptr, &p));
        std::free(data);
    }
    state.SetLabel(p.speed_mode ? "speed mode" : "normal");
}
BENCHMARK(BM_Extract)->Args({160, 0})->Args({160, 1})->Args({96, 0})->Args({96, 1})->Unit(benchmark::kMicrosecond);

Bytes extract(const fxfinger::Impression& im) {
    const auto p = qv_spectral_hr_get_default_extract_params();
    uint8_t* data = nullptr;
    uint16_t length = 0;
    qv_spectral_hr_extract_template(im.image.pixels.data(), int16_t(im.image.height), int16_t(im.image.width), &data,
                                    &length, nullptr, nullptr, &p);
    Bytes b(data, data + length);
    std::free(data);
    return b;
}

void BM_Match(benchmark::State& state) {
    const int size = int(state.range(0));
    const auto a = clean_press(finger(), size, 0, 0, 0, 5, 1);
    const auto b = clean_press(finger(), size, 10, -6, 0.1, 5, 2);
    const Bytes ta = extract(a), tb = extract(b);
    const TrueAlignment t = true_alignment(a, b);
    // Two cells and a few angle units away, so the climb has work to do.
    const qv_spectral_state_t seed{uint8_t(std::lround(t.rotation_units) + 3), int32_t(std::lround(t.dx)) + 8,
                                   int32_t(std::lround(t.dy)) - 8};
    for (auto _ : state) {
        qv_spectral_state_t st = seed;
        uint16_t scores[27];
        uint8_t count = 27;
        benchmark::DoNotOptimize(qv_spectral_hr_match(ta.data(), uint16_t(ta.size()), tb.data(), uint16_t(tb.size()),
                                                      scores, &count, &st, nullptr));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Match)->Arg(160)->Arg(96)->Unit(benchmark::kMicrosecond);

}  // namespace

// Decoding one serialised template, which every match does for both sides.
void BM_Decode(benchmark::State& state) {
    const Bytes t = extract(clean_press(finger(), int(state.range(0)), 0, 0, 0, 5, 1));
    uint32_t cells = 0;
    for (auto _ : state) {
        qv_spectral_hr_template_t* out = nullptr;
        benchmark::DoNotOptimize(spectral_hr_template_decode(t.data(), uint16_t(t.size()), &out));
        if (out) cells = uint32_t(out->rows) * out->cols;
        qv_spectral_hr_destroy_template(out);
    }
    state.counters["cells"] = cells;
    state.counters["bytes"] = double(t.size());
}
BENCHMARK(BM_Decode)->Arg(160)->Arg(96)->Unit(benchmark::kMicrosecond);

// One resampled grid of the first template as the search makes it: turned a
// little and moved by a sub-cell shift, the whole grid in the box.
void BM_Resample(benchmark::State& state) {
    const Bytes t = extract(clean_press(finger(), int(state.range(0)), 0, 0, 0, 5, 1));
    qv_spectral_hr_template_t* a = nullptr;
    if (spectral_hr_template_decode(t.data(), uint16_t(t.size()), &a) != 0 || !a) {
        state.SkipWithError("no template");
        return;
    }
    const auto target = state.range(1) ? bal::simd::widest() : bal::simd::Target::kBaseline;
    bal::simd::force_target(target);
    const int32_t side = a->rows > a->cols ? a->rows : a->cols;
    const std::ptrdiff_t stride = (2 * side + 7) & ~7;
    std::vector<uint8_t> grid(std::size_t(stride) * std::size_t(side));
    const qv::spectral_hr::Box box{0, side, 0, side};
    for (auto _ : state) {
        qv::spectral_hr::resample_box(a, 5, 11, -7, box, side, stride, grid.data());
        benchmark::DoNotOptimize(grid.data());
        benchmark::ClobberMemory();
    }
    bal::simd::unpin();
    qv_spectral_hr_destroy_template(a);
    state.counters["cells"] = double(side) * side;
    state.SetLabel(target == bal::simd::Target::kBaseline ? "baseline" : "widest");
}
BENCHMARK(BM_Resample)->Args({160, 0})->Args({160, 1})->Args({96, 0})->Args({96, 1})->Unit(benchmark::kMicrosecond);
