// Test images for the image scores: generated presses, gratings and flat
// frames, and a small owner of a scored qv_image_t.
#pragma once
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "impression.h"
#include "master.h"
#include "qv_image.h"

namespace stest {

struct Frame {
    int rows = 0, cols = 0;
    std::vector<uint8_t> px;
};

// A press of generated finger `finger` at rows x cols, with the user-like
// random placement of press k, adjusted by `tweak` when given.
inline Frame press(uint64_t finger, uint64_t k, int rows, int cols,
                   const std::function<void(fxfinger::ImpressionParams&)>& tweak = {}) {
    const fxfinger::Master* m = fxfinger::default_master(finger);
    Frame f;
    if (!m) return f;
    auto p = fxfinger::random_impression_params(*m, k, cols, rows);
    if (tweak) tweak(p);
    auto im = fxfinger::make_impression(*m, k, p);
    if (!im) return f;
    f.rows = rows;
    f.cols = cols;
    f.px = im->image.pixels;
    return f;
}

// Straight ridges of `period` pixels at `angle` radians, 100 grey levels deep.
inline Frame grating(int rows, int cols, double period, double angle) {
    Frame f{rows, cols, std::vector<uint8_t>(std::size_t(rows) * cols)};
    const double kx = std::cos(angle) * 2 * M_PI / period, ky = std::sin(angle) * 2 * M_PI / period;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            f.px[std::size_t(r) * cols + c] = uint8_t(std::lround(128 + 100 * std::sin(kx * c + ky * r)));
    return f;
}

inline Frame flat(int rows, int cols, uint8_t v) {
    return {rows, cols, std::vector<uint8_t>(std::size_t(rows) * cols, v)};
}

struct Image {
    qv_image_t* p = nullptr;
    Image(const Frame& f, uint16_t dpi) : Image(f, dpi, dpi) {}
    Image(const Frame& f, uint16_t vdpi, uint16_t hdpi)
        : p(qv_image_create(uint16_t(f.rows), uint16_t(f.cols), vdpi, hdpi, f.px.data(), qv_impression_type_t(0))) {}
    explicit Image(qv_image_t* q) : p(q) {}
    ~Image() { qv_image_delete(p); }
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
};

}  // namespace stest
