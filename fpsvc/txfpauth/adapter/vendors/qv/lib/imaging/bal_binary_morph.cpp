// Clean-up and 3 x 3 morphology of binary maps and block masks. Windows are
// clipped to the image; the filters read a copy of their input, so out may
// be in.
#include <cstdint>
#include <cstring>

#include "bal_binarize.h"
#include "fx_alloc.h"
#include "qv_returncodes.h"

namespace bal {
namespace {

// Chosen at compile time, so each filter is built with its own rule and no test per pixel.
enum class Op { Erode, Dilate, Majority };

template <Op op>
uint32_t window_filter(const uint8_t* in, uint32_t rows, uint32_t cols, uint8_t* out) {
    const std::size_t n = std::size_t(rows) * cols;
    if (n == 0) return QVI_OK;
    // The snapshot keeps pixels already written from feeding the windows of later ones when out is
    // in.
    auto* copy = static_cast<uint8_t*>(fx_malloc(n));
    if (copy == nullptr) return QVI_NO_MEMORY;
    std::memcpy(copy, in, n);
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < cols; ++c) {
            uint32_t set = 0, taps = 0;
            for (int64_t dr = -1; dr <= 1; ++dr)
                for (int64_t dc = -1; dc <= 1; ++dc) {
                    const int64_t rr = r + dr, cc = c + dc;
                    if (rr < 0 || cc < 0 || rr >= rows || cc >= cols) continue;
                    // Counts the cells inside the image: in a map at least 2 x 2, that is 9
                    // inside, 6 on an edge and 4 in a corner.
                    ++taps;
                    set += copy[rr * cols + cc] != 0;
                }
            const std::size_t i = std::size_t(r) * cols + c;
            if constexpr (op == Op::Erode) {
                // Clears a set pixel if any cell in its window is zero. Comparing with taps rather
                // than 9 means the outside does not count as zero, so a fully set map is not eaten
                // from its border. Survivors keep their own value.
                out[i] = (copy[i] != 0 && set < taps) ? 0 : copy[i];
            } else if constexpr (op == Op::Dilate) {
                out[i] = (copy[i] == 0 && set > 0) ? 1 : copy[i];
            } else {
                const bool corner = (r == 0 || r + 1 == rows) && (c == 0 || c + 1 == cols);
                // A corner window has at most 4 cells and could never exceed 4, so it must be
                // fully set instead. Elsewhere at least 5 cells must be set, which is 5 of 9
                // inside but 5 of 6 on an edge.
                out[i] = corner ? (set == taps ? 1 : 0) : (set > 4 ? 1 : 0);
            }
        }
    fx_free(copy);
    return QVI_OK;
}

}  // namespace
}  // namespace bal

extern "C" {

// Flips a pixel only when all eight neighbours hold the opposite value. Border pixels have no full
// window and are copied as they are.
void bal_binarize_remove_holes(const uint8_t* in, uint32_t rows, uint32_t cols, uint8_t* out) {
    if (out != in) std::memcpy(out, in, std::size_t(rows) * cols);
    for (uint32_t r = 1; r + 1 < rows; ++r)
        for (uint32_t c = 1; c + 1 < cols; ++c) {
            uint32_t zeros = 0, ones = 0;
            for (int64_t dr = -1; dr <= 1; ++dr)
                for (int64_t dc = -1; dc <= 1; ++dc) {
                    if (dr == 0 && dc == 0) continue;
                    const uint8_t v = in[(r + dr) * cols + (c + dc)];
                    zeros += v == 0;
                    ones += v == 1;
                }
            const std::size_t i = std::size_t(r) * cols + c;
            if (in[i] == 1 && zeros == 8) out[i] = 0;
            else if (in[i] != 1 && ones == 8) out[i] = 1;
        }
}

uint32_t bal_binarize_blur(const uint8_t* in, uint32_t rows, uint32_t cols, uint8_t* out) {
    return bal::window_filter<bal::Op::Majority>(in, rows, cols, out);
}

uint32_t bal_erode(const uint8_t* in, uint32_t rows, uint32_t cols, uint8_t* out) {
    return bal::window_filter<bal::Op::Erode>(in, rows, cols, out);
}

uint32_t bal_dilate(const uint8_t* in, uint32_t rows, uint32_t cols, uint8_t* out) {
    return bal::window_filter<bal::Op::Dilate>(in, rows, cols, out);
}

// Erosion removes specks and dilation restores what survived, so a lone 1 disappears. If the
// second step runs out of memory, out is left holding the eroded map.
uint32_t bal_open(const uint8_t* in, uint32_t rows, uint32_t cols, uint8_t* out) {
    const uint32_t rc = bal_erode(in, rows, cols, out);
    return rc != QVI_OK ? rc : bal_dilate(out, rows, cols, out);
}

// The reverse order of opening: a lone 0 is filled by the dilation, and its now full window keeps
// it through the erosion.
uint32_t bal_close(const uint8_t* in, uint32_t rows, uint32_t cols, uint8_t* out) {
    const uint32_t rc = bal_dilate(in, rows, cols, out);
    return rc != QVI_OK ? rc : bal_erode(out, rows, cols, out);
}

// Keeps the top-left pixel of each 2 x 2 group without averaging. An odd last row or column is
// dropped: 5 x 5 becomes 2 x 2.
void bal_binarize_scale_down_2(const uint8_t* in, uint32_t rows, uint32_t cols, uint8_t* out) {
    if (rows < 2) return;
    const uint32_t oc = cols / 2;
    for (uint32_t i = 0; i < rows / 2; ++i)
        for (uint32_t j = 0; j < oc; ++j) out[std::size_t(i) * oc + j] = in[std::size_t(2 * i) * cols + 2 * j];
}

// Only the lowest bit of each byte counts, so 2 packs as 0 and 255 as 1. Each row starts on a new
// byte: 10 columns take 2 bytes.
void bal_binary_8bit_to_1bit(const uint8_t* in, uint32_t rows, uint32_t cols, uint8_t* out) {
    const std::size_t stride = (std::size_t(cols) + 7) / 8;
    std::memset(out, 0, stride * rows);
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < cols; ++c)
            if (in[std::size_t(r) * cols + c] & 1) out[r * stride + c / 8] |= uint8_t(0x80u >> (c % 8));
}

void bal_binary_1bit_to_8bit(const uint8_t* in, uint32_t rows, uint32_t cols, uint8_t* out) {
    const std::size_t stride = (std::size_t(cols) + 7) / 8;
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < cols; ++c)
            out[std::size_t(r) * cols + c] = (in[r * stride + c / 8] >> (7 - c % 8)) & 1;
}

void bal_binarize_remove_edges(uint8_t* a, uint8_t* b, uint32_t rows, uint32_t cols, uint32_t left, uint32_t right,
                               uint32_t top, uint32_t bottom) {
    for (uint32_t r = 0; r < rows; ++r) {
        // Adding bottom to r avoids an unsigned wrap when the band is taller than the image. With
        // 100 rows and bottom = 3, rows 97 to 99 match.
        const bool band_row = r < top || r + bottom >= rows;
        for (uint32_t c = 0; c < cols; ++c)
            if (band_row || c < left || c + right >= cols)
                a[std::size_t(r) * cols + c] = b[std::size_t(r) * cols + c] = 1;
    }
}

void bal_binarize_remove_dots(uint8_t* a, uint8_t* b, const uint8_t* quality, uint32_t rows, uint32_t cols) {
    // The backward loops start at rows - 2 and cols - 2, which would wrap for a size of 1.
    if (rows < 3 || cols < 3) return;
    auto visit = [&](uint32_t r, uint32_t c) {
        const std::size_t i = std::size_t(r) * cols + c;
        if (quality[i] <= 15) return;
        const uint8_t v = a[i];
        const uint32_t differ = (a[i - 1] != v) + (a[i + 1] != v) + (a[i - cols] != v) + (a[i + cols] != v);
        // Flips a pixel when at least three of its four direct neighbours differ. Both maps flip
        // together, so a pixel set in just one of them stays that way.
        if (differ > 2) a[i] = uint8_t(1 - a[i]), b[i] = uint8_t(1 - b[i]);
    };
    // Flips happen in place and affect later visits. A one-pixel line in columns 3 to 6 loses
    // column 3, which makes column 4 the new end, and so on until it is gone.
    for (uint32_t r = 1; r + 1 < rows; ++r)
        for (uint32_t c = 1; c + 1 < cols; ++c) visit(r, c);
    // The backward pass wears away lines that the forward pass could shorten only at their far
    // end, such as one starting in the unvisited border column.
    for (uint32_t r = rows - 2; r >= 1; --r)
        for (uint32_t c = cols - 2; c >= 1; --c) visit(r, c);
}

}  // extern "C"
