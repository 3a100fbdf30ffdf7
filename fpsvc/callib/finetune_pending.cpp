// Placeholders of the fine-tune entry points: they keep nothing and settle
// every frame.
#include "finetune_pending.h"

extern "C" {
int gExpSizeAdapter = 8;

void SetFineTuneCoeff(int*) {}

int FineTune(unsigned char*, sSizeInfo, unsigned*, unsigned*, unsigned*, int*, int, int, int, int*, int*, unsigned*) {
    return 0;
}
}
