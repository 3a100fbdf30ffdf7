// The correlation channel shared by the band filters: a kernel over the
// mean-removed image (zero outside), shifted and kept to 16 bits.
#pragma once
#include <algorithm>
#include <cstdint>

#include "fx_alloc.h"

namespace callib {

enum class MeanRule { Byte, FloorNegative };

template <class In, int Side>
void channel(int16_t* out, const In* in, int rows, int cols, const int16_t (&H)[Side][Side], MeanRule rule, int shift) {
    if (!out || !in || rows < 1 || cols < 1) return;
    constexpr int h = (Side - 1) / 2;
    const int64_t count = int64_t{rows} * cols;
    int64_t sum = 0;
    for (int64_t i = 0; i < count; ++i) sum += in[i];
    int32_t m;
    if (rule == MeanRule::Byte) {
        m = static_cast<uint8_t>(sum / count);
    } else {
        m = static_cast<int16_t>(sum / count);
        if (m < 0) m -= 1;
    }
    // Fast road: the mean-removed image in a zero border, so every tap is read
    // without a bounds test.
    const int64_t pc = int64_t{cols} + 2 * h, pr = int64_t{rows} + 2 * h;
    int32_t* pad = static_cast<int32_t*>(fx_calloc(static_cast<size_t>(pc * pr), sizeof(int32_t)));
    if (pad) {
        for (int64_t r = 0; r < rows; ++r)
            for (int64_t c = 0; c < cols; ++c) pad[(r + h) * pc + c + h] = static_cast<int32_t>(in[r * cols + c]) - m;
        for (int64_t r = 0; r < rows; ++r)
            for (int64_t c = 0; c < cols; ++c) {
                int32_t acc = 0;
                for (int i = 0; i < Side; ++i) {
                    const int32_t* row = pad + (r + i) * pc + c;
                    for (int j = 0; j < Side; ++j) acc += H[i][j] * row[j];
                }
                out[r * cols + c] = static_cast<int16_t>(acc >> shift);
            }
        fx_free(pad);
        return;
    }
    // Without scratch memory: the same sums with the taps clipped to the image.
    for (int r = 0; r < rows; ++r) {
        const int i0 = std::max(0, h - r), i1 = std::min(Side - 1, rows - 1 - r + h);
        for (int c = 0; c < cols; ++c) {
            const int j0 = std::max(0, h - c), j1 = std::min(Side - 1, cols - 1 - c + h);
            int32_t acc = 0;
            for (int i = i0; i <= i1; ++i) {
                const In* row = in + static_cast<int64_t>(r + i - h) * cols + (c - h);
                for (int j = j0; j <= j1; ++j) acc += H[i][j] * (static_cast<int32_t>(row[j]) - m);
            }
            out[static_cast<int64_t>(r) * cols + c] = static_cast<int16_t>(acc >> shift);
        }
    }
}

}  // namespace callib
