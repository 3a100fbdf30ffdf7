// Sensor response model: what a frame looks like for a given DC offset,
// analogue gain, charger interference and finger. It is what makes the fine
// tune testable: the frame answers the DAC and gain words the tuner writes.
//
// Per pixel, before clamping to 0..255:
//   base(d, g) = top_ref + (d - dc_ref) x K(g) / 100
//   K(g)       = k_ref x r21[7-a] r43[7-c] r43[7-d] / (the same of gain_ref)
//   finger     = (valley_drop + ridge_depth x ridge / 255) x pressure / 100
//                x ratio(g) / ratio(contrast_code)
//   pixel      = base - finger + fixed pattern + noise + charger stripe
// with a, c, d the nibbles 15..12, 7..4, 3..0 of the gain code and ratio()
// the product of all four nibbles' table entries. Everything is integer
// arithmetic, so frames are the same on every target.
#pragma once
#include <cstdint>
#include <vector>

namespace fxsim {

inline constexpr int kDcModeLowByte = 456789;
inline constexpr int kDcModeDifference = 987654;

// Per-chip parameters; the simulator's chip table holds one set per chip.
struct ResponseParams {
    int top_ref = 128;  // grey of a clear frame at dc_ref and gain_ref
    int dc_ref = 128;
    int k_ref = 374;  // grey per 100 DC steps at gain_ref
    std::uint32_t gain_ref = 0x2712;
    std::uint32_t contrast_code = 0x4336;  // gain code at which the finger terms hold as given
    int valley_drop = 100;                 // grey a touching valley loses at contrast_code
    int ridge_depth = 140;                 // further grey a ridge centre loses there
    int fixed_pattern = 3;                 // per-pixel offsets, -fixed_pattern..fixed_pattern
    int noise = 2;                         // per-frame noise, -noise..noise
    int dc_mode = kDcModeLowByte;          // how the DAC word carries the DC
    // Registers the model listens to: the DAC words ("fine_tune_adc_regs"
    // and the DAC register of the hardware-AGC path), the two gain registers
    // and the hardware-AGC gain word (gain code in bits 31..16).
    std::uint32_t dac_regs[3] = {0xFF080200u, 0xFF080204u, 0xFF080208u};
    std::uint32_t ag20_reg = 0xFF000020u;
    std::uint32_t ag2c_reg = 0xFF00002Cu;
    std::uint32_t hw_agc_gain_reg = 0xFF000024u;
};

// What touches the sensor. ridge: 0 valley .. 255 ridge centre; contact:
// 0 none .. 255 full (both frame-sized, row-major). Empty means no finger.
struct ResponseFinger {
    std::vector<std::uint8_t> ridge;
    std::vector<std::uint8_t> contact;
    int pressure_pct = 100;
};

// The front end's state as the registers set it.
struct ResponseInput {
    std::uint32_t dac_word = 0;
    std::uint32_t gain_code = 0;
    int charge = 0;  // charger stripe amplitude, grey
};

// The gain code the two register words carry.
std::uint32_t response_gain_code(std::uint32_t ag20, std::uint32_t ag2c);
// DC of a DAC word in the chip's mode (0 for a difference below zero).
int response_dc(const ResponseParams& p, std::uint32_t dac_word);
// K and ratio of a gain code (nibbles above 7 act as 7, the field's top).
int response_k(const ResponseParams& p, std::uint32_t gain_code);
int response_ratio(std::uint32_t gain_code);
// Clear-frame level before clamping.
int response_base(const ResponseParams& p, int dc, std::uint32_t gain_code);

// A finger from an impression image (255 outside the finger, dark ridges),
// placed with its top-left corner at (dx, dy) on a w x h sensor.
ResponseFinger finger_from_image(const std::uint8_t* image, int image_w, int image_h, int w, int h, int dx, int dy,
                                 int pressure_pct);

// One frame. chip_seed fixes the pattern, frame_seed draws the noise.
void render_response(const ResponseParams& p, const ResponseInput& in, const ResponseFinger* finger, int w, int h,
                     std::uint64_t chip_seed, std::uint64_t frame_seed, std::uint8_t* out);

}  // namespace fxsim
