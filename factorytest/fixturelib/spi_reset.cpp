// The SPI link test and the reset test.
#include "factoryfrm.h"
#include "factorytest.h"
#include "tx_hardware.h"
#include "txlog.h"
#include "txplat_internal.h"

namespace {

// Two factory checks that bring the sensor up, exercise it and shut it down again before they
// return. checkSPI runs a long series of link reads, resetting the sensor after a break, and then
// reads the chip id as a last proof. checkReset resets the sensor, alters two registers and resets
// again to see the old values come back. When FACTORY_HWInits fails, either check returns at once
// without FACTORY_HwDeinits; the later exits call it.
constexpr UInt32 kChipIdReg = 0xFC;
constexpr UInt32 kTestReg1 = 0xFF000050;
constexpr UInt32 kTestReg2 = 0xFF080080;
constexpr int kDefaultReads = 2500, kDefaultBreaks = 3;
constexpr int kMaxReads = 5000, kMaxBreaks = 5;

// The reset command, three tries 50 ms apart.
bool reset_sensor() {
    // The pause follows the third failure too, so giving up costs three pauses.
    for (int i = 0; i < 3; ++i) {
        if (TXFP_IOReset() == 0) return true;
        txplat_usleep(factory::kRetryPauseUs);
    }
    return false;
}

}  // namespace

extern "C" int checkSPI(UInt32* chip_id, int maxTimes) {
    if (FACTORY_HWInits() != 0) {
        TXLOG(TX_LOG_ERROR, "CheckSPI::No Module or SPI failed!!! \n");
        return -1;
    }
    int reads, tolerated;
    if (maxTimes < 1) {
        TXLOG(TX_LOG_DEBUG, "maxTimes <0,use default");
        reads = kDefaultReads;
        tolerated = kDefaultBreaks;
    } else if (maxTimes > kMaxReads) {
        TXLOG(TX_LOG_DEBUG, "more than 5000,use 5000 times");
        reads = kMaxReads;
        tolerated = kMaxBreaks;
    } else {
        reads = maxTimes;
        // One break is tolerated per started thousand reads: 1 and 1000 give 1, 1001 gives 2, and
        // 2500 gives 3, as the default does.
        tolerated = (maxTimes + 999) / 1000;
    }
    TXLOG(TX_LOG_DEBUG, "CheckSPI starts, times = %d, thresh = %d.\n", reads, tolerated);
    int remaining = reads, breaks = 0;
    // The result of TXFP_CheckSPI is taken as the reads still to do, so the next pass resumes
    // there. With 3 breaks tolerated the fourth ends the loop, and the reads left over lead to -2.
    while (remaining > 0 && breaks <= tolerated) {
        remaining = TXFP_CheckSPI(remaining);
        if (remaining > 0) {
            TXFP_IOReset();
            ++breaks;
        }
    }
    TXLOG(TX_LOG_DEBUG, "CheckSPI::result times=%d \n", breaks);
    if (remaining > 0) {
        FACTORY_HwDeinits();
        return -2;
    }
    UInt32 id = 0;
    bool read = false;
    for (int i = 0; i < 3 && !read; ++i) read = TXFP_HWRegisterGet(kChipIdReg, &id) == 0;
    // The id is handed over even when the three tries fail, so the return value decides whether it
    // counts. The earlier exits leave *chip_id untouched.
    if (chip_id) *chip_id = id;
    FACTORY_HwDeinits();
    // A link that cannot read the chip id at the end is not a working link.
    return read ? 0 : -2;
}

extern "C" int checkReset(void) {
    TXLOG(TX_LOG_DEBUG, "CheckReset:: Enter !!!\n");
    if (FACTORY_HWInits() != 0) {
        TXLOG(TX_LOG_ERROR, "CheckReset::No Module or SPI failed!!! \n");
        return -1;
    }
    if (!reset_sensor()) {
        FACTORY_HwDeinits();
        return -1;
    }
    // A failed read here is only noted; the remaining steps still run and log, and the verdict
    // becomes -1 at the end.
    bool hw_error = false;
    UInt32 saved1 = 0, saved2 = 0, set1 = 0, set2 = 0, now1 = 0, now2 = 0;
    if (FACTORY_HWRegisterGet(kTestReg1, &saved1) != 0) {
        TXLOG(TX_LOG_DEBUG, "ResetTest Read Fail 111.\n");
        hw_error = true;
    }
    if (FACTORY_HWRegisterGet(kTestReg2, &saved2) != 0) {
        TXLOG(TX_LOG_DEBUG, "ResetTest Read Fail 222.\n");
        hw_error = true;
    }
    TXLOG(TX_LOG_DEBUG, "ResetTest Origin: Addr1%x = 0x%08x \n", kTestReg1, saved1);
    TXLOG(TX_LOG_DEBUG, "ResetTest Origin: Addr2%x = 0x%08x \n", kTestReg2, saved2);
    // Whether the writes took is judged by the read-back, not by their return values. A saved 0x10
    // must read back as 0x11 and be 0x10 again after the reset.
    FACTORY_HWRegisterSet(kTestReg1, saved1 + 1);
    FACTORY_HWRegisterSet(kTestReg2, saved2 + 1);
    FACTORY_HWRegisterGet(kTestReg1, &set1);
    FACTORY_HWRegisterGet(kTestReg2, &set2);
    TXLOG(TX_LOG_DEBUG, "ResetTest AfterSet: Addr1%x = 0x%08x \n", kTestReg1, set1);
    TXLOG(TX_LOG_DEBUG, "ResetTest AfterSet: Addr2%x = 0x%08x \n", kTestReg2, set2);
    // A reset can only be shown to restore registers that were changed.
    const bool changed = set1 == saved1 + 1 && set2 == saved2 + 1;
    if (!reset_sensor()) {
        FACTORY_HwDeinits();
        return -1;
    }
    bool read_fail = false;
    if (FACTORY_HWRegisterGet(kTestReg1, &now1) != 0) {
        TXLOG(TX_LOG_DEBUG, "ResetTest Read Fail 333.\n");
        read_fail = true;
    }
    if (FACTORY_HWRegisterGet(kTestReg2, &now2) != 0) {
        TXLOG(TX_LOG_DEBUG, "ResetTest Read Fail 444.\n");
        read_fail = true;
    }
    TXLOG(TX_LOG_DEBUG, "ResetTest Reset: Addr1%x = 0x%08x \n", kTestReg1, now1);
    TXLOG(TX_LOG_DEBUG, "ResetTest Reset: Addr2%x = 0x%08x \n", kTestReg2, now2);
    FACTORY_HwDeinits();
    // Failed reads are judged first, because the comparison below would use values that were not
    // read. -1 stands for hardware trouble, -6 for a reset that ran without proving itself.
    if (read_fail || hw_error) {
        TXLOG(TX_LOG_ERROR, "Test Fail, Hardware Error.\n");
        return -1;
    }
    if (changed && now1 == saved1 && now2 == saved2) {
        TXLOG(TX_LOG_DEBUG, "Test Pass. \n");
        return 0;
    }
    TXLOG(TX_LOG_DEBUG, "Test Fail. \n");
    return -6;
}
