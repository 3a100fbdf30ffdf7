// Difference count of two images of one size, normalised alike.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "bal_normalize.h"
#include "bal_quality.h"
#include "bal_scaling.h"
#include "fx_alloc.h"
#include "qv_returncodes.h"

namespace {

constexpr uint8_t kNormalMean = 150;
constexpr uint32_t kNormalDeviation = 100;
constexpr int32_t kDifferentBy = 33;
// Not a count any image of 32-bit size can reach: the measure could not be taken.
constexpr uint32_t kNotMeasured = 0xFFFFFFFFu;

struct Scratch {
    void* p = nullptr;
    ~Scratch() { fx_free(p); }
};

}  // namespace

extern "C" {

uint32_t bal_image_difference_scale(const uint8_t* a, const uint8_t* b, uint32_t rows, uint32_t cols, uint32_t scale) {
    if (a == nullptr || b == nullptr || (scale != 1 && scale != 2) || rows > INT32_MAX || cols > INT32_MAX) return 0;
    const uint32_t r = scale == 1 ? rows / 2 : rows, c = scale == 1 ? cols / 2 : cols;
    const std::size_t n = std::size_t(r) * c;
    if (n == 0) return 0;
    Scratch ca, cb;
    ca.p = fx_malloc(n);
    cb.p = fx_malloc(n);
    if (ca.p == nullptr || cb.p == nullptr) return kNotMeasured;
    auto* x = static_cast<uint8_t*>(ca.p);
    auto* y = static_cast<uint8_t*>(cb.p);
    // The callers' images stay as they are: both are compared as copies.
    if (scale == 1) {
        if (bal_scale_down_bilinear_2_uint8(a, rows, cols, x) != QVI_OK ||
            bal_scale_down_bilinear_2_uint8(b, rows, cols, y) != QVI_OK)
            return kNotMeasured;
    } else {
        std::memcpy(x, a, n);
        std::memcpy(y, b, n);
    }
    bal_normalize_image_simple(x, int32_t(r), int32_t(c), kNormalMean, kNormalDeviation, x);
    bal_normalize_image_simple(y, int32_t(r), int32_t(c), kNormalMean, kNormalDeviation, y);
    uint64_t differing = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const int32_t d = int32_t(x[i]) - int32_t(y[i]);
        differing += d >= kDifferentBy || d <= -kDifferentBy;
    }
    const uint64_t full = differing * 4 / (uint64_t(scale) * scale);
    return uint32_t(std::min<uint64_t>(full, kNotMeasured - 1));
}

uint32_t bal_image_difference(const uint8_t* a, const uint8_t* b, uint32_t rows, uint32_t cols) {
    return bal_image_difference_scale(a, b, rows, cols, 1);
}

}  // extern "C"
