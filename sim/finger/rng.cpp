/*
 * Blends four hashed lattice values into noise that depends only on seed, scale and position, so
 * points can be sampled in any order.
 */
#include "rng.h"

#include "fmath.h"

namespace fxfinger {

double SmoothNoise::lattice(int64_t i, int64_t j) const {
    uint64_t h = mix64(seed_ ^ mix64(static_cast<uint64_t>(i) * 0x9e3779b97f4a7c15ull ^ static_cast<uint64_t>(j)));
    return static_cast<double>(h >> 11) * (2.0 / 9007199254740992.0) - 1.0;
}

double SmoothNoise::at(double x, double y) const {
    double u = x * inv_scale_;
    double v = y * inv_scale_;
    // Floor, not truncation, keeps the fraction from going negative left of or above the origin:
    // -0.25 gives cell -1 and fraction 0.75.
    double fu = floor_exact(u);
    double fv = floor_exact(v);
    auto i = static_cast<int64_t>(fu);
    auto j = static_cast<int64_t>(fv);
    double tu = u - fu;
    double tv = v - fv;
    tu = tu * tu * (3.0 - 2.0 * tu);
    tv = tv * tv * (3.0 - 2.0 * tv);
    double a = lattice(i, j) + (lattice(i + 1, j) - lattice(i, j)) * tu;
    double b = lattice(i, j + 1) + (lattice(i + 1, j + 1) - lattice(i, j + 1)) * tu;
    return a + (b - a) * tv;
}

}  // namespace fxfinger
