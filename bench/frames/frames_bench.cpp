// The per-frame work of the dead-pixel and bubble tests: frame readout from
// the simulated sensor, judges, bad-line test, the 64-column repair and the
// float FFT kit.
#include "FingerDetectOld.h"
#include "fxsim.h"
#include "tx_frame.h"
#include "tx_hardware.h"
#include "txplat.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

// Repeatable low-contrast noise between 120 and 128. The upper half of the state is used because
// the low bits of such a generator repeat quickly. The first state is 1222621274; shifted by 16 it
// is 18655, whose remainder by 9 is 7, so the first pixel is 127.
std::vector<unsigned char> noisy(int w, int h) {
    std::vector<unsigned char> f(static_cast<std::size_t>(w) * h);
    std::uint32_t s = 5;
    for (auto& p : f) {
        s = s * 1103515245u + 12345u;
        p = static_cast<unsigned char>(120 + (s >> 16) % 9);
    }
    return f;
}

// Scan, ready poll and bursts of one 64 x 100 frame; the simulator logs
// every transfer, so its log is cleared between frames.
void BM_FrameGet(benchmark::State& state) {
    txplat_set_root(FX_CONFIG_DIR);
    fxsim::Sensor sim;
    sim.install();
    if (TXFP_HWInit() != 0) {
        state.SkipWithError("bring-up failed");
        return;
    }
    // One byte per pixel, 6400 in all; the size passed to the readout comes from this buffer.
    std::vector<unsigned char> buf(64 * 100);
    for (auto _ : state) {
        benchmark::DoNotOptimize(TXFP_HWFrameGet(static_cast<UInt32>(buf.size()), buf.data(), 64, 100, 0, 0));
        sim.clear_log();
    }
    TXFP_HWDeinit();
    sim.uninstall();
}
BENCHMARK(BM_FrameGet);

void BM_HardJudge(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const auto src = noisy(w, h);
    std::vector<unsigned char> img, map(src.size());
    for (auto _ : state) {
        // The judge receives a writable image, so each pass starts from the untouched source. The
        // copy is included in the time.
        img = src;
        unsigned n = 0;
        dead_point_judge_hard(h, w, img.data(), 40, &n, map.data());
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_HardJudge)->Args({64, 100})->Args({160, 160});

void BM_BadLineTest(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    auto img = noisy(w, h);
    std::vector<unsigned char> map(img.size(), 255);
    for (auto _ : state) {
        unsigned n = 0;
        benchmark::DoNotOptimize(HardwareDetectLineTest(h, w, img.data(), &n, 2, 4, 4, 30, 30, map.data()));
    }
}
BENCHMARK(BM_BadLineTest)->Args({64, 100})->Args({160, 160});

// The width is fixed at 64 and only the height varies. The repair gets a writable buffer, so the
// frame is copied back before each call.
void BM_Repair64(benchmark::State& state) {
    const int h = static_cast<int>(state.range(0));
    const auto src = noisy(64, h);
    std::vector<unsigned char> img;
    for (auto _ : state) {
        img = src;
        benchmark::DoNotOptimize(MMIimageprocess(img.data(), 64, h));
    }
}
BENCHMARK(BM_Repair64)->Arg(100)->Arg(176);

void BM_Fft2D(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<float> img(static_cast<std::size_t>(n) * n);
    // Whole numbers from 0 to 250. As 37 and 251 share no factor, all 251 values appear before the
    // pattern repeats; i = 7 gives 259 % 251 = 8.
    for (std::size_t i = 0; i < img.size(); ++i) img[i] = static_cast<float>((i * 37) % 251);
    std::vector<compx> s(img.size());
    // The result is a square two smaller on each side, 14 x 14 for n = 16, and the last call in
    // the loop is given the same n - 2.
    std::vector<float> mag(static_cast<std::size_t>(n - 2) * (n - 2));
    for (auto _ : state) {
        // The three calls hand the spectrum on through s: the first fills it from img, the second
        // works on it in place, and the third turns it into mag. Their order is therefore fixed.
        myFFT2DOld(img.data(), s.data(), n);
        FFTShiftOld(s.data(), n);
        DeleteLowFrequencyOld(s.data(), mag.data(), n, n - 2);
        benchmark::DoNotOptimize(mag.data());
    }
}
BENCHMARK(BM_Fft2D)->Arg(16)->Arg(64);

}  // namespace
