// Notches against the sensor's periodic column interference. The stripes
// repeat along a row and do not change down the columns, so all their energy
// sits in row 0 (vertical frequency 0) of the half spectrum; ridges crossing
// that line spread over its vertical neighbours too, which is what the
// adaptive test looks for.
#include "qv_preproc_notch.h"

#include <cstdint>

namespace qv_preproc {
namespace {

// Power of one coefficient, scaled down so it compares in 32 bits.
int32_t power(int32_t re, int32_t im) {
    const uint64_t sum = uint64_t(int64_t{re} * re) + uint64_t(int64_t{im} * im);
    return static_cast<int32_t>(sum / 65536);
}

// (below + 2 * centre + above) / 4, truncating toward zero.
int32_t smooth(int32_t below, int32_t centre, int32_t above) {
    return static_cast<int32_t>((int64_t{below} + 2 * int64_t{centre} + above) / 4);
}

template <bool kAdaptive>
int32_t notch(int32_t* re, int32_t* im, uint32_t n) {
    if (!re || !im || n < 8) return 0;
    const uint32_t width = n / 2 + 1;
    const uint32_t last = (n - 1) * width;  // row n - 1: vertical frequency -1
    for (uint32_t k = 1; k <= 3; ++k) {
        const uint32_t c = k * n / 8;
        if constexpr (kAdaptive) {
            const int32_t p0 = power(re[c], im[c]);
            if (!(p0 > power(re[last + c], im[last + c]) && p0 > power(re[width + c], im[width + c]))) continue;
        }
        re[c] = smooth(re[last + c], re[c], re[width + c]);
        im[c] = smooth(im[width + c], im[c], im[last + c]);
    }
    return 0;
}

}  // namespace

int32_t filter_block(int32_t* re, int32_t* im, uint32_t n, void*, uint32_t, void*) { return notch<true>(re, im, n); }

int32_t filter_block_non_adaptive(int32_t* re, int32_t* im, uint32_t n, void*, uint32_t, void*) {
    return notch<false>(re, im, n);
}

}  // namespace qv_preproc
