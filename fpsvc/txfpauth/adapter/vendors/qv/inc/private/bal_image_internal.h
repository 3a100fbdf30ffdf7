// Internal forms of image-library functions whose exported forms have no
// result, for callers that must tell a failure apart.
#pragma once
#include <cstdint>

namespace bal {

// bal_mask_image; 0, or 9 when scratch memory is missing (out is then
// untouched, or partly written when a blur's row buffers failed).
uint32_t mask_image(const uint8_t* in, uint32_t rows, uint32_t cols, const uint8_t* mask, uint8_t* out);

}  // namespace bal
