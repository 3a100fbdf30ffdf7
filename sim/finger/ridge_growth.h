// Ridges grown from a few random seeds by iterated filtering with a Gabor filter tuned, pixel by
// pixel, to the local ridge direction and period. Minutiae appear where growth fronts meet out of
// phase and where the flow forces ridges to appear or vanish.
#pragma once

#include <cstdint>
#include <vector>

namespace fxfinger {

// angle (radians, [0, pi)) and period (pixels) per pixel, row-major width x height; ridges grow
// only where `region` is set (the field stays 0 elsewhere). Returns the ridge field in [-1, 1],
// positive on ridges; empty when the sizes do not agree.
std::vector<float> grow_ridges(int width, int height, const std::vector<float>& angle, const std::vector<float>& period,
                               const std::vector<uint8_t>& region, uint64_t seed);

}  // namespace fxfinger
