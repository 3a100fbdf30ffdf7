// Integer helpers of the calibration library.
#pragma once
#include <cmath>
#include <cstdint>

namespace callib {

// floor(sqrt(v)) for any 64-bit value: a double estimate, then made exact
// (the estimate may be off by one where v does not fit a double).
inline uint32_t isqrt64(uint64_t v) {
    uint64_t r = static_cast<uint64_t>(std::sqrt(static_cast<double>(v)));
    if (r > 0xFFFFFFFFu) r = 0xFFFFFFFFu;
    while (r * r > v) --r;
    while (r < 0xFFFFFFFFu && (r + 1) * (r + 1) <= v) ++r;
    return static_cast<uint32_t>(r);
}

// |z| of a complex integer, rounded down, without overflow.
inline uint32_t magnitude(int32_t re, int32_t im) {
    const int64_t a = re, b = im;
    return isqrt64(static_cast<uint64_t>(a * a) + static_cast<uint64_t>(b * b));
}

}  // namespace callib
