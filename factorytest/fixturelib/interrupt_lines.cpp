// Interrupt line tests. A catcher task blocks in the uevent listener and
// hands each interrupt to the test thread, which polls every 50 ms during
// fixed windows.
#include "atask.h"
#include "factoryfrm.h"
#include "factorytest.h"
#include "interrupt_internal.h"
#include "tx_fphwmode.h"
#include "tx_fphwopmode.h"
#include "tx_hardware.h"
#include "txlog.h"
#include "txplat_internal.h"
#include "uevent_internal.h"

#include <atomic>

namespace {

constexpr unsigned kPollUs = 50 * 1000;
constexpr int kPollMs = 50;
// A failing receive must not spin at real-time priority.
constexpr unsigned kBackoffUs = 100 * 1000;
constexpr UInt32 kIrqLevelReg = 0xFF08003Cu;

// One catcher per process, created by the first interrupt test and kept.
Task_t uevent_catcher_task = nullptr;
// The last interrupt the catcher saw (1 "IRQ", 2 "IRQ_FORGED"), 0 for none.
// The test thread takes it with an exchange, so none is lost in between.
std::atomic<std::int32_t> irq_detect_ret{0};

void* uevent_catcher_entry(void*) {
    for (;;) {
        const int r = TXFP_DetectFingerPress();
        if (r > 0) irq_detect_ret.store(r);
        else txplat_usleep(kBackoffUs);
    }
    return nullptr;
}

int start_uevent_catcher() {
    if (uevent_catcher_task) return 0;
    TXLOG(TX_LOG_DEBUG, "enter fpsvcrx_uevt_recv_entry");
    // The socket exists before the first window opens, so an interrupt that
    // comes while the task is still starting waits in it.
    uevent_socket_open(-1);
    char name[] = "uevent_catcher_entry";
    Task_t t = ATASK_CreateExt(uevent_catcher_entry, nullptr, name, BELOW_NORMAL, 2048, ATASK_SCHED_FIFO);
    if (!t) {
        TXLOG(TX_LOG_DEBUG, "create task fail, return.\n");
        return -1;
    }
    uevent_catcher_task = t;
    return 0;
}

// Opens a window: whatever came before (bring-up, the previous window) does
// not count.
void open_window() { irq_detect_ret.store(0); }

}  // namespace

Task_t interrupt_catcher_task() { return uevent_catcher_task; }

int is_irq_triggered(int ms) {
    const int n = ms / kPollMs;
    for (int i = 0; i < n; ++i) {
        const int r = irq_detect_ret.exchange(0);
        if (r > 0) return r;
        txplat_usleep(kPollUs);
    }
    return 0;
}

extern "C" int checkInterrupt(void) {
    TXLOG(TX_LOG_DEBUG, "Tembric:: New Interrupt Test start.\n");
    if (start_uevent_catcher() != 0) {
        TXLOG(TX_LOG_DEBUG, "interrupt test error, uevent task create fail.\n");
        return FACTORY_NO_RESOURCE;
    }
    if (FACTORY_HWInits() != 0) return FACTORY_NO_SENSOR;
    int result = FACTORY_PASS;

    open_window();
    set_test_int_mode1();
    TXFP_HWEnableIRQ(1);
    if (is_irq_triggered(600) == 1) {
        result = FACTORY_INTERRUPT_FAIL;
        TXLOG(TX_LOG_DEBUG, "interrupt test fail, reason 1.\n");
    }

    FACTORY_HwDeinits();
    txplat_usleep(factory::kRetryPauseUs);
    if (FACTORY_HWInits() != 0) return FACTORY_NO_SENSOR;

    open_window();
    set_test_int_mode2();
    TXFP_HWEnableIRQ(1);
    if (is_irq_triggered(900) == 0) {
        result = FACTORY_INTERRUPT_FAIL;
        TXLOG(TX_LOG_DEBUG, "interrupt test fail, reason 2.\n");
    }

    FACTORY_HwDeinits();
    TXLOG(TX_LOG_DEBUG, "Tembric:: New Interrupt Test end.\n");
    return result;
}

extern "C" int checkInterruptBinary(void) {
    TXLOG(TX_LOG_DEBUG, "Tembric:: New Interrupt binaryzation Test start.\n");
    if (start_uevent_catcher() != 0) {
        TXLOG(TX_LOG_DEBUG, "interrupt binaryzation test error, uevent task create fail.\n");
        return FACTORY_NO_RESOURCE;
    }
    if (FACTORY_HWInits() != 0) return FACTORY_NO_SENSOR;
    // The bring-up chooses the chip's config file; before it every threshold reads 0.
    FACTORY_GetInterruptBinaryThreshold(&interrupt);

    int result = FACTORY_PASS;
    UInt32 reg_val1 = 0, reg_val2 = 0;
    bool first_ok = false;

    open_window();
    set_low_agc_int_mode1();
    TXFP_HWEnableIRQ(1);
    if (is_irq_triggered(600) == 1) {
        if (TXFP_HWRegisterGet(kIrqLevelReg, &reg_val1) == 0) {
            first_ok = true;
        } else {
            result = FACTORY_INTERRUPT_FAIL;
            TXLOG(TX_LOG_DEBUG, "interrupt binaryzation test fail, register read failed.\n");
        }
    } else {
        result = FACTORY_INTERRUPT_FAIL;
        TXLOG(TX_LOG_DEBUG, "interrupt binaryzation test fail, reason 1.\n");
    }

    FACTORY_HwDeinits();
    txplat_usleep(factory::kRetryPauseUs);
    if (FACTORY_HWInits() != 0) return FACTORY_NO_SENSOR;

    open_window();
    set_low_agc_int_mode2();
    TXFP_HWEnableIRQ(1);
    if (is_irq_triggered(2000) == 1) {
        const bool second_ok = TXFP_HWRegisterGet(kIrqLevelReg, &reg_val2) == 0;
        if (!second_ok) {
            result = FACTORY_INTERRUPT_FAIL;
            TXLOG(TX_LOG_DEBUG, "interrupt binaryzation test fail, register read failed.\n");
        }
        TXLOG(TX_LOG_DEBUG, "low_agc_int_mode1 ff08003c value 0x%08x,low_agc_int_mode2 ff08003c value 0x%08x\n",
              reg_val1, reg_val2);
        if (first_ok && second_ok) {
            const std::int32_t d = static_cast<std::int32_t>(reg_val1 - reg_val2);
            TXLOG(TX_LOG_DEBUG, "reg_val1-reg_val2 %d,threshold_min %d,threshold_max %d\n", d, interrupt.threshold_min,
                  interrupt.threshold_max);
            if (d < interrupt.threshold_min) {
                result = FACTORY_INTERRUPT_FAIL;
                TXLOG(TX_LOG_DEBUG, "interrupt binaryzation test fail, reason 3.\n");
            }
        }
    } else {
        result = FACTORY_INTERRUPT_FAIL;
        TXLOG(TX_LOG_DEBUG, "interrupt binaryzation test fail, reason 2.\n");
        TXLOG(TX_LOG_DEBUG, "low_agc_int_mode1 ff08003c value 0x%08x,low_agc_int_mode2 ff08003c value 0x%08x\n",
              reg_val1, reg_val2);
    }

    TXLOG(TX_LOG_DEBUG, "result = %d\n", result);
    FACTORY_HwDeinits();
    TXLOG(TX_LOG_DEBUG, "Tembric:: New Interrupt binaryzation Test end.\n");
    return result;
}

extern "C" int interrupt_test(void) {
    TXLOG(TX_LOG_DEBUG, "\n Enter interrupt test !!!\n");
    const int r = checkInterrupt();
    TXLOG(TX_LOG_DEBUG, "ret = %d\n", r);
    TXLOG(TX_LOG_ERROR, "Interrupt test result -- %s\n", r == 0 ? "PASS" : "FAIL");
    return r;
}

extern "C" int interrupt_binary_test(void) {
    return factory::run_test(__func__, "\n Enter InterruptBinary test !!!\n", "InterruptBinary", TX_LOG_ERROR,
                             checkInterruptBinary);
}
