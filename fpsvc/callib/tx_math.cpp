// Small math helpers of the calibration library.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "FingerDetect.h"

extern "C" int TX_int_Sqrt(int x) {
    if (x < 0) return -1;
    if (x == 0) return 0;
    int digits = 0;  // base-4 digits of x
    for (uint32_t v = static_cast<uint32_t>(x); v; v >>= 2) ++digits;
    // 4^(digits-1) <= x < 4^digits, so the root lies in [2^(digits-1), 2^digits).
    int64_t lo = int64_t{1} << (digits - 1), hi = int64_t{1} << digits;
    while (lo < hi) {
        const int64_t mid = (lo + hi) / 2;
        if (x > mid * mid) lo = mid + 1;
        else hi = mid - 1;
    }
    if (lo * lo > x) --lo;
    else if ((lo + 1) * (lo + 1) <= x) ++lo;
    return static_cast<int>(lo);
}

extern "C" int TX_int_abs(int x) {
    // The most negative value has no positive twin and stays as it is.
    return x < 0 ? static_cast<int>(0u - static_cast<uint32_t>(x)) : x;
}

extern "C" void TX_uchar_memcpy(unsigned char* dst, unsigned char* src, int iLength) {
    if (!dst || !src) return;
    for (int i = 0; i < iLength; ++i) dst[i] = src[i];
}

extern "C" float TX_Sqrt(float x) {
    int32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    bits = 0x5F375A86 - (bits >> 1);
    float y;
    std::memcpy(&y, &bits, sizeof y);
    const float half_x = x * 0.5f;
    for (int i = 0; i < 3; ++i) y = y * (1.5f - half_x * y * y);
    return 1.0f / y;
}

extern "C" float TX_Sin(float x) {
    constexpr float two_pi = 6.283185f, pi = 3.1415925f, half_pi = 1.570796f;
    float s = 1.0f, y = x;
    if (x < 0) {
        s = -1.0f;
        y = -x;
    }
    while (y >= two_pi) {
        const float next = y - two_pi;
        if (next == y) {  // too large to step down: would never end
            y = std::fmod(y, two_pi);
            break;
        }
        y = next;
    }
    if (y > pi) {
        y -= pi;
        s = -s;
    }
    if (y > half_pi) y = pi - y;
    const float y2 = y * y, y3 = y2 * y, y5 = y3 * y2, y7 = y5 * y2;
    const float r = y - y3 / 6.0f + y5 / 120.0f - y7 / 5040.0f;
    return s * r;
}

extern "C" float TX_Cos(float x) { return TX_Sin(1.570796f - x); }

extern "C" float TX_Floor(float x) {
    // Beyond the 32-bit range (and for NaN) a float is already whole.
    if (!(x > -2147483648.0f && x < 2147483648.0f)) return x;
    const float t = static_cast<float>(static_cast<int32_t>(x));
    return (x < 0 && t != x) ? t - 1.0f : t;
}
