// Orientation-and-frequency agreement of two rows of 2-byte cells
// (orientation, frequency), shared by the spectral matchers: a pair counts
// when both frequencies are set, and weighs (21 - |orientation difference|)
// times (21 - |frequency difference|), each factor at least 0.
#pragma once
#include <cstddef>
#include <cstdint>

namespace qv::spectral {

struct PairSums {
    uint64_t weight = 0;
    uint32_t pairs = 0;
};

// Adds the pairs of cells 0, step, 2 step, ... below count of rows a and b
// to *acc. Dispatched to the widest vectors the processor runs; every
// version gives the same sums.
void add_pair_sums(const uint8_t* a, const uint8_t* b, int32_t count, int32_t step, PairSums* acc);

// As add_pair_sums on rows rows of each grid, the next row stride_a and
// stride_b bytes on.
void add_pair_sums_rows(const uint8_t* a, std::ptrdiff_t stride_a, const uint8_t* b, std::ptrdiff_t stride_b,
                        int32_t rows, int32_t count, int32_t step, PairSums* acc);

}  // namespace qv::spectral
