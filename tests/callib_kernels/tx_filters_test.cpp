/*
 * Compares the image filters with slow reference versions written straight from their definitions.
 * The channel tests cover single convolutions on bytes and on 16-bit data, and the band filter
 * tests chain the same references: a byte channel, two subtracted ring passes and a stretch to the
 * full grey range. Further tests cover column offset removal, local normalization and a strided
 * mean. Exact equality is required in nearly all of them, so rounding, border handling and the
 * order of steps are part of what is fixed. Forced allocation failures check the fallback paths
 * and that the output is left alone.
 */
#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "enhance.h"
#include "filter_kernels.h"
#include "fx_alloc.h"

namespace {

namespace K = callib::kernels;

template <class T>
std::vector<T> random_image(int rows, int cols, unsigned seed, int lo, int hi) {
    // Both lo and hi can occur, since the remainder runs from 0 to hi - lo. The fixed seed gives
    // the same image on each run.
    std::vector<T> v(size_t(rows) * cols);
    std::mt19937 rng(seed);
    for (T& x : v) x = T(lo + int(rng() % unsigned(hi - lo + 1)));
    return v;
}

// The channel by definition: mean-removed input padded with zeros, full kernel sum.
template <class In, int N>
std::vector<int16_t> channel_ref(const std::vector<In>& in, int rows, int cols, const int16_t (&H)[N][N], int m,
                                 int s) {
    // The border is as wide as the kernel's reach, so the sums below need no bounds checks. It
    // stays zero after the mean is removed, which means that pixels outside count as average grey.
    const int h = (N - 1) / 2;
    const int pr = rows + 2 * h, pc = cols + 2 * h;
    std::vector<int32_t> pad(size_t(pr) * pc, 0);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) pad[size_t(r + h) * pc + c + h] = int32_t(in[size_t(r) * cols + c]) - m;
    std::vector<int16_t> out(in.size());
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            // Padded position (r + i, c + j) is image position (r + i - h, c + j - h), so the
            // kernel is centred on the pixel and applied without flipping.
            int32_t acc = 0;
            for (int i = 0; i < N; ++i)
                for (int j = 0; j < N; ++j) acc += H[i][j] * pad[size_t(r + i) * pc + c + j];
            // The shift rounds down, not towards zero: -9 >> 3 is -2, where -9 / 8 would be -1. A
            // filter that divides instead would differ on negative sums.
            out[size_t(r) * cols + c] = int16_t(acc >> s);
        }
    return out;
}

template <class In>
int byte_mean(const std::vector<In>& v) {
    // The image must not be empty, or this divides by zero. The fraction is dropped.
    long s = 0;
    for (In x : v) s += x;
    return uint8_t(s / long(v.size()));
}

// Swapped pairs such as 23 x 40 and 40 x 23 show a mix-up of rows and columns, and the tiny sizes
// leave many pixels whose window crosses the border.
const std::pair<int, int> kSizes[] = {{1, 1}, {3, 14}, {14, 3}, {23, 40}, {40, 23}, {9, 9}};

TEST(Channels, ByteChannelsMatchDefinition) {
    for (auto [rows, cols] : kSizes) {
        const auto in = random_image<uint8_t>(rows, cols, unsigned(rows * 7 + cols), 0, 255);
        std::vector<int16_t> out(in.size());
        const int m = byte_mean(in);
        // The kernel takes a non-const pointer but must not write to it: in is a const object and
        // is read again for the reference.
        tx_channel_lmmse(out.data(), const_cast<uint8_t*>(in.data()), rows, cols);
        EXPECT_EQ(out, channel_ref(in, rows, cols, K::lmmse, m, 3)) << rows << "x" << cols;
        tx_channel_lmmse_bal(out.data(), const_cast<uint8_t*>(in.data()), rows, cols);
        EXPECT_EQ(out, channel_ref(in, rows, cols, K::lmmse_bal, m, 3)) << rows << "x" << cols;
        // Without its scratch image the channel takes the clipped road: same result.
        std::vector<int16_t> slow(in.size());
        fx_alloc_fail_at(1);
        tx_channel_lmmse_bal(slow.data(), const_cast<uint8_t*>(in.data()), rows, cols);
        fx_alloc_fail_at(0);
        EXPECT_EQ(slow, out) << rows << "x" << cols;
    }
}

TEST(Channels, RingChannelsMatchDefinitionAndFloorNegativeMeans) {
    struct Case {
        int lo, hi;
    };
    for (auto [rows, cols] : kSizes)
        for (const Case c : {Case{-2000, 2000}, Case{0, 3000}, Case{-30000, -100}}) {
            auto in = random_image<int16_t>(rows, cols, unsigned(rows + cols * 3), c.lo, c.hi);
            long s = 0;
            for (int16_t v : in) s += v;
            int m = int16_t(s / long(in.size()));
            // Division drops the fraction towards zero, then a negative result goes down by one.
            // This is not a true floor: -0.4 becomes 0 and stays 0, while exactly -2 becomes -3.
            if (m < 0) m -= 1;
            std::vector<int16_t> out(in.size());
            tx_channel_sic(out.data(), in.data(), rows, cols);
            EXPECT_EQ(out, channel_ref(in, rows, cols, K::sic, m, 10)) << rows << "x" << cols;
            tx_channel_sic_bal(out.data(), in.data(), rows, cols);
            EXPECT_EQ(out, channel_ref(in, rows, cols, K::sic_bal, m, 10)) << rows << "x" << cols;
            std::vector<int16_t> slow(in.size());
            fx_alloc_fail_at(1);
            // With its first allocation refused the channel has to reach the same result another
            // way.
            tx_channel_sic(slow.data(), in.data(), rows, cols);
            fx_alloc_fail_at(0);
            EXPECT_EQ(slow, channel_ref(in, rows, cols, K::sic, m, 10)) << rows << "x" << cols;
        }
}

TEST(Channels, NegativeMeanIsLoweredByOne) {
    // Means -2.5, -2.0 and 2.5 use -3, -3 and 2. Large values make a mean off
    // by one show in the output.
    struct Case {
        int16_t a, b;
        int m;
    };
    // Half the pixels are a and half are b, so the mean is (a + b) / 2: (-5003 + 4998) / 2 = -2.5.
    for (const Case c : {Case{-5003, 4998, -3}, Case{-5002, 4998, -3}, Case{-4995, 5000, 2}}) {
        const int rows = 20, cols = 30;
        std::vector<int16_t> in(rows * cols);
        for (size_t i = 0; i < in.size(); ++i) in[i] = (i % 2) ? c.a : c.b;
        std::vector<int16_t> out(in.size());
        tx_channel_sic(out.data(), in.data(), rows, cols);
        EXPECT_EQ(out, channel_ref(in, rows, cols, K::sic, c.m, 10)) << c.m;
        // Proves that the data can tell the two means apart; otherwise the check above would pass
        // with the wrong one.
        EXPECT_NE(out, channel_ref(in, rows, cols, K::sic, c.m + 1, 10)) << c.m;
    }
}

TEST(Stretches, TopOfTheRange) {
    std::vector<int16_t> I = {0, 100, 254, 17};
    std::vector<uint8_t> O(4, 9);
    // Over 0 to 254 this version returns the values unchanged, so its top is 254. The _bal version
    // takes the same top to 254 * 255 / 254 = 255.
    tx_normalize_minmax(O.data(), I.data(), 0, 254, 2, 2);
    EXPECT_EQ(O, (std::vector<uint8_t>{0, 100, 254, 17}));
    tx_normalize_minmax_bal(O.data(), I.data(), 0, 254, 2, 2);
    EXPECT_EQ(O[2], 255);
    EXPECT_EQ(O[1], 100 * 255 / 254);
    std::vector<uint8_t> keep(4, 9);
    // An empty range or a zero size must return before any write, so the 9s survive all three
    // calls.
    tx_normalize_minmax_bal(keep.data(), I.data(), 5, 5, 2, 2);
    tx_normalize_minmax_bal(keep.data(), I.data(), 0, 254, 0, 2);
    tx_normalize_minmax(keep.data(), I.data(), 5, 4, 2, 2);  // empty range: would divide by zero
    EXPECT_EQ(keep, std::vector<uint8_t>(4, 9));

    std::vector<int16_t> v = {5, -300, 7, 32767, -32768, 0};
    int16_t mn = 1, mx = 1;
    tx_matrix_minmax(v.data(), 1, 3, &mn, &mx);
    EXPECT_EQ(mn, -300);
    EXPECT_EQ(mx, 32767);
    tx_matrix_minmax_bal(v.data(), 0, 5, &mn, &mx);
    EXPECT_EQ(mn, -32768);
    // Both indices are inclusive, so (2, 2) covers v[2] alone. mn still holds -32768 from the call
    // before, which shows that old results are not carried into the new range.
    tx_matrix_minmax_bal(v.data(), 2, 2, &mn, &mx);
    EXPECT_EQ(mn, 7);
    EXPECT_EQ(mx, 7);
}

template <int N>
std::vector<uint8_t> stretch_bal(const std::vector<int16_t>& a) {
    // The values must not all be equal, or the division below is by zero. The lowest maps to 0 and
    // the highest to 255; in a range of -10 to 30, a value of 0 gives 10 * 255 / 40 = 63.
    const auto [mn, mx] = std::minmax_element(a.begin(), a.end());
    std::vector<uint8_t> o(a.size());
    for (size_t i = 0; i < a.size(); ++i) o[i] = uint8_t((a[i] - *mn) * 255 / (*mx - *mn));
    return o;
}

TEST(BandFilters, PreprocessBalIsTwoRingPassesAndStretch) {
    for (auto [rows, cols] : {std::pair{40, 23}, {23, 40}, {64, 80}}) {
        const auto in = random_image<uint8_t>(rows, cols, 31, 20, 230);
        auto a = channel_ref(in, rows, cols, K::lmmse_bal, byte_mean(in), 3);
        // The mean is taken afresh in each pass because the subtraction changes it. b is finished
        // before a is altered, so no filter window mixes old and new values.
        for (int pass = 0; pass < 2; ++pass) {
            long s = 0;
            for (int16_t v : a) s += v;
            int m = int16_t(s / long(a.size()));
            if (m < 0) m -= 1;
            const auto b = channel_ref(a, rows, cols, K::sic_bal, m, 10);
            for (size_t i = 0; i < a.size(); ++i) a[i] = int16_t(a[i] - b[i]);
        }
        std::vector<uint8_t> out(in.size());
        tx_image_preprocess_bal(out.data(), const_cast<uint8_t*>(in.data()), rows, cols);
        EXPECT_EQ(out, stretch_bal<0>(a)) << rows << "x" << cols;
        // Both ends of the range must be reached, as the stretch uses the image's own minimum and
        // maximum.
        EXPECT_EQ(*std::max_element(out.begin(), out.end()), 255);
        EXPECT_EQ(*std::min_element(out.begin(), out.end()), 0);
    }
}

TEST(BandFilters, CurveMatchesDefinition) {
    const int rows = 17, cols = 29;
    const auto in = random_image<uint8_t>(rows, cols, 8, 0, 255);
    std::vector<uint8_t> out(in.size());
    tx_image_curve(out.data(), const_cast<uint8_t*>(in.data()), rows, cols);
    EXPECT_EQ(out, stretch_bal<0>(channel_ref(in, rows, cols, K::curve, byte_mean(in), 3)));
}

TEST(BandFilters, FlatFramesAndFailuresLeaveOutputAlone) {
    const int rows = 30, cols = 50;
    std::vector<uint8_t> flat(rows * cols, 90), out(rows * cols, 7);
    tx_image_preprocess_bal(out.data(), flat.data(), rows, cols);
    tx_image_curve(out.data(), flat.data(), rows, cols);
    // Removing the mean of 90 leaves zeros everywhere, so there is no range to stretch and the 7s
    // must remain.
    EXPECT_EQ(out, std::vector<uint8_t>(rows * cols, 7));
    auto busy = random_image<uint8_t>(rows, cols, 2, 0, 255);
    for (long nth = 1; nth <= 2; ++nth) {
        fx_alloc_fail_at(nth);
        tx_image_preprocess_bal(out.data(), busy.data(), rows, cols);
        // The failure is armed again before each call, so that each filter meets it at its own
        // chosen allocation.
        fx_alloc_fail_at(nth);
        tx_image_preprocess(out.data(), busy.data(), rows, cols);
        fx_alloc_fail_at(1);
        tx_image_curve(out.data(), busy.data(), rows, cols);
        fx_alloc_fail_at(0);
    }
    EXPECT_EQ(out, std::vector<uint8_t>(rows * cols, 7));
}

TEST(BandFilters, OlderPreprocessNeverReachesFullWhite) {
    const int rows = 40, cols = 60;
    const auto in = random_image<uint8_t>(rows, cols, 12, 0, 255);
    std::vector<uint8_t> out(in.size());
    tx_image_preprocess(out.data(), const_cast<uint8_t*>(in.data()), rows, cols);
    // The exact pixels are not compared here, just the ends of the range: black is reached, 255 is
    // not.
    EXPECT_LE(*std::max_element(out.begin(), out.end()), 254);
    EXPECT_EQ(*std::min_element(out.begin(), out.end()), 0);
}

std::vector<uint8_t> remove_line_ref(const std::vector<uint8_t>& in, int rows, int cols) {
    std::vector<uint8_t> out(in.size());
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            // The window runs from 31 rows above to 32 below, 64 rows in all, and is cut at the
            // frame. With 80 rows, row 0 averages rows 0 to 32 and row 79 averages rows 48 to 79.
            const int lo = std::max(r - 31, 0), hi = r + 32 < rows ? r + 32 : rows - 1;
            int s = 0;
            for (int k = lo; k <= hi; ++k) s += in[k * cols + c];
            // Divides by the rows really used, so the average is not pulled down near the top and
            // bottom.
            const int a = s / (hi - lo + 1);
            // Reads the untouched input throughout. The tested function works in place and must
            // give the same result, so corrected pixels may not enter later averages.
            out[r * cols + c] = uint8_t(std::clamp(in[r * cols + c] - a + 127, 0, 255));
        }
    return out;
}

TEST(RemoveLine, ColumnOffsetsCentreOn127) {
    for (auto [rows, cols] : {std::pair{80, 200}, {200, 80}, {255, 3}, {1, 255}, {33, 1}}) {
        std::vector<uint8_t> f(size_t(rows) * cols);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) f[r * cols + c] = uint8_t(40 + (c * 13) % 150);
        // The sizes are passed as bytes, which is why no case exceeds 255.
        tx_remove_line_new(f.data(), uint8_t(rows), uint8_t(cols));
        // Each column is constant, so its average equals the pixel and the difference of 0 lands
        // on 127.
        EXPECT_EQ(f, std::vector<uint8_t>(f.size(), 127)) << rows << "x" << cols;

        const auto in = random_image<uint8_t>(rows, cols, unsigned(rows), 0, 255);
        auto g = in;
        tx_remove_line_new(g.data(), uint8_t(rows), uint8_t(cols));
        EXPECT_EQ(g, remove_line_ref(in, rows, cols)) << rows << "x" << cols;
    }
}

TEST(LocalNormalize, FixedDivisorWindow) {
    const int rows = 21, cols = 34;
    const auto in = random_image<uint8_t>(rows, cols, 6, 0, 60);
    for (int w : {-1, 0, 4, 6, 100}) {
        std::vector<uint8_t> want(in.size()), out(in.size());
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                long s = 0;
                // The window has an even side of 2 * w: it reaches w pixels back but w - 1
                // forward.
                for (int y = r - w; y <= r + w - 1; ++y)
                    for (int x = c - w; x <= c + w - 1; ++x)
                        if (y >= 0 && y < rows && x >= 0 && x < cols) s += in[y * cols + x];
                // The divisor does not follow the window. It equals the pixel count for w = 6, (2
                // * 6)^2, but w = 4 sums 64 pixels at most, and w = 100 sums all 714 and gets
                // almost five times the mean. Windows cut at the border also come out low.
                const long m = w > 0 ? s / 144 : 0;
                // Pixels at or above m become 255; one that is 10 below gives 255 - 100 = 155.
                // With w at or below 0, m is 0 and the whole output is 255.
                want[r * cols + c] = uint8_t(std::clamp<long>(10 * (in[r * cols + c] - m) + 255, 0, 255));
            }
        tx_local_normalize(out.data(), const_cast<uint8_t*>(in.data()), rows, cols, w);
        EXPECT_EQ(out, want) << w;
    }
}

TEST(ImageMean, StridedWindow) {
    const int w = 19, h = 11;  // w is the width
    const auto src = random_image<uint8_t>(h, w, 3, 0, 255);
    struct Case {
        int r, d;
    };
    // Samples start at -r and advance by d, so the centre may be missed: r = 3 and d = 4 visit
    // offsets -3 and 1. Radius 0 copies the image.
    for (const Case c : {Case{2, 2}, Case{0, 1}, Case{1, 1}, Case{3, 4}, Case{30, 7}, Case{-1, 0}}) {
        std::vector<uint8_t> want(src.size()), out(src.size(), 1);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                long s = 0, n = 0;
                if (c.r >= 0)
                    for (int yy = y - c.r; yy <= y + c.r; yy += c.d)
                        for (int xx = x - c.r; xx <= x + c.r; xx += c.d)
                            if (yy >= 0 && yy < h && xx >= 0 && xx < w) s += src[yy * w + xx], ++n;
                // Divides by the samples inside the frame. A negative radius has none, and the
                // output must then be written as 0.
                want[y * w + x] = n ? uint8_t(s / n) : 0;
            }
        tx_image_mean(out.data(), const_cast<uint8_t*>(src.data()), w, h, c.r, c.d);
        EXPECT_EQ(out, want) << c.r << "/" << c.d;
    }
    std::vector<uint8_t> keep(src.size(), 1);
    // Unlike a negative radius, a zero step leaves the output as it was.
    tx_image_mean(keep.data(), const_cast<uint8_t*>(src.data()), w, h, 2, 0);  // would never advance
    EXPECT_EQ(keep, std::vector<uint8_t>(src.size(), 1));
}

}  // namespace
