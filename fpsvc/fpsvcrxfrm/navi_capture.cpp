// Navigation capture: the read mode of a gesture, DC tuning passes until the
// tuner is done, the block image in the frame buffer and the finger status;
// and the host's gesture step, reset and record.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "FpNavi.h"
#include "fpsvcrx_navi.h"
#include "navi_state.h"
#include "pipeline_state.h"
#include "tx_fphwopmode.h"
#include "tx_frame.h"
#include "tx_hardware.h"
#include "txlog.h"

namespace fpsvcrx {
int32_t g_IsNaviTuned = 0;
}

using namespace fpsvcrx;

namespace {

constexpr int32_t kModeNormal = 0, kModeHg = 1, kModeDoubleScan = 2;
constexpr uint32_t kZoneReg24 = 0xFF080824u, kZoneReg28 = 0xFF080828u;
constexpr int32_t kSkipDoubleScan = 2;
constexpr const char* kFn = "FPSVCRX_NavFrameGet";  // the capture's log lines carry its name

int32_t mode() { return settings.gNaviMode; }

// The DAC word the tuner works on in this mode.
uint32_t* dac_word() {
    return mode() == kModeNormal ? &settings.gRegValNavFineTuneDAC : &settings.gValNaviDsFineTuneDAC;
}

int64_t copy_back_bytes() {
    if (mode() == kModeNormal || mode() == kModeDoubleScan)
        return int64_t{settings.gNavReadWidth} * settings.gNavReadHeight;
    const int32_t* n = settings.Navparam.p;
    return n ? int64_t{n[10]} * n[11] : 0;
}

// The configuration check sizes the navigation image against its buffers
// only when navigation is enabled; without it the buffers may be too small.
bool image_fits() {
    const int32_t* n = settings.Navparam.p;
    if (!n) return false;
    const bool hg = mode() == kModeHg;
    const int64_t w = int64_t{hg ? n[4] : n[36]} * (hg ? n[2] : n[34]);
    const int64_t h = int64_t{hg ? n[5] : n[37]} * (hg ? n[3] : n[35]);
    const int64_t bytes = w * h;
    return w >= 1 && h >= 1 && bytes <= g_navi_blockCap && bytes <= g_pRxBuffCap &&
           int64_t{settings.gNavReadWidth} * settings.gNavReadHeight <= g_pRxBuffCap;
}

// One navigation frame into the block buffer; false when the read failed.
// *status gets the frame's finger status (-1 when it could not be judged).
bool capture(int32_t* status) {
    const int32_t w = settings.gNavReadWidth, h = settings.gNavReadHeight;
    const int32_t skip = mode() == kModeDoubleScan ? kSkipDoubleScan : 0;
    if (TXFP_HWFrameGet(static_cast<UInt32>(w) * static_cast<UInt32>(h), g_pRxBuff, w, h, 0, skip) != 0) return false;
    if (mode() == kModeDoubleScan) {
        UInt32 reg[2] = {0, 0};
        TXFP_HWRegisterGet(kZoneReg24, &reg[0]);
        TXFP_HWRegisterGet(kZoneReg28, &reg[1]);
        TXLOG_FN(kFn, TX_LOG_DEBUG, "reg_val[0] = %08x,reg_val[1] = %08x\n", reg[0], reg[1]);
        GetDoubleScanNaviBlock(reg[0], reg[1]);
    }
    if (GetNaviBlock(g_pRxBuff, w, h, g_navi_block) == -1) TXLOG_FN(kFn, TX_LOG_ERROR, "GetNaviBlock Error!!\n");
    *status = qtx_fp_navigation_detect_finger_status(g_navi_block);
    return true;
}

void copy_back() {
    const int64_t n = std::min({copy_back_bytes(), g_navi_blockCap, g_pRxBuffCap});
    if (n > 0) std::memmove(g_pRxBuff, g_navi_block, static_cast<size_t>(n));
}

// A status that could not be judged counts as no finger.
int32_t finger_of(int32_t status) {
    if (status == -1) TXLOG_FN(kFn, TX_LOG_WARN, "navi finger status not judged\n");
    return status == 1 ? 1 : 0;
}

}  // namespace

extern "C" void FPSVCRX_SetNavFineTuneParam(void) { TXFP_HWRegisterSet(settings.gRegAddrFineTuneDAC, *dac_word()); }

extern "C" Int32 FPSVCRX_NavFrameGet(UInt32, UInt8*, Int32* pfingerstate) {
    TXLOG(TX_LOG_DEBUG, "Enter FPSVCRX_NavFrameGet:gNavReadHeight = %d, gNavReadWidth = %d.\n", settings.gNavReadHeight,
          settings.gNavReadWidth);
    if (!pfingerstate || !g_pRxBuff || !g_navi_block || !image_fits()) {
        TXLOG(TX_LOG_ERROR, "FPSVCRX_NavFrameGet: navigation is not configured\n");
        if (pfingerstate) *pfingerstate = 0;
        return -3;
    }
    if (*pfingerstate == -1) {
        if (mode() == kModeNormal) {
            set_nav_read_mode();
            FPSVCRX_SetNavFineTuneParam();
        } else if (mode() == kModeHg) {
            set_hg_nav_read_mode();
        } else {
            set_ds_nav_read_mode();
            FPSVCRX_SetNavFineTuneParam();
        }
    }
    *pfingerstate = 0;
    int32_t finger = 0;
    if (g_IsNaviTuned == 0 && mode() != kModeHg) {
        int32_t passes = 0;
        while (g_IsNaviTuned == 0) {
            int32_t status = 0;
            if (!capture(&status)) {
                *pfingerstate = 0;
                return -3;
            }
            finger |= finger_of(status);
            copy_back();
            g_IsNaviTuned = _NAVI_Tune(g_pRxBuff, settings.gNavReadWidth, settings.gNavReadHeight, dac_word(),
                                       &settings.gRegValNavFineTuneAG20, &settings.gRegValNavFineTuneAG2C);
            FPSVCRX_SetNavFineTuneParam();
            if (g_IsNaviTuned == -1) g_IsNaviTuned = 0;
            if (g_IsNaviTuned == 0 && ++passes >= kNaviTunePassCap) {
                // The pass limit is validated; this only guards against a DC
                // that never settles under a limit no one set.
                TXLOG(TX_LOG_ERROR, "navi DC tuning not settled after %d passes, kept as it is\n", passes);
                g_IsNaviTuned = 1;
            }
        }
    } else {
        int32_t status = 0;
        if (!capture(&status)) {
            *pfingerstate = 0;
            return -3;
        }
        finger = finger_of(status);
    }
    *pfingerstate = finger;
    copy_back();
    TXLOG(TX_LOG_DEBUG, "navi detect finger = %d \n", *pfingerstate);
    TXLOG(TX_LOG_DEBUG, "FPSVCRX_NavFrameGet Leave-\n");
    return *pfingerstate ? 0 : -4;
}

extern "C" FPSVCRXNaviKeyType_t FPSVCRX_OrientationCalc(int forcevoting) {
    if (!g_pRxBuff || !image_fits() || OrientationCalc(g_pRxBuffOrg, g_pRxBuff, forcevoting) == -1) {
        TXLOG(TX_LOG_ERROR, "OrientationCalc Error!!\n");
        return NAVIVKEY_NONE;
    }
    static constexpr FPSVCRXNaviKeyType_t kKeys[5] = {NAVIVKEY_UP, NAVIVKEY_DOWN, NAVIVKEY_RIGHT, NAVIVKEY_LEFT,
                                                      NAVIKEY_NOMOVE};
    const int v = Voting(forcevoting);
    return v >= 1 && v <= 5 ? kKeys[v - 1] : NAVIVKEY_NONE;
}

extern "C" int FPSVCRX_FpNaviClear(void) {
    g_IsNaviTuned = 0;
    FpNaviClear();
    return 0;
}
