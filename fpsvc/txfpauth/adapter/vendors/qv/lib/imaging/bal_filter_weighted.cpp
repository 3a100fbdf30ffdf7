// The 3 x 3 mean weighted by a per-pixel weight image. The first and last
// rows are the plain box mean; the weights act on the rows between.
//
// Weighted column sums are held in a type twice the pixel width and at least
// 32 bits, so nine taps of any pixel with weights up to 255 cannot overflow.
#include <type_traits>

#include "bal_filter_common.h"
#include "bal_filter_smooth.h"
#include "bal_filters.h"

namespace bal {
namespace {

// Averages each 3 x 3 window with a weight per pixel, one row at a time. Every inner row first
// gets column sums of weighted values and of weights, then adds three neighbouring columns and
// divides. The top and bottom rows go to the shared box filter instead. A row window supplies
// unfiltered neighbours, which lets the output replace the input. The accumulator is 64-bit for
// 32-bit pixels and 32-bit for narrower ones, signed wherever the pixel is.
template <typename T>
using WeightedAcc = std::conditional_t<(sizeof(T) >= 4), std::conditional_t<std::is_signed_v<T>, int64_t, uint64_t>,
                                       std::conditional_t<std::is_signed_v<T> || sizeof(T) == 1, int32_t, uint32_t>>;

// All six row pointers must be valid, so the caller uses this only for rows with a neighbour on
// both sides. ps and ws are scratch for cols entries each.
template <typename T>
void weighted_row(const T* up, const T* mid, const T* down, const uint8_t* wu, const uint8_t* wm, const uint8_t* wd,
                  uint32_t cols, WeightedAcc<T>* ps, uint32_t* ws, T* o) {
    using Acc = WeightedAcc<T>;
    for (uint32_t c = 0; c < cols; ++c) {
        // Each factor is widened before the multiplication, so the products for 32-bit pixels are
        // formed in 64 bits.
        ps[c] = Acc(wu[c]) * Acc(up[c]) + Acc(wm[c]) * Acc(mid[c]) + Acc(wd[c]) * Acc(down[c]);
        ws[c] = uint32_t(wu[c]) + wm[c] + wd[c];
    }
    for (uint32_t c = 0; c < cols; ++c) {
        Acc p = ps[c];
        uint32_t w = ws[c];
        // Columns outside the image add neither value nor weight, so edge pixels are still divided
        // by exactly the weight they gathered.
        if (c > 0) p += ps[c - 1], w += ws[c - 1];
        if (c + 1 < cols) p += ps[c + 1], w += ws[c + 1];
        // Column sums 100, 300 and 200 with weights 2, 4 and 4 give 600 / 10 = 60. If all weights
        // are zero the pixel becomes 0, not its input value. Casting w keeps the division signed
        // for negative sums.
        o[c] = w ? T(p / Acc(w)) : T(0);
    }
}

template <typename T>
uint32_t weighted_mean(const T* in, uint32_t rows, uint32_t cols, const uint8_t* wt, T* out) {
    if (rows == 0 || cols == 0) return QVI_OK;
    using Acc = WeightedAcc<T>;
    Scratch scratch;
    void* p[4];
    // One allocation request covers the ring, the box row's column sums, and the weighted and
    // plain weight sums; the last three are reused by every row.
    if (!scratch.take({in == out ? RowWindow<T, 1>::ring_bytes(cols) : 0, sizeof(WindowAcc<T>) * cols,
                       sizeof(Acc) * cols, sizeof(uint32_t) * cols},
                      p))
        return QVI_NO_MEMORY;
    RowWindow<T, 1> win(in, out, rows, cols, static_cast<T*>(p[0]));
    for (uint32_t r = 0; r < rows; ++r) {
        win.advance(r);
        const T* up = win.row(int64_t(r) - 1);
        const T* down = win.row(int64_t(r) + 1);
        T* o = out + std::size_t(r) * cols;
        // A null neighbour marks the first or last row. An image of one or two rows takes only
        // this path and never reads the weights.
        if (!up || !down) {
            box_row<T>(up, win.row(r), down, cols, static_cast<SmoothAcc<T>*>(p[1]), o);
        } else {
            // Row 1 reads weight row 0 and the last inner row reads the final one, so the weight
            // image must cover all rows although the outer rows themselves are not weighted.
            const uint8_t* wm = wt + std::size_t(r) * cols;
            weighted_row<T>(up, win.row(r), down, wm - cols, wm, wm + cols, cols, static_cast<Acc*>(p[2]),
                            static_cast<uint32_t*>(p[3]), o);
        }
    }
    return QVI_OK;
}

}  // namespace
}  // namespace bal

extern "C" {

uint32_t bal_blur_with_weight_uint8(const uint8_t* in, uint32_t rows, uint32_t cols, const uint8_t* weights,
                                    uint8_t* out) {
    return bal::weighted_mean(in, rows, cols, weights, out);
}
uint32_t bal_blur_with_weight_uint16(const uint16_t* in, uint32_t rows, uint32_t cols, const uint8_t* weights,
                                     uint16_t* out) {
    return bal::weighted_mean(in, rows, cols, weights, out);
}
// Nine taps of a 32-bit pixel at weight 255 reach nearly 10^13, hence the 64-bit sums here and in
// the int32 version.
uint32_t bal_blur_with_weight_uint32(const uint32_t* in, uint32_t rows, uint32_t cols, const uint8_t* weights,
                                     uint32_t* out) {
    return bal::weighted_mean(in, rows, cols, weights, out);
}
uint32_t bal_blur_with_weight_int8(const int8_t* in, uint32_t rows, uint32_t cols, const uint8_t* weights,
                                   int8_t* out) {
    return bal::weighted_mean(in, rows, cols, weights, out);
}
uint32_t bal_blur_with_weight_int16(const int16_t* in, uint32_t rows, uint32_t cols, const uint8_t* weights,
                                    int16_t* out) {
    return bal::weighted_mean(in, rows, cols, weights, out);
}
uint32_t bal_blur_with_weight_int32(const int32_t* in, uint32_t rows, uint32_t cols, const uint8_t* weights,
                                    int32_t* out) {
    return bal::weighted_mean(in, rows, cols, weights, out);
}

}  // extern "C"
