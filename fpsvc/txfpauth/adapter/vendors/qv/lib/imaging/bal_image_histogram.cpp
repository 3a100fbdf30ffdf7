// Grey-level histograms and the statistics taken from them. The sums are
// 64-bit: a 32-bit sum of squared distances wraps from about 66,000 pixels
// on, which a large frame reaches.
#include <cstdint>
#include <cstring>

#include "bal_image.h"
#include "qv_math.h"

namespace {

uint64_t pixel_count(int32_t rows, int32_t cols) {
    if (rows < 1 || cols < 1) return 0;
    return uint64_t(rows) * uint64_t(cols);
}

// floor(sqrt(v)); the Q14 root gives it directly below 2^14, where v << 18
// still fits 32 bits.
uint32_t floor_root(uint32_t v) { return v < 16384 ? qv_sqrt_24_5(v << 18) >> 2 : qv_sqrt_32(v); }

}  // namespace

extern "C" {

void bal_image_histogram(const uint8_t* pixels, int32_t rows, int32_t cols, uint32_t* hist) {
    std::memset(hist, 0, 256 * sizeof(uint32_t));
    const uint64_t n = pixel_count(rows, cols);
    for (uint64_t i = 0; i < n; ++i) ++hist[pixels[i]];
}

void bal_image_histogram_n(const uint8_t* pixels, int32_t rows, int32_t cols, uint8_t bits, uint32_t* hist) {
    if (bits > 8) return;
    std::memset(hist, 0, (std::size_t{1} << bits) * sizeof(uint32_t));
    const uint64_t n = pixel_count(rows, cols);
    const int shift = 8 - bits;
    for (uint64_t i = 0; i < n; ++i) ++hist[pixels[i] >> shift];
}

uint32_t bal_hist_mean(const uint32_t* hist, uint32_t count) {
    if (count == 0) return 0;
    uint64_t sum = 0;
    for (uint32_t i = 0; i < 256; ++i) sum += uint64_t(i) * hist[i];
    return uint32_t(sum / count);
}

uint32_t bal_hist_var(const uint32_t* hist, uint8_t mean, uint32_t count) {
    if (count == 0) return 0;
    uint64_t sum = 0;
    for (int32_t i = 0; i < 256; ++i) {
        const uint64_t d = uint64_t((i - mean) * (i - mean));
        sum += d * hist[i];
    }
    return uint32_t(sum / count);
}

uint32_t bal_hist_std(const uint32_t* hist, uint8_t mean, uint32_t count) {
    return floor_root(bal_hist_var(hist, mean, count));
}

uint32_t bal_image_var(const uint8_t* pixels, int32_t rows, int32_t cols, uint8_t* mean) {
    uint32_t hist[256];
    bal_image_histogram(pixels, rows, cols, hist);
    const uint32_t n = uint32_t(pixel_count(rows, cols));
    const auto m = static_cast<uint8_t>(bal_hist_mean(hist, n));
    if (mean != nullptr) *mean = m;
    return bal_hist_var(hist, m, n);
}

uint32_t bal_image_std(const uint8_t* pixels, int32_t rows, int32_t cols, uint8_t* mean) {
    return floor_root(bal_image_var(pixels, rows, cols, mean));
}

}  // extern "C"
