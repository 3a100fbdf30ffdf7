// Internal pieces of the quality measures shared between their files.
#pragma once
#include <cstdint>

namespace bal {

// Presence test for callers that must tell missing memory apart from "no
// finger": 0 with *present set, or 9 when scratch memory is missing.
uint32_t finger_presence(const uint8_t* image, uint32_t rows, uint32_t cols, uint32_t scale, bool* present);

// A coherence or reliability byte mapped onto the block quality 1..99.
uint8_t block_quality(uint8_t c);

}  // namespace bal
