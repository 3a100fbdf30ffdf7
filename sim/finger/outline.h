// The finger's outline on the master: a rounded tip above, a squarer base below.
#pragma once

#include <cstdint>

namespace fxfinger {

class Rng;

struct Outline {
    double cx = 0, cy = 0;          // centre, pixels
    double half_w = 1, half_h = 1;  // half axes, pixels
    // Distance inside the edge in pixels, approximately; negative outside.
    double depth(double x, double y) const;
    bool contains(double x, double y) const { return depth(x, y) >= 0.0; }
};

Outline make_outline(int width, int height, Rng& rng);

}  // namespace fxfinger
