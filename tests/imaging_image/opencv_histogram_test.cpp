// The 256-bin histogram agrees with OpenCV's.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "bal_image.h"
#include "image_test_util.h"

// Runs one seeded random picture through cv::calcHist and bal_image_histogram and requires all 256
// bins to match, over four picture sizes.
TEST(HistogramOpenCV, AgreesWithCalcHist) {
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        const uint32_t rows = 37 * seed, cols = 53 + seed;
        auto px = itest::random_image(rows, cols, seed, 20 * seed, 255);
        cv::Mat img(int(rows), int(cols), CV_8UC1, px.data());
        cv::Mat hist;
        const int channels[] = {0};
        const int size[] = {256};
        // OpenCV treats the upper bound as exclusive, so it must be 256 for value 255 to be
        // counted.
        float range[] = {0, 256};
        const float* ranges[] = {range};
        cv::calcHist(&img, 1, channels, cv::Mat(), hist, 1, size, ranges);
        // Left uninitialised on purpose of the check: pixels start at 20 * seed, so the lower bins
        // match only if the call writes zeros there.
        uint32_t h[256];
        bal_image_histogram(px.data(), int32_t(rows), int32_t(cols), h);
        for (int g = 0; g < 256; ++g) EXPECT_EQ(h[g], uint32_t(hist.at<float>(g))) << g;
    }
}
