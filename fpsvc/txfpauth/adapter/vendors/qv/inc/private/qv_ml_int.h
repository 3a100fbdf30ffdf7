// The score model's arithmetic, shared with the calibration, which fits on the
// scores before their clamp.
#pragma once
#include <cstdint>

#include "qv_ml.h"

namespace qv {

// Model score of n features before its clamp to 0..65535: 4096 plus the
// weighted deviation, saturating at the 64-bit range.
int64_t unclamped_model_score(const uint16_t* features, const qv_ml_feature_model_t* model, bool quadratic, uint8_t n,
                              uint32_t mode);

}  // namespace qv
