// Internal form of the presence test for callers that must tell missing
// memory apart from "no finger".
#pragma once
#include <cstdint>

namespace bal {

// 0 with *present set, or 9 when scratch memory is missing.
uint32_t finger_presence(const uint8_t* image, uint32_t rows, uint32_t cols, uint32_t scale, bool* present);

}  // namespace bal
