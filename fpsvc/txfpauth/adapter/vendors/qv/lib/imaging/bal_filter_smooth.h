// The smoothing templates other filters of the library build on.
#pragma once

#include <cstdint>

#include "bal_filter_common.h"

namespace bal {

// 3 x 3 box and binomial means over the inside taps; out may be in. 0 or 9.
template <typename T>
uint32_t box_mean(const T* in, uint32_t rows, uint32_t cols, T* out);
template <typename T>
uint32_t binomial_mean(const T* in, uint32_t rows, uint32_t cols, T* out);

// One row of the binomial mean from its unfiltered neighbours (up or down
// nullptr outside the image); cs is scratch for cols column sums.
template <typename T>
void binomial_row(const T* up, const T* mid, const T* down, uint32_t cols, SmoothAcc<T>* cs, T* o);
template <typename T>
void box_row(const T* up, const T* mid, const T* down, uint32_t cols, SmoothAcc<T>* cs, T* o);

}  // namespace bal
