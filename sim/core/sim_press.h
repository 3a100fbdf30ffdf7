// Finger presses scripted scan by scan: what touches the simulated sensor at
// each scan start. A press comes from the finger generator's impression
// through the response model, so the frames answer the DC and gain the
// tuner writes, in every read mode; the finger-detect level, the coverage
// maps and the hardware-AGC block statistics follow the same contact.
#pragma once
#include <cstdint>
#include <vector>

namespace fxsim {

class Sensor;

// Impression image (255 outside the print) of generated finger finger_id,
// press impression, for a w x h sensor; empty when the generator refuses.
std::vector<std::uint8_t> finger_impression(std::uint64_t finger_id, std::uint64_t impression, int w, int h);

// Generated prints are smoother than skin: pores and the skin's fine grain
// are missing, so their ridges alone stand out of a spectrum as sharply as a
// bubble's fringes. This adds seeded grain, up to +-amplitude grey, inside
// the print (255, outside, stays).
std::vector<std::uint8_t> with_skin_grain(std::vector<std::uint8_t> image, std::uint64_t seed, int amplitude = 80);

// What touches the sensor during one scan.
struct Touch {
    const std::vector<std::uint8_t>* image = nullptr;  // nullptr: no finger
    int dx = 0, dy = 0;                                // placement of the image's corner
    int pressure_pct = 100;
};

inline Touch absent() { return {}; }
inline Touch full(const std::vector<std::uint8_t>& image, int dx = 0, int dy = 0) { return {&image, dx, dy, 100}; }
// Only a strip along the right-hand edge of a w wide sensor is covered.
inline Touch edge(const std::vector<std::uint8_t>& image, int w) { return {&image, w - w / 5, 0, 100}; }

// Installs a script on the sensor: scan n (counted from the install) sees
// steps[n], the last step holds for every later scan. Images must outlive
// the script. block_h x block_w is the pixel count behind each hardware
// statistics record (8 records of 5 words).
void press_script(Sensor& s, std::vector<Touch> steps, int block_h = 0, int block_w = 0);
// A finger that stays.
inline void press(Sensor& s, const std::vector<std::uint8_t>& image, int dx = 0, int dy = 0) {
    press_script(s, {full(image, dx, dy)});
}
// Presses one after another: the k-th press since the device node was last
// opened (a test's bring-up) shows presses[k], the last one every later
// press. A press starts where the sensor switches to partial reads, as
// every capture of a finger frame does. Images must outlive the script.
void press_series(Sensor& s, std::vector<const std::vector<std::uint8_t>*> presses);
// Removes the script and the finger, and clears the coverage maps.
void release(Sensor& s);

// Register faults (through the sensor's read hook; one of each at a time):
// the register at addr reads back with byte 0 mirrored into byte 2, or
// always reads `stuck`, whatever was written.
void mirror_byte0_to_byte2(Sensor& s, std::uint32_t addr);
void ignore_writes(Sensor& s, std::uint32_t addr, std::uint32_t stuck);

}  // namespace fxsim
