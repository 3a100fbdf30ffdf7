// The legacy tuning's one implementation, by family (kSquare: 118 x 110,
// kStrip: 80 x 200), behind both families' C entry points.
#pragma once
#include "legacy_tune.h"

namespace callib::legacy {

inline constexpr int kSquare = 0, kStrip = 1;

void sort_index(float* v, int* idx, int len);
int match_data(int fam, unsigned char* img, const sParam* p, const sSizeInfo* size, int iMatchTuneOn,
               unsigned* iTuneDAC);
int adjust(int fam, unsigned char* img, int height, int width, int bright, int dark, int mean, int var, int B8Fixed);
int finger_adjust(int fam, unsigned char* img, int height, int width, int bright, int dark, int mean, int var,
                  int IsUpload, int B8Fixed, unsigned* i0c, unsigned* ib8);
void ag_and_mean(int fam, unsigned char* img, int height, int width, int bright, int dark, int mean, int var, int* ag,
                 int* m);
void histogram(int fam, unsigned char* img, int height, int width, unsigned* hist);
int func_initial(int fam, unsigned char* buf, const sParam* p, const sSizeInfo* size, int iMTOn, unsigned* cur0c);
void params(int fam, unsigned* i0c, unsigned* ib8, unsigned* down, unsigned* up);
void init_is_first(int fam);
int ad_state(int fam);
int fd_state(int fam);
void set_gain_flag(int fam, int flag);
void set_gear(int fam, int gear);
int b8_value(int fam);
int b8_measure(int fam);
unsigned best_b8(int fam);
void strip_values(unsigned char* img, int height, int width, int* result, int* mean, int* dark, int* bright);
int strip_order(unsigned char* img, int height, int width, float* means);

// Check state of a legacy frame from the block finger test: 1 finger on
// more than three blocks, -1 on some (or on one edge only), -2 on none.
int check_state(unsigned char* img, int width, int height, int ifftMin);

}  // namespace callib::legacy
