// Smoothing along the ridges: a five-pixel median and a nine-pixel mean on a
// short line through each pixel, the line picked from the per-pixel
// orientation field in eight steps of 22.5 degrees.
#include <algorithm>

#include "bal_filter_common.h"
#include "bal_medians.h"

namespace bal {
namespace {

struct Tap {
    int8_t dr, dc;
};

constexpr Tap kMedianLines[8][5] = {
    {{-2, 0}, {-1, 0}, {0, 0}, {1, 0}, {2, 0}},   {{-2, 1}, {-1, 0}, {0, 0}, {1, 0}, {2, -1}},
    {{-2, 2}, {-1, 1}, {0, 0}, {1, -1}, {2, -2}}, {{-1, 2}, {0, 1}, {0, 0}, {0, -1}, {1, -2}},
    {{0, -2}, {0, -1}, {0, 0}, {0, 1}, {0, 2}},   {{1, 2}, {0, 1}, {0, 0}, {0, -1}, {-1, -2}},
    {{-2, -2}, {-1, -1}, {0, 0}, {1, 1}, {2, 2}}, {{2, 1}, {1, 0}, {0, 0}, {-1, 0}, {-2, -1}},
};

constexpr Tap kMeanLines[8][9] = {
    {{-3, 0}, {-2, 0}, {-1, 0}, {0, -1}, {0, 0}, {0, 1}, {1, 0}, {2, 0}, {3, 0}},
    {{-3, 1}, {-2, 1}, {-1, 0}, {-1, 1}, {0, 0}, {1, -1}, {1, 0}, {2, -1}, {3, -1}},
    {{-2, 2}, {-1, 0}, {-1, 1}, {0, -1}, {0, 0}, {0, 1}, {1, -1}, {1, 0}, {2, -2}},
    {{-1, 1}, {-1, 2}, {-1, 3}, {0, -1}, {0, 0}, {0, 1}, {1, -3}, {1, -2}, {1, -1}},
    {{-1, 0}, {0, -3}, {0, -2}, {0, -1}, {0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}},
    {{-1, -3}, {-1, -2}, {-1, -1}, {0, -1}, {0, 0}, {0, 1}, {1, 1}, {1, 2}, {1, 3}},
    {{-2, -2}, {-1, -1}, {-1, 0}, {0, -1}, {0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 2}},
    {{-3, -1}, {-2, -1}, {-1, -1}, {-1, 0}, {0, 0}, {1, 0}, {1, 1}, {2, 1}, {3, 1}},
};

// Direction 0..7 of a field value: the value modulo a half turn rounded to
// the nearest 16, with the half turn itself back at 0.
inline unsigned direction(uint8_t o) {
    unsigned v = o > 128 ? o - 128u : o;
    unsigned d = (v + 8) >> 4;
    return d == 8 ? 0 : d;
}

inline uint8_t median5(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e) {
    const uint8_t f = std::max(std::min(a, b), std::min(c, d));
    const uint8_t g = std::min(std::max(a, b), std::max(c, d));
    return std::max(std::min(e, f), std::min(std::max(e, f), g));
}

// Writes the pixels at least R from the border; the window's ring keeps the
// unfiltered rows r-R .. r when out is in.
template <int R, typename Fn>
uint32_t along_lines(const uint8_t* in, uint32_t rows, uint32_t cols, uint8_t* out, Fn&& pixel) {
    if (rows < 2u * R + 1 || cols < 2u * R + 1) return QVI_OK;
    Scratch scratch;
    void* p[1];
    if (!scratch.take({in == out ? RowWindow<uint8_t, R>::ring_bytes(cols) : 0}, p)) return QVI_NO_MEMORY;
    RowWindow<uint8_t, R> win(in, out, rows, cols, static_cast<uint8_t*>(p[0]));
    const uint8_t* w[2 * R + 1];
    for (uint32_t r = R; r + R < rows; ++r) {
        win.advance(r);
        for (int k = -R; k <= R; ++k) w[k + R] = win.row(int64_t(r) + k);
        uint8_t* o = out + std::size_t(r) * cols;
        for (uint32_t c = R; c + R < cols; ++c) o[c] = pixel(w, r, c);
    }
    return QVI_OK;
}

uint32_t oriented_median(const uint8_t* in, uint32_t rows, uint32_t cols, const uint8_t* field, uint8_t* out) {
    return along_lines<2>(in, rows, cols, out, [&](const uint8_t* const* w, uint32_t r, uint32_t c) {
        const Tap* t = kMedianLines[direction(field[std::size_t(r) * cols + c])];
        auto at = [&](int i) { return w[t[i].dr + 2][int64_t(c) + t[i].dc]; };
        return median5(at(0), at(1), at(2), at(3), at(4));
    });
}

uint32_t oriented_mean(const uint8_t* in, uint32_t rows, uint32_t cols, const uint8_t* field, uint8_t* out) {
    return along_lines<3>(in, rows, cols, out, [&](const uint8_t* const* w, uint32_t r, uint32_t c) {
        const Tap* t = kMeanLines[direction(field[std::size_t(r) * cols + c])];
        uint32_t s = 0;
        for (int i = 0; i < 9; ++i) s += w[t[i].dr + 3][int64_t(c) + t[i].dc];
        return uint8_t(s / 9);
    });
}

}  // namespace
}  // namespace bal

extern "C" {

uint32_t bal_oriented_median(const uint8_t* in, uint32_t rows, uint32_t cols, const uint8_t* field, uint8_t* out) {
    return bal::oriented_median(in, rows, cols, field, out);
}
uint32_t bal_oriented_mean(const uint8_t* in, uint32_t rows, uint32_t cols, const uint8_t* field, uint8_t* out) {
    return bal::oriented_mean(in, rows, cols, field, out);
}

}  // extern "C"
