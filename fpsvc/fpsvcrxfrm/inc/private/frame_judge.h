// The quality judge and the tuning step the frame loop calls, replaceable by
// tests. Both default to the library's own functions: the adapter's frame
// judge and the calibration library's tuning step.
#pragma once

namespace fpsvcrx {

using QualityJudgeFn = int (*)(int height, int width, int* quality, int* coverage, unsigned char* image, int len);
using TuneStepFn = int (*)(unsigned char* img, int iMatchTuneOn, unsigned* iTuneDAC, unsigned* iTuneAG20,
                           unsigned* iTuneAG2C, int iHeight, int iWidth, int* finger, int img_Mode,
                           int* check_image_state, unsigned* BlockGrayValue);

// nullptr restores the default.
void set_quality_judge(QualityJudgeFn fn);
void set_tune_step(TuneStepFn fn);

// The judge with both outputs preset to 0.
int quality_judge(int height, int width, int* quality, int* coverage, unsigned char* image, int len);

// The loop's state, for tests.
int image_state();

}  // namespace fpsvcrx
