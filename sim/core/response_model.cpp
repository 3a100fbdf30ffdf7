/*
 * Computes the frame a sensor would deliver from its gain and DAC settings and an optional finger.
 * The register words are first packed into a gain code; that code and the DC level give the
 * brightness of an untouched pixel, and the code alone gives the contrast of a print. Rendering
 * adds fixed pattern, noise and stripes, then subtracts the finger. Random parts are hashes of
 * seed and pixel index, so equal inputs give equal frames.
 */
#include "response_model.h"

#include <algorithm>

namespace fxsim {

namespace {

// Both tables run from largest to smallest and are indexed with 7 minus the field, so a higher
// field means more gain.
constexpr int kR21[8] = {140, 112, 80, 70, 56, 40, 20, 10};
constexpr int kR43[8] = {8, 7, 6, 5, 4, 3, 2, 1};

// A four-bit field can hold up to 15, but the tables have eight entries, so 8 to 15 act as 7.
int field(std::uint32_t code, int shift) { return std::min<int>(static_cast<int>((code >> shift) & 0xFu), 7); }

std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53ull;
    x ^= x >> 33;
    return x;
}

// Uniform in -amp..amp from a hash of (seed, i).
int spread(std::uint64_t seed, std::uint64_t i, int amp) {
    // Also keeps the modulus below positive. With amp 2 the remainder 0..4 becomes -2..2.
    if (amp <= 0) return 0;
    const std::uint64_t r = mix(seed * 0x9E3779B97F4A7C15ull + i);
    return static_cast<int>(r % static_cast<std::uint64_t>(2 * amp + 1)) - amp;
}

// Rows of the charger interference: a period-6 triangle.
constexpr int kStripe[6] = {0, 1, 2, 1, 0, -1};

}  // namespace

// Packs four 4-bit fields, from the top: ag20 bits 16-19, ag20 bits 8-11, ag2c bits 8-11 and ag2c
// bits 0-3. For example, 0x30500 and 0x204 give 0x3524.
std::uint32_t response_gain_code(std::uint32_t ag20, std::uint32_t ag2c) {
    return (ag20 & 0xF00u) | ((ag2c & 0xF00u) >> 4) | (ag2c & 0xFu) | ((ag20 & 0xF0000u) >> 4);
}

int response_dc(const ResponseParams& p, std::uint32_t w) {
    // In difference mode 0x5030 gives 0x50 - 0x30 = 32, and a low byte above the high one gives 0
    // rather than a negative level.
    if (p.dc_mode == kDcModeDifference)
        return std::max(0, static_cast<int>((w >> 8) & 0xFFu) - static_cast<int>(w & 0xFFu));
    return static_cast<int>(w & 0xFFu);
}

// Product of all four stages in hundredths, rounded. Code 0x3524 picks 56, 80, 3 and 5: 67200
// becomes 672.
int response_ratio(std::uint32_t code) {
    const std::int64_t v = std::int64_t{kR21[7 - field(code, 12)]} * kR21[7 - field(code, 8)] *
                           kR43[7 - field(code, 4)] * kR43[7 - field(code, 0)];
    return static_cast<int>((v + 50) / 100);
}

// Scales k_ref by the gain relative to gain_ref, leaving out the field at bits 8-11. No table
// entry is 0, so the divisor cannot be either.
int response_k(const ResponseParams& p, std::uint32_t code) {
    const std::int64_t num =
        std::int64_t{kR21[7 - field(code, 12)]} * kR43[7 - field(code, 4)] * kR43[7 - field(code, 0)];
    const std::int64_t den =
        std::int64_t{kR21[7 - field(p.gain_ref, 12)]} * kR43[7 - field(p.gain_ref, 4)] * kR43[7 - field(p.gain_ref, 0)];
    return static_cast<int>(num * p.k_ref / den);
}

// k is in hundredths per DC step: at k 150, ten steps above dc_ref add 15 to top_ref. The result
// may leave 0..255; clamping waits until the pixel is complete.
int response_base(const ResponseParams& p, int dc, std::uint32_t code) {
    return p.top_ref + (dc - p.dc_ref) * response_k(p, code) / 100;
}

ResponseFinger finger_from_image(const std::uint8_t* image, int iw, int ih, int w, int h, int dx, int dy,
                                 int pressure_pct) {
    ResponseFinger f;
    f.pressure_pct = pressure_pct;
    const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    f.ridge.assign(n, 0);
    f.contact.assign(n, 0);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            // Maps the frame pixel back into the image, so a positive dx moves the print right.
            // Pixels that fall outside the image keep zero contact.
            const int u = c - dx, v = r - dy;
            if (u < 0 || v < 0 || u >= iw || v >= ih) continue;
            const std::uint8_t g =
                image[static_cast<std::size_t>(v) * static_cast<std::size_t>(iw) + static_cast<std::size_t>(u)];
            if (g == 255) continue;  // outside the print
            const std::size_t i =
                static_cast<std::size_t>(r) * static_cast<std::size_t>(w) + static_cast<std::size_t>(c);
            f.contact[i] = 255;
            // Dark means ridge: grey 55 gives 200, and 0 gives the full 255.
            f.ridge[i] = static_cast<std::uint8_t>(255 - g);
        }
    return f;
}

void render_response(const ResponseParams& p, const ResponseInput& in, const ResponseFinger* finger, int w, int h,
                     std::uint64_t chip_seed, std::uint64_t frame_seed, std::uint8_t* out) {
    const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    const int base = response_base(p, response_dc(p, in.dac_word), in.gain_code);
    const std::int64_t ratio = response_ratio(in.gain_code);
    const std::int64_t ratio_ref = std::max(1, response_ratio(p.contrast_code));
    // A finger built for another frame size is ignored and the frame comes out untouched.
    const bool touched = finger && finger->ridge.size() == n && finger->contact.size() == n;
    for (std::size_t i = 0; i < n; ++i) {
        const int row = static_cast<int>(i / static_cast<std::size_t>(w));
        // The chip seed gives each pixel the same offset in every frame, while the frame seed
        // changes the noise.
        int v = base + spread(chip_seed, i, p.fixed_pattern) + spread(frame_seed, i, p.noise) +
                in.charge * kStripe[row % 6];
        if (touched && finger->contact[i]) {
            // Depth carries a factor of 255 that the last division of the drop removes. With
            // valley_drop 20, ridge_depth 60 and a full ridge it is 20400, a drop of 80 at full
            // contact, 100 percent pressure and reference contrast.
            const std::int64_t depth =
                std::int64_t{p.valley_drop} * 255 + std::int64_t{p.ridge_depth} * finger->ridge[i];
            const std::int64_t drop =
                depth * finger->contact[i] / 255 * finger->pressure_pct / 100 * ratio / ratio_ref / 255;
            // Capped while still 64 bits wide, so the narrowing to int cannot wrap.
            v -= static_cast<int>(std::min<std::int64_t>(drop, 100000));
        }
        out[i] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
    }
}

}  // namespace fxsim
