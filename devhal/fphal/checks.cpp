// The SPI link check and the chip-died check.
#include "fphal_internal.h"
#include "fpparm.h"
#include "tx_hardware.h"
#include "txlog.h"

extern "C" int TXFP_CheckSPI(int currentTimes) {
    if (currentTimes < 1) return currentTimes;
    std::uint32_t previous = 0;
    for (;;) {
        // The device layer's own read: no ownership check, no re-open.
        UInt32 v = 0;
        if (txfp_HWRegisterGet(fphal::kChipIdReg, &v) != 0) return currentTimes;
        const std::uint32_t top = v >> 24;
        if ((top != 0x73 && top != 0x86) || (previous != 0 && previous != v)) return currentTimes;
        if (--currentTimes == 0) return 0;
        previous = v;
    }
}

extern "C" int TXFP_IsChipDied(void) {
    TXLOG(TX_LOG_DEBUG, "g_Init_ChipID = %08x\n", g_Init_ChipID);
    UInt32 v = 0;
    if (TXFP_HWRegisterGet(fphal::kChipIdReg, &v) != 0) return 1;
    return (v != g_Init_ChipID || v == 0 || (v & 0xFF) == 0xFF) ? 1 : 0;
}
