// Synthetic fingers for the simulator and the algorithm tests: master prints with known
// minutiae and singular points, and impressions of them through a known transform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fxfinger {

enum class FingerClass { arch, tented_arch, left_loop, right_loop, whorl };
inline constexpr int kFingerClassCount = 5;
const char* finger_class_name(FingerClass c);

enum class SingularKind { core, delta };
struct SingularPoint {
    double x, y;  // pixels
    SingularKind kind;
};

enum class MinutiaKind { ending, bifurcation };
// The direction follows the line that stops at the minutia, pointing into that line's body:
// into the ridge for an ending, into the valley between the two branches for a bifurcation.
// Radians in [0, 2 pi), image axes (x right, y down).
struct Minutia {
    double x, y;
    double angle;
    MinutiaKind kind;
};

// An 8-bit grey image, row-major, dark ridges on light valleys, 255 outside the finger.
struct GreyImage {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
    uint8_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

}  // namespace fxfinger
