// The gain shared by the global and local normalisations.
#pragma once
#include <cstdint>

namespace bal {

// Contrast gain in 1/32 (about 32 sqrt(V0 / V)) in steps of 1, 4 or 16 by
// range; 0 for V = 0. 64-bit, so target deviations above 255 (the display
// enhancement's 300) do not wrap.
uint32_t normalisation_gain(uint64_t V0, uint32_t V);

// out = t + ((p - m) g >> 5) above the mean, t - ((m - p) g >> 5) below,
// clamped to 0..255.
inline uint8_t gain_map(uint32_t p, uint32_t m, uint32_t t, uint32_t g) {
    if (p > m) {
        const uint64_t v = t + ((uint64_t(p - m) * g) >> 5);
        return v > 255 ? 255 : uint8_t(v);
    }
    const uint64_t d = (uint64_t(m - p) * g) >> 5;
    return d >= t ? 0 : uint8_t(t - d);
}

}  // namespace bal
