// 3 x 3 and cross medians on every pixel type, the single-pixel median and
// the orientation-guided median and mean.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "bal_medians.h"
#include "filters_ref.h"

using ftest::View;

namespace {

// Median of the inside taps of the element: the middle value, or the mean
// of the two middle values (toward zero) for an even count.
template <typename T>
std::vector<T> ref_median(const std::vector<T>& in, uint32_t rows, uint32_t cols, bool cross) {
    // The square leaves a single row or column unchanged, while the cross still takes medians
    // along it.
    if (!cross && (rows == 1 || cols == 1)) return in;
    View<T> v{in, rows, cols};
    std::vector<T> out(in.size());
    for (int64_t r = 0; r < rows; ++r)
        for (int64_t c = 0; c < cols; ++c) {
            // 64-bit taps keep the order of signed and unsigned types alike and leave room for the
            // sum of two uint32 values.
            std::vector<int64_t> taps;
            for (int dr = -1; dr <= 1; ++dr)
                for (int dc = -1; dc <= 1; ++dc)
                    if ((!cross || dr == 0 || dc == 0) && v.inside(r + dr, c + dc))
                        taps.push_back(v.at(r + dr, c + dc));
            std::sort(taps.begin(), taps.end());
            std::size_t n = taps.size();
            // The centre is always inside, so n is at least 1. A corner has four taps under the
            // square and three under the cross, so both branches are used.
            out[r * cols + c] = T(n % 2 ? taps[n / 2] : (taps[n / 2 - 1] + taps[n / 2]) / 2);
        }
    return out;
}

// Runs a square and a cross median of one pixel type against ref_median, out of place and in
// place. In place, a filter must still see the original neighbours after it has overwritten
// earlier pixels.
template <typename T, typename Sq, typename Cr>
void check_medians(Sq square, Cr cross) {
    // The starting image is ignored, as a median is written for every pixel.
    auto ref_sq = [](const std::vector<T>& in, uint32_t r, uint32_t c, const std::vector<T>&) {
        return ref_median(in, r, c, false);
    };
    auto ref_cr = [](const std::vector<T>& in, uint32_t r, uint32_t c, const std::vector<T>&) {
        return ref_median(in, r, c, true);
    };
    // These two runs draw from the full range of T, so signed types also test the ordering of
    // negative values.
    ftest::check_filter<T>(square, ref_sq);
    ftest::check_filter<T>(cross, ref_cr);
    // Few distinct values make ties, where a selection network slips first.
    ftest::check_filter<T>(square, ref_sq, true, 0, 2);
    ftest::check_filter<T>(cross, ref_cr, true, 0, 2);
}

TEST(Medians, MatchDefinitionOnEveryTypeAndSize) {
    check_medians<uint8_t>(bal_median_uint8, bal_median_small_uint8);
    check_medians<uint16_t>(bal_median_uint16, bal_median_small_uint16);
    check_medians<uint32_t>(bal_median_uint32, bal_median_small_uint32);
    check_medians<int8_t>(bal_median_int8, bal_median_small_int8);
    check_medians<int16_t>(bal_median_int16, bal_median_small_int16);
    check_medians<int32_t>(bal_median_int32, bal_median_small_int32);
}

// In a 2 x 2 image each square window covers all four pixels, so every output is the same mean of
// the two middle values.
TEST(Medians, TwoByTwoMeansRoundTowardZeroAndImpulsesVanish) {
    std::vector<int8_t> a = {-3, -2, 5, 9}, oa(4);
    bal_median_int8(a.data(), 2, 2, oa.data());
    // The middle pair is -2 and 5, and 3 / 2 gives 1.
    EXPECT_EQ(oa, std::vector<int8_t>(4, 1));
    std::vector<int8_t> b = {-5, -4, -1, 7}, ob(4);
    bal_median_int8(b.data(), 2, 2, ob.data());
    // The middle pair is -4 and -1: -5 / 2 truncates to -2, where an arithmetic right shift would
    // give -3.
    EXPECT_EQ(ob, std::vector<int8_t>(4, -2));
    // Extremes of the type must not overflow the mean of the middle pair.
    std::vector<uint32_t> big = {0xFFFFFFFFu, 0xFFFFFFFEu, 0xFFFFFFFDu, 1}, obig(4);
    bal_median_uint32(big.data(), 2, 2, obig.data());
    // The sum of the middle pair does not fit 32 bits, so the expected value is built as the lower
    // one plus half the difference, here 0xFFFFFFFD.
    EXPECT_EQ(obig[0], 0xFFFFFFFDu + (0xFFFFFFFEu - 0xFFFFFFFDu) / 2);

    std::vector<uint8_t> flat(49, 80), o(49);
    // Index 24 is the centre (3, 3). A single outlier sorts to the end of every window and never
    // reaches the middle.
    flat[24] = 255;
    bal_median_uint8(flat.data(), 7, 7, o.data());
    EXPECT_EQ(o, std::vector<uint8_t>(49, 80));
    ASSERT_EQ(bal_median_small_uint8(flat.data(), 7, 7, o.data()), 0u);
    EXPECT_EQ(o, std::vector<uint8_t>(49, 80));
}

// The image is filtered in place, so a write made before a failed allocation would damage the
// input and show up in the comparison.
TEST(Medians, CrossScratchFailureReturns9AndSquareWritesNothing) {
    const uint32_t rows = 3, cols = 5000;
    const std::vector<uint16_t> in = ftest::random_image<uint16_t>(rows, cols, 2);
    std::vector<uint16_t> io = in;
    // The snapshot lambda returns a copy of io, which lets the helper compare the image before and
    // after each failed call.
    ftest::check_alloc_failures([&] { return bal_median_small_uint16(io.data(), rows, cols, io.data()); },
                                [&] { return io; });
    // The helper's last run succeeds and leaves the filtered image in io, so the input has to be
    // restored.
    io = in;
    fx_alloc_fail_at(1);
    // For the square median only the untouched image is checked here, not a result code.
    bal_median_uint16(io.data(), rows, cols, io.data());
    fx_alloc_fail_at(0);
    EXPECT_EQ(io, in);
}

TEST(MedianPixel, WritesOnlyItsInnerPixel) {
    const std::vector<uint8_t> in = ftest::random_image<uint8_t>(4, 5, 3);
    for (uint32_t r = 0; r < 4; ++r)
        for (uint32_t c = 0; c < 5; ++c) {
            std::vector<uint8_t> out(20, 7);
            bal_median_pixel(in.data(), 4, 5, r, c, out.data());
            std::vector<uint8_t> want(20, 7);
            // Only rows 1 to 2 and columns 1 to 3 have a full 3 x 3 window in a 4 x 5 image. For
            // other positions all twenty markers must survive.
            if (r >= 1 && r <= 2 && c >= 1 && c <= 3) want[r * 5 + c] = ref_median(in, 4, 5, false)[r * 5 + c];
            EXPECT_EQ(out, want) << r << "," << c;
        }
    std::vector<uint8_t> one = {4}, o1 = {9};
    // Neither a 1 x 1 nor an empty image has an inner pixel, so the marker 9 stays.
    bal_median_pixel(one.data(), 1, 1, 0, 0, o1.data());
    bal_median_pixel(one.data(), 0, 0, 0, 0, o1.data());
    EXPECT_EQ(o1[0], 9);
}

// Offsets of the eight line directions, as (row, column).
const int kMedianLine[8][5][2] = {
    {{-2, 0}, {-1, 0}, {0, 0}, {1, 0}, {2, 0}},   {{-2, 1}, {-1, 0}, {0, 0}, {1, 0}, {2, -1}},
    {{-2, 2}, {-1, 1}, {0, 0}, {1, -1}, {2, -2}}, {{-1, 2}, {0, 1}, {0, 0}, {0, -1}, {1, -2}},
    {{0, -2}, {0, -1}, {0, 0}, {0, 1}, {0, 2}},   {{1, 2}, {0, 1}, {0, 0}, {0, -1}, {-1, -2}},
    {{-2, -2}, {-1, -1}, {0, 0}, {1, 1}, {2, 2}}, {{2, 1}, {1, 0}, {0, 0}, {-1, 0}, {-2, -1}},
};
// Nine taps per direction for the mean, as (row, column) and with the same direction index as the
// table above. Offsets reach up to 3 either way, which sets the margin of 3 in ref_oriented.
const int kMeanLine[8][9][2] = {
    {{-3, 0}, {-2, 0}, {-1, 0}, {0, -1}, {0, 0}, {0, 1}, {1, 0}, {2, 0}, {3, 0}},
    {{-3, 1}, {-2, 1}, {-1, 0}, {-1, 1}, {0, 0}, {1, -1}, {1, 0}, {2, -1}, {3, -1}},
    {{-2, 2}, {-1, 0}, {-1, 1}, {0, -1}, {0, 0}, {0, 1}, {1, -1}, {1, 0}, {2, -2}},
    {{-1, 1}, {-1, 2}, {-1, 3}, {0, -1}, {0, 0}, {0, 1}, {1, -3}, {1, -2}, {1, -1}},
    {{-1, 0}, {0, -3}, {0, -2}, {0, -1}, {0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}},
    {{-1, -3}, {-1, -2}, {-1, -1}, {0, -1}, {0, 0}, {0, 1}, {1, 1}, {1, 2}, {1, 3}},
    {{-2, -2}, {-1, -1}, {-1, 0}, {0, -1}, {0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 2}},
    {{-3, -1}, {-2, -1}, {-1, -1}, {-1, 0}, {0, 0}, {1, 0}, {1, 1}, {2, 1}, {3, 1}},
};

// Direction of a field value by its range modulo 128: 0 for 0..7 and
// 120..127, d for 16 d - 8 .. 16 d + 7.
int ref_direction(int o) {
    // Values 128 apart share a direction: 248 becomes 120, which is past the last range, 104..119
    // for d = 7, and so falls through to 0.
    const int v = o % 128;
    for (int d = 1; d < 8; ++d)
        if (v >= 16 * d - 8 && v <= 16 * d + 7) return d;
    return 0;
}

// Reference for both oriented filters. The field value at the pixel itself picks the line of taps,
// and pixels in the margin keep what base holds.
std::vector<uint8_t> ref_oriented(const std::vector<uint8_t>& in, const std::vector<uint8_t>& field, uint32_t rows,
                                  uint32_t cols, const std::vector<uint8_t>& base, bool mean) {
    const int m = mean ? 3 : 2;
    std::vector<uint8_t> out = base;
    // Below 5 x 5 for the median or 7 x 7 for the mean no pixel has all its taps inside, so base
    // is returned whole.
    if (rows < uint32_t(2 * m + 1) || cols < uint32_t(2 * m + 1)) return out;
    for (int64_t r = m; r + m < rows; ++r)
        for (int64_t c = m; c + m < cols; ++c) {
            const int d = ref_direction(field[r * cols + c]);
            std::vector<int> v;
            for (int i = 0; i < (mean ? 9 : 5); ++i) {
                const int* o = mean ? kMeanLine[d][i] : kMedianLine[d][i];
                // The row and column are 64-bit and signed, so negative offsets add correctly, and
                // the margin keeps the index inside the image.
                v.push_back(in[(r + o[0]) * cols + c + o[1]]);
            }
            std::sort(v.begin(), v.end());
            int s = 0;
            for (int x : v) s += x;
            // The median is the third of five sorted taps. The mean truncates and does not depend
            // on the sort; its sum is at most 9 * 255 = 2295.
            out[r * cols + c] = uint8_t(mean ? s / 9 : v[2]);
        }
    return out;
}

TEST(OrientedFilters, MatchDefinitionOnRandomFieldsAndSizes) {
    for (bool mean : {false, true}) {
        SCOPED_TRACE(mean ? "mean" : "median");
        for (const ftest::Size& s : ftest::sizes()) {
            SCOPED_TRACE(std::to_string(s.rows) + " x " + std::to_string(s.cols));
            const std::vector<uint8_t> in = ftest::random_image<uint8_t>(s.rows, s.cols, 8);
            const std::vector<uint8_t> field = ftest::random_image<uint8_t>(s.rows, s.cols, 9);
            auto fn = mean ? bal_oriented_mean : bal_oriented_median;
            // Out of place, the marker 33 must remain in the margin; in place, the margin must
            // keep the input, hence the different base images below.
            std::vector<uint8_t> out(in.size(), 33);
            ASSERT_EQ(fn(in.data(), s.rows, s.cols, field.data(), out.data()), 0u);
            EXPECT_EQ(out, ref_oriented(in, field, s.rows, s.cols, std::vector<uint8_t>(in.size(), 33), mean));
            std::vector<uint8_t> io = in;
            ASSERT_EQ(fn(io.data(), s.rows, s.cols, field.data(), io.data()), 0u);
            EXPECT_EQ(io, ref_oriented(in, field, s.rows, s.cols, in, mean)) << "in place";
        }
    }
}

TEST(OrientedFilters, VerticalLineAlongAndAcrossTheField) {
    std::vector<uint8_t> img(81, 200);
    // A black line one pixel wide down column 4, on a background of 200.
    for (int r = 0; r < 9; ++r) img[r * 9 + 4] = 0;
    struct Case {
        uint8_t field;
        uint8_t median_on, mean_on, mean_beside;
    };
    // Field 0 runs along the line: the median sees five zeros, and the mean has two taps of 200
    // beside it, 400 / 9 = 44. Field 64 runs across: one zero in five leaves the median at 200,
    // and three zeros in nine give 1200 / 9 = 133. One column to the left a single tap meets the
    // line either way, 1600 / 9 = 177. Fields 128, 248 and 120 act like 0.
    for (const Case& k : {Case{0, 0, 44, 177}, Case{64, 200, 133, 177}, Case{128, 0, 44, 177}, Case{248, 0, 44, 177},
                          Case{120, 0, 44, 177}}) {
        SCOPED_TRACE(int(k.field));
        const std::vector<uint8_t> field(81, k.field);
        std::vector<uint8_t> med = img, avg = img;
        ASSERT_EQ(bal_oriented_median(img.data(), 9, 9, field.data(), med.data()), 0u);
        ASSERT_EQ(bal_oriented_mean(img.data(), 9, 9, field.data(), avg.data()), 0u);
        EXPECT_EQ(med[4 * 9 + 4], k.median_on);
        EXPECT_EQ(avg[4 * 9 + 4], k.mean_on);
        EXPECT_EQ(avg[4 * 9 + 3], k.mean_beside);
    }
    // A flat image stays flat; 6 x 6 is too small for the mean.
    std::vector<uint8_t> flat(36, 90), f0(36, 17), o(36, 5);
    // Too small an image is not an error: the code is still 0 and the output is left alone.
    ASSERT_EQ(bal_oriented_mean(flat.data(), 6, 6, f0.data(), o.data()), 0u);
    EXPECT_EQ(o, std::vector<uint8_t>(36, 5));
}

TEST(OrientedFilters, ScratchFailureReturns9AndWritesNothing) {
    const uint32_t rows = 8, cols = 3000;
    const std::vector<uint8_t> in = ftest::random_image<uint8_t>(rows, cols, 2);
    const std::vector<uint8_t> field = ftest::random_image<uint8_t>(rows, cols, 3);
    std::vector<uint8_t> io = in;
    ftest::check_alloc_failures([&] { return bal_oriented_median(io.data(), rows, cols, field.data(), io.data()); },
                                [&] { return io; });
    // The median's final, successful run has changed io, so the mean starts again from the input.
    io = in;
    ftest::check_alloc_failures([&] { return bal_oriented_mean(io.data(), rows, cols, field.data(), io.data()); },
                                [&] { return io; });
}

}  // namespace
