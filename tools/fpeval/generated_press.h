// Presses of generated fingers as raw frames for the adapter: near the place
// of press 0, turned a little, lightly noisy, so presses of one finger
// overlap as a user's do.
#pragma once

#include <cstdint>
#include <vector>

#include "finger/impression.h"
#include "finger/master.h"

namespace fpeval {

inline std::vector<uint8_t> press(uint64_t finger, uint64_t k, int rows, int cols) {
    const fxfinger::Master* mp = fxfinger::default_master(finger);
    if (!mp) return std::vector<uint8_t>(size_t(rows) * size_t(cols), 255);
    const fxfinger::Master& m = *mp;
    const auto first = fxfinger::random_impression_params(m, 0, cols, rows);
    auto p = fxfinger::random_impression_params(m, k, cols, rows);
    p.centre_x = first.centre_x + (p.centre_x - first.centre_x) * 0.4;
    p.centre_y = first.centre_y + (p.centre_y - first.centre_y) * 0.4;
    p.rotation *= 0.35;
    p.noise_grey = 2.0;
    auto im = fxfinger::make_impression(m, k, p);
    return im ? im->image.pixels : std::vector<uint8_t>(size_t(rows) * size_t(cols), 255);
}

}  // namespace fpeval
