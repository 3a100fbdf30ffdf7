// Spectral templates for tests and benchmarks: smooth synthetic ridge fields
// sampled on cell grids, optionally moved by a known rotation and shift, and
// written through the library's own template writer.
#pragma once
#include "qv_spectral_template.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace spectral_fixture {

using Bytes = std::vector<uint8_t>;

// A ridge field over pixel coordinates: a loop around a centre point with a
// gentle swirl, a wavy frequency and an elliptical finger area.
struct Field {
    double cx = 90, cy = 110;  // loop centre
    double swirl = 0.6;        // added orientation, radians
    double bend = 0.004;       // orientation change per pixel along x
    double freq_base = 88, freq_amp = 18, freq_period = 23;
    double ex = 96, ey = 120;  // finger area centre
    double rx = 88, ry = 112;  // and radii

    bool inside(double x, double y) const {
        const double u = (x - ex) / rx, v = (y - ey) / ry;
        return u * u + v * v <= 1.0;
    }
    // Ridge orientation in radians, half-turn periodic.
    double orientation(double x, double y) const { return 0.5 * std::atan2(y - cy, x - cx) + swirl + bend * x; }
    double frequency(double x, double y) const {
        return freq_base + freq_amp * std::sin(x / freq_period) * std::cos(y / (1.3 * freq_period));
    }
};

// Another finger: different pattern, frequencies and placement.
inline Field other_field() {
    Field f;
    f.cx = 150;
    f.cy = 40;
    f.swirl = 2.1;
    f.bend = -0.011;
    f.freq_base = 70;
    f.freq_amp = 25;
    f.freq_period = 9;
    return f;
}

struct Grid {
    uint8_t cols = 0, rows = 0;
    Bytes cells;  // 2 bytes per cell, row-major
};

// Samples a field on a grid of cols x rows cells of block pixels, with cell
// subdivisions per side. The grid shows the field turned by rot (1/512 turn)
// about the grid centre and then shifted by (tx, ty) pixels: cell centre p
// shows the field at R(-rot)(p - centre - t) + centre, its orientation turned
// by rot.
inline Grid sample(const Field& f, uint8_t cols, uint8_t rows, unsigned block, double rot = 0, double tx = 0,
                   double ty = 0, unsigned sub = 1) {
    Grid g;
    g.cols = static_cast<uint8_t>(cols * sub);
    g.rows = static_cast<uint8_t>(rows * sub);
    const double pi = std::acos(-1.0);
    const double phi = rot * 2 * pi / 512;
    const double c = std::cos(phi), s = std::sin(phi);
    const double mx = (block * cols - 1) / 2.0, my = (block * rows - 1) / 2.0;
    const double step = double(block) / sub;
    for (unsigned r = 0; r < g.rows; ++r)
        for (unsigned k = 0; k < g.cols; ++k) {
            const double px = (k + 0.5) * step - 0.5 - mx - tx, py = (r + 0.5) * step - 0.5 - my - ty;
            const double x = c * px + s * py + mx, y = -s * px + c * py + my;
            uint8_t o = 0, fr = 0;
            if (f.inside(x, y)) {
                const double units = (f.orientation(x, y) + phi) / pi * 256;
                o = static_cast<uint8_t>(static_cast<int64_t>(std::lround(units)) & 0xFF);
                fr = static_cast<uint8_t>(std::lround(f.frequency(x, y)));
            }
            g.cells.push_back(o);
            g.cells.push_back(fr);
        }
    return g;
}

// Fields part as the container stores it; with a fine grid the extended form
// carrying the fine cells verbatim.
inline Bytes fields_part(const Grid& g, unsigned block, const Grid* fine) {
    Bytes plain = {static_cast<uint8_t>(block), 0, g.rows, 0, g.cols};
    plain.insert(plain.end(), g.cells.begin(), g.cells.end());
    if (!fine) return plain;
    Bytes part = {0, 0, static_cast<uint8_t>(plain.size() >> 8), static_cast<uint8_t>(plain.size())};
    part.insert(part.end(), plain.begin(), plain.end());
    part.push_back(1);
    part.push_back(static_cast<uint8_t>(fine->cells.size() >> 8));
    part.push_back(static_cast<uint8_t>(fine->cells.size()));
    part.insert(part.end(), fine->cells.begin(), fine->cells.end());
    return part;
}

// A spectral template written by the library's converter (500 dpi).
inline Bytes make_template(const Grid& g, unsigned block, const Grid* fine = nullptr, const uint8_t* quality = nullptr,
                           const uint8_t* ref = nullptr) {
    const Bytes part = fields_part(g, block, fine);
    uint8_t* out = nullptr;
    uint16_t size = 0;
    if (qv_fusion_spectral_to_matcher(part.data(), static_cast<int>(part.size()), &out, &size, nullptr, nullptr,
                                      nullptr, nullptr, 0, quality, ref) != 0)
        return {};
    Bytes t(out, out + size);
    std::free(out);
    return t;
}

// A template from its fields directly, for sizes and values the converter
// does not write.
inline Bytes raw_template(uint8_t cols, uint8_t rows, uint8_t block, uint16_t dpi, const Bytes& cells,
                          const Bytes& tail = {}) {
    Bytes t = {0x5B, 0xDA, 2, block, static_cast<uint8_t>(dpi >> 8), static_cast<uint8_t>(dpi), cols, rows, 0, 0};
    t.insert(t.end(), cells.begin(), cells.end());
    t.insert(t.end(), tail.begin(), tail.end());
    return t;
}

// cols x rows cells all holding (orientation, frequency).
inline Bytes uniform_cells(unsigned cols, unsigned rows, uint8_t orientation, uint8_t frequency) {
    Bytes c;
    for (unsigned i = 0; i < cols * rows; ++i) {
        c.push_back(orientation);
        c.push_back(frequency);
    }
    return c;
}

}  // namespace spectral_fixture
