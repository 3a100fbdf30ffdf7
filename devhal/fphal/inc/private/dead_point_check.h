// The dead-pixel check the interrupt-zone relocation runs at the first
// bring-up. Its frames are judged by the frame pipeline, above the device
// layer, so the check is registered from there when the library loads; the
// device layer only says how big the frame is and how to ask the sensor
// whether it still answers.
#pragma once
#include <cstdint>

namespace fphal {

struct DeadPointRequest {
    std::uint32_t width = 0, height = 0;  // the raw frame the judges mark
    unsigned char* map = nullptr;         // width x height marks, 0 where a point is dead
    int (*hardware)() = nullptr;          // 0 while the sensor answers; must not bring it up
};

// The dead-point count, or < 0 when the check could not judge the sensor
// (no hardware, no buffer, a frame that could not be read or cut).
using DeadPointCheck = int (*)(const DeadPointRequest& request);

void set_dead_point_check(DeadPointCheck check);

}  // namespace fphal
