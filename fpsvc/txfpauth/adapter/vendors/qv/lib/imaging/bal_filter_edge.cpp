// Filters of an image's border band and of the edge of a foreground mask.
#include <cstring>
#include <type_traits>

#include "bal_filter_common.h"
#include "bal_filters.h"

namespace bal {
namespace {

// Smooths or rebuilds the outer band of an image, and softens pixels around a mask's outline. The
// band blur averages each band pixel with its neighbours and leaves the interior of out unwritten.
// The band replacement copies the image and then overwrites the band ring by ring, working
// outwards from the pixels just inside it. The mask blur averages masked neighbours into a scratch
// copy, which becomes the output at the end. In all three, out may be the same array as in.
bool in_band(uint32_t r, uint32_t c, uint32_t rows, uint32_t cols, uint32_t b) {
    return r < b || uint64_t(r) + b >= rows || c < b || uint64_t(c) + b >= cols;
}

// Box mean over the band with outside taps counted as v, always / 9.
uint32_t band_blur(const uint8_t* in, uint32_t rows, uint32_t cols, uint32_t b, uint8_t v, uint8_t* out) {
    // A zero band width succeeds without writing anything, even when out is a separate array.
    if (b == 0 || rows == 0 || cols == 0) return QVI_OK;
    Scratch scratch;
    void* p[1];
    // Only an in-place run asks for ring memory, because there the rows already written would
    // otherwise be read again as neighbours.
    if (!scratch.take({in == out ? RowWindow<uint8_t, 1>::ring_bytes(cols) : 0}, p)) return QVI_NO_MEMORY;
    RowWindow<uint8_t, 1> win(in, out, rows, cols, static_cast<uint8_t*>(p[0]));
    for (uint32_t r = 0; r < rows; ++r) {
        win.advance(r);
        const uint8_t* w[3] = {win.row(int64_t(r) - 1), win.row(r), win.row(int64_t(r) + 1)};
        // Rows within b of the top or bottom lie wholly in the band, so they skip the test per
        // pixel. The 64-bit sum keeps a huge b from wrapping.
        const bool whole_row = r < b || uint64_t(r) + b >= rows;
        uint8_t* o = out + std::size_t(r) * cols;
        for (uint32_t c = 0; c < cols; ++c) {
            if (!whole_row && !in_band(r, c, rows, cols, b)) {
                // With cols = 10 and b = 2, the test first fails at c = 2, c becomes 7 and the
                // loop goes on at 8, the first column of the right band.
                c = cols - b - 1;  // jump to the right band; the loop's ++ lands on it
                continue;
            }
            uint32_t s = 0;
            for (const uint8_t* row : w)
                for (int dc = -1; dc <= 1; ++dc) {
                    int64_t cc = int64_t(c) + dc;
                    // A corner pixel has four taps inside and five outside: with pixels of 10 and
                    // v = 255 the sum is 40 + 1275 = 1315, giving 146.
                    s += (row && cc >= 0 && cc < cols) ? row[cc] : v;
                }
            o[c] = uint8_t(s / 9);
        }
    }
    return QVI_OK;
}

// Rings from the inside out; every read of a ring sees the ring built before it.
void band_replace(const uint8_t* in, uint32_t rows, uint32_t cols, uint32_t b, uint8_t* out) {
    // The band must leave at least two rows and two columns inside it, so lo stays below hi for
    // every ring. With 10 rows the widest band is 4; a wider one returns before the copy and
    // leaves out as it was.
    if (b >= rows / 2 || b >= cols / 2) return;
    if (out != in) std::memcpy(out, in, std::size_t(rows) * cols);
    auto at = [&](uint32_t r, uint32_t c) -> uint8_t& { return out[std::size_t(r) * cols + c]; };
    // Step k writes the ring at distance k - 1 from the ring at distance k. For b = 2, row 1 is
    // built from row 2, then row 0 from the new row 1.
    for (uint32_t k = b; k >= 1; --k) {
        const uint32_t lo_r = k, hi_r = rows - k - 1, lo_c = k, hi_c = cols - k - 1;
        // Means along the row (column) next to the ring, over the valid span only.
        auto row_mean = [&](uint32_t src, uint32_t c) {
            uint32_t s = 0, n = 0;
            for (int64_t cc = int64_t(c) - 1; cc <= int64_t(c) + 1; ++cc)
                if (cc >= lo_c && cc <= hi_c) s += at(src, uint32_t(cc)), ++n;
            return uint8_t(n ? s / n : 0);
        };
        auto col_mean = [&](uint32_t src, uint32_t r) {
            uint32_t s = 0, n = 0;
            for (int64_t rr = int64_t(r) - 1; rr <= int64_t(r) + 1; ++rr)
                if (rr >= lo_r && rr <= hi_r) s += at(uint32_t(rr), src), ++n;
            return uint8_t(n ? s / n : 0);
        };
        for (uint32_t c = k - 1; c <= cols - k; ++c) {
            at(k - 1, c) = row_mean(k, c);
            at(rows - k, c) = row_mean(rows - k - 1, c);
        }
        // The row loop wrote only outside lo_r .. hi_r, so these means read none of its results.
        // Corners are written twice, with the same value both times.
        for (uint32_t r = k - 1; r <= rows - k; ++r) {
            at(r, k - 1) = col_mean(k, r);
            at(r, cols - k) = col_mean(cols - k - 1, r);
        }
    }
}

// Gives each pixel near the mask's outline the mean of the masked pixels in its 3 x 3 window. The
// centre's own mask value is not tested on its own, so a pixel just outside the mask is changed
// too.
template <typename T>
uint32_t mask_edge_blur(const T* in, const uint8_t* mask, uint32_t rows, uint32_t cols, T* out) {
    if (rows == 0 || cols == 0) return QVI_OK;
    const std::size_t n = std::size_t(rows) * cols;
    Scratch scratch;
    void* p[1];
    if (!scratch.take({sizeof(T) * n}, p)) return QVI_NO_MEMORY;
    T* t = static_cast<T*>(p[0]);
    // Starting from a full copy lets skipped pixels keep their input value, while the sums go on
    // reading unfiltered data from in.
    std::memcpy(t, in, sizeof(T) * n);
    using Sum = std::conditional_t<std::is_signed_v<T>, int32_t, uint32_t>;
    for (uint32_t r = 0; r < rows; ++r) {
        for (uint32_t c = 0; c < cols; ++c) {
            Sum s = 0;
            // The count shares the sum's signedness: an unsigned count would turn a negative sum
            // into a huge positive one. For int8 taps -3 and -4 the result is -7 / 2 = -3.
            Sum cnt = 0;
            for (int64_t rr = int64_t(r) - 1; rr <= int64_t(r) + 1; ++rr) {
                if (rr < 0 || rr >= rows) continue;
                for (int64_t cc = int64_t(c) - 1; cc <= int64_t(c) + 1; ++cc) {
                    if (cc < 0 || cc >= cols) continue;
                    std::size_t i = std::size_t(rr) * cols + std::size_t(cc);
                    if (mask[i]) s += Sum(in[i]), ++cnt;
                }
            }
            const bool border = r == 0 || c == 0 || r + 1 == rows || c + 1 == cols;
            if (!border && cnt == 9) continue;  // deep inside the mask
            // With no masked pixel in the window there is nothing to average, and the copied input
            // stands.
            if (cnt) t[std::size_t(r) * cols + c] = T(s / cnt);
        }
    }
    std::memcpy(out, t, sizeof(T) * n);
    return QVI_OK;
}

}  // namespace
}  // namespace bal

extern "C" {

uint32_t bal_blur_edge_uint8(const uint8_t* in, uint32_t rows, uint32_t cols, uint32_t b, uint8_t v, uint8_t* out) {
    return bal::band_blur(in, rows, cols, b, v, out);
}
void bal_replace_edge_uint8(const uint8_t* in, uint32_t rows, uint32_t cols, uint32_t b, uint8_t* out) {
    bal::band_replace(in, rows, cols, b, out);
}
uint32_t bal_blur_fingerprint_edge_uint8(const uint8_t* in, const uint8_t* mask, uint32_t rows, uint32_t cols,
                                         uint8_t* out) {
    return bal::mask_edge_blur(in, mask, rows, cols, out);
}
uint32_t bal_blur_fingerprint_edge_uint16(const uint16_t* in, const uint8_t* mask, uint32_t rows, uint32_t cols,
                                          uint16_t* out) {
    return bal::mask_edge_blur(in, mask, rows, cols, out);
}
uint32_t bal_blur_fingerprint_edge_int8(const int8_t* in, const uint8_t* mask, uint32_t rows, uint32_t cols,
                                        int8_t* out) {
    return bal::mask_edge_blur(in, mask, rows, cols, out);
}
// Nine int16 taps add up to at most 294,912 in magnitude, well inside the 32-bit sum.
uint32_t bal_blur_fingerprint_edge_int16(const int16_t* in, const uint8_t* mask, uint32_t rows, uint32_t cols,
                                         int16_t* out) {
    return bal::mask_edge_blur(in, mask, rows, cols, out);
}

}  // extern "C"
