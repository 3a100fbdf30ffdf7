// Minutiae of a binary ridge image: thinning, crossing numbers, and a short trace along each
// branch for the direction. Pairs that are thinning artefacts (spurs, short fragments, twin
// bifurcations) are dropped so that what is reported is what a reader sees.
#pragma once

#include <cstdint>
#include <vector>

#include "finger_types.h"

namespace fxfinger {

// ridge: 1 on ridges; valid: 1 where a minutia may be reported. Both width x height.
std::vector<Minutia> detect_minutiae(int width, int height, const std::vector<uint8_t>& ridge,
                                     const std::vector<uint8_t>& valid);

// One-pixel-wide skeleton of a binary image (1 = set), 8-connected.
std::vector<uint8_t> thin(int width, int height, std::vector<uint8_t> img);

}  // namespace fxfinger
