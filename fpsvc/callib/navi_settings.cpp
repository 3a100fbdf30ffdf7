// Navigation settings, module state and the reset between gestures.
#include <cstring>

#include "FpNavi.h"
#include "fx_alloc.h"
#include "navi_internal.h"

namespace callib::navi {

// Holds the parameters, derived sizes, frame buffers, vote record and double-scan maps that the
// navigation code shares as module globals. SetNaviParam fills P from a caller's block and derives
// G from it, so it must run before code that relies on either. FpNaviClear drops the state of one
// gesture but leaves P and G, so the next gesture runs on the same settings.
Params P = {};
Geometry G = {};
NaviFrame_t s_imageCurr = {}, s_imagePrev = {}, s_fullImageCurr = {}, s_fullImagePrev = {};
NaviVoteInfo_t s_voteInfo = {};
int32_t s_frameNum = 0, s_lastFrameFlag = 0, s_tuneOkFlag = 0, s_recordFull = 0;
uint8_t DoubleScanZonePrev[kZoneCount] = {}, DoubleScanZoneCurr[kZoneCount] = {};

// Both limits are pixel counts times 100, like the scaled entries of cum. With cum[9] = 4, cum[10]
// = 6 and low = 500, 400 <= 500 < 600 sets lo to 9. A limit that no step crosses leaves its output
// untouched, so the caller must preset both.
void percentile_levels(const uint32_t* cum, int64_t low, int64_t high, int32_t* lo, int32_t* hi) {
    for (int i = 1; i < 256; ++i) {
        const int64_t below = int64_t{cum[i - 1]} * 100, at = int64_t{cum[i]} * 100;
        if (below <= low && low < at) *lo = i - 1;
        if (below < high && high <= at) *hi = i;
    }
}

bool new_planes(size_t n, uint8_t** data, uint8_t** type) {
    auto* d = static_cast<uint8_t*>(fx_calloc(n, 1));
    auto* t = static_cast<uint8_t*>(fx_calloc(n, 1));
    // Either both planes reach the caller, who then owns them, or neither does and the outputs
    // stay as they were.
    if (!d || !t) {
        fx_free(d);
        fx_free(t);
        return false;
    }
    *data = d;
    *type = t;
    return true;
}

}  // namespace callib::navi

using namespace callib::navi;

extern "C" int SetNaviParam(int* params) {
    if (!params) return -1;
    std::memcpy(&P, params, sizeof P);
    // Halving starts from the fresh copy, so configuring twice with the same block does not halve
    // twice.
    if (P.s_downSampleFlag == 1) {
        P.s_sensorHeight /= 2;
        P.s_smallMoveTolRow /= 2;
    }
    const bool hg = P.s_modeFlag == kModeHg;
    G.s_blockWidth = hg ? P.s_blockWidthHg : P.s_blockWidthFp;
    G.s_blockHeight = hg ? P.s_blockHeightHg : P.s_blockHeightFp;
    G.s_blockColNum = hg ? P.s_blockColNumHg : P.s_blockColNumFp;
    G.s_blockRowNum = hg ? P.s_blockRowNumHg : P.s_blockRowNumFp;
    // Products of validated sizes; wrapped here only when a caller skipped
    // the configuration check, and GetNaviBlock refuses such a geometry.
    G.s_imageWidth =
        static_cast<int32_t>(static_cast<uint32_t>(G.s_blockColNum) * static_cast<uint32_t>(G.s_blockWidth));
    G.s_imageHeight =
        static_cast<int32_t>(static_cast<uint32_t>(G.s_blockRowNum) * static_cast<uint32_t>(G.s_blockHeight));
    // Recomputed every time: a later configuration in another mode must not
    // keep the double-scan analysis.
    G.s_doubleScanFlag = P.s_modeFlag == kModeDoubleScan ? 1 : 0;
    if (P.s_multiBloclkFlag == 1) {
        G.s_tpltNum = 8;
        // Bound and gap lie on both sides: centre 40, bound 8 and gap 2 give 40 + 2 * 10 = 60.
        G.s_fullImageWidth = P.s_centerWidth + 2 * (P.s_boundWidth + P.s_gapWidth);
        G.s_fullImageHeight = P.s_centerHeight + 2 * (P.s_boundHeight + P.s_gapHeight);
    } else {
        G.s_tpltNum = 4;
        G.s_fullImageWidth = P.s_centerWidth;
        G.s_fullImageHeight = P.s_centerHeight;
    }
    G.s_tpltHeightUD = P.s_templateHeight;
    G.s_tpltWidthUD = P.s_templateWidth;
    G.s_tpltHeightLR = P.s_templateWidth;
    G.s_tpltWidthLR = P.s_templateHeight;
    return 0;
}

extern "C" void ImgClear(NaviFrame_t* img) {
    if (!img) return;
    fx_free(img->pData);
    fx_free(img->pType);
    *img = NaviFrame_t{};
}

extern "C" void FpNaviClear(void) {
    s_frameNum = 0;
    s_lastFrameFlag = 0;
    s_tuneOkFlag = 0;
    s_recordFull = 0;
    std::memset(DoubleScanZonePrev, 0, sizeof DoubleScanZonePrev);
    std::memset(DoubleScanZoneCurr, 0, sizeof DoubleScanZoneCurr);
    s_voteInfo = NaviVoteInfo_t{};
    ImgClear(&s_imageCurr);
    ImgClear(&s_imagePrev);
    ImgClear(&s_fullImageCurr);
    ImgClear(&s_fullImagePrev);
}

// Hands out the live record, so a later FpNaviClear empties what the pointer shows.
extern "C" NaviVoteInfo_t* PrintNaviLog(void) { return &s_voteInfo; }
