// A master print: the whole fingertip as the generator grows it, with its ground truth.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "finger_params.h"
#include "finger_types.h"
#include "orientation_model.h"
#include "outline.h"
#include "ridge_period_map.h"

namespace fxfinger {

struct MasterParams {
    uint64_t finger_id = 0;
    int width = 256;
    int height = 320;
    std::optional<FingerClass> cls;  // drawn from the finger id when empty
    // The range the finger's mean ridge period is drawn from, and its wobble (fraction of the mean).
    double period_mean_min_px = params::kPeriodMeanMin_px;
    double period_mean_max_px = params::kPeriodMeanMax_px;
    double period_wobble_frac = params::kPeriodWobble_frac;
};

struct Master {
    uint64_t finger_id = 0;
    int width = 0, height = 0;
    FingerClass cls = FingerClass::arch;
    Outline outline;
    OrientationModel orientation;
    RidgePeriodMap period_map;
    std::vector<float> ridge;  // [-1, 1], positive on ridges, width x height
    GreyImage image;
    std::vector<SingularPoint> singular_points;
    std::vector<Minutia> minutiae;

    // The ridge field at a point, bilinear; 0 (between ridge and valley) off the image.
    double ridge_at(double x, double y) const;
};

// The class a finger id draws, at roughly the natural frequencies of the five classes.
FingerClass class_for_finger(uint64_t finger_id);

// Empty when the size is outside the supported range.
std::optional<Master> make_master(const MasterParams& p);

// The master of `finger_id` with default parameters, grown once per process
// (growing is the slow part; callers ask for few fingers, often); nullptr
// when it cannot be grown. Not for use from two threads at once.
const Master* default_master(uint64_t finger_id);

}  // namespace fxfinger
