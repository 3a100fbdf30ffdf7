// Per-pixel forms of the primitives the orientation field needs (see the
// header); clarity over speed, since they run over block grids and one
// image per call.
#include "bal_orient_support.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fx_alloc.h"
#include "qv_returncodes.h"

namespace bal_orient {
namespace {

// Supplies a gradient pass, two 3x3 means and the enlargement of a block grid whose values wrap at
// 256. Both means run through one template that reads from a private copy, so input and output may
// be the same buffer. The enlargement looks up a cell and an offset on each axis, blends along the
// two neighbouring grid rows, then blends those two results downwards. Nothing is kept between
// calls.
template <typename T>
uint32_t box_mean(const T* in, uint32_t rows, uint32_t cols, T* out) {
    const std::size_t count = std::size_t{rows} * cols;
    if (count == 0) return QVI_OK;
    T* copy = static_cast<T*>(fx_malloc(count * sizeof(T)));
    if (!copy) return QVI_NO_MEMORY;
    std::memcpy(copy, in, count * sizeof(T));
    for (uint32_t r = 0; r < rows; ++r) {
        const uint32_t r0 = r > 0 ? r - 1 : 0, r1 = std::min(r + 1, rows - 1);
        for (uint32_t c = 0; c < cols; ++c) {
            const uint32_t c0 = c > 0 ? c - 1 : 0, c1 = std::min(c + 1, cols - 1);
            int32_t sum = 0;
            for (uint32_t y = r0; y <= r1; ++y)
                for (uint32_t x = c0; x <= c1; ++x) sum += copy[std::size_t{y} * cols + x];
            // The window is cut at the border: in an image of 3 x 3 or more it holds 4 pixels in a
            // corner, 6 on an edge and 9 inside.
            const int32_t taps = int32_t((r1 - r0 + 1) * (c1 - c0 + 1));
            out[std::size_t{r} * cols + c] = static_cast<T>(sum / taps);  // sum >= 0 for uint8: floor
        }
    }
    fx_free(copy);
    return QVI_OK;
}

// One interpolation step from p toward q, k of f, modulo 256.
uint8_t cyclic_step(uint8_t p, uint8_t q, uint32_t k, uint32_t f) {
    const uint32_t d = uint8_t(q - p);
    bool up = d < 128;
    // At half a turn both ways are equally long. Going through the wrap for either order keeps the
    // path the same when p and q are swapped: 192 climbs to 64, 64 descends to 192.
    if (d == 128) up = p > q;  // across the 0/255 wrap
    const uint32_t dist = up ? d : 256 - d;
    const uint32_t move = k * dist / f;
    return static_cast<uint8_t>(up ? p + move : p - move);
}

// Cell index and offset of an output coordinate along one axis.
void locate(uint32_t pos, uint32_t blocks, uint32_t f, uint32_t& cell, uint32_t& offset) {
    const uint32_t h = f / 2;
    if (blocks < 2) {
        cell = offset = 0;
        return;
    }
    const uint32_t last = h + (blocks - 1) * f - 1;
    // Positions beyond the outer block centres are held. With 3 blocks of 8, h is 4 and last is
    // 19: position 0 gives cell 0, offset 0, and position 23 gives cell 1, offset 7, so cell + 1
    // stays inside the grid.
    const uint32_t p = std::clamp(pos, h, last) - h;
    cell = p / f;
    offset = p % f;
}

}  // namespace

void sobel_2(const uint8_t* in, uint32_t rows, uint32_t cols, int8_t* gx, int8_t* gy) {
    const std::size_t count = std::size_t{rows} * cols;
    // Border pixels keep this 0. The outputs are cleared before the input is read, so they must
    // not overlap it.
    std::fill(gx, gx + count, int8_t{0});
    std::fill(gy, gy + count, int8_t{0});
    if (rows < 3 || cols < 3) return;
    for (uint32_t r = 1; r + 1 < rows; ++r) {
        const uint8_t* up = in + std::size_t{r - 1} * cols;
        const uint8_t* mid = in + std::size_t{r} * cols;
        const uint8_t* down = in + std::size_t{r + 1} * cols;
        for (uint32_t c = 1; c + 1 < cols; ++c) {
            const int32_t x = (up[c + 1] + 2 * mid[c + 1] + down[c + 1]) - (up[c - 1] + 2 * mid[c - 1] + down[c - 1]);
            const int32_t y = (down[c - 1] + 2 * down[c] + down[c + 1]) - (up[c - 1] + 2 * up[c] + up[c + 1]);
            // One side weighs 4, so a difference is at most 4 * 255 = 1020, and 1020 / 8 = 127
            // still fits int8_t.
            gx[std::size_t{r} * cols + c] = static_cast<int8_t>(x / 8);
            gy[std::size_t{r} * cols + c] = static_cast<int8_t>(y / 8);
        }
    }
}

uint32_t blur_uint8(const uint8_t* in, uint32_t rows, uint32_t cols, uint8_t* out) {
    return box_mean(in, rows, cols, out);
}

uint32_t blur_int16(const int16_t* in, uint32_t rows, uint32_t cols, int16_t* out) {
    return box_mean(in, rows, cols, out);
}

void scale_up_bilinear_cyclic(const uint8_t* grid, uint32_t block_rows, uint32_t block_cols, uint32_t f,
                              uint8_t* out, uint32_t out_rows, uint32_t out_cols) {
    if (block_rows == 0 || block_cols == 0 || f == 0) return;
    for (uint32_t r = 0; r < out_rows; ++r) {
        uint32_t i, y;
        locate(r, block_rows, f, i, y);
        const uint32_t i1 = std::min(i + 1, block_rows - 1);
        for (uint32_t c = 0; c < out_cols; ++c) {
            uint32_t j, x;
            locate(c, block_cols, f, j, x);
            const uint32_t j1 = std::min(j + 1, block_cols - 1);
            const uint8_t t = cyclic_step(grid[i * block_cols + j], grid[i * block_cols + j1], x, f);
            const uint8_t u = cyclic_step(grid[i1 * block_cols + j], grid[i1 * block_cols + j1], x, f);
            out[std::size_t{r} * out_cols + c] = cyclic_step(t, u, y, f);
        }
    }
}

}  // namespace bal_orient
