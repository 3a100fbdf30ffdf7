// Box, binomial, up-sampling and per-pixel weighted means against references
// written from their definitions (the mean of the taps inside the image).
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "bal_filters.h"
#include "filters_ref.h"

using ftest::View;

namespace {

// Weighted mean of the inside taps with tap weight wf(dr, dc), divided by the
// weights present; int64 division truncates toward zero, which is the floor
// for the non-negative sums of unsigned pixels.
template <typename T, typename W>
std::vector<T> ref_mean(const std::vector<T>& in, uint32_t rows, uint32_t cols, W wf) {
    View<T> v{in, rows, cols};
    std::vector<T> out(in.size());
    for (int64_t r = 0; r < rows; ++r)
        for (int64_t c = 0; c < cols; ++c) {
            int64_t s = 0, w = 0;
            for (int dr = -1; dr <= 1; ++dr)
                for (int dc = -1; dc <= 1; ++dc)
                    if (v.inside(r + dr, c + dc)) s += wf(dr, dc) * v.at(r + dr, c + dc), w += wf(dr, dc);
            // With the box and binomial weights w is never 0, because the centre tap is inside and
            // its weight is positive. At a corner four taps remain: the box divides by 4, the
            // binomial by 4 + 2 + 2 + 1 = 9.
            out[r * cols + c] = T(s / w);
        }
    return out;
}

// The unused last argument makes the function fit the form check_filter takes; ref_weighted()
// simply passes its input again.
template <typename T>
std::vector<T> ref_box(const std::vector<T>& in, uint32_t rows, uint32_t cols, const std::vector<T>&) {
    return ref_mean(in, rows, cols, [](int, int) { return 1; });
}
template <typename T>
std::vector<T> ref_binomial(const std::vector<T>& in, uint32_t rows, uint32_t cols, const std::vector<T>&) {
    // The products form 1 2 1 / 2 4 2 / 1 2 1, which sums to 16 when all nine taps are inside and
    // to 12 when one side is cut off.
    return ref_mean(in, rows, cols, [](int dr, int dc) { return (2 - std::abs(dr)) * (2 - std::abs(dc)); });
}

TEST(BoxMean, MatchesInsideTapMeanOnEveryTypeAndSize) {
    ftest::check_filter<uint8_t>(bal_blur_uint8, ref_box<uint8_t>);
    ftest::check_filter<uint16_t>(bal_blur_uint16, ref_box<uint16_t>);
    ftest::check_filter<int8_t>(bal_blur_int8, ref_box<int8_t>);
    ftest::check_filter<int16_t>(bal_blur_int16, ref_box<int16_t>);
    ftest::check_filter<int32_t>(bal_blur_int32, ref_box<int32_t>);  // full range: no 2^27 limit
}

TEST(BinomialMean, MatchesInsideTapMeanOnEveryTypeAndSize) {
    ftest::check_filter<uint8_t>(bal_blur_weighted_uint8, ref_binomial<uint8_t>);
    ftest::check_filter<uint16_t>(bal_blur_weighted_uint16, ref_binomial<uint16_t>);
    ftest::check_filter<int8_t>(bal_blur_weighted_int8, ref_binomial<int8_t>);
    ftest::check_filter<int16_t>(bal_blur_weighted_int16, ref_binomial<int16_t>);
    ftest::check_filter<int32_t>(bal_blur_weighted_int32, ref_binomial<int32_t>);
}

TEST(SmoothingMeans, SmallFixturesAndSignedRounding) {
    const std::vector<uint8_t> in = {0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 255, 255, 0, 0};
    std::vector<uint8_t> out(16);
    ASSERT_EQ(bal_blur_uint8(in.data(), 4, 4, out.data()), 0u);
    // Pixel (0, 1) has two taps of 255 among six, 510 / 6 = 85. Pixel (2, 2) has five among nine,
    // 1275 / 9 = 141.67, which is cut to 141. The last row has half of its taps at 255, hence 127.
    EXPECT_EQ(out, (std::vector<uint8_t>{0, 85, 170, 255, 0, 85, 170, 255, 85, 113, 141, 170, 127, 127, 127, 127}));

    // Equal rows cancel the vertical weights, so only 1 2 1 across matters: column 1 gives 255 / 4
    // = 63, column 2 gives 765 / 4 = 191, and column 3, whose right tap is outside, gives 765 / 3
    // = 255.
    const std::vector<uint8_t> rows4 = {0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255};
    ASSERT_EQ(bal_blur_weighted_uint8(rows4.data(), 4, 4, out.data()), 0u);
    for (int r = 0; r < 4; ++r)
        EXPECT_EQ(std::vector<uint8_t>(out.begin() + 4 * r, out.begin() + 4 * r + 4),
                  (std::vector<uint8_t>{0, 63, 191, 255}));

    // A corner of -1 -1 / -1 -2 averages to -1 toward zero, not -2.
    const std::vector<int8_t> neg = {-1, -1, -1, -2};
    std::vector<int8_t> o8(4);
    ASSERT_EQ(bal_blur_int8(neg.data(), 2, 2, o8.data()), 0u);
    EXPECT_EQ(o8, (std::vector<int8_t>{-1, -1, -1, -1}));
    // 2 x 2 binomial: (4 self + 2 each direct neighbour + the diagonal) / 9.
    const std::vector<int16_t> q = {-100, 50, 7, -3};
    std::vector<int16_t> o16(4);
    ASSERT_EQ(bal_blur_weighted_int16(q.data(), 2, 2, o16.data()), 0u);
    // The sum is -289, and -289 / 9 is cut to -32. The opposite corner below gives 2 / 9 = 0.
    EXPECT_EQ(o16[0], int16_t((4 * -100 + 2 * 50 + 2 * 7 - 3) / 9));
    EXPECT_EQ(o16[3], int16_t((4 * -3 + 2 * 50 + 2 * 7 - 100) / 9));
}

// Completion of a zero-stuffed image defined as interpolation: a sample
// stays, other pixels take the mean of the nearest samples along each axis
// (one sample past the last one when the size is even).
std::vector<int8_t> ref_upsample(const std::vector<int8_t>& in, uint32_t rows, uint32_t cols) {
    // Lists the sample positions that feed index i on an axis of length n: with n = 4, index 2
    // gives {2}, index 1 gives {0, 2} and index 3 only {2}. An odd i is at least 1, so i - 1
    // cannot wrap.
    auto near = [](uint32_t i, uint32_t n) {
        std::vector<uint32_t> s;
        if (i % 2 == 0) return std::vector<uint32_t>{i};
        s.push_back(i - 1);
        if (i + 1 < n) s.push_back(i + 1);
        return s;
    };
    std::vector<int8_t> out(in.size());
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < cols; ++c) {
            // One, two or four samples are summed and divided once. Averaging along one axis and
            // then the other would cut twice: samples 1 0 over 1 2 give 4 / 4 = 1, but row means
            // of 0 and 1 would end at 0.
            int64_t s = 0, n = 0;
            for (uint32_t rr : near(r, rows))
                for (uint32_t cc : near(c, cols)) s += in[rr * cols + cc], ++n;
            out[r * cols + c] = int8_t(s / n);
        }
    return out;
}

TEST(UpsampleBlur, InterpolatesZeroStuffedImagesOfEveryParity) {
    for (const ftest::Size& s : ftest::sizes()) {
        SCOPED_TRACE(std::to_string(s.rows) + " x " + std::to_string(s.cols));
        std::vector<int8_t> in = ftest::random_image<int8_t>(s.rows, s.cols, 5);
        // Keeps only pixels whose row and column are both even, the form ref_upsample() is defined
        // for; it never reads the zeros.
        for (uint32_t r = 0; r < s.rows; ++r)
            for (uint32_t c = 0; c < s.cols; ++c)
                if (r % 2 || c % 2) in[r * s.cols + c] = 0;
        const std::vector<int8_t> want = ref_upsample(in, s.rows, s.cols);
        // The extra element holds 7 as a guard: a write one past the image shows up there. It is
        // removed before the comparison because want has no such element.
        std::vector<int8_t> out(in.size() + 1, 7);
        ASSERT_EQ(bal_blur_weighted_int8_upsample(in.data(), s.rows, s.cols, out.data()), 0u);
        EXPECT_EQ(out.back(), 7);
        out.pop_back();
        EXPECT_EQ(out, want);
        // Comes last because it overwrites in; want was computed before that.
        ASSERT_EQ(bal_blur_weighted_int8_upsample(in.data(), s.rows, s.cols, in.data()), 0u);
        EXPECT_EQ(in, want) << "in place";
    }
}

// Rows 0 and rows-1: box mean. Other rows: weighted mean, 0 for no weight.
template <typename T>
std::vector<T> ref_weighted(const std::vector<T>& in, const std::vector<uint8_t>& w, uint32_t rows, uint32_t cols) {
    // The box mean fills the whole image first and the loop then replaces rows 1 to rows - 2, so
    // images of one or two rows keep it everywhere.
    std::vector<T> out = ref_box(in, rows, cols, in);
    for (int64_t r = 1; r + 1 < rows; ++r)
        for (int64_t c = 0; c < cols; ++c) {
            int64_t s = 0, ws = 0;
            for (int dr = -1; dr <= 1; ++dr)
                for (int dc = -1; dc <= 1; ++dc) {
                    int64_t cc = c + dc;
                    // Only columns need this check, since r - 1 and r + 1 are always valid rows in
                    // this loop.
                    if (cc < 0 || cc >= cols) continue;
                    std::size_t i = std::size_t((r + dr) * cols + cc);
                    s += int64_t(w[i]) * int64_t(in[i]);
                    ws += w[i];
                }
            out[r * cols + c] = ws ? T(s / ws) : T(0);
        }
    return out;
}

template <typename T, typename Fn>
void check_weighted(Fn fn, int64_t wmax) {
    SCOPED_TRACE(ftest::type_name<T>() + " weights up to " + std::to_string(wmax));
    for (const ftest::Size& s : ftest::sizes()) {
        SCOPED_TRACE(std::to_string(s.rows) + " x " + std::to_string(s.cols));
        const std::vector<T> in = ftest::random_image<T>(s.rows, s.cols, 3);
        const std::vector<uint8_t> w = ftest::random_image<uint8_t>(s.rows, s.cols, 4, 0, wmax);
        const std::vector<T> want = ref_weighted(in, w, s.rows, s.cols);
        std::vector<T> out(in.size());
        ASSERT_EQ(fn(in.data(), s.rows, s.cols, w.data(), out.data()), 0u);
        EXPECT_EQ(out, want);
        std::vector<T> io = in;
        ASSERT_EQ(fn(io.data(), s.rows, s.cols, w.data(), io.data()), 0u);
        EXPECT_EQ(io, want) << "in place";
    }
}

// Weights up to 255 with extreme pixels would wrap a 16-bit column sum of an
// 8-bit image (3 x 255 x 255); the results must stay exact.
TEST(PerPixelWeightedMean, ExactForEveryTypeAndFullWeights) {
    // With pixels of 255, 85 is the largest weight whose three-tap column sum fits 16 bits: 3 x 85
    // x 255 = 65025, against a limit of 65535. A weight of 86 would give 65790.
    for (int64_t wmax : {1, 85, 255}) {
        check_weighted<uint8_t>(bal_blur_with_weight_uint8, wmax);
        check_weighted<uint16_t>(bal_blur_with_weight_uint16, wmax);
        check_weighted<uint32_t>(bal_blur_with_weight_uint32, wmax);
        check_weighted<int8_t>(bal_blur_with_weight_int8, wmax);
        check_weighted<int16_t>(bal_blur_with_weight_int16, wmax);
        check_weighted<int32_t>(bal_blur_with_weight_int32, wmax);
    }
}

TEST(PerPixelWeightedMean, ZeroWeightsGiveZeroBetweenBoxMeanRows) {
    const std::vector<uint8_t> in = ftest::random_image<uint8_t>(5, 4, 9);
    const std::vector<uint8_t> w(20, 0);
    std::vector<uint8_t> out(20), box(20);
    ASSERT_EQ(bal_blur_with_weight_uint8(in.data(), 5, 4, w.data(), out.data()), 0u);
    ASSERT_EQ(bal_blur_uint8(in.data(), 5, 4, box.data()), 0u);
    // Rows 0 and 4 (offset 16) must equal the box mean whatever the weights are, while rows 1 to 3
    // have a weight sum of 0 and must give 0, not a division by zero.
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(out[c], box[c]);
        EXPECT_EQ(out[16 + c], box[16 + c]);
        for (int r = 1; r < 4; ++r) EXPECT_EQ(out[r * 4 + c], 0);
    }
}

// Large rows take heap scratch; every allocation failure must return 9 with
// nothing written.
TEST(SmoothingMeans, ScratchFailureReturns9AndWritesNothing) {
    const uint32_t rows = 3, cols = 6000;
    const std::vector<int16_t> in = ftest::random_image<int16_t>(rows, cols, 1);
    const std::vector<uint8_t> w(rows * cols, 3);
    // The lambdas below share this buffer by reference. Each call reads and writes it in place, so
    // a pixel written before a failure is reported can show up in what snap() copies.
    std::vector<int16_t> io;
    auto snap = [&] { return io; };
    using Call = std::function<uint32_t()>;
    const std::vector<Call> calls = {
        [&] { return bal_blur_int16(io.data(), rows, cols, io.data()); },
        [&] { return bal_blur_weighted_int16(io.data(), rows, cols, io.data()); },
        [&] { return bal_blur_with_weight_int16(io.data(), rows, cols, w.data(), io.data()); },
    };
    for (const Call& call : calls) {
        io = in;
        ftest::check_alloc_failures(call, snap);
    }
}

}  // namespace
