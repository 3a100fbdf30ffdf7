// Throughput of the blurs, Sobel gradients, 3 x 3 kernel filter, medians
// (8- and 16-bit), morphology and scaling
// on frame-sized images (88 x 88, 160 x 160) and a large one (512 x 512),
// beside OpenCV's single-threaded equivalents on the same images when OpenCV
// is installed.
// Every benchmark reports megapixels per second as "Mpixels".
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "bal_filters.h"
#include "bal_medians.h"
#include "bal_morphology.h"
#include "bal_scaling.h"

#ifdef FX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// Times in-house image routines on square random images and, when OpenCV is built in, the matching
// OpenCV calls. A benchmark takes the side n from its argument, builds its buffers before the
// timed loop, repeats one call inside it and hands a pixel count to the shared rate counter. The
// generator is seeded with the side, so both libraries work on identical pixels at a given size
// and runs can be compared. Names pair up as operation/bal and operation/opencv, which lets one
// name filter select both sides.
std::vector<uint8_t> image(int side) {
    std::mt19937 g{uint32_t(side)};
    std::vector<uint8_t> v(std::size_t(side) * side);
    for (uint8_t& p : v) p = uint8_t(g());
    return v;
}

// The library multiplies this value by the iteration count and divides by elapsed time, so callers
// pass the pixels of one iteration, not a running total. At n = 512 that is 262144 pixels, stored
// as 0.262144.
void report(benchmark::State& st, int64_t pixels) {
    st.counters["Mpixels"] = benchmark::Counter(double(pixels) * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}

using Filter = uint32_t (*)(const uint8_t*, uint32_t, uint32_t, uint8_t*);

// The filter is a template argument, so one body serves the routines sharing this signature and
// the callee is fixed at compile time instead of being read from a variable in the loop.
template <Filter F>
void bal_filter(benchmark::State& st) {
    const int n = int(st.range(0));
    std::vector<uint8_t> in = image(n), out(in.size());
    for (auto _ : st) {
        benchmark::DoNotOptimize(F(in.data(), uint32_t(n), uint32_t(n), out.data()));
        // Makes the compiler assume the output buffer is read here, so the writes of one iteration
        // can't be dropped because the next overwrites them.
        benchmark::ClobberMemory();
    }
    report(st, int64_t(n) * n);
}

void bal_median(benchmark::State& st) {
    const int n = int(st.range(0));
    std::vector<uint8_t> in = image(n), out(in.size());
    for (auto _ : st) {
        bal_median_uint8(in.data(), uint32_t(n), uint32_t(n), out.data());
        benchmark::ClobberMemory();
    }
    report(st, int64_t(n) * n);
}

void bal_median16(benchmark::State& st) {
    const int n = int(st.range(0));
    std::vector<uint8_t> src = image(n);
    std::vector<uint16_t> in(src.size()), out(in.size());
    // Multiplying by 257 repeats the byte in both halves: 1 becomes 0x0101 and 255 becomes 65535.
    // The full 16-bit range is used and the order of the pixels stays that of the 8-bit image, so
    // the medians pick corresponding values.
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = uint16_t(src[i] * 257u);
    for (auto _ : st) {
        bal_median_uint16(in.data(), uint32_t(n), uint32_t(n), out.data());
        benchmark::ClobberMemory();
    }
    report(st, int64_t(n) * n);
}

// A sharpening kernel, signed taps, as the enhancement stages pass.
constexpr int8_t kSharpen[9] = {-1, -1, -1, -1, 9, -1, -1, -1, -1};

// The taps sum to 1 but their absolute values sum to 17, which matters for the OpenCV counterpart
// below.
void bal_kernel3x3(benchmark::State& st) {
    const int n = int(st.range(0));
    std::vector<uint8_t> in = image(n), out(in.size());
    for (auto _ : st) {
        bal_filter_3x3(in.data(), uint32_t(n), uint32_t(n), kSharpen, out.data());
        benchmark::ClobberMemory();
    }
    report(st, int64_t(n) * n);
}

// n x n to exactly half its side: 2 x 2 means, as the extraction pipeline
// reduces a frame.
void bal_resample_half(benchmark::State& st) {
    const int n = int(st.range(0));
    // The output is a quarter of the input, 44 x 44 for n = 88, yet the rate counts input pixels.
    std::vector<uint8_t> in = image(n), out(std::size_t(n / 2) * (n / 2));
    for (auto _ : st) {
        bal_scale_bilinear(in.data(), uint32_t(n), uint32_t(n), out.data(), uint32_t(n / 2), uint32_t(n / 2));
        benchmark::ClobberMemory();
    }
    report(st, int64_t(n) * n);
}

// Output n x n from a grid of 8-pixel blocks, as the image object expands.
void bal_expand_blocks(benchmark::State& st) {
    // The source side is derived from the output side: 88, 160 and 512 give grids of 11, 20 and
    // 64. A size that isn't a multiple of 8 would leave b * 8 short of n. The rate counts output
    // pixels here, unlike the reductions.
    const int n = int(st.range(0)), b = n / 8;
    std::vector<uint8_t> grid = image(b), out(std::size_t(n) * n);
    for (auto _ : st) {
        bal_scale_up_bilinear_uint8(grid.data(), uint32_t(b), uint32_t(b), 8, out.data(), uint32_t(n), uint32_t(n));
        benchmark::ClobberMemory();
    }
    report(st, int64_t(n) * n);
}

// n x n resampled to two thirds of its side (no exact halving).
void bal_resample(benchmark::State& st) {
    // Integer division rounds down, so 88, 160 and 512 give 58, 106 and 341. The OpenCV version
    // must use the same expression to produce the same output size.
    const int n = int(st.range(0)), m = n * 2 / 3;
    std::vector<uint8_t> in = image(n), out(std::size_t(m) * m);
    for (auto _ : st) {
        bal_scale_bilinear(in.data(), uint32_t(n), uint32_t(n), out.data(), uint32_t(m), uint32_t(m));
        benchmark::ClobberMemory();
    }
    report(st, int64_t(n) * n);
}

// Same sizes as the half-side resample, but through the dedicated halving routine, which takes no
// output dimensions.
void bal_halve(benchmark::State& st) {
    const int n = int(st.range(0));
    std::vector<uint8_t> in = image(n), out(std::size_t(n / 2) * (n / 2));
    for (auto _ : st) {
        benchmark::DoNotOptimize(bal_scale_down_bilinear_2_uint8(in.data(), uint32_t(n), uint32_t(n), out.data()));
        benchmark::ClobberMemory();
    }
    report(st, int64_t(n) * n);
}

// Both Sobel gradients of an n x n image, as the orientation field and
// segmentation take them.
void bal_sobel(benchmark::State& st) {
    const int n = int(st.range(0));
    std::vector<uint8_t> in = image(n);
    // Gradients are signed bytes here, whereas the OpenCV counterpart writes 16-bit values, so the
    // two sides move different amounts of output memory.
    std::vector<int8_t> gx(in.size()), gy(in.size());
    for (auto _ : st) {
        bal_sobel_2(in.data(), uint32_t(n), uint32_t(n), gx.data(), gy.data());
        benchmark::ClobberMemory();
    }
    report(st, int64_t(n) * n);
}

// Expands to chained calls on the registered benchmark, so it has to follow Name(...) directly.
// Both libraries' lists use it, which keeps their sizes equal; every size is even and a multiple
// of 8, as the halving and block expansion need.
#define FX_SIZES ->Arg(88)->Arg(160)->Arg(512)
BENCHMARK(bal_filter<bal_blur_uint8>)->Name("box_mean/bal") FX_SIZES;
BENCHMARK(bal_filter<bal_blur_weighted_uint8>)->Name("binomial_mean/bal") FX_SIZES;
BENCHMARK(bal_median)->Name("median3x3/bal") FX_SIZES;
BENCHMARK(bal_median16)->Name("median3x3_u16/bal") FX_SIZES;
BENCHMARK(bal_kernel3x3)->Name("kernel3x3/bal") FX_SIZES;
BENCHMARK(bal_resample_half)->Name("resample_half/bal") FX_SIZES;
BENCHMARK(bal_filter<bal_median_small_uint8>)->Name("median_cross/bal") FX_SIZES;
BENCHMARK(bal_filter<bal_erode_uint8>)->Name("erode3x3/bal") FX_SIZES;
BENCHMARK(bal_filter<bal_dilate_small_uint8>)->Name("dilate_cross/bal") FX_SIZES;
BENCHMARK(bal_filter<bal_open_uint8>)->Name("open3x3/bal") FX_SIZES;
BENCHMARK(bal_expand_blocks)->Name("expand_8x/bal") FX_SIZES;
BENCHMARK(bal_resample)->Name("resample_2_3/bal") FX_SIZES;
BENCHMARK(bal_halve)->Name("halve/bal") FX_SIZES;
BENCHMARK(bal_sobel)->Name("sobel_xy/bal") FX_SIZES;

#ifdef FX_HAVE_OPENCV
// Shared loop for operations that take one n x n 8-bit image and give one result. Op also receives
// n so that resizing calls can work out their target size.
template <typename Op>
void cv_run(benchmark::State& st, Op op) {
    // A process-wide setting, made before timing, so OpenCV doesn't spread the work over several
    // threads.
    cv::setNumThreads(1);
    const int n = int(st.range(0));
    std::vector<uint8_t> in = image(n);
    // The Mat only wraps the vector's memory, so the vector must outlive the loop. dst starts
    // empty: the first call allocates it and later ones reuse it, since size and type don't
    // change.
    cv::Mat src(n, n, CV_8U, in.data()), dst;
    for (auto _ : st) {
        op(src, dst, n);
        benchmark::ClobberMemory();
    }
    report(st, int64_t(n) * n);
}

// Built once at start-up, so making the structuring elements is never timed. The cross covers 5 of
// the 9 pixels.
const cv::Mat kSquare = cv::getStructuringElement(cv::MORPH_RECT, {3, 3});
const cv::Mat kCross = cv::getStructuringElement(cv::MORPH_CROSS, {3, 3});

void cv_box(benchmark::State& st) {
    // Edge pixels are repeated outwards, which must be asked for because OpenCV's default border
    // is a reflection.
    cv_run(st, [](const cv::Mat& s, cv::Mat& d, int) { cv::blur(s, d, {3, 3}, {-1, -1}, cv::BORDER_REPLICATE); });
}
void cv_binomial(benchmark::State& st) {
    // With size 3 and sigma 0 OpenCV picks the weights 1/4, 1/2, 1/4 in each direction, the
    // binomial kernel.
    cv_run(st, [](const cv::Mat& s, cv::Mat& d, int) { cv::GaussianBlur(s, d, {3, 3}, 0, 0, cv::BORDER_REPLICATE); });
}
void cv_median(benchmark::State& st) {
    cv_run(st, [](const cv::Mat& s, cv::Mat& d, int) { cv::medianBlur(s, d, 3); });
}
// Has its own loop because cv_run wraps 8-bit pixels; the widening repeats the one in bal_median16
// so the inputs match.
void cv_median16(benchmark::State& st) {
    cv::setNumThreads(1);
    const int n = int(st.range(0));
    std::vector<uint8_t> src8 = image(n);
    std::vector<uint16_t> px(src8.size());
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = uint16_t(src8[i] * 257u);
    cv::Mat src(n, n, CV_16U, px.data()), dst;
    for (auto _ : st) {
        cv::medianBlur(src, dst, 3);
        benchmark::ClobberMemory();
    }
    report(st, int64_t(n) * n);
}
// Sum of |taps| as the divisor, the constant that bal_filter_3x3 uses inside.
void cv_kernel3x3(benchmark::State& st) {
    cv::Mat k(3, 3, CV_32F);
    // Dividing by 17 scales a flat area by 1/17: a constant 170 comes out as 10. The kernel is
    // built outside the loop, and the lambda may hold it by reference because cv_run returns
    // before k is destroyed.
    for (int i = 0; i < 9; ++i) k.at<float>(i / 3, i % 3) = float(kSharpen[i]) / 17.0f;
    cv_run(st, [&k](const cv::Mat& s, cv::Mat& d, int) {
        cv::filter2D(s, d, -1, k, {-1, -1}, 0, cv::BORDER_REPLICATE);
    });
}
void cv_resample_half(benchmark::State& st) {
    // At an exact factor of two, area interpolation is the plain mean of each 2 x 2 group.
    cv_run(st, [](const cv::Mat& s, cv::Mat& d, int n) { cv::resize(s, d, {n / 2, n / 2}, 0, 0, cv::INTER_AREA); });
}
void cv_erode(benchmark::State& st) {
    cv_run(st, [](const cv::Mat& s, cv::Mat& d, int) { cv::erode(s, d, kSquare); });
}
void cv_dilate_cross(benchmark::State& st) {
    cv_run(st, [](const cv::Mat& s, cv::Mat& d, int) { cv::dilate(s, d, kCross); });
}
void cv_open(benchmark::State& st) {
    cv_run(st, [](const cv::Mat& s, cv::Mat& d, int) { cv::morphologyEx(s, d, cv::MORPH_OPEN, kSquare); });
}
// Can't go through cv_run, whose source is n x n; here the source is the n / 8 grid and n is the
// output side.
void cv_expand(benchmark::State& st) {
    cv::setNumThreads(1);
    const int n = int(st.range(0)), b = n / 8;
    std::vector<uint8_t> grid = image(b);
    cv::Mat src(b, b, CV_8U, grid.data()), dst;
    for (auto _ : st) {
        cv::resize(src, dst, {n, n}, 0, 0, cv::INTER_LINEAR);
        benchmark::ClobberMemory();
    }
    report(st, int64_t(n) * n);
}
void cv_resample(benchmark::State& st) {
    cv_run(st, [](const cv::Mat& s, cv::Mat& d, int n) {
        cv::resize(s, d, {n * 2 / 3, n * 2 / 3}, 0, 0, cv::INTER_LINEAR);
    });
}
void cv_halve(benchmark::State& st) {
    // Without a size argument pyrDown gives (n + 1) / 2 per side, which equals n / 2 for the even
    // sizes used. It smooths with a 5 x 5 Gaussian before dropping alternate rows and columns.
    cv_run(st, [](const cv::Mat& s, cv::Mat& d, int) { cv::pyrDown(s, d); });
}

// Both 3 x 3 Sobel gradients in one pass (16-bit, unscaled).
void cv_sobel(benchmark::State& st) {
    cv::setNumThreads(1);
    const int n = int(st.range(0));
    std::vector<uint8_t> in = image(n);
    // Two result images are needed, so this keeps its own loop in place of cv_run.
    cv::Mat src(n, n, CV_8U, in.data()), dx, dy;
    for (auto _ : st) {
        cv::spatialGradient(src, dx, dy, 3, cv::BORDER_REPLICATE);
        benchmark::ClobberMemory();
    }
    report(st, int64_t(n) * n);
}

// These names must keep the prefixes of the first list for the pairs to line up. median_cross has
// no partner here.
BENCHMARK(cv_box)->Name("box_mean/opencv") FX_SIZES;
BENCHMARK(cv_binomial)->Name("binomial_mean/opencv") FX_SIZES;
BENCHMARK(cv_median)->Name("median3x3/opencv") FX_SIZES;
BENCHMARK(cv_median16)->Name("median3x3_u16/opencv") FX_SIZES;
BENCHMARK(cv_kernel3x3)->Name("kernel3x3/opencv") FX_SIZES;
BENCHMARK(cv_resample_half)->Name("resample_half/opencv") FX_SIZES;
BENCHMARK(cv_erode)->Name("erode3x3/opencv") FX_SIZES;
BENCHMARK(cv_dilate_cross)->Name("dilate_cross/opencv") FX_SIZES;
BENCHMARK(cv_open)->Name("open3x3/opencv") FX_SIZES;
BENCHMARK(cv_expand)->Name("expand_8x/opencv") FX_SIZES;
BENCHMARK(cv_resample)->Name("resample_2_3/opencv") FX_SIZES;
BENCHMARK(cv_halve)->Name("halve/opencv") FX_SIZES;
BENCHMARK(cv_sobel)->Name("sobel_xy/opencv") FX_SIZES;
#endif

}  // namespace
