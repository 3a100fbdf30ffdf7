// Block means, subsampled block variances and block extremes. Sums are 64-bit
// so any block size is exact; the grid alone decides which pixels are read.
#include <algorithm>
#include <limits>
#include <type_traits>

#include "bal_block_stats.h"

namespace bal {
namespace {

// Averages each bs x bs block. The caller's br and bc must fit inside the image, as nothing here
// checks it. With bs = 0 it returns at once and leaves out untouched.
template <typename T>
void block_means(const T* img, uint32_t cols, uint32_t bs, uint32_t br, uint32_t bc, T* out) {
    if (!bs) return;
    using Sum = std::conditional_t<std::is_signed_v<T>, int64_t, uint64_t>;
    // Shares the sum's signedness, because dividing a negative sum by an unsigned area would
    // convert it to a huge positive number. Division truncates toward zero: -7 / 4 gives -1.
    const Sum area = Sum(bs) * bs;
    for (uint32_t i = 0; i < br; ++i)
        for (uint32_t j = 0; j < bc; ++j) {
            Sum s = 0;
            for (uint32_t y = 0; y < bs; ++y) {
                const T* p = img + (uint64_t(i) * bs + y) * cols + uint64_t(j) * bs;
                for (uint32_t x = 0; x < bs; ++x) s += Sum(p[x]);
            }
            out[uint64_t(i) * bc + j] = T(s / area);
        }
}

// Measures the spread around the supplied means, reading every second row and column for about a
// quarter of the work. The means must come from the same block grid.
void block_vars(const uint8_t* img, uint32_t cols, const uint8_t* means, uint32_t bs, uint32_t br, uint32_t bc,
                uint16_t* out) {
    // Rounds up because sampling starts at 0: bs = 5 reads offsets 0, 2 and 4, so n is 3 and the
    // divisor is 9.
    const uint64_t n = (uint64_t(bs) + 1) / 2;  // sampled rows and columns per block
    for (uint32_t i = 0; i < br; ++i)
        for (uint32_t j = 0; j < bc; ++j) {
            const uint64_t b = uint64_t(i) * bc + j;
            // A zero block size would divide by zero below, so such blocks report 0.
            if (!n) {
                out[b] = 0;
                continue;
            }
            const int32_t m = means[b];
            uint64_t s = 0;
            for (uint32_t y = 0; y < bs; y += 2) {
                const uint8_t* p = img + (uint64_t(i) * bs + y) * cols + uint64_t(j) * bs;
                for (uint32_t x = 0; x < bs; x += 2) {
                    const int32_t d = int32_t(p[x]) - m;
                    s += uint64_t(d * d);
                }
            }
            // Always fits 16 bits: the largest difference is 255, so the average square is at most
            // 65,025.
            out[b] = uint16_t(s / (n * n));
        }
}

template <typename T>
void block_extremes(const T* img, uint32_t cols, uint32_t bs, uint32_t br, uint32_t bc, T* mins, T* maxs) {
    // Either output may be null when only the other is wanted; with neither there is nothing to
    // do.
    if (!mins && !maxs) return;
    for (uint32_t i = 0; i < br; ++i)
        for (uint32_t j = 0; j < bc; ++j) {
            // Starts at the opposite ends of the type's range so that the first pixel replaces
            // both. With bs = 0 no pixel does, and uint8 blocks report a minimum of 255 and a
            // maximum of 0.
            T lo = std::numeric_limits<T>::max(), hi = std::numeric_limits<T>::min();
            for (uint32_t y = 0; y < bs; ++y) {
                const T* p = img + (uint64_t(i) * bs + y) * cols + uint64_t(j) * bs;
                for (uint32_t x = 0; x < bs; ++x) {
                    lo = std::min(lo, p[x]);
                    hi = std::max(hi, p[x]);
                }
            }
            if (mins) mins[uint64_t(i) * bc + j] = lo;
            if (maxs) maxs[uint64_t(i) * bc + j] = hi;
        }
}

}  // namespace
}  // namespace bal

extern "C" {

// The image height is accepted but not used, so it does not limit the block grid. A 100 x 100
// image with bs = 16 allows at most 6 x 6 blocks.
void bal_mean_blockwise_uint8(const uint8_t* img, uint32_t, uint32_t cols, uint32_t bs, uint32_t block_rows,
                              uint32_t block_cols, uint8_t* means) {
    bal::block_means(img, cols, bs, block_rows, block_cols, means);
}
void bal_mean_blockwise_int8(const int8_t* img, uint32_t, uint32_t cols, uint32_t bs, uint32_t block_rows,
                             uint32_t block_cols, int8_t* means) {
    bal::block_means(img, cols, bs, block_rows, block_cols, means);
}
void bal_mean_blockwise_uint16(const uint16_t* img, uint32_t, uint32_t cols, uint32_t bs, uint32_t block_rows,
                               uint32_t block_cols, uint16_t* means) {
    bal::block_means(img, cols, bs, block_rows, block_cols, means);
}
void bal_mean_blockwise_int16(const int16_t* img, uint32_t, uint32_t cols, uint32_t bs, uint32_t block_rows,
                              uint32_t block_cols, int16_t* means) {
    bal::block_means(img, cols, bs, block_rows, block_cols, means);
}
// Takes the output of the uint8 block means for the same bs and grid, so those must be computed
// first.
void bal_var_blockwise_uint8(const uint8_t* img, uint32_t, uint32_t cols, const uint8_t* means, uint32_t bs,
                             uint32_t block_rows, uint32_t block_cols, uint16_t* vars) {
    bal::block_vars(img, cols, means, bs, block_rows, block_cols, vars);
}
// Minimum and maximum come from one pass over the block, so asking for both costs no second read
// of the image.
void bal_min_max_blockwise_uint8(const uint8_t* img, uint32_t, uint32_t cols, uint32_t bs, uint32_t block_rows,
                                 uint32_t block_cols, uint8_t* mins, uint8_t* maxs) {
    bal::block_extremes(img, cols, bs, block_rows, block_cols, mins, maxs);
}
void bal_min_max_blockwise_int8(const int8_t* img, uint32_t, uint32_t cols, uint32_t bs, uint32_t block_rows,
                                uint32_t block_cols, int8_t* mins, int8_t* maxs) {
    bal::block_extremes(img, cols, bs, block_rows, block_cols, mins, maxs);
}

}  // extern "C"
