// Checks and limits of the hardware settings record.
#pragma once
#include "fpparm.h"

namespace fpparm {

// Settings that size buffers and transfers or become sleeps.
inline constexpr int kMaxFrameSide = 1024;
inline constexpr long kMaxFramePixels = 40000;  // the frame readout's averaging slots
inline constexpr int kMaxLeadBytes = 8;         // the burst buffers hold 768 + 8 bytes
inline constexpr int kMaxDelayMs = 10000;

// True when every such value is possible; otherwise logs the first bad one.
bool hw_settings_valid(const tarnex_config& cfg);

}  // namespace fpparm
