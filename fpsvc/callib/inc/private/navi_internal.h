// Navigation module state shared by its files: the settings SetNaviParam
// loads, the derived geometry, the images and the vote record.
#pragma once
#include <cstddef>
#include <cstdint>

#include "FpNavi.h"

namespace callib::navi {

// N0..N77 in their array order.
struct Params {
    int32_t s_sensorBackFlag, s_directionControlFlag;
    int32_t s_blockWidthHg, s_blockHeightHg, s_blockColNumHg, s_blockRowNumHg;
    int32_t s_meanThreshold, s_deformThreshold, s_singleMoveThreshold, s_totalMoveThreshold;
    int32_t s_imageWidthHg, s_imageHeightHg, s_moveCntMinThr, s_moveCntEffThr, s_modeFlag;
    int32_t timeout_threshold, blk_selection_mode, dc_mode, dc_ref, top_ref, input_k, gain_ref;
    int32_t range_recommend_low, range_recommend_high, range_effective_low, range_effective_high;
    int32_t range_mean_low, range_mean_high, range_mean_recommend_low, range_mean_recommend_high;
    int32_t top_mean_low, top_mean_high;
    int32_t s_sensorWidth, s_sensorHeight;
    int32_t s_blockWidthFp, s_blockHeightFp, s_blockColNumFp, s_blockRowNumFp;
    int32_t s_centerWidth, s_centerHeight, s_boundWidth, s_boundHeight, s_gapWidth, s_gapHeight;
    int32_t s_coverageMinFp, s_coverageMinEff, s_smallMoveTolCol, s_smallMoveTolRow, s_overlapAreaMinFp;
    int32_t s_templateWidth, s_templateHeight, s_candidateNum, s_diffThresholdStr, s_diffThresholdTol;
    int32_t s_fftResThreshold, s_meanThresholdFp, s_coverageMaxCt, s_downSampleFlag, s_multiBloclkFlag;
    int32_t s_dimensionlessFlag, s_cutOffPercent, s_overlapAreaMinNoMove;
    int32_t s_totalMoveThresholdLongpressCt, s_totalMoveThresholdLongpressFp;
    int32_t s_open_vkey_none_navi, s_ct_none_threshold, s_ct_not_move_threshold, s_fpImp, s_ctImp;
    int32_t s_minDelta, s_fpMoveThreshold, s_rangeThreshold, s_blkMeanDiffThreshold, s_highSensitiveMode;
    int32_t s_fftFreqLow, s_fftFreqHigh, s_DoubleScanCvrThreshold, s_logShowFlag;
};
inline constexpr int kParamCount = 78;
static_assert(sizeof(Params) == kParamCount * sizeof(int32_t));

// What SetNaviParam derives from the settings.
struct Geometry {
    int32_t s_blockWidth, s_blockHeight, s_blockColNum, s_blockRowNum;
    int32_t s_imageWidth, s_imageHeight;
    int32_t s_doubleScanFlag;
    int32_t s_tpltNum, s_fullImageWidth, s_fullImageHeight;
    int32_t s_tpltHeightUD, s_tpltWidthUD, s_tpltHeightLR, s_tpltWidthLR;
};

inline constexpr int kModeNormal = 0, kModeHg = 1, kModeDoubleScan = 2;
// Pair i writes entry i + 1, so the record holds one pair fewer than entries.
inline constexpr int32_t kMaxPairs = NAVI_VOTE_LEN - 1;
inline constexpr int kZoneCount = 64;

extern Params P;
extern Geometry G;

extern NaviFrame_t s_imageCurr, s_imagePrev, s_fullImageCurr, s_fullImagePrev;
extern NaviVoteInfo_t s_voteInfo;
extern int32_t s_frameNum, s_lastFrameFlag, s_tuneOkFlag;
extern int32_t s_recordFull;  // the full record has been logged this gesture
extern uint8_t DoubleScanZonePrev[kZoneCount], DoubleScanZoneCurr[kZoneCount];

// Percentile crossings of a cumulative histogram: lo_at is the level below
// the first crossing of low (percent x count), hi_at the level of high.
// Levels without a crossing leave *lo and *hi as they are.
void percentile_levels(const uint32_t* cum, int64_t low, int64_t high, int32_t* lo, int32_t* hi);

// The grey and type planes of a frame of n pixels, zeroed; false, holding
// nothing, without memory.
bool new_planes(size_t n, uint8_t** data, uint8_t** type);

}  // namespace callib::navi
