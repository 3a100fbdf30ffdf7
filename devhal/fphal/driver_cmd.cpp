// The device node and the driver's own commands.
#include "fphal_internal.h"
#include "tx_hardware.h"
#include "txlog.h"
#include "txplat_internal.h"

#include <cstdio>
#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>

using namespace fphal;

namespace {

// Reset, shutdown, power and clock may leave the sensor without its page
// register and read pipeline, whatever the command answered.
int state_command(unsigned long request) {
    const int r = driver_ioctl(request, nullptr);
    forget_sensor_state();
    return r;
}

}  // namespace

int fphal::send_reset_command() {
    int zero = 0;
    // Goes to driver_ioctl() directly because this request takes a pointer to a zero, while
    // state_command() passes null. The node must already be open; the callers see to that.
    const int r = driver_ioctl(kIoReset, &zero);
    forget_sensor_state();
    // Gives the sensor 1 ms after the reset before the next access.
    txplat_usleep(1000);
    return r;
}

extern "C" int TXFP_HWHandleOpen(void) {
    State& s = state();
    // A handle of 0 means closed, so repeated calls return the handle already open and only a
    // closed node is opened.
    if (s.hDevice == 0) {
        s.hDevice = txplat_dev_open(kDevicePath, O_RDWR);
        forget_sensor_state();
    }
    if (s.hDevice > 0) return s.hDevice;
    // A failed open is stored as 0, not as the negative result, so the next call tries again and
    // tests against 0 stay valid.
    s.hDevice = 0;
    TXLOG(TX_LOG_ERROR, "FP Device Open Failed!\n");
    return -1;
}

extern "C" int TXFP_HWHandleClose(void) {
    State& s = state();
    // Closing twice is harmless: the second call finds 0, skips the close and only clears the
    // cached state again.
    if (s.hDevice > 0) txplat_dev_close(s.hDevice);
    s.hDevice = 0;
    forget_sensor_state();
    return 0;
}

extern "C" int TXFP_IOReset(void) {
    if (TXFP_HWHandleOpen() < 0) return -1;
    return send_reset_command() < 0 ? -1 : 0;
}

extern "C" int TXFP_IOShutdown(void) {
    if (TXFP_HWHandleOpen() < 0) return -1;
    return state_command(kIoShutdown) < 0 ? -1 : 0;
}

extern "C" int TXFP_IOClockOn(void) {
    if (TXFP_HWHandleOpen() < 0) return -1;
    return state_command(kIoClockOn) < 0 ? -1 : 0;
}

extern "C" int TXFP_IOClockOff(void) {
    if (TXFP_HWHandleOpen() < 0) return -1;
    return state_command(kIoClockOff) < 0 ? -1 : 0;
}

extern "C" int TXFP_PowerOn(void) {
    if (TXFP_HWHandleOpen() < 0) return -1;
    // A refused command is only logged. The result is -1 only when the node cannot be opened, and
    // TXFP_PowerOff() follows the same rule.
    if (state_command(kIoPowerOn) < 0) TXLOG(TX_LOG_ERROR, "TXFP_PowerOn failed\n");
    return 0;
}

extern "C" int TXFP_PowerOff(void) {
    if (TXFP_HWHandleOpen() < 0) return -1;
    if (state_command(kIoPowerOff) < 0) TXLOG(TX_LOG_ERROR, "TXFP_PowerOff failed\n");
    return 0;
}

extern "C" int TXFP_HWEnableIRQ(int inEnabled) {
    // The value itself travels in the pointer argument, not an address; intptr_t widens it to
    // pointer size first.
    if (state().hDevice > 0) driver_ioctl(kIoIrqEnable, reinterpret_cast<void*>(static_cast<std::intptr_t>(inEnabled)));
    return 0;
}

extern "C" int TXFP_InfoKenelFingerState(int fingerstate) {
    State& s = state();
    if (s.hDevice <= 0) {
        TXLOG(TX_LOG_ERROR, "finger state device not ready");
        return 0;
    }
    // The driver is told only of changes. The comparison uses the raw value, but the driver
    // receives 0 or 1, so going from 1 to 2 sends 1 again.
    if (fingerstate == s.g_fingerstate) return 0;
    // Stored before the command is sent, so a repeat of the same state returns early whatever the
    // driver answered.
    s.g_fingerstate = fingerstate;
    const int r =
        driver_ioctl(kIoFingerState, reinterpret_cast<void*>(static_cast<std::intptr_t>(fingerstate ? 1 : 0)));
    TXLOG_FN("txfp_InfoKenelFingerState", TX_LOG_DEBUG, "finger state = %d", fingerstate);
    if (r < 0) TXLOG(TX_LOG_ERROR, "finger state set error ret = %d", r);
    return 0;
}

extern "C" int TXFP_InfoKernelVKeyResult(int vkeyresult) {
    if (state().hDevice <= 0) {
        TXLOG(TX_LOG_ERROR, "vkey result device not ready");
        return -1;
    }
    // Unlike the finger state, each result is sent, even when it equals the one before.
    if (driver_ioctl(kIoNavKey, reinterpret_cast<void*>(static_cast<std::intptr_t>(vkeyresult))) < 0) {
        TXLOG(TX_LOG_ERROR, "vkey result send fail.\n");
        return -1;
    }
    return 0;
}

// Works on the caller's descriptor rather than the shared handle, and ignores the last argument.
extern "C" int TXFP_IOTLC(int fd, UInt32 cmd, void* ptr, int) { return txplat_dev_ioctl(fd, cmd, ptr); }

extern "C" void init_config_spi(spi_conf_t* spi) {
    if (!spi) return;
    // -1 marks a field as not set; TXFP_SwitchModeConfigSpi() skips a speed or mode that still
    // holds it.
    spi->Chip_select = spi->Bits_per_word = spi->Pages = spi->Offset = spi->Speed = spi->High_time = -1;
    spi->Low_time = spi->Reset_gpio = spi->Reset = spi->Mode = spi->Com_mod = spi->DMAWrite_enable = -1;
    spi->ioctllength = -1;
}

extern "C" int TXFP_SwitchModeConfigSpi(int handle, spi_conf_t* spi) {
    if (!spi) return -1;
    std::uint8_t byte = 0;
    // The two reads only probe that the descriptor answers SPI requests; the byte is not used.
    if (txplat_dev_ioctl(handle, SPI_IOC_RD_LSB_FIRST, &byte) < 0) {
        std::perror("SPI rd_lsb_fist");
        return -1;
    }
    if (txplat_dev_ioctl(handle, SPI_IOC_RD_BITS_PER_WORD, &byte) < 0) {
        std::perror("SPI bits_per_word");
        return -1;
    }
    // Speed is written before mode, so a failed mode write leaves the new speed in place. With
    // Speed 8000000 and Mode -1 only the clock changes.
    if (spi->Speed != -1) {
        std::uint32_t hz = static_cast<std::uint32_t>(spi->Speed);
        if (txplat_dev_ioctl(handle, SPI_IOC_WR_MAX_SPEED_HZ, &hz) < 0) {
            std::perror("SPI max_speed_hz");
            return -1;
        }
    }
    if (spi->Mode != -1) {
        std::uint8_t mode = static_cast<std::uint8_t>(spi->Mode);
        if (txplat_dev_ioctl(handle, SPI_IOC_WR_MODE, &mode) < 0) {
            std::perror("SPI rd_mode");
            return -1;
        }
    }
    return 0;
}

// These four do nothing and report success, so callers can keep calling them.
extern "C" int TXFP_HWClockOn(unsigned) { return 0; }
extern "C" int TXFP_HWClockOff(unsigned) { return 0; }
extern "C" int TXFP_SetXmlPath(char*, char*) { return 0; }
extern "C" int TXFP_SetSkipTransferXml(int) { return 0; }
