// Spectral notches of the maker's preprocessor, as block callbacks of the FFT
// block filter (bal_fftfilter.h). Internal: reachable from tests, not exported.
#pragma once
#include <cstdint>

namespace qv_preproc {

// Damps the lines of stripes that repeat every 8, 4 and 8/3 pixels along a row
// and are constant down the columns (half-spectrum columns n/8, 2n/8, 3n/8,
// row 0): each is replaced by (X[-1] + 2 X[0] + X[+1]) / 4 when its power
// strictly exceeds that of both vertical neighbours. Always returns 0.
int32_t filter_block(int32_t* re, int32_t* im, uint32_t n, void* scratch, uint32_t scratch_bytes, void* context);

// The same replacement without the power test. Always returns 0.
int32_t filter_block_non_adaptive(int32_t* re, int32_t* im, uint32_t n, void* scratch, uint32_t scratch_bytes,
                                  void* context);

}  // namespace qv_preproc
