#include "FingerDetectOld.h"
#include "quadrant_swap.h"

// Hands the buffer and its length unchanged to callib::quadrant_swap.
extern "C" void FFTShiftOld(compx* scFFT, int BufLen) { callib::quadrant_swap(scFFT, BufLen); }
