// Integer helpers of the calibration library.
#pragma once
#include <cstdint>

namespace callib {

// floor(sqrt(v)) for any 64-bit value.
constexpr uint32_t isqrt64(uint64_t v) {
    uint64_t r = 0;
    for (int bit = 31; bit >= 0; --bit) {
        const uint64_t c = r | (uint64_t{1} << bit);
        if (c * c <= v) r = c;
    }
    return static_cast<uint32_t>(r);
}

// |z| of a complex integer, rounded down, without overflow.
constexpr uint32_t magnitude(int32_t re, int32_t im) {
    const int64_t a = re, b = im;
    return isqrt64(static_cast<uint64_t>(a * a) + static_cast<uint64_t>(b * b));
}

}  // namespace callib
