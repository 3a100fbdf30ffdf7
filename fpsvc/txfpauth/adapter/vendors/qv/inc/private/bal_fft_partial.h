// Parts of the 2-D transforms for callers that read only some of the
// spectrum.
#pragma once

#include <cstdint>

namespace bal {

// Columns u = 0 .. 8 of qv_fftn2d32's half spectrum (the coefficients with
// |u| <= 8), bit for bit. Each other column of re and im is left as it was
// or, where the vectors are wider than nine columns, gets its value too.
void fft2d32_low_columns(const int32_t* block, int32_t* re, int32_t* im);

}  // namespace bal
