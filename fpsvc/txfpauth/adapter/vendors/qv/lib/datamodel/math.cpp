// Fixed-point math: roots, logarithm, arctangent, sine and cosine, angle and
// direction arithmetic. Runs per pixel and per minutia pair; the results are
// exact integers; the tables come from math_tables.cpp.
#include "qv_math.h"

#include "qv_int.h"
#include "qv_math_tables.h"

#include <cmath>

namespace {

using qv::num::magnitude;

// floor(sqrt(x)) for x below 2^35, the widest any caller passes. The double
// root is correctly rounded on every target, and truncated it is already the
// answer for such x; the integer steps check it, so nothing rests on that.
uint64_t isqrt(uint64_t x) {
    uint64_t root = static_cast<uint64_t>(std::sqrt(static_cast<double>(x)));
    if (root * root > x) --root;
    else if ((root + 1) * (root + 1) <= x) ++root;
    return root;
}

constexpr int32_t kQuarterTurnRad = 102943;  // pi/2 x 65536, truncated
constexpr int32_t kHalfTurnRad = 205887;     // the half-turn bound of the sine folding
constexpr int32_t kTurnRad = 411774;         // 2 pi x 65536, truncated

int16_t sin_14_index(int64_t u) { return sin_table_14[(u * 255 + 128) / kQuarterTurnRad]; }

// The sine in radians x 65536 over the 64-bit value, so that the cosine's
// shifted argument cannot overflow.
int16_t sin_14_wide(int64_t angle) {
    const bool negative = angle < 0;
    const int64_t v = (negative ? -angle : angle) % kTurnRad;
    int32_t r;
    if (v <= kQuarterTurnRad) {
        r = sin_14_index(v);
    } else if (v <= kHalfTurnRad) {
        r = sin_14_index(kHalfTurnRad - v);
    } else {
        int64_t u = v - kHalfTurnRad;
        if (u > kQuarterTurnRad) u = kTurnRad - v;
        r = -sin_14_index(u);
    }
    return static_cast<int16_t>(negative ? -r : r);
}

int16_t sin14_at(uint32_t index) { return sin_table_14[index > 255 ? 255 : index]; }

}  // namespace

extern "C" {

uint32_t qv_sqrt_32(uint32_t x) { return static_cast<uint32_t>(isqrt(x)); }

uint32_t qv_sqrt_(uint32_t x) {
    const uint64_t r = isqrt(static_cast<uint64_t>(x & 0x3FFFFFFFu) << 4);  // floor(4 sqrt(x))
    return static_cast<uint32_t>((r + 2) >> 2);
}

uint16_t qv_sqrt_16(uint16_t x) {
    if (x < 16384) return static_cast<uint16_t>((isqrt(uint64_t{x} << 2) + 1) >> 1);
    return static_cast<uint16_t>(isqrt(x));
}

uint32_t qv_sqrt_24_5(uint32_t x) { return static_cast<uint32_t>(isqrt(x >> 14)); }

uint32_t qv_log2_32(uint32_t x) {
    uint32_t n = 0;
    while (x > 1) {
        x >>= 1;
        ++n;
    }
    return n;
}

uint32_t qv_clz32(uint32_t x) {
    uint32_t n = 0;
    for (uint32_t bit = 0x80000000u; bit != 0 && (x & bit) == 0; bit >>= 1) ++n;
    return n;
}

uint8_t qv_atan_(int32_t ratio) {
    if (ratio >= 0 && ratio <= 128) return atan_table_[ratio];
    if (ratio > 128) return static_cast<uint8_t>(64 - atan_table_[16384 / ratio]);
    if (ratio >= -128) return static_cast<uint8_t>(-atan_table_[-ratio]);
    // The magnitude is taken unsigned: -INT32_MIN does not fit.
    return static_cast<uint8_t>(atan_table_[16384u / magnitude(ratio)] - 64);
}

uint8_t qv_atan2_(int32_t y, int32_t x) {
    if (x == 0) return y > 0 ? 64 : (y < 0 ? 192 : 0);
    const uint32_t ax = magnitude(x);
    const uint32_t ay = magnitude(y);
    uint8_t t;
    if (ax >= ay) {
        const uint32_t q = ay <= 0xFFFFFFu ? (ay << 7) / ax : ay / (ax >> 7);
        t = qv_atan_(static_cast<int32_t>(q));
    } else {
        const uint32_t q = ax <= 0xFFFFFFu ? (ax << 7) / ay : ax / (ay >> 7);
        t = static_cast<uint8_t>(64 - qv_atan_(static_cast<int32_t>(q)));
    }
    if (x > 0) return y > 0 ? t : static_cast<uint8_t>(-t);
    return y < 0 ? static_cast<uint8_t>(t - 128) : static_cast<uint8_t>(128 - t);
}

int16_t qv_sin_(uint8_t angle) {
    if (angle <= 64) return sin_table_[angle];
    if (angle <= 128) return sin_table_[128 - angle];
    if (angle <= 192) return static_cast<int16_t>(-sin_table_[angle - 128]);
    return static_cast<int16_t>(-sin_table_[256 - angle]);
}

int16_t qv_cos_(uint8_t angle) { return qv_sin_(static_cast<uint8_t>(64 - angle)); }

int16_t qv_sin_14(int32_t angle) { return sin_14_wide(angle); }

int16_t qv_cos_14(int32_t angle) { return sin_14_wide(int64_t{kQuarterTurnRad} - angle); }

int16_t qv_sin14_(uint16_t angle) {
    const uint32_t v = (uint32_t{angle} + 32) & 0xFFFFu;
    if (v <= 16384) return sin14_at(v >> 6);
    if (v <= 32768) return sin14_at((32768 - v) >> 6);
    uint32_t u = v - 32768;
    if (u > 16384) u = 65536 - v;
    return static_cast<int16_t>(-sin14_at(u >> 6));
}

int16_t qv_cos14_(uint16_t angle) { return qv_sin14_(static_cast<uint16_t>(16384 - angle)); }

uint8_t qv_angle_difference(uint8_t a, uint8_t b) {
    const int d = a > b ? a - b : b - a;
    return static_cast<uint8_t>(d >= 128 ? 256 - d : d);
}

int8_t qv_angle_difference_signed(uint8_t a, uint8_t b) { return qv::num::wrap8(int{b} - a); }

uint8_t qv_angle_average(uint8_t a, uint8_t b) {
    const int m = (a + b) >> 1;
    const int d = a > b ? a - b : b - a;
    return static_cast<uint8_t>(d > 127 ? m - 128 : m);
}

uint8_t qv_direction_difference(uint8_t a, uint8_t b) {
    const int d = a > b ? a - b : b - a;
    return static_cast<uint8_t>(d < 64 ? d : 128 - d);
}

int8_t qv_direction_difference_signed(uint8_t a, uint8_t b) {
    const int d = int{b} - a;
    if (a <= b) return qv::num::wrap8(d <= 63 ? d : d - 128);
    return qv::num::wrap8(a - b <= 63 ? d : d + 128);
}

uint8_t qv_direction_average(uint8_t a, uint8_t b) {
    const int d = a > b ? a - b : b - a;
    if (d <= 63) return static_cast<uint8_t>((a + b) >> 1);
    return static_cast<uint8_t>(((a + b + 128) >> 1) & 127);
}

}  // extern "C"
