// Hardware helpers of the test bodies and the host's power and mode helpers.
#include "factoryfrm.h"
#include "factorytest.h"
#include "fpparm.h"
#include "paser_config.h"
#include "tx_fphwopmode.h"
#include "tx_hardware.h"
#include "txlog.h"
#include "txplat_internal.h"

#include <cstdlib>
#include <cstring>

extern "C" {
// All zero until checkInterruptBinary loads it after the bring-up.
FX_API interrupt_t interrupt = {0, 0, 0, 0, 0, 0};
}

namespace {

constexpr unsigned kClockSource = 32;
constexpr int kTries = 3;

// A zeroed 21-byte text, at most 19 characters, base 10; 0 when missing.
int read_decimal(const char* file, const char* key) {
    char text[21] = {};
    get_node_value(file, key, text, 20);
    // strtol stops at the first character that is no digit: "160px" gives 160, and text with no
    // leading number gives 0, which read_size refuses as a frame side.
    return static_cast<int>(std::strtol(text, nullptr, 10));
}

const char* selected(const char* which) {
    char key[8];
    std::strncpy(key, which, sizeof key - 1);
    // strncpy adds no terminator when the name fills all 7 characters; "PARM" and "CFG" fit whole.
    key[sizeof key - 1] = '\0';
    return TXFP_GetFPParmFile(key);
}

}  // namespace

// On success the clock stays on until FACTORY_HwDeinits; on failure it is switched off here, so a
// caller that gets -1 has nothing to bring down. Each failed try is followed by the 50 ms pause,
// the last included, so giving up takes at least 150 ms.
extern "C" int FACTORY_HWInits(void) {
    TXFP_HWClockOn(kClockSource);
    for (int i = 0; i < kTries; ++i) {
        if (TXFP_HWInit() == 0) return 0;
        txplat_usleep(factory::kRetryPauseUs);
    }
    TXFP_HWClockOff(kClockSource);
    return -1;
}

extern "C" int FACTORY_HwDeinits(void) {
    TXFP_HWDeinit();
    // The clock goes off last, the reverse of the bring-up order.
    TXFP_HWClockOff(kClockSource);
    return 0;
}

extern "C" int FACTORY_HWRegisterGet(UInt32 addr, UInt32* pValue) {
    for (int i = 0; i < kTries; ++i) {
        if (TXFP_HWRegisterGet(addr, pValue) == 0) return 0;
        txplat_usleep(factory::kRetryPauseUs);
    }
    return -1;
}

// The same write can be issued up to three times, so a register where repeating it matters needs
// care.
extern "C" int FACTORY_HWRegisterSet(UInt32 addr, UInt32 Value) {
    for (int i = 0; i < kTries; ++i) {
        if (TXFP_HWRegisterSet(addr, Value) == 0) return 0;
        txplat_usleep(factory::kRetryPauseUs);
    }
    return -1;
}

// Either pointer may be null to skip that side. Sizes are not range-checked here; read_size and
// judge_sensor each refuse unusable ones.
extern "C" void FACTORY_GetFrameParam(int* Frame_w, int* Frame_h) {
    const char* parm = selected("PARM");
    if (Frame_w) {
        *Frame_w = read_decimal(parm, "device/SysParam/TXFpApi/frame_w");
        TXLOG(TX_LOG_DEBUG, "FACTORY_GetTestParam width = %d \n", *Frame_w);
    }
    if (Frame_h) {
        *Frame_h = read_decimal(parm, "device/SysParam/TXFpApi/frame_h");
        TXLOG(TX_LOG_DEBUG, "FACTORY_GetTestParam height = %d \n", *Frame_h);
    }
}

extern "C" void FACTORY_GetInterruptBinaryThreshold(interrupt_t* t) {
    if (!t) return;
    const char* cfg = selected("CFG");
    // One row per threshold; the last two keys carry a press_ prefix that the field and the log
    // name lack.
    const struct {
        const char* key;
        const char* name;
        int* field;
    } keys[] = {
        {"device/SysParam/TXAlg/unpress_min", "unpress_min", &t->unpress_min},
        {"device/SysParam/TXAlg/unpress_max", "unpress_max", &t->unpress_max},
        {"device/SysParam/TXAlg/press_min", "press_min", &t->press_min},
        {"device/SysParam/TXAlg/press_max", "press_max", &t->press_max},
        {"device/SysParam/TXAlg/press_threshold_min", "threshold_min", &t->threshold_min},
        {"device/SysParam/TXAlg/press_threshold_max", "threshold_max", &t->threshold_max},
    };
    for (const auto& k : keys) {
        *k.field = read_decimal(cfg, k.key);
        TXLOG(TX_LOG_DEBUG, "FACTORY_GetInterruptBinaryThreshold interrupt->%s = %d\n", k.name, *k.field);
    }
}

extern "C" int resetFp(void) { return TXFP_IOReset(); }
extern "C" int shutdownFp(void) { return TXFP_IOShutdown(); }

// A single init attempt with no retry or clock call here, unlike FACTORY_HWInits; setFpInt and
// setFpStop do the same.
extern "C" int setFpNormal(void) { return TXFP_HWInit() == 0 ? 0 : -1; }

extern "C" int setFpInt(void) {
    if (TXFP_HWInit() != 0) return -1;
    set_data_int_mode();
    return 0;
}

extern "C" int setFpStop(void) {
    if (TXFP_HWInit() != 0) return -1;
    // Reached only after a successful init, so a sensor that does not answer yields -1, not 0.
    TXFP_HWDeinit();
    return 0;
}
