// Grey-level erosion and dilation: one body over the pixel operation (min or
// max) and the structuring element. The square takes each column's extreme
// once and combines three neighbouring columns, which vectorises as plain
// min/max over arrays.
#include <algorithm>
#include <cstring>

#include "bal_filter_common.h"
#include "bal_morphology.h"

namespace bal {
namespace {

struct Min {
    static uint8_t op(uint8_t a, uint8_t b) { return std::min(a, b); }
};
struct Max {
    static uint8_t op(uint8_t a, uint8_t b) { return std::max(a, b); }
};

// Either u or d may be null, which stands for a row beyond the top or bottom edge; m must be a
// real row. The output o must overlap neither the three source rows nor col, because all five
// pointers are declared restrict.
template <typename Op, bool Square>
void morph_row(const uint8_t* __restrict u, const uint8_t* __restrict m, const uint8_t* __restrict d, uint32_t cols,
               uint8_t* __restrict col, uint8_t* __restrict o) {
    // Column extremes: the whole column for the square, the centre's up and
    // down neighbours with itself for the cross.
    if (u && d)
        for (uint32_t c = 0; c < cols; ++c) col[c] = Op::op(Op::op(u[c], m[c]), d[c]);
    else if (u || d) {
        // At the top or bottom row the one neighbour that exists is used alone, so nothing is
        // padded in.
        const uint8_t* v = u ? u : d;
        for (uint32_t c = 0; c < cols; ++c) col[c] = Op::op(v[c], m[c]);
    } else {
        // An image of a single row has neither neighbour, and each column's extreme is the pixel
        // itself.
        std::memcpy(col, m, cols);
    }
    // With col at the sides the result covers all nine pixels of the square. With m there, the
    // side columns give just their centre pixel, which leaves the five pixels of the cross.
    const uint8_t* side = Square ? col : m;
    // A single column has no side neighbour: side[1] would lie past the row, and cols - 2 would
    // wrap round.
    if (cols == 1) {
        o[0] = col[0];
        return;
    }
    o[0] = Op::op(col[0], side[1]);
    for (uint32_t c = 1; c + 1 < cols; ++c) o[c] = Op::op(Op::op(side[c - 1], col[c]), side[c + 1]);
    o[cols - 1] = Op::op(side[cols - 2], col[cols - 1]);
}

// Works in place as well: the ring for source rows is requested just when in equals out, while the
// column buffer is needed either way.
template <typename Op, bool Square>
uint32_t morph(const uint8_t* in, uint32_t rows, uint32_t cols, uint8_t* out) {
    if (rows == 0 || cols == 0) return QVI_OK;
    Scratch scratch;
    void* p[2];
    if (!scratch.take({in == out ? RowWindow<uint8_t, 1>::ring_bytes(cols) : 0, cols}, p)) return QVI_NO_MEMORY;
    RowWindow<uint8_t, 1> win(in, out, rows, cols, static_cast<uint8_t*>(p[0]));
    uint8_t* col = static_cast<uint8_t*>(p[1]);
    for (uint32_t r = 0; r < rows; ++r) {
        // The window has to advance before row r is written, since in place the next row still
        // needs the unfiltered row r as its upper neighbour.
        win.advance(r);
        morph_row<Op, Square>(win.row(int64_t(r) - 1), win.row(r), win.row(int64_t(r) + 1), cols, col,
                              out + std::size_t(r) * cols);
    }
    return QVI_OK;
}

// The second pass runs in place on out, so in stays intact when it is a separate buffer. If the
// second pass fails, out is left holding the result of the first.
template <typename First, typename Second>
uint32_t chain(const uint8_t* in, uint32_t rows, uint32_t cols, uint8_t* out) {
    const uint32_t rc = morph<First, true>(in, rows, cols, out);
    return rc != QVI_OK ? rc : morph<Second, true>(out, rows, cols, out);
}

}  // namespace
}  // namespace bal

extern "C" {

uint32_t bal_erode_uint8(const uint8_t* in, uint32_t rows, uint32_t cols, uint8_t* out) {
    return bal::morph<bal::Min, true>(in, rows, cols, out);
}
uint32_t bal_dilate_uint8(const uint8_t* in, uint32_t rows, uint32_t cols, uint8_t* out) {
    return bal::morph<bal::Max, true>(in, rows, cols, out);
}
uint32_t bal_erode_small_uint8(const uint8_t* in, uint32_t rows, uint32_t cols, uint8_t* out) {
    return bal::morph<bal::Min, false>(in, rows, cols, out);
}
uint32_t bal_dilate_small_uint8(const uint8_t* in, uint32_t rows, uint32_t cols, uint8_t* out) {
    return bal::morph<bal::Max, false>(in, rows, cols, out);
}
// Erosion first removes bright details narrower than the square, and the dilation then gives the
// surviving shapes their size back.
uint32_t bal_open_uint8(const uint8_t* in, uint32_t rows, uint32_t cols, uint8_t* out) {
    return bal::chain<bal::Min, bal::Max>(in, rows, cols, out);
}
// The reverse order fills narrow dark gaps.
uint32_t bal_close_uint8(const uint8_t* in, uint32_t rows, uint32_t cols, uint8_t* out) {
    return bal::chain<bal::Max, bal::Min>(in, rows, cols, out);
}

}  // extern "C"
