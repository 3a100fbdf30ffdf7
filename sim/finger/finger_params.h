// Tunables of the finger generator, with their units in the names.
#pragma once

namespace fxfinger::params {

// Master size limits; the default master is a fingertip at about 508 dpi.
inline constexpr int kMasterMinSide_px = 64;
inline constexpr int kMasterMaxSide_px = 1024;
inline constexpr int kDefaultMasterWidth_px = 256;
inline constexpr int kDefaultMasterHeight_px = 320;
inline constexpr int kImpressionMaxSide_px = 2048;

// Ridge period map: a per-finger mean, a top-to-bottom trend and a smooth wobble.
inline constexpr double kPeriodMeanMin_px = 8.6;
inline constexpr double kPeriodMeanMax_px = 9.4;
inline constexpr double kPeriodTrend_frac = 0.08;  // tip denser, crease wider
inline constexpr double kPeriodWobble_frac = 0.07;
inline constexpr double kPeriodWobbleScale_px = 80.0;
inline constexpr double kPeriodMin_px = 6.0;
inline constexpr double kPeriodMax_px = 14.0;

// Orientation field variation per finger.
inline constexpr double kBaseAngleJitter_rad = 0.10;
inline constexpr double kWobbleAmplitude_rad = 0.10;
inline constexpr double kWobbleScale_px = 90.0;

// Ridge growth by iterated oriented filtering.
inline constexpr int kGaborRadius_px = 10;
inline constexpr double kGaborSigmaPerPeriod = 0.55;
inline constexpr int kAngleSteps = 48;  // per half turn
inline constexpr double kPeriodStep_px = 0.25;
inline constexpr double kSeedSpacing_px = 48.0;  // one seed per grid cell of this side
inline constexpr int kSeedRadius_px = 2;
inline constexpr int kGrowthIterations = 20;
inline constexpr double kGrowthBeyondOutline_px = 8.0;
inline constexpr double kGrowthGain = 2.5;
inline constexpr double kGrowthNoise = 1.0;  // uniform, in ridge-field units
inline constexpr int kSettleIterations = 6;  // the last rounds run without noise
inline constexpr double kFinalAmplitude = 1.27;

// Minutiae detection on the grown ridges.
inline constexpr double kMinutiaEdgeMargin_px = 10.0;  // from the outline and the image edge
inline constexpr int kBranchTrace_px = 8;
inline constexpr double kSpurLength_px = 10.0;
inline constexpr double kMinutiaMinGap_px = 6.0;

// Impressions.
inline constexpr double kOutlineFade_px = 6.0;
inline constexpr double kDistortionMax_px = 8.0;
inline constexpr double kDistortionScale_px = 70.0;
inline constexpr double kDistortionRimMin_px = 40.0;
inline constexpr int kInverseIterations = 12;
inline constexpr double kRandomRotationMax_rad = 0.35;  // 20 degrees
inline constexpr double kNoiseMax_grey = 64.0;
inline constexpr double kPressureShift = 0.45;  // ridge-field units per unit pressure
inline constexpr double kWetShift = 0.40;
inline constexpr double kWetValleyDarkening = 60.0;  // grey levels when fully wet
inline constexpr double kMoisturePatchScale_px = 30.0;
inline constexpr double kDryBreakScale_px = 3.0;
inline constexpr double kDryBreakBias = 0.1;
inline constexpr double kDryBreakDepth = 0.85;
inline constexpr double kRidgeSharpness = 1.6;
inline constexpr double kValleyGrey = 232.0;
inline constexpr double kRidgeGrey = 40.0;

}  // namespace fxfinger::params
