// 1-D complex transforms of 32 and 64 points and 2-D transforms of 32 x 32
// and 64 x 64 blocks beside FFTW's single-precision transforms of the same
// sizes, and the block filter on a full frame.
#include "bal_fft.h"
#include "bal_fftfilter.h"
#include "qv_image.h"
#include "qv_preprocessor.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#ifdef FX_HAVE_FFTW3F
#include <fftw3.h>
#endif

namespace {

// Pseudo-random 8-bit samples centred on zero and scaled by 4096: a draw of 0 gives -524288 and
// 255 gives 520192. The cast to a signed type must come before the subtraction, or draws below 128
// would wrap around. The fixed seed gives every transform of one size the same data.
std::vector<int32_t> block(int n) {
    std::mt19937 rng(1);
    std::vector<int32_t> b(n * n);
    for (auto& s : b) s = (int32_t(rng() % 256) - 128) * 4096;
    return b;
}

template <int N>
void BM_fixed_forward(benchmark::State& state) {
    // Any N other than 32 selects the 64-point function, so only 32 and 64 may be instantiated.
    auto(*fwd)(const int32_t*, int32_t*, int32_t*)->void = N == 32 ? qv_fftn2d32 : qv_fftn2d64;
    const auto b = block(N);
    // The spectrum of real input is conjugate symmetric, so N / 2 + 1 of the N columns hold all of
    // it: 32 * 17 = 544 values for N = 32 and 64 * 33 = 2112 for N = 64.
    std::vector<int32_t> re(N * (N / 2 + 1)), im(re.size());
    for (auto _ : state) {
        fwd(b.data(), re.data(), im.data());
        benchmark::DoNotOptimize(re.data());
        // Makes the compiler treat memory as observed, so the stores into im count as needed
        // although only re is named above.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

template <int N>
void BM_fixed_inverse(benchmark::State& state) {
    auto(*fwd)(const int32_t*, int32_t*, int32_t*)->void = N == 32 ? qv_fftn2d32 : qv_fftn2d64;
    auto(*inv)(const int32_t*, const int32_t*, int32_t*, int32_t*)->void = N == 32 ? qv_fftni2d32 : qv_fftni2d64;
    const auto b = block(N);
    std::vector<int32_t> re(N * (N / 2 + 1)), im(re.size()), work(re.size()), out(N * N);
    // One forward transform outside the loop supplies a spectrum that belongs to a real block. The
    // inverse takes re and im as const, so they need no restoring between passes.
    fwd(b.data(), re.data(), im.data());
    for (auto _ : state) {
        inv(re.data(), im.data(), out.data(), work.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

template <int N>
void BM_fixed_1d(benchmark::State& state) {
    auto(*fft)(const int32_t*, const int32_t*, int32_t*, int32_t*)->void = N == 32 ? qv_fftn32 : qv_fftn64;
    const auto b = block(N);
    // The first N samples of the block become the real part and the next N the imaginary part.
    std::vector<int32_t> re(b.begin(), b.begin() + N), im(b.begin() + N, b.begin() + 2 * N), zr(N), zi(N);
    for (auto _ : state) {
        fft(re.data(), im.data(), zr.data(), zi.data());
        benchmark::DoNotOptimize(zr.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

// The explicit names replace the template names in the report, so that transform and size can be
// read beside the FFTW results.
BENCHMARK(BM_fixed_1d<32>)->Name("fixed_complex_1d/32");
BENCHMARK(BM_fixed_1d<64>)->Name("fixed_complex_1d/64");
BENCHMARK(BM_fixed_forward<32>)->Name("fixed_forward_2d/32x32");
BENCHMARK(BM_fixed_forward<64>)->Name("fixed_forward_2d/64x64");
BENCHMARK(BM_fixed_inverse<32>)->Name("fixed_inverse_2d/32x32");
BENCHMARK(BM_fixed_inverse<64>)->Name("fixed_inverse_2d/64x64");

#ifdef FX_HAVE_FFTW3F
void BM_fftwf_1d(benchmark::State& state) {
    const int n = int(state.range(0));
    fftwf_complex* in = fftwf_alloc_complex(n);
    fftwf_complex* out = fftwf_alloc_complex(n);
    // Planning with FFTW_MEASURE runs trial transforms that overwrite both arrays, so the input
    // may be filled only after the plan exists.
    fftwf_plan plan = fftwf_plan_dft_1d(n, in, out, FFTW_FORWARD, FFTW_MEASURE);
    const auto b = block(n);
    // Takes the same samples as the fixed-point 1-D case, so both libraries transform equal data.
    for (int i = 0; i < n; ++i) in[i][0] = float(b[i]), in[i][1] = float(b[n + i]);
    for (auto _ : state) {
        fftwf_execute(plan);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    fftwf_destroy_plan(plan);
    fftwf_free(out);
    fftwf_free(in);
}
BENCHMARK(BM_fftwf_1d)->Name("fftwf_complex_1d")->Arg(32)->Arg(64);

void BM_fftwf_forward(benchmark::State& state) {
    const int n = int(state.range(0));
    float* in = fftwf_alloc_real(n * n);
    fftwf_complex* freq = fftwf_alloc_complex(n * (n / 2 + 1));
    fftwf_plan plan = fftwf_plan_dft_r2c_2d(n, n, in, freq, FFTW_MEASURE);
    const auto b = block(n);
    // Filled once, after planning. An out-of-place real-to-complex plan leaves its input intact by
    // default, so the loop need not restore it.
    for (int i = 0; i < n * n; ++i) in[i] = float(b[i]);
    for (auto _ : state) {
        fftwf_execute(plan);
        benchmark::DoNotOptimize(freq);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    fftwf_destroy_plan(plan);
    fftwf_free(freq);
    fftwf_free(in);
}

void BM_fftwf_inverse(benchmark::State& state) {
    const int n = int(state.range(0));
    float* out = fftwf_alloc_real(n * n);
    fftwf_complex* freq = fftwf_alloc_complex(n * (n / 2 + 1));
    // Holds the source spectrum apart from freq, the array the plan is bound to. Copying it back
    // is on the clock: 64 * 33 = 2112 complex values per pass for n = 64.
    fftwf_complex* keep = fftwf_alloc_complex(n * (n / 2 + 1));
    fftwf_plan plan = fftwf_plan_dft_c2r_2d(n, n, freq, out, FFTW_MEASURE);
    std::mt19937 rng(2);
    for (int i = 0; i < n * (n / 2 + 1); ++i) keep[i][0] = float(rng() % 1000), keep[i][1] = float(rng() % 1000);
    for (auto _ : state) {
        // c2r destroys its input: restore it each time, as a caller would.
        for (int i = 0; i < n * (n / 2 + 1); ++i) freq[i][0] = keep[i][0], freq[i][1] = keep[i][1];
        fftwf_execute(plan);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    fftwf_destroy_plan(plan);
    fftwf_free(keep);
    fftwf_free(freq);
    fftwf_free(out);
}

BENCHMARK(BM_fftwf_forward)->Name("fftwf_r2c_2d")->Arg(32)->Arg(64);
BENCHMARK(BM_fftwf_inverse)->Name("fftwf_c2r_2d")->Arg(32)->Arg(64);
#endif

// A block callback that changes nothing and returns 0, so the benchmark measures the filter's own
// work and not that of any particular block operation.
int32_t keep_block(int32_t*, int32_t*, uint32_t, void*, uint32_t, void*) { return 0; }

void BM_block_filter_160(benchmark::State& state) {
    const uint32_t n = uint32_t(state.range(0)), rows = 160, cols = 160;
    std::mt19937 rng(3);
    // The scratch size depends on the block size, so it is asked for with the same n that selects
    // the function below. All buffers are allocated before the loop.
    std::vector<uint8_t> in(rows * cols), out(in.size()), work(bal_filter_fft_worksize(n));
    for (auto& p : in) p = uint8_t(rng());
    // The three functions share one signature, so a single pointer can hold the choice. Values
    // other than 16 and 32 fall to the 64-point filter.
    auto fn = n == 16 ? bal_filter_fft16_blocks : n == 32 ? bal_filter_fft32_blocks : bal_filter_fft64_blocks;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            fn(out.data(), in.data(), rows, cols, n / 2, work.data(), uint32_t(work.size()), keep_block, nullptr));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    // kIsRate divides the total by the elapsed time. A pass covers 160 * 160 = 25600 pixels, so
    // 1000 passes in one second show as 25.6.
    state.counters["Mpx/s"] =
        benchmark::Counter(double(rows * cols) * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_block_filter_160)->Name("block_filter_160x160_overlap_half")->Arg(16)->Arg(32)->Arg(64);

void BM_preprocessor_160(benchmark::State& state) {
    std::mt19937 rng(4);
    std::vector<uint8_t> px(160 * 160);
    for (auto& p : px) p = uint8_t(rng());
    qv_image_t* in = qv_image_create(160, 160, 500, 500, px.data(), QV_IMPRESSION_TYPE_LIVE_SCAN_PLAIN);
    for (auto _ : state) {
        // Each pass receives a new output image through this pointer and deletes it inside the
        // loop, so its release is timed as well. The input image is shared by all passes.
        qv_image_t* out = nullptr;
        benchmark::DoNotOptimize(tarnex8w_preprocessor.enhance_image(nullptr, in, &out));
        qv_image_delete(out);
    }
    qv_image_delete(in);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_preprocessor_160)->Name("tarnex8w_preprocessor_160x160");

}  // namespace
