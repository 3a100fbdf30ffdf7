// What the frame pipeline needs to know of the background learner beyond
// its C interface.
#pragma once
#include <cstdint>

namespace callib {

// Grows by one each time SetMeanParam clears the learner for a new start, so
// the pipeline can restart its own count of learned frames with it.
uint32_t mean_restarts();

}  // namespace callib
