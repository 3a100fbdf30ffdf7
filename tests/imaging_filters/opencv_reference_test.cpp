// The filters against OpenCV where the definitions agree: morphology
// everywhere (only inside taps count, which is what a border that never wins
// the minimum or maximum gives), the 3 x 3 median and Sobel in the interior,
// and the box and binomial means built from unnormalised sums with a zero
// border divided by the weight of the inside taps.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <vector>

#include "bal_filters.h"
#include "bal_medians.h"
#include "bal_morphology.h"
#include "filters_ref.h"

namespace {

// The shapes with a side below 3 have no interior pixel, so only the morphology and mean tests
// compare anything there; 3 x 3 has exactly one interior pixel.
const ftest::Size kSizes[] = {{1, 1}, {1, 7}, {7, 1}, {2, 2}, {3, 3}, {5, 8}, {31, 17}, {88, 88}, {160, 160}};

// Wraps the vector's storage without copying, so the vector must outlive the Mat and must not be
// resized while it is in use. Rows are packed with no padding, as the filters under test expect.
cv::Mat as_mat(std::vector<uint8_t>& v, uint32_t rows, uint32_t cols) {
    return cv::Mat(int(rows), int(cols), CV_8U, v.data());
}

TEST(AgainstOpenCV, MorphologyEverywhere) {
    cv::setNumThreads(1);
    const cv::Mat square = cv::getStructuringElement(cv::MORPH_RECT, {3, 3});
    const cv::Mat cross = cv::getStructuringElement(cv::MORPH_CROSS, {3, 3});
    struct Case {
        const char* name;
        uint32_t (*fn)(const uint8_t*, uint32_t, uint32_t, uint8_t*);
        int op;
        // Points at the local square or cross above, which must stay alive for the whole loop.
        const cv::Mat* element;
    };
    const Case cases[] = {{"erode", bal_erode_uint8, cv::MORPH_ERODE, &square},
                          {"dilate", bal_dilate_uint8, cv::MORPH_DILATE, &square},
                          {"erode cross", bal_erode_small_uint8, cv::MORPH_ERODE, &cross},
                          {"dilate cross", bal_dilate_small_uint8, cv::MORPH_DILATE, &cross},
                          {"open", bal_open_uint8, cv::MORPH_OPEN, &square},
                          {"close", bal_close_uint8, cv::MORPH_CLOSE, &square}};
    for (const Case& k : cases)
        for (const ftest::Size& s : kSizes) {
            SCOPED_TRACE(std::string(k.name) + " " + std::to_string(s.rows) + " x " + std::to_string(s.cols));
            std::vector<uint8_t> in = ftest::random_image<uint8_t>(s.rows, s.cols, 3), out(in.size());
            cv::Mat want;
            // No border argument is passed: OpenCV's default border value for morphology is the
            // one that never wins the minimum or maximum, so edge pixels can be compared as well.
            cv::morphologyEx(as_mat(in, s.rows, s.cols), want, k.op, *k.element);
            ASSERT_EQ(k.fn(in.data(), s.rows, s.cols, out.data()), 0u);
            // The Mat comparison yields a mask of 255 where pixels differ and 0 elsewhere, so the
            // count is the number of wrong pixels.
            EXPECT_EQ(cv::countNonZero(as_mat(out, s.rows, s.cols) != want), 0);
        }
}

// Compares the pixels at least one away from the border.
int interior_differences(const cv::Mat& a, const cv::Mat& b) {
    // Without this return the rectangle below would be empty or have a negative side, for example
    // a width of -1 for one column. Such images count as having no differences.
    if (a.rows < 3 || a.cols < 3) return 0;
    const cv::Rect inner(1, 1, a.cols - 2, a.rows - 2);
    return cv::countNonZero(a(inner) != b(inner));
}

TEST(AgainstOpenCV, MedianAndSobelInTheInterior) {
    cv::setNumThreads(1);
    for (const ftest::Size& s : kSizes) {
        SCOPED_TRACE(std::to_string(s.rows) + " x " + std::to_string(s.cols));
        std::vector<uint8_t> in = ftest::random_image<uint8_t>(s.rows, s.cols, 4), med(in.size());
        cv::Mat src = as_mat(in, s.rows, s.cols), want;
        // OpenCV invents pixels beyond the edge for the median and for Sobel, so the outermost
        // ring is left out of both comparisons.
        cv::medianBlur(src, want, 3);
        bal_median_uint8(in.data(), s.rows, s.cols, med.data());
        EXPECT_EQ(interior_differences(as_mat(med, s.rows, s.cols), want), 0);

        std::vector<int8_t> gx(in.size()), gy(in.size());
        bal_sobel_2(in.data(), s.rows, s.cols, gx.data(), gy.data());
        cv::Mat dx, dy;
        // Sixteen bits are needed because the 3 x 3 response to 8-bit pixels reaches 4 * 255 =
        // 1020 in either direction.
        cv::Sobel(src, dx, CV_16S, 1, 0, 3);
        cv::Sobel(src, dy, CV_16S, 0, 1, 3);
        for (int r = 1; r + 1 < int(s.rows); ++r)
            for (int c = 1; c + 1 < int(s.cols); ++c) {
                // Division by 8 truncates toward zero, so 1020 gives 127 and -1020 gives -127; the
                // quotient fits int8_t. An arithmetic shift would differ on negative responses,
                // such as -1 giving -1 and not 0.
                ASSERT_EQ(gx[r * s.cols + c], int8_t(dx.at<int16_t>(r, c) / 8)) << r << "," << c;
                ASSERT_EQ(gy[r * s.cols + c], int8_t(dy.at<int16_t>(r, c) / 8)) << r << "," << c;
            }
    }
}

// Sum with a zero border divided by the same filter over an image of ones.
template <typename T>
std::vector<T> opencv_mean(const std::vector<T>& in, uint32_t rows, uint32_t cols, const cv::Mat& kernel) {
    cv::Mat src(int(rows), int(cols), CV_32F), ones(int(rows), int(cols), CV_32F, cv::Scalar(1)), sum, weight;
    for (uint32_t i = 0; i < rows * cols; ++i) src.at<float>(int(i / cols), int(i % cols)) = float(in[i]);
    cv::filter2D(src, sum, CV_32F, kernel, {-1, -1}, 0, cv::BORDER_CONSTANT);
    // Filtering ones gives the weight of the inside taps: on larger images 4, 6 and 9 for the box
    // at corner, edge and interior, and 9, 12 and 16 for the binomial kernel.
    cv::filter2D(ones, weight, CV_32F, kernel, {-1, -1}, 0, cv::BORDER_CONSTANT);
    std::vector<T> out(in.size());
    for (uint32_t i = 0; i < rows * cols; ++i) {
        // The sums are whole numbers small enough for a float to hold exactly (at most 16 *
        // 32768), so the cast loses nothing. Adding 0.5 as for the weight would turn a sum of -5
        // into -4.
        const int64_t s = int64_t(sum.at<float>(int(i / cols), int(i % cols)));
        const int64_t w = int64_t(weight.at<float>(int(i / cols), int(i % cols)) + 0.5f);
        // Integer division truncates toward zero, so -7 / 4 gives -1. The weight is at least 1
        // because the centre tap is inside even for a 1 x 1 image.
        out[i] = T(s / w);
    }
    return out;
}

TEST(AgainstOpenCV, BoxAndBinomialMeansFromUnnormalisedSums) {
    cv::setNumThreads(1);
    const cv::Mat box = cv::Mat::ones(3, 3, CV_32F);
    const cv::Mat binomial = (cv::Mat_<float>(3, 3) << 1, 2, 1, 2, 4, 2, 1, 2, 1);
    for (const ftest::Size& s : kSizes) {
        SCOPED_TRACE(std::to_string(s.rows) + " x " + std::to_string(s.cols));
        const std::vector<uint8_t> in = ftest::random_image<uint8_t>(s.rows, s.cols, 5);
        std::vector<uint8_t> out(in.size());
        ASSERT_EQ(bal_blur_uint8(in.data(), s.rows, s.cols, out.data()), 0u);
        EXPECT_EQ(out, opencv_mean(in, s.rows, s.cols, box));
        ASSERT_EQ(bal_blur_weighted_uint8(in.data(), s.rows, s.cols, out.data()), 0u);
        EXPECT_EQ(out, opencv_mean(in, s.rows, s.cols, binomial));

        // Signed input also covers negative sums, where truncation and flooring give different
        // means.
        const std::vector<int16_t> sin = ftest::random_image<int16_t>(s.rows, s.cols, 6);
        std::vector<int16_t> sout(sin.size());
        ASSERT_EQ(bal_blur_int16(sin.data(), s.rows, s.cols, sout.data()), 0u);
        EXPECT_EQ(sout, opencv_mean(sin, s.rows, s.cols, box));
        ASSERT_EQ(bal_blur_weighted_int16(sin.data(), s.rows, s.cols, sout.data()), 0u);
        EXPECT_EQ(sout, opencv_mean(sin, s.rows, s.cols, binomial));
    }
}

}  // namespace
