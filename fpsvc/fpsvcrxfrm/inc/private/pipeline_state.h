// The frame pipeline's process-wide settings, parameter arrays and buffers.
// A configuration is read and checked as a whole into a Settings value and
// only then made current, so a refused one leaves the previous in force.
#pragma once
#include <cstdint>

namespace fpsvcrx {

// Minimum entries the calibration library reads of each array.
inline constexpr int32_t kAlgMin = 127, kNavMin = 78, kBaseMin = 12, kCoverMin = 5;

struct ParamArray {
    int32_t* p = nullptr;  // max(count, minimum) + 1 entries, the rest 0
    int32_t count = 0;     // entries read from the parameter file
    bool operator==(const ParamArray&) const = default;
};

struct Settings {
    int32_t gSaveTuneImg = 0;
    int32_t gSaveNavImg = 0;
    int32_t gFingerDetectThreshold = 0;
    int32_t gFingerDetectFrame = 0;
    int32_t gFingerReleaseFrame = 0;
    int32_t gFFTThreshold = 0;
    int32_t gExpSize = 0;
    int32_t gFingerStateCount = 0;
    int32_t gIsPreSmooth = 0;
    int32_t gIs7323Insert = 0;
    uint32_t gImageCutParam = 0;
    int32_t g_Amend = 0;
    int32_t g_Grey_stretch = 0;
    int32_t g_Charge_Filter_OnOff = 0;
    int32_t g_ForceCharge = 0;
    int32_t g_EnhanceCharge = 0;
    int32_t g_FineTune_Charge_Filter_OnOff = 0;
    int32_t g_Charge_Noise_Threshold_Start = 5000;
    int32_t g_Charge_Noise_Threshold_Goal = 500;
    int32_t g_imgBlockNumThreshold = 0;
    int32_t g_imgnumThresholdSmall = 40;
    int32_t g_coverageThreshold = 80;
    int32_t g_BaseFlag = 1;
    int32_t g_HWAGCFlag = 0;
    int32_t g_HWCoverageWake = 20;
    int32_t g_HWCoverageTune = 45;
    int32_t g_HWblock_num = 8;
    int32_t gPartialReadWidth = 0;
    int32_t gPartialReadHeight = 0;
    int32_t gNavReadWidth = 0;
    int32_t gNavReadHeight = 0;
    uint32_t gRegAddrFineTuneDAC = 0;
    uint32_t gRegValFineTuneDAC = 0;
    uint32_t gRegAddrFineTuneAG20 = 0;
    uint32_t gRegValFineTuneAG20 = 0;
    uint32_t gRegAddrFineTuneAG2C = 0;
    uint32_t gRegValFineTuneAG2C = 0;
    uint32_t gRegValNavFineTuneDAC = 0;
    uint32_t gValNaviDsFineTuneDAC = 0;
    uint32_t gRegValNavFineTuneAG20 = 0;
    uint32_t gRegValNavFineTuneAG2C = 0;
    uint32_t gRegAddrSleepThreshold = 0;
    // Configured copies of the recorded register values: the fallback after
    // a failed register write.
    uint32_t gRegValFineTuneDAC_bk = 0;
    uint32_t gRegValFineTuneAG20_bk = 0;
    uint32_t gRegValFineTuneAG2C_bk = 0;
    int32_t gNaviMode = 0;
    ParamArray Algparam, Navparam, Baseparam, Coverparam;
    bool operator==(const Settings&) const = default;
};

// The configuration in force. The recorded register values in it are also
// written by the frame loop between configurations.
extern Settings settings;

// Raw frame size; 0 before the first configuration.
extern int32_t g_org_w, g_org_h;

// Buffers, each with the bytes it holds.
extern uint8_t* g_pRxBuff;  // frame buffer
extern int64_t g_pRxBuffCap;
extern int32_t g_isRxBuffExt;  // 1 when it is the caller's
extern int32_t g_pFrmBuffLen;  // frame size in bytes
extern uint8_t* g_pRxBuffOrg;  // previous-frame copy for navigation
extern int64_t g_pRxBuffOrgCap;
extern uint8_t* g_navi_block;  // navigation block image
extern int64_t g_navi_blockCap;
extern uint32_t* g_pBlockGrayValue;  // hardware block statistics
extern int32_t g_GrayReadBytes;

// Post-capture counters of the background learner's use; they start over
// whenever a configuration restarts the learner.
extern int32_t imgtotalcount;
extern int32_t g_flagBaseGrey;

}  // namespace fpsvcrx
