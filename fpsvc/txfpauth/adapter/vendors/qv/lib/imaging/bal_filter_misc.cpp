// Single-purpose smoothers: the vertical blur of alternate rows, the dark
// speckle remover and the selective mean.
#include <algorithm>
#include <cstring>

#include "bal_filter_common.h"
#include "bal_filters.h"
#include "bal_scaling.h"

namespace bal {
namespace {

// Three independent smoothers for 8-bit images, each able to run in place by its own means. The
// vertical blur reads its rows through a window that keeps unfiltered neighbours available. The
// speckle remover first maps how deep each dark dip is, then fills the deep ones from shallow
// neighbours. The selective mean works from a padded copy and averages only values close to the
// centre pixel.
uint32_t vertical_blur(const uint8_t* in, uint32_t rows, uint32_t cols, uint32_t flags, uint8_t* out) {
    if (rows == 0 || cols == 0) return QVI_OK;
    Scratch scratch;
    void* p[1];
    if (!scratch.take({in == out ? RowWindow<uint8_t, 1>::ring_bytes(cols) : 0}, p)) return QVI_NO_MEMORY;
    RowWindow<uint8_t, 1> win(in, out, rows, cols, static_cast<uint8_t*>(p[0]));
    for (uint32_t r = 0; r < rows; ++r) {
        // Comes before row r is written, since the next row still needs row r unfiltered as its
        // upper neighbour.
        win.advance(r);
        uint8_t* o = out + std::size_t(r) * cols;
        const uint8_t* m = win.row(r);
        const uint8_t* u = win.row(int64_t(r) - 1);
        const uint8_t* d = win.row(int64_t(r) + 1);
        // Bit 0 of flags selects the even rows and bit 1 the odd ones: 1 blurs rows 0, 2, 4, while
        // 3 blurs every row.
        const bool selected = (flags >> (r & 1)) & 1;
        if (!selected || (!u && !d)) {
            if (o != m) std::memcpy(o, m, cols);
        } else if (u && d) {
            // Weights 1-2-1 over 4, rounded down: 10, 20 and 31 give 81 >> 2 = 20.
            for (uint32_t c = 0; c < cols; ++c) o[c] = uint8_t((u[c] + 2 * m[c] + d[c]) >> 2);
        } else {
            // The first and last rows have one neighbour and take the plain average of the two
            // rows.
            const uint8_t* other = u ? u : d;
            for (uint32_t c = 0; c < cols; ++c) o[c] = uint8_t((other[c] + m[c]) >> 1);
        }
    }
    return QVI_OK;
}

// The depth map is finished before any pixel changes, so every decision rests on the unfiltered
// image.
uint32_t despeckle_dark(const uint8_t* in, uint32_t rows, uint32_t cols, uint8_t t, uint8_t* out) {
    if (rows == 0 || cols == 0) return QVI_OK;
    const std::size_t n = std::size_t(rows) * cols;
    Scratch scratch;
    void* p[1];
    if (!scratch.take({n}, p)) return QVI_NO_MEMORY;
    uint8_t* depth = static_cast<uint8_t*>(p[0]);
    auto px = [&](uint32_t r, uint32_t c) { return int16_t(in[std::size_t(r) * cols + c]); };
    for (uint32_t r = 0; r < rows; ++r) {
        for (uint32_t c = 0; c < cols; ++c) {
            const int16_t v = px(r, c);
            // A missing neighbour counts as 255 brighter, the largest difference possible, so it
            // never lowers the minimum taken below.
            const int16_t up = r > 0 ? int16_t(px(r - 1, c) - v) : 255;
            const int16_t dn = r + 1 < rows ? int16_t(px(r + 1, c) - v) : 255;
            const int16_t lf = c > 0 ? int16_t(px(r, c - 1) - v) : 255;
            const int16_t rt = c + 1 < cols ? int16_t(px(r, c + 1) - v) : 255;
            int16_t d = 0;
            if (up >= 1 && dn >= 1) d = std::min(up, dn);
            if (lf >= 1 && rt >= 1) d = std::min(std::min(lf, rt), d);
            depth[std::size_t(r) * cols + c] = uint8_t(d);
        }
    }
    if (out != in) std::memcpy(out, in, n);
    // Replaced pixels are deeper than t and only shallow ones are read, so an
    // in-place run reads nothing it has already changed.
    for (uint32_t r = 0; r < rows; ++r) {
        for (uint32_t c = 0; c < cols; ++c) {
            const std::size_t i = std::size_t(r) * cols + c;
            if (depth[i] <= t) continue;
            uint32_t s = 0, cnt = 0;
            auto take = [&](std::size_t j) {
                // Deep neighbours are left out so that one speckle pixel does not darken another's
                // replacement. With t = 10, a pixel of 40 among shallow neighbours 90, 92, 94 and
                // 96 has depth 50 and becomes 372 / 4 = 93.
                if (depth[j] <= t) s += in[j], ++cnt;
            };
            if (r > 0) take(i - cols);
            if (r + 1 < rows) take(i + cols);
            if (c > 0) take(i - 1);
            if (c + 1 < cols) take(i + 1);
            // A pixel with no shallow neighbour keeps its value, as in a 1 x 1 image.
            if (cnt) out[i] = uint8_t(s / cnt);
        }
    }
    return QVI_OK;
}

void selective_mean(const uint8_t* in, uint32_t rows, uint32_t cols, uint8_t k, uint8_t t, uint8_t* out) {
    if (rows == 0 || cols == 0) return;
    const std::size_t n = std::size_t(rows) * cols;
    if (k == 0) {
        if (out != in) std::memcpy(out, in, n);
        return;
    }
    // Computed in 64 bits so the padded size cannot wrap before it is checked; a size over the
    // limits leaves out unwritten.
    const uint64_t pr = uint64_t(rows) + 2u * k, pc = uint64_t(cols) + 2u * k;
    if (pr > UINT32_MAX || pc > UINT32_MAX || pr * pc > (uint64_t(1) << 40)) return;
    uint8_t* pad = static_cast<uint8_t*>(fx_malloc(std::size_t(pr * pc)));
    if (!pad) return;  // no result to report it with: out stays as it was
    (void)bal_increase_image_size(in, rows, cols, pad, uint32_t(pr), uint32_t(pc), k, k, 255);
    // The widest window, 511 x 511 for k = 255, sums to at most 66,585,855, which fits 32 bits.
    const uint32_t w = 2u * k + 1;
    for (uint32_t r = 0; r < rows; ++r) {
        for (uint32_t c = 0; c < cols; ++c) {
            // The padding shifts pixel (r, c) to (r + k, c + k), so the window's upper left corner
            // is at (r, c) in pad.
            const int32_t centre = pad[std::size_t(r + k) * pc + c + k];
            uint32_t s = 0, cnt = 0;
            for (uint32_t dr = 0; dr < w; ++dr) {
                const uint8_t* row = pad + std::size_t(r + dr) * pc + c;
                for (uint32_t dc = 0; dc < w; ++dc) {
                    const int32_t v = row[dc];
                    const int32_t diff = v > centre ? v - centre : centre - v;
                    // Padding of 255 passes this test only for bright centres: with t = 10 it
                    // counts for a centre of 250 but not for 240.
                    if (diff <= t) s += uint32_t(v), ++cnt;
                }
            }
            // The centre differs from itself by 0 and is always counted, so cnt is at least 1.
            out[std::size_t(r) * cols + c] = uint8_t(s / cnt);
        }
    }
    fx_free(pad);
}

}  // namespace
}  // namespace bal

extern "C" {

uint32_t bal_blur_vertically_uint8(const uint8_t* in, uint32_t rows, uint32_t cols, uint32_t flags, uint8_t* out) {
    return bal::vertical_blur(in, rows, cols, flags, out);
}
uint32_t bal_despeckle_dark_uint8(const uint8_t* in, uint32_t rows, uint32_t cols, uint8_t t, uint8_t* out) {
    return bal::despeckle_dark(in, rows, cols, t, out);
}
void bal_blur_selective_uint8(const uint8_t* in, uint32_t rows, uint32_t cols, uint8_t k, uint8_t t, uint8_t* out) {
    bal::selective_mean(in, rows, cols, k, t, out);
}

}  // extern "C"
