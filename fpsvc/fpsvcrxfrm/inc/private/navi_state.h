// Navigation state the frame pipeline shares with its capture loop.
#pragma once
#include <cstdint>

namespace fpsvcrx {

// Non-zero once the navigation DC is tuned; cleared when a press or a
// gesture starts over, so the next navigation capture tunes again.
extern int32_t g_IsNaviTuned;

// Upper bound on the tuning passes of one capture, whatever the pass limit
// of the configuration.
inline constexpr int32_t kNaviTunePassCap = 256;

}  // namespace fpsvcrx
