// Every vector width the processor runs against the baseline build, bit for
// bit, on the dispatched scaling, smoothing, median, 3 x 3 kernel and
// gradient kernels: sizes that
// leave vector tails, single blocks, block sizes with and without a constant
// divisor, extreme pixel values, and the in-place forms.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bal_filter_dispatch.h"
#include "bal_filters.h"
#include "bal_medians.h"
#include "bal_scaling.h"
#include "filters_ref.h"

namespace {

using bal::simd::Target;

// Appends the bytes of v to a record of a run.
template <typename T>
void keep(std::vector<uint8_t>& rec, const std::vector<T>& v) {
    // Records hold raw bytes, so a uint16_t pixel adds two and an int32_t pixel four; an index
    // into a record counts bytes, not pixels.
    const auto* p = reinterpret_cast<const uint8_t*>(v.data());
    rec.insert(rec.end(), p, p + v.size() * sizeof(T));
}

// Pixels spread over the whole range, or only the extremes (the sums at
// their widest).
template <typename T>
std::vector<T> pixels(uint32_t rows, uint32_t cols, uint32_t seed) {
    auto v = ftest::random_image<T>(rows, cols, seed);
    // An odd seed sends each random value to a limit of T by its lowest bit: for int8_t an odd
    // value becomes 127 and an even one -128. Callers step the seed once per image, so random and
    // extreme images alternate.
    if (seed % 2)
        for (T& x : v) x = (x & 1) ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
    return v;
}

// No side is below 2, which keeps the halved outputs at least 1 x 1. Sides such as 33, 65 and 257
// lie just past a power of two.
const std::vector<ftest::Size> kSizes = {{2, 2},   {2, 3},   {3, 2},   {3, 5},    {7, 33},  {17, 16},
                                         {16, 17}, {31, 65}, {88, 88}, {65, 130}, {9, 257}, {160, 160}};

// Records the low byte of the return code and then the pixels, first for a separate output and
// then for the in-place form. The two forms are not compared with each other, only with the same
// form under another target.
template <typename T, typename Fn>
void smoother(std::vector<uint8_t>& rec, Fn fn) {
    uint32_t seed = 1;
    for (const auto& s : kSizes) {
        const auto in = pixels<T>(s.rows, s.cols, seed++);
        std::vector<T> out(in.size());
        rec.push_back(uint8_t(fn(in.data(), s.rows, s.cols, out.data())));
        keep(rec, out);
        auto same = in;
        rec.push_back(uint8_t(fn(same.data(), s.rows, s.cols, same.data())));
        keep(rec, same);
    }
}

template <typename T, typename Fn>
void halving(std::vector<uint8_t>& rec, Fn fn) {
    uint32_t seed = 3;
    for (const auto& s : kSizes) {
        const auto in = pixels<T>(s.rows, s.cols, seed++);
        // Integer halves drop an odd last row or column: 3 x 5 gives 1 x 2 and 7 x 33 gives 3 x
        // 16.
        std::vector<T> out(std::size_t(s.rows / 2) * (s.cols / 2));
        rec.push_back(uint8_t(fn(in.data(), s.rows, s.cols, out.data())));
        keep(rec, out);
    }
}

template <typename T, typename Fn>
void expansion(std::vector<uint8_t>& rec, Fn fn) {
    uint32_t seed = 5;
    for (uint32_t f : {1u, 2u, 3u, 4u, 5u, 8u, 12u, 16u, 17u, 40u})
        for (ftest::Size g : {ftest::Size{1, 1}, {1, 5}, {4, 1}, {2, 2}, {5, 9}, {11, 20}})
            for (int extra : {0, -1, 3}) {
                // Signed 64-bit arithmetic keeps the extra of -1 from wrapping: a 1 x 1 grid with
                // factor 1 gives 0, which is raised to 1. Eleven rows at factor 40 with extra 3
                // give 443.
                const uint32_t orows = uint32_t(std::max<int64_t>(1, int64_t(g.rows) * f + extra));
                const uint32_t ocols = uint32_t(std::max<int64_t>(1, int64_t(g.cols) * f + extra));
                const auto grid = pixels<T>(g.rows, g.cols, seed++);
                std::vector<T> out(std::size_t(orows) * ocols);
                fn(grid.data(), g.rows, g.cols, f, out.data(), orows, ocols);
                keep(rec, out);
            }
}

void sobel(std::vector<uint8_t>& rec) {
    uint32_t seed = 9;
    for (const auto& s : kSizes) {
        const auto in = pixels<uint8_t>(s.rows, s.cols, seed++);
        std::vector<int8_t> gx(in.size(), 1), gy(in.size(), 1);
        bal_sobel_2(in.data(), s.rows, s.cols, gx.data(), gy.data());
        keep(rec, gx);
        keep(rec, gy);
        // The combined results are already in the record, so the buffers can be reused. They are
        // not refilled: a pixel these two calls left unwritten would still hold the combined
        // value.
        bal_sobel_horizontal(in.data(), s.rows, s.cols, gx.data());
        bal_sobel_vertical(in.data(), s.rows, s.cols, gy.data());
        keep(rec, gx);
        keep(rec, gy);
    }
}

// Medians return nothing (square) or a code (cross); both forms record alike.
template <typename T, typename Fn>
void median(std::vector<uint8_t>& rec, Fn fn) {
    smoother<T>(rec, [fn](const T* in, uint32_t rows, uint32_t cols, T* out) -> uint32_t {
        // Decided at compile time, because the other branch cannot compile for a void fn, whose
        // result does not convert to uint32_t. A void median records code 0.
        if constexpr (std::is_void_v<decltype(fn(in, rows, cols, out))>) {
            fn(in, rows, cols, out);
            return 0;
        } else {
            return fn(in, rows, cols, out);
        }
    });
}

void kernel3x3(std::vector<uint8_t>& rec) {
    uint32_t seed = 11;
    // The weights sum to -1152, 1, 0, 1 and 136. The first kernel gives the widest sum: nine
    // pixels of 255 times -128 make -293760, far outside 16 bits.
    const int8_t kernels[][9] = {{-128, -128, -128, -128, -128, -128, -128, -128, -128},
                                 {-1, -1, -1, -1, 9, -1, -1, -1, -1},
                                 {1, 2, 1, 0, 0, 0, -1, -2, -1},
                                 {0, 0, 0, 0, 1, 0, 0, 0, 0},
                                 {5, -7, 0, 127, 3, 0, -2, 1, 9}};
    for (const auto& k : kernels)
        for (const auto& s : kSizes) {
            const auto in = pixels<uint8_t>(s.rows, s.cols, seed++);
            std::vector<uint8_t> out(in.size());
            bal_filter_3x3(in.data(), s.rows, s.cols, k, out.data());
            keep(rec, out);
        }
}

void resampling(std::vector<uint8_t>& rec) {
    uint32_t seed = 7;
    // The pairs cover reductions by about 1.5 (88 to 58), enlargements (2 x 3 to 7 x 11), a column
    // ratio of 40 (1200 to 30), unchanged rows with wider columns (17 x 16 to 17 x 1100) and exact
    // halves.
    const ftest::Size pairs[][2] = {{{88, 88}, {58, 58}},   {{160, 160}, {106, 106}}, {{9, 257}, {5, 170}},
                                    {{31, 65}, {93, 131}},  {{2, 3}, {7, 11}},        {{160, 160}, {31, 33}},
                                    {{40, 1200}, {20, 30}}, {{17, 16}, {17, 1100}},   {{160, 160}, {80, 80}},
                                    {{66, 194}, {33, 97}},  {{2, 130}, {1, 65}}};
    for (const auto& p : pairs) {
        const auto in = pixels<uint8_t>(p[0].rows, p[0].cols, seed++);
        std::vector<uint8_t> out(std::size_t(p[1].rows) * p[1].cols);
        bal_scale_bilinear(in.data(), p[0].rows, p[0].cols, out.data(), p[1].rows, p[1].cols);
        keep(rec, out);
    }
}

struct Kernel {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> record;
};

// Built on the first call and then kept. A new entry needs a name for the failure trace and a
// lambda that appends the same bytes on each run, hence the fixed seeds in the recorders.
const std::vector<Kernel>& kernels() {
    static const std::vector<Kernel> k = {
        {"binomial uint8", [](auto& r) { smoother<uint8_t>(r, bal_blur_weighted_uint8); }},
        {"binomial int8", [](auto& r) { smoother<int8_t>(r, bal_blur_weighted_int8); }},
        {"binomial uint16", [](auto& r) { smoother<uint16_t>(r, bal_blur_weighted_uint16); }},
        {"binomial int16", [](auto& r) { smoother<int16_t>(r, bal_blur_weighted_int16); }},
        {"upsample int8", [](auto& r) { smoother<int8_t>(r, bal_blur_weighted_int8_upsample); }},
        {"box uint8", [](auto& r) { smoother<uint8_t>(r, bal_blur_uint8); }},
        {"box int8", [](auto& r) { smoother<int8_t>(r, bal_blur_int8); }},
        {"box uint16", [](auto& r) { smoother<uint16_t>(r, bal_blur_uint16); }},
        {"box int16", [](auto& r) { smoother<int16_t>(r, bal_blur_int16); }},
        {"halving uint8", [](auto& r) { halving<uint8_t>(r, bal_scale_down_bilinear_2_uint8); }},
        {"halving int8", [](auto& r) { halving<int8_t>(r, bal_scale_down_bilinear_2_int8); }},
        {"halving uint16", [](auto& r) { halving<uint16_t>(r, bal_scale_down_bilinear_2_uint16); }},
        {"halving int16", [](auto& r) { halving<int16_t>(r, bal_scale_down_bilinear_2_int16); }},
        {"expansion uint8", [](auto& r) { expansion<uint8_t>(r, bal_scale_up_bilinear_uint8); }},
        {"expansion int8", [](auto& r) { expansion<int8_t>(r, bal_scale_up_bilinear_int8); }},
        {"expansion uint16", [](auto& r) { expansion<uint16_t>(r, bal_scale_up_bilinear_uint16); }},
        {"expansion int16", [](auto& r) { expansion<int16_t>(r, bal_scale_up_bilinear_int16); }},
        {"padded expansion",
         [](auto& r) {
             // The padded function takes one more argument, fixed here at 90, and returns a code.
             // expansion() ignores results, so the lambda pushes the code itself, just before the
             // pixels of the same image.
             expansion<uint8_t>(r, [&r](const uint8_t* g, uint32_t br, uint32_t bc, uint32_t f, uint8_t* o,
                                        uint32_t orows, uint32_t ocols) {
                 r.push_back(uint8_t(bal_scale_up_bilinear_pad_uint8(g, br, bc, f, 90, o, orows, ocols)));
             });
         }},
        {"resampling", [](auto& r) { resampling(r); }},
        {"median uint8", [](auto& r) { median<uint8_t>(r, bal_median_uint8); }},
        {"median int8", [](auto& r) { median<int8_t>(r, bal_median_int8); }},
        {"median uint16", [](auto& r) { median<uint16_t>(r, bal_median_uint16); }},
        {"median int16", [](auto& r) { median<int16_t>(r, bal_median_int16); }},
        {"median uint32", [](auto& r) { median<uint32_t>(r, bal_median_uint32); }},
        {"median int32", [](auto& r) { median<int32_t>(r, bal_median_int32); }},
        {"cross median uint8", [](auto& r) { median<uint8_t>(r, bal_median_small_uint8); }},
        {"cross median uint16", [](auto& r) { median<uint16_t>(r, bal_median_small_uint16); }},
        {"cross median int32", [](auto& r) { median<int32_t>(r, bal_median_small_int32); }},
        {"kernel 3x3", [](auto& r) { kernel3x3(r); }},
        {"sobel", [](auto& r) { sobel(r); }},
    };
    return k;
}

// Pins the target, replays the kernel's inputs and unpins before returning, so no pin outlasts a
// recording. A refused pin is reported as a failure, but the recording still runs.
std::vector<uint8_t> record_under(Target t, const Kernel& k) {
    EXPECT_TRUE(bal::simd::force_target(t));
    std::vector<uint8_t> rec;
    k.record(rec);
    bal::simd::unpin();
    return rec;
}

TEST(DispatchTest, EveryTargetGivesTheBaselineBits) {
    // Counts the targets beyond the baseline that this processor has, so that a run that compared
    // nothing ends as skipped, not passed.
    unsigned wider = 0;
    for (unsigned i = 1; i < bal::simd::kTargets; ++i) {
        const auto t = static_cast<Target>(i);
        if (!bal::simd::available(t)) continue;
        ++wider;
        for (const auto& k : kernels()) {
            SCOPED_TRACE(std::string(k.name) + ", target " + std::to_string(i));
            const auto base = record_under(Target::kBaseline, k);
            const auto wide = record_under(t, k);
            // Has to stop the test on a mismatch, since the scan below indexes both records up to
            // the length of base.
            ASSERT_EQ(base.size(), wide.size());
            // Ends at the first mismatch, or at base.size() if there is none. Two 10-byte records
            // that part at byte 4 fail as 4 against 10, without a dump of both.
            size_t first = 0;
            while (first < base.size() && base[first] == wide[first]) ++first;
            EXPECT_EQ(first, base.size()) << "first differing byte";
        }
    }
    if (!wider) GTEST_SKIP() << "this processor runs the baseline only";
}

TEST(DispatchTest, PinningATargetTheProcessorLacksIsRefused) {
    for (unsigned i = 0; i < bal::simd::kTargets; ++i) {
        const auto t = static_cast<Target>(i);
        // The loop starts at 0, so the baseline is covered too: force_target() has to answer true
        // exactly for the targets that available() reports.
        EXPECT_EQ(bal::simd::available(t), bal::simd::force_target(t));
        bal::simd::unpin();
    }
    EXPECT_TRUE(bal::simd::available(Target::kBaseline));
}

}  // namespace
