// Checks and limits of the hardware settings record.
#pragma once
#include "devhal_shared.h"
#include "fpparm.h"

namespace fpparm {

using devhal::kMaxFramePixels;
using devhal::kMaxFrameSide;
using devhal::kMaxLeadBytes;
inline constexpr int kMaxDelayMs = 10000;

}  // namespace fpparm
