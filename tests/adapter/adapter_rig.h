// The adapter as a phone's fingerprint service drives it: Init with a
// chip's settings, generated presses as raw frames, enrolment into slots.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "../../tools/fpeval/adapter_settings.h"
#include "../../tools/fpeval/generated_press.h"
#include "tarnexsession.h"

namespace adtest {

// The 41 settings in Init's order, as a phone's service passes them.
using Settings = fpeval::AdapterSettings;

inline int init(int rows, int cols, const Settings& s = {}) { return fpeval::init_adapter(rows, cols, s); }

using Frame = std::vector<uint8_t>;

// Press k of generated finger `finger` as a rows x cols frame: near the
// place of press 0, turned a little, lightly noisy, so presses of one finger
// overlap as a user's do.
inline Frame press(uint64_t finger, uint64_t k, int rows, int cols) { return fpeval::press(finger, k, rows, cols); }

// Frames of `finger` until the progress reaches 100 (at most `budget`);
// the progress reached.
inline int enrol(uint64_t finger, int rows, int cols, int budget = 16, uint64_t first_press = 100) {
    int percent = 0;
    for (int k = 0; k < budget && percent < 100; ++k) {
        Frame f = press(finger, first_press + uint64_t(k), rows, cols);
        int area = 0;
        TXALGADPATER_Enroll(f.data(), 0, nullptr, 0, nullptr, nullptr, 0, &percent, &area, nullptr);
    }
    return percent;
}

// Room for the largest multitemplate the default settings allow.
constexpr int kFeatureBytes = 270000 + 8;

}  // namespace adtest
