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

// The first press of `finger` from press k on that `slot` accepts, within
// `tries`; kNoPress when none does. The calls around a verification are
// tested on a press that verifies: at the smallest windows most presses lie
// under the verification level, which the score tables set against
// impostors, and some fingers reach it on none. An accepted press is the
// last match, as any accepted verification leaves it.
constexpr uint64_t kNoPress = ~uint64_t(0);
inline uint64_t accepted_press(uint64_t finger, int slot, int rows, int cols, uint64_t k, int tries = 32) {
    for (int i = 0; i < tries; ++i, ++k) {
        Frame f = press(finger, k, rows, cols);
        int similarity = 0, list[1] = {slot};
        if (TXALGADPATER_VerifyExpand(list, 1, int(f.size()), f.data(), &similarity, 0) >= 0 && similarity == 100)
            return k;
    }
    return kNoPress;
}

// Enrols fingers from `first` on into `slot` (packed into `packed`) until
// one has a press from k on that the slot accepts, at most `fingers` of
// them; the finger and the press, press kNoPress when none has or when an
// enrolment fails (the finger then names it).
struct Verifying {
    uint64_t finger = 0, press = kNoPress;
};
inline Verifying enrol_verifying(uint64_t first, int slot, int rows, int cols, uint64_t k,
                                 std::vector<uint8_t>& packed, int fingers = 8) {
    Verifying v;
    for (uint64_t f = first; f < first + uint64_t(fingers) && v.press == kNoPress; ++f) {
        if (enrol(f, rows, cols) != 100 ||
            TXALGADPATER_FinishEnroll(packed.data(), int(packed.size()), slot) != 0)
            return {f, kNoPress};
        v = {f, accepted_press(f, slot, rows, cols, k)};
    }
    return v;
}

// Room for the largest multitemplate the default settings allow.
constexpr int kFeatureBytes = 270000 + 8;

}  // namespace adtest
