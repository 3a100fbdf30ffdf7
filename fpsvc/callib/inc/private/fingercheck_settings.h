// Settings of the per-chip finger checks. The configuration front stores them
// (detect threshold, FFT threshold, state count, block inset); they live in
// this module's namespace because the pipeline keeps same-named copies of its own.
#pragma once
#include <cstdint>

namespace callib {

extern int32_t gFingerDetectThreshold;  // blocks that mean finger; -1 until configured
extern int32_t fft_threshold;           // ratio a block must exceed
extern int32_t FINGERSTATECOUNT;        // consecutive frames needed
extern int32_t gExpSize;                // corner-block inset

void set_finger_check_settings(int32_t detect_threshold, int32_t fft_thr, int32_t state_count, int32_t exp_size);

}  // namespace callib
