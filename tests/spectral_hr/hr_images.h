// Test images for the high-resolution spectral tests: plane waves, flat
// images, generated fingers and their impressions with the true alignment
// between two impressions.
#pragma once
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "impression.h"
#include "master.h"

namespace hr_fixture {

struct Image {
    int rows = 0, cols = 0;
    std::vector<uint8_t> px;
};

constexpr double kPi = 3.14159265358979323846;

// 128 + amplitude cos of a wave whose wave vector points at theta (degrees
// from +x towards +y, rows growing downwards).
inline Image plane_wave(int rows, int cols, double wavelength, double theta_deg, double amplitude) {
    Image im{rows, cols, std::vector<uint8_t>(size_t(rows) * cols)};
    const double th = theta_deg * kPi / 180, w = 2 * kPi / wavelength;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const double v = 128 + amplitude * std::cos(w * (c * std::cos(th) + r * std::sin(th)));
            im.px[size_t(r) * cols + c] = uint8_t(std::lround(v < 0 ? 0 : v > 255 ? 255 : v));
        }
    return im;
}

inline Image flat_image(int rows, int cols, uint8_t v) {
    return Image{rows, cols, std::vector<uint8_t>(size_t(rows) * cols, v)};
}

// turned(r, c) = image(n - 1 - c, r) for a square image.
inline Image rotate90(const Image& img) {
    const int n = img.rows;
    Image out{n, n, std::vector<uint8_t>(size_t(n) * n)};
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) out.px[size_t(r) * n + c] = img.px[size_t(n - 1 - c) * n + r];
    return out;
}

inline Image from_grey(const fxfinger::GreyImage& g) {
    Image im{g.height, g.width, g.pixels};
    return im;
}

inline fxfinger::Master master(uint64_t finger_id) {
    fxfinger::MasterParams p;
    p.finger_id = finger_id;
    return *fxfinger::make_master(p);
}

// A clean size x size press at the middle of a finger.
inline fxfinger::Impression clean_press(const fxfinger::Master& m, int size, double dx = 0, double dy = 0,
                                        double rotation = 0, double noise = 0, uint64_t id = 1) {
    fxfinger::ImpressionParams p;
    p.width = p.height = size;
    p.centre_x = m.outline.cx + dx;
    p.centre_y = m.outline.cy + dy;
    p.rotation = rotation;
    p.noise_grey = noise;
    return *fxfinger::make_impression(m, id, p);
}

inline Image finger_window(uint64_t finger_id, int size) {
    const fxfinger::Master m = master(finger_id);
    return from_grey(clean_press(m, size).image);
}

// The alignment carrying impression a onto impression b: b point =
// R(rotation) a point + (dx, dy), rotation in 1/256 turn (x towards y).
struct TrueAlignment {
    double rotation_units, dx, dy;
};
inline TrueAlignment true_alignment(const fxfinger::Impression& a, const fxfinger::Impression& b) {
    auto map = [&](double u, double v, double& x, double& y) {
        double mx, my;
        a.to_master(u, v, mx, my);
        b.from_master(mx, my, x, y);
    };
    double x0, y0, x1, y1;
    map(0, 0, x0, y0);
    map(100, 0, x1, y1);
    const double ang = std::atan2(y1 - y0, x1 - x0);
    return TrueAlignment{ang / (2 * kPi) * 256, x0, y0};
}

}  // namespace hr_fixture
