// Navigation preprocessing: the finger mask and contrast stretch of a frame,
// its centroid and coverage, and the grey-level statistics behind them.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "FpNavi.h"
#include "fx_alloc.h"
#include "navi_internal.h"

using namespace callib::navi;

namespace {

// In hg mode a pixel at or below this level belongs to the finger.
constexpr int32_t kHgThreshold = 128;
constexpr int32_t kStretchScale = 255;

// Sizes of at least 1 also keep the divisions by the pixel count in this file from hitting zero.
bool usable(const NaviFrame_t& f) { return f.pData && f.pType && f.width >= 1 && f.height >= 1; }

int64_t pixels(const NaviFrame_t& f) { return int64_t{f.width} * f.height; }

// Fills the mask between the first and the last finger pixel of each line;
// a line is count cells step apart, lines start line_step apart.
void fill_lines(uint8_t* type, int32_t lines, int64_t line_step, int32_t count, int64_t step) {
    for (int32_t l = 0; l < lines; ++l) {
        uint8_t* base = type + l * line_step;
        int32_t first = -1, last = -1;
        for (int32_t k = 0; k < count; ++k)
            if (base[k * step] == 1) {
                if (first < 0) first = k;
                last = k;
            }
        // A line without finger pixels has first at -1 and stays empty.
        for (int32_t k = first; first >= 0 && k <= last; ++k) base[k * step] = 1;
    }
}

}  // namespace

extern "C" int ImgInit(int height, int width, unsigned char* data) {
    // A smaller size is allowed and takes the upper left part of the sensor image.
    if (!data || height < 1 || width < 1 || height > G.s_imageHeight || width > G.s_imageWidth) return -1;
    const size_t n = static_cast<size_t>(height) * static_cast<size_t>(width);
    fx_free(s_imageCurr.pData);
    fx_free(s_imageCurr.pType);
    // Cleared before the allocation, so a failure leaves an empty frame and no pointers to freed
    // memory.
    s_imageCurr = NaviFrame_t{};
    uint8_t *d = nullptr, *t = nullptr;
    if (!new_planes(n, &d, &t)) return -1;
    // Copied row by row because the source rows are s_imageWidth apart, whatever width was asked
    // for.
    for (int r = 0; r < height; ++r)
        std::memcpy(d + static_cast<size_t>(r) * width, data + static_cast<size_t>(r) * G.s_imageWidth,
                    static_cast<size_t>(width));
    s_imageCurr.pData = d;
    s_imageCurr.pType = t;
    s_imageCurr.width = width;
    s_imageCurr.height = height;
    return 0;
}

// Otsu's method: tries each split level and keeps the one with the largest variance between the
// dark and bright class. The distance between the two class means is returned as scale.
extern "C" int CalcBiThr(int* thr, int* scale) {
    if (!thr || !scale || !usable(s_imageCurr)) return -1;
    const int64_t n = pixels(s_imageCurr);
    // 32-bit counts: a level seen 256 times or more must not wrap to a few.
    uint32_t hist[256] = {};
    int64_t total = 0;
    for (int64_t i = 0; i < n; ++i) {
        ++hist[s_imageCurr.pData[i]];
        total += s_imageCurr.pData[i];
    }
    const int64_t mean = total / n;
    // A flat image has no split with a variance above 0, so it yields threshold 0 and scale 0.
    int64_t best = 0;
    int32_t best_t = 0, best_scale = 0;
    for (int t = 1; t <= 254; ++t) {
        int64_t nl = 0, sl = 0, nu = 0, su = 0;
        for (int g = 0; g < t; ++g) nl += hist[g], sl += int64_t{g} * hist[g];
        for (int g = t; g <= 254; ++g) nu += hist[g], su += int64_t{g} * hist[g];
        const int64_t ml = nl ? sl / nl : 0, mu = nu ? su / nu : 0;
        // With 50 pixels at 40 and 50 at 200, the mean is 120 and a split at 41 gives 2 * 50 * 80
        // * 80 = 640000. Higher splits that only tie do not replace it; scale is 160.
        const int64_t var = nl * (ml - mean) * (ml - mean) + nu * (mu - mean) * (mu - mean);
        if (var > best) {
            best = var;
            best_t = t;
            best_scale = static_cast<int32_t>(std::llabs(ml - mu));
        }
    }
    *thr = best_t;
    *scale = best_scale;
    return 0;
}

extern "C" int GetFingerRidge(void) {
    if (!usable(s_imageCurr)) return -1;
    const int32_t w = s_imageCurr.width, h = s_imageCurr.height;
    // Rows are filled first, and the columns then build on that result, which can open new gaps in
    // the rows.
    fill_lines(s_imageCurr.pType, h, w, w, 1);
    fill_lines(s_imageCurr.pType, w, 1, h, w);
    return 0;
}

// Spreads the finger's grey levels over 0 to 255 in place. Background pixels neither count nor
// change.
extern "C" int StretchRange(void) {
    if (!usable(s_imageCurr)) return -1;
    const int64_t n = pixels(s_imageCurr);
    uint32_t cum[256] = {};
    int64_t cnt = 0;
    for (int64_t i = 0; i < n; ++i)
        if (s_imageCurr.pType[i] == 1) ++cum[s_imageCurr.pData[i]], ++cnt;
    for (int k = 1; k < 256; ++k) cum[k] += cum[k - 1];
    int32_t lo = 0, hi = 0;
    percentile_levels(cum, cnt * P.s_cutOffPercent, cnt * (100 - P.s_cutOffPercent), &lo, &hi);
    // A finger of one grey level has nothing to stretch, and the division below would be by zero;
    // this counts as success.
    if (hi - lo < 1) return 0;
    for (int64_t i = 0; i < n; ++i)
        if (s_imageCurr.pType[i] == 1) {
            // With lo 60 and hi 160, level 85 becomes 25 * 255 / 100 = 63. Levels outside the
            // cut-offs land below 0 or above 255 and are clamped.
            const int32_t v = (s_imageCurr.pData[i] - lo) * kStretchScale / (hi - lo);
            s_imageCurr.pData[i] = static_cast<uint8_t>(std::clamp(v, 0, 255));
        }
    return 0;
}

extern "C" int ImgPreProcess(void) {
    if (!usable(s_imageCurr)) return -1;
    const int64_t n = pixels(s_imageCurr);
    if (P.s_modeFlag == kModeHg) {
        // Hg frames get a fixed-threshold mask and keep their grey levels and range value.
        for (int64_t i = 0; i < n; ++i) s_imageCurr.pType[i] = s_imageCurr.pData[i] > kHgThreshold ? 0 : 1;
        return 0;
    }
    int thr = 0, scale = 0;
    if (CalcBiThr(&thr, &scale) == -1) return -1;
    s_imageCurr.range = static_cast<uint8_t>(scale);
    if (thr >= 0 && thr < 256) {
        // Dark pixels are finger, including those at the threshold itself.
        for (int64_t i = 0; i < n; ++i) s_imageCurr.pType[i] = s_imageCurr.pData[i] <= thr ? 1 : 0;
        GetFingerRidge();
        // The second pass closes row gaps that the column fill of the first one made.
        GetFingerRidge();
    }
    return StretchRange() == -1 ? -1 : 0;
}

// Works from the mask alone, so preprocessing must have run. The results are stored in the frame.
extern "C" int GetCenterAndCoverage(NaviFrame_t* img) {
    if (!img || !usable(*img)) return -1;
    int64_t n = 0, sx = 0, sy = 0;
    for (int32_t r = 0; r < img->height; ++r)
        for (int32_t c = 0; c < img->width; ++c)
            if (img->pType[int64_t{r} * img->width + c] == 1) {
                ++n;
                // Pixel centres in hundredths of a pixel, so dividing by the width gives percent
                // directly.
                sx += 100 * c + 50;
                sy += 100 * r + 50;
            }
    // No finger pixels would mean a division by zero; coverage 0 marks the centroid as
    // meaningless.
    if (n == 0) {
        img->xc = img->yc = img->cvr = 0;
        return 0;
    }
    // A finger on columns 0 to 49 of 100 averages 2500, which gives 25 - 50 = -25, left of the
    // middle. Rows are subtracted the other way round, so that up is positive.
    img->xc = static_cast<int32_t>(sx / (n * img->width) - 50);
    img->yc = static_cast<int32_t>(50 - sy / (n * img->height));
    img->cvr = static_cast<int32_t>(n * 100 / pixels(*img));
    return 0;
}
