// Fine-tune entry points the configuration front and the dispatcher call.
#pragma once
#include "txfp_algadapter.h"

extern "C" {
void SetFineTuneCoeff(int* Coeff);
int FineTune(unsigned char* img, sSizeInfo sImgSizeInfo, unsigned* iTuneDAC, unsigned* iGain20, unsigned* iGain2C,
             int* iFFTMeasureBLK, int iDCMode, int iShapeMode, int img_Mode, int* finger_up, int* check_image_state,
             unsigned* BlockGrayValue);
// Corner-block inset shared by the dispatcher's block test and the measurement.
extern int gExpSizeAdapter;
}
