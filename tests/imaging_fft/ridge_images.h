// Synthetic ridge images with periodic column interference, shared by the
// notch and preprocessor tests.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ridge_images {

constexpr double kPi = 3.14159265358979323846;

// Ridges of period 9 px running at 60 degrees (their spectral energy is far
// from the row of vertical frequency 0) plus stripes of the given amplitude
// and period along the rows, constant down the columns. clean, when given,
// receives the ridges alone.
inline std::vector<uint8_t> striped_ridges(uint32_t rows, uint32_t cols, double stripe_grey, double period,
                                           std::vector<uint8_t>* clean) {
    std::vector<uint8_t> img(std::size_t{rows} * cols);
    if (clean) clean->resize(img.size());
    const double kx = std::cos(kPi / 3) * 2 * kPi / 9, ky = std::sin(kPi / 3) * 2 * kPi / 9;
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < cols; ++c) {
            const double ridge = 128 + 60 * std::cos(kx * c + ky * r);
            const double stripe = stripe_grey * std::cos(2 * kPi * c / period);
            img[std::size_t{r} * cols + c] = uint8_t(std::lround(std::clamp(ridge + stripe, 0.0, 255.0)));
            if (clean) (*clean)[std::size_t{r} * cols + c] = uint8_t(std::lround(ridge));
        }
    return img;
}

// Amplitude of the column pattern of the given period in an image.
inline double stripe_amplitude(const uint8_t* img, uint32_t rows, uint32_t cols, double period) {
    double a = 0, b = 0;
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < cols; ++c) {
            const double p = img[std::size_t{r} * cols + c];
            a += p * std::cos(2 * kPi * c / period);
            b += p * std::sin(2 * kPi * c / period);
        }
    return 2 * std::hypot(a, b) / (double(rows) * cols);
}

// Root mean square of (img - clean - keep * stripes): what remains beside the
// ridges and the given share of the stripes.
inline double residual(const uint8_t* img, const std::vector<uint8_t>& clean, uint32_t rows, uint32_t cols,
                       double stripe_grey, double period, double keep) {
    double sq = 0;
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < cols; ++c) {
            const std::size_t i = std::size_t{r} * cols + c;
            const double d = img[i] - clean[i] - keep * stripe_grey * std::cos(2 * kPi * c / period);
            sq += d * d;
        }
    return std::sqrt(sq / (double(rows) * cols));
}

}  // namespace ridge_images
