/*
 * Combines a drawn mean, a top-to-bottom trend and smooth noise into a ridge period clamped to
 * fixed limits.
 */
#include "ridge_period_map.h"

#include "finger_params.h"
#include "rng.h"

namespace fxfinger {

double RidgePeriodMap::period_at(double x, double y) const {
    // Runs from -1 at the top edge to 1 at the bottom; with height 400, row 100 gives -0.5.
    double t = 2.0 * y / height - 1.0;
    double p = mean_px * (1.0 + trend * t + wobble * SmoothNoise(seed, wobble_scale).at(x, y));
    if (p < params::kPeriodMin_px) p = params::kPeriodMin_px;
    if (p > params::kPeriodMax_px) p = params::kPeriodMax_px;
    return p;
}

RidgePeriodMap make_ridge_period_map(int height, double mean_min_px, double mean_max_px, double wobble, Rng& rng) {
    RidgePeriodMap m;
    m.mean_px = rng.uniform(mean_min_px, mean_max_px);
    m.trend = params::kPeriodTrend_frac;
    m.wobble = wobble;
    m.wobble_scale = params::kPeriodWobbleScale_px;
    m.seed = rng.next();
    m.height = height;
    return m;
}

}  // namespace fxfinger
