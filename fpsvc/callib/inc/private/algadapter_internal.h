// The calibration front's per-sensor table and records, for the pipeline.
#pragma once
#include "txfp_algadapter.h"

namespace callib {

// True when width x height is a sensor of the per-sensor table.
bool sensor_known(int width, int height);
// The records the last configuration selected.
const sSizeInfo& size_info();
const sParam& legacy_param();

}  // namespace callib
