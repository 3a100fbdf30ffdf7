// Contrast stretches between histogram percentiles. A percentile pair that
// crosses (U below L, only for 50 % and more) wraps the 32-bit range, which
// maps every pixel to 0: callers pass small percents and rely on the
// mapping as it stands.
#include <cstdint>
#include <cstring>

#include "bal_normalize.h"

namespace bal {
namespace {

// L and U are the levels where a walk from each end of hist first passes more than T entries; L
// maps to 0 and U to 255. With L = 50 and U = 150, pixel 100 gives 50 * 255 / 100 = 127 and pixel
// 200 is clipped to 255.
void stretch(const uint32_t* hist, uint64_t count, int64_t percent, const uint8_t* in, std::size_t n, uint8_t* out) {
    const int64_t T = int64_t(count) * percent / 100;
    int64_t sum = 0;
    uint32_t L = 0;
    for (uint32_t g = 0; g < 256; ++g) {
        sum += hist[g];
        if (sum > T) {
            L = g;
            break;
        }
    }
    bool found = false;
    uint32_t U = 0;
    sum = 0;
    // Level 0 is not visited, so found stays false if the levels above it hold no more than T
    // entries. An empty histogram leaves L = 0 and R = 1, which turns each non-zero pixel into
    // 255.
    for (uint32_t g = 255; g >= 1; --g) {
        sum += hist[g];
        if (sum > T) {
            U = g, found = true;
            break;
        }
    }
    uint32_t R;
    // One level holds both percentiles, so U - L would divide by zero. An image filled with 100
    // gets L = 99 and R = 1, and its pixels become 255.
    if (found && U == L) {
        R = 1;
        if (L > 0) --L;
    } else if (found) {
        R = U - L;
    } else {
        R = L == 0 ? 1 : 0u - L;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const uint32_t p = in[i];
        if (p <= L) {
            out[i] = 0;
            continue;
        }
        const uint32_t v = (p - L) * 255 / R;
        out[i] = v >= 256 ? 255 : uint8_t(v);
    }
}

std::size_t pixels(int32_t rows, int32_t cols) {
    return rows < 1 || cols < 1 ? 0 : std::size_t(rows) * std::size_t(cols);
}

}  // namespace
}  // namespace bal

extern "C" {

void bal_stretch(const uint8_t* in, int32_t rows, int32_t cols, uint32_t percent, uint8_t* out) {
    if (percent > 99) return;
    uint32_t hist[256] = {};
    const std::size_t n = bal::pixels(rows, cols);
    for (std::size_t i = 0; i < n; ++i) ++hist[in[i]];
    bal::stretch(hist, n, percent, in, n, out);
}

void bal_stretch_ignore_white(const uint8_t* in, int32_t rows, int32_t cols, uint32_t percent, uint8_t white,
                              uint8_t* out) {
    if (percent > 99) return;
    uint32_t hist[256] = {};
    const std::size_t n = bal::pixels(rows, cols);
    for (std::size_t i = 0; i < n; ++i) ++hist[in[i]];
    // Levels from white upward leave the histogram but still count in n, so percent refers to the
    // whole image: with 1000 pixels, 600 of them white, 10 % skips 100 of the other 400.
    std::memset(hist + white, 0, (256 - std::size_t(white)) * sizeof(uint32_t));
    bal::stretch(hist, n, percent, in, n, out);
}

void bal_stretch_segmented(const uint8_t* in, uint16_t rows, uint16_t cols, int32_t percent, const uint8_t* mask,
                           uint16_t block_rows, uint16_t block_cols, uint16_t bs, uint8_t* out) {
    uint32_t hist[256] = {};
    uint64_t count = 0;
    for (uint32_t i = 0; i < block_rows; ++i)
        for (uint32_t j = 0; j < block_cols; ++j) {
            if (mask[i * block_cols + j] == 0) continue;
            for (uint32_t r = i * bs; r < (i + 1) * bs && r < rows; ++r)
                for (uint32_t c = j * bs; c < (j + 1) * bs && c < cols; ++c) ++hist[in[r * cols + c]], ++count;
        }
    // Only blocks with a non-zero mask entry choose the percentiles, yet the mapping is applied to
    // the whole image.
    bal::stretch(hist, count, percent, in, std::size_t(rows) * cols, out);
}

}  // extern "C"
