// Background masks: marking the pixels that differ from a background value,
// and filling the background with a smooth continuation of the foreground's
// edge. The fill works on 8 x 8 blocks, so its growing passes cost blocks,
// not pixels.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "bal_filters.h"
#include "bal_image.h"
#include "bal_image_internal.h"
#include "bal_scaling.h"
#include "fx_alloc.h"
#include "qv_returncodes.h"

namespace bal {
namespace {

constexpr uint32_t kBlock = 8;

// True when one of the 8 neighbours of the interior pixel i has mask value
// `want` (0 or non-zero).
bool neighbour_is(const uint8_t* mask, uint32_t cols, std::size_t i, bool want) {
    const std::size_t up = i - cols, down = i + cols;
    const std::size_t nb[8] = {up - 1, up, up + 1, i - 1, i + 1, down - 1, down, down + 1};
    for (std::size_t k : nb)
        if ((mask[k] != 0) == want) return true;
    return false;
}

// Every empty block next to a filled one takes the largest neighbour, one
// ring per round, each round read from the previous one.
void grow_blocks(uint8_t* grid, uint8_t* next, uint32_t br, uint32_t bc) {
    for (;;) {
        std::memcpy(next, grid, std::size_t(br) * bc);
        uint32_t filled = 0;
        for (uint32_t i = 0; i < br; ++i)
            for (uint32_t j = 0; j < bc; ++j) {
                if (grid[i * bc + j] != 0) continue;
                uint8_t best = 0;
                for (int64_t di = -1; di <= 1; ++di)
                    for (int64_t dj = -1; dj <= 1; ++dj) {
                        const int64_t ni = i + di, nj = j + dj;
                        if ((di == 0 && dj == 0) || ni < 0 || nj < 0 || ni >= br || nj >= bc) continue;
                        best = std::max(best, grid[ni * bc + nj]);
                    }
                if (best != 0) next[i * bc + j] = best, ++filled;
            }
        std::memcpy(grid, next, std::size_t(br) * bc);
        if (filled == 0) return;
    }
}

}  // namespace

uint32_t mask_image(const uint8_t* in, uint32_t rows, uint32_t cols, const uint8_t* mask, uint8_t* out) {
    const uint32_t br = (rows + kBlock - 1) / kBlock, bc = (cols + kBlock - 1) / kBlock;
    const std::size_t n = std::size_t(rows) * cols, nb = std::size_t(br) * bc;
    const std::size_t plane_cols = std::size_t(bc) * kBlock;
    auto* plane = static_cast<uint8_t*>(fx_malloc(std::max<std::size_t>(nb * kBlock * kBlock, 1)));
    auto* grid = static_cast<uint8_t*>(fx_malloc(std::max<std::size_t>(nb, 1)));
    auto* next = static_cast<uint8_t*>(fx_malloc(std::max<std::size_t>(nb, 1)));
    auto* blurred = static_cast<uint8_t*>(fx_malloc(std::max<std::size_t>(n, 1)));
    if (lib_memory_check(plane, grid, next, blurred, nullptr, nullptr, nullptr, 4) != QVI_OK) return QVI_NO_MEMORY;
    if (out != in) std::memmove(out, in, n);
    std::memset(grid, 0, nb);
    for (uint32_t r = 1; r + 1 < rows; ++r)
        for (uint32_t c = 1; c + 1 < cols; ++c) {
            const std::size_t i = std::size_t(r) * cols + c;
            if (mask[i] == 0 || !neighbour_is(mask, cols, i, false)) continue;
            uint8_t& g = grid[(r / kBlock) * bc + c / kBlock];
            g = std::max(g, out[i]);
        }
    grow_blocks(grid, next, br, bc);
    uint32_t rc = bal_blur_uint8(grid, br, bc, grid);
    if (rc == QVI_OK) {
        bal_scale_up_bilinear_uint8(grid, br, bc, kBlock, plane, br * kBlock, bc * kBlock);
        for (uint32_t r = 0; r < rows; ++r)
            for (uint32_t c = 0; c < cols; ++c)
                if (mask[std::size_t(r) * cols + c] == 0) out[std::size_t(r) * cols + c] = plane[r * plane_cols + c];
        rc = bal_blur_uint8(out, rows, cols, blurred);
    }
    if (rc == QVI_OK) {
        for (uint32_t r = 1; r + 1 < rows; ++r)
            for (uint32_t c = 1; c + 1 < cols; ++c) {
                const std::size_t i = std::size_t(r) * cols + c;
                if (mask[i] == 0 && neighbour_is(mask, cols, i, true)) out[i] = blurred[i];
            }
    }
    fx_free(plane);
    fx_free(grid);
    fx_free(next);
    fx_free(blurred);
    return rc;
}

}  // namespace bal

extern "C" {

void bal_get_mask(const uint8_t* in, uint16_t rows, uint16_t cols, uint8_t value, uint8_t* out) {
    const std::size_t n = std::size_t(rows) * cols;
    for (std::size_t i = 0; i < n; ++i) out[i] = in[i] != value ? 1 : 0;
}

void bal_mask_image(const uint8_t* in, uint16_t rows, uint16_t cols, const uint8_t* mask, uint8_t* out) {
    // Without scratch the background stays as it is.
    if (bal::mask_image(in, rows, cols, mask, out) != QVI_OK && out != in)
        std::memcpy(out, in, std::size_t(rows) * cols);
}

}  // extern "C"
