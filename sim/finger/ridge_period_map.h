// The ridge period across a master: about 9 pixels at 508 dpi, denser at the tip, varying smoothly.
#pragma once

#include <cstdint>

namespace fxfinger {

class Rng;

struct RidgePeriodMap {
    double mean_px = 9.0;
    double trend = 0;   // fraction of the mean from the middle to the top or bottom edge
    double wobble = 0;  // fraction of the mean
    double wobble_scale = 1;
    uint64_t seed = 0;
    int height = 1;
    double period_at(double x, double y) const;
};

RidgePeriodMap make_ridge_period_map(int height, double mean_min_px, double mean_max_px, double wobble, Rng& rng);

}  // namespace fxfinger
