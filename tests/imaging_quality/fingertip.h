// Test images: flat, vertical ridges, and a generated fingertip.
#pragma once
#include <cmath>
#include <cstdint>
#include <vector>

#include "master.h"

namespace qtest {

// Supplies the quality tests with row-major 8-bit pictures, from a constant one to a generated
// fingertip that carries its master along.
inline std::vector<uint8_t> flat(uint32_t rows, uint32_t cols, uint8_t v) {
    return std::vector<uint8_t>(std::size_t(rows) * cols, v);
}

// Ridges of period 8 across the columns, 80 grey levels either side of 128.
inline std::vector<uint8_t> ridges(uint32_t rows, uint32_t cols) {
    std::vector<uint8_t> px(std::size_t(rows) * cols);
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < cols; ++c)
            px[r * cols + c] = uint8_t(std::lround(128.0 + 80.0 * std::sin(2.0 * M_PI * c / 8.0)));
    return px;
}

struct Fingertip {
    uint32_t rows = 0, cols = 0;
    std::vector<uint8_t> px;
    fxfinger::Master master;
};

inline Fingertip fingertip(uint64_t id, int width = 256, int height = 320) {
    fxfinger::MasterParams p;
    p.finger_id = id;
    p.width = width;
    p.height = height;
    auto m = fxfinger::make_master(p);
    Fingertip f;
    // A failed generation returns zero rows and columns and no pixels, so callers should check the
    // size before using the picture.
    if (!m) return f;
    f.rows = uint32_t(m->image.height);
    f.cols = uint32_t(m->image.width);
    f.px.resize(std::size_t(f.rows) * f.cols);
    for (uint32_t r = 0; r < f.rows; ++r)
        for (uint32_t c = 0; c < f.cols; ++c) f.px[r * f.cols + c] = m->image.at(int(c), int(r));
    // Must come after the pixel copy, which still reads the image through m.
    f.master = std::move(*m);
    return f;
}

}  // namespace qtest
