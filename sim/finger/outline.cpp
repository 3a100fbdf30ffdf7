/*
 * Turns a point into a radius that is 1 on a randomly drawn outline, then into a depth in pixels.
 */
#include "outline.h"

#include <cmath>

#include "rng.h"

namespace fxfinger {

double Outline::depth(double x, double y) const {
    double u = (x - cx) / half_w;
    double v = (y - cy) / half_h;
    double u2 = u * u, v2 = v * v;
    // An ellipse above the centre, a superellipse of order 4 below it.
    double r = v < 0 ? std::sqrt(u2 + v2) : std::sqrt(std::sqrt(u2 * u2 + v2 * v2));
    // The shorter half axis understates depth along the longer one: with 100 and 150, halfway up
    // gives 50, not 75.
    double scale = half_w < half_h ? half_w : half_h;
    return (1.0 - r) * scale;
}

Outline make_outline(int width, int height, Rng& rng) {
    Outline o;
    o.cx = width * rng.uniform(0.49, 0.51);
    o.cy = height * rng.uniform(0.51, 0.53);
    o.half_w = width * rng.uniform(0.44, 0.47);
    o.half_h = height * rng.uniform(0.45, 0.47);
    return o;
}

}  // namespace fxfinger
