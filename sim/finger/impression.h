// One press of a master on a small sensor: a window of any size placed anywhere on the finger,
// turned, elastically distorted, with pressure, moisture and noise. The ground truth goes
// through the same transform.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "finger_types.h"

namespace fxfinger {

struct Master;

struct ImpressionParams {
    int width = 128, height = 128;      // the sensor's window, pixels
    double centre_x = 0, centre_y = 0;  // master point under the window's centre
    double rotation = 0;                // radians the print appears turned by (x towards y)
    double distortion_px = 0;           // elastic displacement at the window's rim, 0 to 8
    double pressure = 0;                // -1 light (thin ridges) to 1 heavy (wide ridges)
    double moisture = 0;                // -1 dry (broken ridges) to 1 wet (ridges merge)
    double noise_grey = 0;              // standard deviation, grey levels, 0 to 64
};

struct Impression {
    uint64_t finger_id = 0, impression_id = 0;
    ImpressionParams params;
    GreyImage image;
    std::vector<Minutia> minutiae;               // those that fall inside the window
    std::vector<SingularPoint> singular_points;  // likewise

    // Impression pixel to master point and back (the back map solves the distortion).
    void to_master(double u, double v, double& x, double& y) const;
    void from_master(double x, double y, double& u, double& v) const;
    // Whether the impression pixel touches the finger.
    bool in_contact(double u, double v) const;

    const Master* master = nullptr;  // the finger this came from; must outlive the impression
};

// A press as a user makes one: somewhere near the middle of the finger, turned by up to 20
// degrees, a little distorted, with moderate pressure, moisture and noise.
ImpressionParams random_impression_params(const Master& m, uint64_t impression_id, int width, int height);

// Empty when a parameter is outside its range.
std::optional<Impression> make_impression(const Master& m, uint64_t impression_id, const ImpressionParams& p);

}  // namespace fxfinger
