// Ridge directions of a master: the zero-pole model of its cores and deltas (an arch has none
// and uses a bent flow instead), turned and wobbled a little per finger.
#pragma once

#include <cstdint>
#include <vector>

#include "finger_types.h"

namespace fxfinger {

class Rng;

struct OrientationModel {
    FingerClass cls = FingerClass::arch;
    std::vector<SingularPoint> points;
    double base_angle = 0;  // radians, the direction far from the singular points
    // The arch's bent flow: level lines of y - amp * g(x) * g(y).
    double arch_x0 = 0, arch_y0 = 0, arch_amp = 0, arch_sx = 1, arch_sy = 1;
    uint64_t wobble_seed = 0;
    double wobble_amp = 0;
    double wobble_scale = 1;

    // Ridge direction at (x, y), radians in [0, pi), image axes (x right, y down).
    double angle_at(double x, double y) const;
};

OrientationModel make_orientation_model(FingerClass cls, int width, int height, Rng& rng);

}  // namespace fxfinger
