// The C entry points of both legacy families and their size dispatchers.
#include "algadapter_internal.h"
#include "legacy_internal.h"
#include "legacy_tune.h"

using namespace callib::legacy;

// Wrappers for one family: SFX ends the names, STRIP goes into some of them, and FAM selects state
// and settings. Null checks lie in the functions called, except for SortIndex, since sort_index
// reads its arrays unchecked. MatchData ignores its sNewMatchTuneInfo, because match_data builds
// the levels itself. GetGear writes the gear number, and the iFFT and iCov getters return a
// constant 0.
#define LEGACY_FAMILY(SFX, STRIP, FAM)                                                                                \
    extern "C" int MatchData_##SFX(unsigned char* img, const sParam* p, const sSizeInfo* size, int on,                \
                                   sNewMatchTuneInfo, unsigned* dac) {                                                \
        return match_data(FAM, img, p, size, on, dac);                                                                \
    }                                                                                                                 \
    extern "C" int adjustImage##STRIP##_##SFX(unsigned char* img, int h, int w, int bright, int dark, int mean,       \
                                              int var, int b8) {                                                      \
        return adjust(FAM, img, h, w, bright, dark, mean, var, b8);                                                   \
    }                                                                                                                 \
    extern "C" int FingerImageAdjust##STRIP##_##SFX(unsigned char* img, int h, int w, int bright, int dark, int mean, \
                                                    int var, int up, int b8, unsigned* i0c, unsigned* ib8) {          \
        return finger_adjust(FAM, img, h, w, bright, dark, mean, var, up, b8, i0c, ib8);                              \
    }                                                                                                                 \
    extern "C" void GetAGAndMean_##SFX(unsigned char* img, int h, int w, int bright, int dark, int mean, int var,     \
                                       int* ag, int* m) {                                                             \
        ag_and_mean(FAM, img, h, w, bright, dark, mean, var, ag, m);                                                  \
    }                                                                                                                 \
    extern "C" void BlkHistogram##STRIP##_##SFX(unsigned char* img, int h, int w, unsigned* his) {                    \
        histogram(FAM, img, h, w, his);                                                                               \
    }                                                                                                                 \
    extern "C" void SortIndex_##SFX(float* v, int* idx, int len) {                                                    \
        if (v && idx) sort_index(v, idx, len);                                                                        \
    }                                                                                                                 \
    extern "C" int FuncInitial_##SFX(unsigned char* buf, const sParam* p, const sSizeInfo* size, int mt,              \
                                     unsigned* cur) {                                                                 \
        return func_initial(FAM, buf, p, size, mt, cur);                                                              \
    }                                                                                                                 \
    extern "C" void GetParamMatchTune_##SFX(unsigned* a, unsigned* b, unsigned* c, unsigned* d) {                     \
        params(FAM, a, b, c, d);                                                                                      \
    }                                                                                                                 \
    extern "C" void InitIsFirst_##SFX(void) { init_is_first(FAM); }                                                   \
    extern "C" int ReturnAdState_##SFX(void) { return ad_state(FAM); }                                                \
    extern "C" int ReturnFdState_##SFX(void) { return fd_state(FAM); }                                                \
    extern "C" void SetGainFlag_##SFX(int flag) { set_gain_flag(FAM, flag); }                                         \
    extern "C" void GetGear_##SFX(int gear) { set_gear(FAM, gear); }                                                  \
    extern "C" int GetB8Value_##SFX(void) { return b8_value(FAM); }                                                   \
    extern "C" int GetB8Measure_##SFX(void) { return b8_measure(FAM); }                                               \
    extern "C" unsigned GetBestB8Value##STRIP##_##SFX(void) { return best_b8(FAM); }                                  \
    extern "C" int GetiFFTMeasure_##SFX(void) { return 0; }                                                           \
    extern "C" int GetiCovMeasure_##SFX(void) { return 0; }

// The empty STRIP gives adjustImage_7307, while the other family gets adjustImageStrip_7316.
LEGACY_FAMILY(7307, , kSquare)
LEGACY_FAMILY(7316, Strip, kStrip)

extern "C" void GetAdjustValueStrip_7316(unsigned char* img, int height, int width, int* piResult, int* piMeanAll,
                                         int* piDarkAll, int* piBrightAll) {
    // The limits are fixed inside strip_values. A null image leaves the four outputs untouched,
    // and a null output is skipped.
    strip_values(img, height, width, piResult, piMeanAll, piDarkAll, piBrightAll);
}

// fOriValue receives three block means and may be null. A result of 0 means the top block, but
// also a null image.
extern "C" int GetOrderStrip_7316(unsigned char* img, int height, int width, float* fOriValue) {
    return strip_order(img, height, width, fOriValue);
}

// Share of pixels at or below iThresh in the whole image, unlike the tuning code, which counts in
// one block: 4000 of 80 by 200 pixels give 0.25. An empty image returns early, as the division
// would be by zero.
extern "C" float DarkCount_7316(unsigned char* img, int height, int width, int iThresh) {
    if (!img || width <= 0 || height <= 0) return 0.0f;
    const long long n = static_cast<long long>(width) * height;
    long long dark = 0;
    // The comparison adds 0 or 1. A threshold below 0 counts no pixel, and one of 255 or more
    // counts every pixel.
    for (long long i = 0; i < n; ++i) dark += img[i] <= iThresh;
    return static_cast<float>(dark) / static_cast<float>(n);
}

namespace {
// Both sides must match exactly. Width comes first here, while the callers take height first;
// swapped sides give -1.
int family_of(int width, int height) {
    if (width == 118 && height == 110) return kSquare;
    if (width == 80 && height == 200) return kStrip;
    return -1;
}
}  // namespace

// An unknown size returns 0, the same value as an accepted image.
extern "C" int adjustImage(unsigned char* img, int height, int width, int bright, int dark, int mean, int var,
                           int B8Fixed) {
    const int fam = family_of(width, height);
    return fam < 0 ? 0 : adjust(fam, img, height, width, bright, dark, mean, var, B8Fixed);
}

// The size given here just picks the family. Limits and borders come from legacy_param and
// size_info, so size_info must describe an image of this size. An unknown size leaves iCurrentVal
// and para as they were.
extern "C" int FuncInitial(unsigned char* IMGBUF, int iMTOn, unsigned* iCurrentVal, CALLIBParam_t* para, int iHeight,
                           int iWidth) {
    const int fam = family_of(iWidth, iHeight);
    if (fam < 0) return 0;
    const int r = func_initial(fam, IMGBUF, &callib::legacy_param(), &callib::size_info(), iMTOn, iCurrentVal);
    // Copied on each call whatever r is, so the values in para are settled only once r is 1.
    if (para) params(fam, &para->i0cFixedM, &para->ib8FixedM, &para->i0cMatchTuneDownM, &para->i0cMatchTuneUpM);
    return r;
}

// No size is given, so both families are marked. The setup itself waits for the next func_initial
// call of a family, and its old results stay readable until then.
extern "C" int InitIsFirst(void) {
    init_is_first(kSquare);
    init_is_first(kStrip);
    return 0;
}
