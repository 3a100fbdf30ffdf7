// The separable 3 x 3 smoothers: box mean, binomial mean and the bilinear
// completion of a zero-stuffed image. One body serves all three; they differ
// in their tap weights and in what they divide by at the borders.
//
// Each output row is made in two passes over a row of column sums, so the
// inner loops are plain array arithmetic with a compile-time divisor and the
// compiler can vectorise them.
#include <cstring>

#include "bal_filter_common.h"
#include "bal_filter_dispatch.h"
#include "bal_filter_smooth.h"
#include "bal_filters.h"

namespace bal {
namespace {

// Tap weights side-centre-side and the divisor for the weights present.
struct BoxTaps {
    static constexpr int side = 1, centre = 1;
    static int vdiv(int present, uint32_t, uint32_t) { return present; }
    static int hdiv(int present, uint32_t, uint32_t) { return present; }
};
struct BinomialTaps {
    static constexpr int side = 1, centre = 2;
    static int vdiv(int present, uint32_t, uint32_t) { return present; }
    static int hdiv(int present, uint32_t, uint32_t) { return present; }
};
// Between samples the 1-2-1 sum holds two samples of weight 1 or one of weight
// 2, so / 2 per axis is the mean; past the last sample (an even size) only
// one neighbour carries a sample and the factor is 1.
struct UpsampleTaps {
    static constexpr int side = 1, centre = 2;
    static int vdiv(int, uint32_t r, uint32_t rows) { return (r + 1 == rows && rows % 2 == 0) ? 1 : 2; }
    static int hdiv(int, uint32_t c, uint32_t cols) { return (c + 1 == cols && cols % 2 == 0) ? 1 : 2; }
};

// Interior pixels 1 .. cols - 2 of a row from its column sums, divided by
// the compile-time D (a multiply and shift, or a shift).
template <typename T, typename Taps, int D>
BAL_KERNEL void interior(const SmoothAcc<T>* __restrict cs, uint32_t cols, T* __restrict o) {
    using Acc = SmoothAcc<T>;
    constexpr Acc S = Taps::side, C = Taps::centre, div = D;
    for (uint32_t c = 1; c + 1 < cols; ++c) o[c] = T(Acc(Acc(S * cs[c - 1] + C * cs[c]) + S * cs[c + 1]) / div);
}

// The rows, the column sums and the output never overlap (in place, the rows
// above and at r are ring copies), which lets the loops vectorise.
template <typename T, typename Taps>
BAL_KERNEL void smooth_row(const T* __restrict up, const T* __restrict mid, const T* __restrict down, uint32_t r,
                           uint32_t rows, uint32_t cols, SmoothAcc<T>* __restrict cs, T* __restrict o) {
    using Acc = SmoothAcc<T>;
    constexpr Acc S = Taps::side, C = Taps::centre;
    if (up && down) {
        for (uint32_t c = 0; c < cols; ++c) cs[c] = Acc(Acc(S * Acc(up[c]) + C * Acc(mid[c])) + S * Acc(down[c]));
    } else if (up) {
        for (uint32_t c = 0; c < cols; ++c) cs[c] = Acc(S * Acc(up[c]) + C * Acc(mid[c]));
    } else if (down) {
        for (uint32_t c = 0; c < cols; ++c) cs[c] = Acc(C * Acc(mid[c]) + S * Acc(down[c]));
    } else {
        for (uint32_t c = 0; c < cols; ++c) cs[c] = Acc(C * Acc(mid[c]));
    }
    const int vw = Taps::centre + (up ? Taps::side : 0) + (down ? Taps::side : 0);
    const int vd = Taps::vdiv(vw, r, rows);
    if (cols == 1) {
        o[0] = T(Acc(cs[0] * C) / Acc(vd * Taps::hdiv(Taps::centre, 0, 1)));
        return;
    }
    const int ew = Taps::centre + Taps::side;
    o[0] = T(Acc(C * cs[0] + S * cs[1]) / Acc(vd * Taps::hdiv(ew, 0, cols)));
    o[cols - 1] = T(Acc(S * cs[cols - 2] + C * cs[cols - 1]) / Acc(vd * Taps::hdiv(ew, cols - 1, cols)));
    if (cols < 3) return;
    switch (vd * Taps::hdiv(Taps::centre + 2 * Taps::side, 1, cols)) {
        case 1: return interior<T, Taps, 1>(cs, cols, o);
        case 2: return interior<T, Taps, 2>(cs, cols, o);
        case 3: return interior<T, Taps, 3>(cs, cols, o);
        case 4: return interior<T, Taps, 4>(cs, cols, o);
        case 6: return interior<T, Taps, 6>(cs, cols, o);
        case 8: return interior<T, Taps, 8>(cs, cols, o);
        case 9: return interior<T, Taps, 9>(cs, cols, o);
        case 12: return interior<T, Taps, 12>(cs, cols, o);
        case 16: return interior<T, Taps, 16>(cs, cols, o);
        default: return;
    }
}

template <typename T, typename Taps>
struct Smooth3x3 {
    BAL_KERNEL static void run(const T* in, uint32_t rows, uint32_t cols, T* out, T* ring, SmoothAcc<T>* cs) {
        RowWindow<T, 1> win(in, out, rows, cols, ring);
        for (uint32_t r = 0; r < rows; ++r) {
            win.advance(r);
            smooth_row<T, Taps>(win.row(int64_t(r) - 1), win.row(r), win.row(int64_t(r) + 1), r, rows, cols, cs,
                                out + std::size_t(r) * cols);
        }
    }
};

template <typename T, typename Taps>
uint32_t smooth3x3(const T* in, uint32_t rows, uint32_t cols, T* out) {
    if (rows == 0 || cols == 0) return QVI_OK;
    Scratch scratch;
    void* p[2];
    // Sized for the window sums as always, so the use of the heap is unchanged.
    if (!scratch.take({in == out ? RowWindow<T, 1>::ring_bytes(cols) : 0, sizeof(WindowAcc<T>) * cols}, p))
        return QVI_NO_MEMORY;
    simd::run<Smooth3x3<T, Taps>>(in, rows, cols, out, static_cast<T*>(p[0]), static_cast<SmoothAcc<T>*>(p[1]));
    return QVI_OK;
}

}  // namespace

template <typename T>
uint32_t box_mean(const T* in, uint32_t rows, uint32_t cols, T* out) {
    return smooth3x3<T, BoxTaps>(in, rows, cols, out);
}
template <typename T>
uint32_t binomial_mean(const T* in, uint32_t rows, uint32_t cols, T* out) {
    return smooth3x3<T, BinomialTaps>(in, rows, cols, out);
}
template <typename T>
void binomial_row(const T* up, const T* mid, const T* down, uint32_t cols, SmoothAcc<T>* cs, T* o) {
    smooth_row<T, BinomialTaps>(up, mid, down, 0, 0, cols, cs, o);
}
template <typename T>
void box_row(const T* up, const T* mid, const T* down, uint32_t cols, SmoothAcc<T>* cs, T* o) {
    smooth_row<T, BoxTaps>(up, mid, down, 0, 0, cols, cs, o);
}

#define BAL_SMOOTH_INSTANTIATE(T)                                                             \
    template uint32_t box_mean<T>(const T*, uint32_t, uint32_t, T*);                          \
    template uint32_t binomial_mean<T>(const T*, uint32_t, uint32_t, T*);                     \
    template void binomial_row<T>(const T*, const T*, const T*, uint32_t, SmoothAcc<T>*, T*); \
    template void box_row<T>(const T*, const T*, const T*, uint32_t, SmoothAcc<T>*, T*);
BAL_SMOOTH_INSTANTIATE(uint8_t)
BAL_SMOOTH_INSTANTIATE(int8_t)
BAL_SMOOTH_INSTANTIATE(uint16_t)
BAL_SMOOTH_INSTANTIATE(int16_t)
BAL_SMOOTH_INSTANTIATE(int32_t)
BAL_SMOOTH_INSTANTIATE(uint32_t)
#undef BAL_SMOOTH_INSTANTIATE

}  // namespace bal

extern "C" {

uint32_t bal_blur_uint8(const uint8_t* in, uint32_t rows, uint32_t cols, uint8_t* out) {
    return bal::box_mean(in, rows, cols, out);
}
uint32_t bal_blur_uint16(const uint16_t* in, uint32_t rows, uint32_t cols, uint16_t* out) {
    return bal::box_mean(in, rows, cols, out);
}
uint32_t bal_blur_int8(const int8_t* in, uint32_t rows, uint32_t cols, int8_t* out) {
    return bal::box_mean(in, rows, cols, out);
}
uint32_t bal_blur_int16(const int16_t* in, uint32_t rows, uint32_t cols, int16_t* out) {
    return bal::box_mean(in, rows, cols, out);
}
uint32_t bal_blur_int32(const int32_t* in, uint32_t rows, uint32_t cols, int32_t* out) {
    return bal::box_mean(in, rows, cols, out);
}

uint32_t bal_blur_weighted_uint8(const uint8_t* in, uint32_t rows, uint32_t cols, uint8_t* out) {
    return bal::binomial_mean(in, rows, cols, out);
}
uint32_t bal_blur_weighted_uint16(const uint16_t* in, uint32_t rows, uint32_t cols, uint16_t* out) {
    return bal::binomial_mean(in, rows, cols, out);
}
uint32_t bal_blur_weighted_int8(const int8_t* in, uint32_t rows, uint32_t cols, int8_t* out) {
    return bal::binomial_mean(in, rows, cols, out);
}
uint32_t bal_blur_weighted_int16(const int16_t* in, uint32_t rows, uint32_t cols, int16_t* out) {
    return bal::binomial_mean(in, rows, cols, out);
}
uint32_t bal_blur_weighted_int32(const int32_t* in, uint32_t rows, uint32_t cols, int32_t* out) {
    return bal::binomial_mean(in, rows, cols, out);
}

uint32_t bal_blur_weighted_int8_upsample(const int8_t* in, uint32_t rows, uint32_t cols, int8_t* out) {
    return bal::smooth3x3<int8_t, bal::UpsampleTaps>(in, rows, cols, out);
}

}  // extern "C"
