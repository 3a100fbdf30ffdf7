// Bring-up with its once-per-process start-up, shut-down, reset and the
// power sequences.
#include "fphal_internal.h"
#include "fpparm.h"
#include "fx_alloc.h"
#include "tx_fphwopmode.h"
#include "tx_hardware.h"
#include "txlog.h"
#include "txplat_internal.h"
#include "txversion.h"

#include <cstdio>
#include <cstring>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>

using namespace fphal;

namespace {

// Brings the sensor up and down, and builds the reset and power sequences from those two steps.
// hw_init() opens the node, resets the sensor, loads the settings, allocates the frame buffer,
// sets up SPI, enters normal mode and finally checks the chip id. Handle, settings and buffer live
// in state(), so a later bring-up reuses the loaded record and the buffer. Init, deinit and reset
// hold a BusyScope while they run.
constexpr std::size_t kAppVersionLen = 256;
constexpr std::size_t kFrameSlack = 1024;

void send_app_version() {
    Int8 date[12] = {};
    TXFP_SWBuildInfo(date);
    char text[kAppVersionLen] = {};
    std::snprintf(text, sizeof text, "%s | %s", reinterpret_cast<const char*>(date),
                  reinterpret_cast<const char*>(date));
    TXLOG(TX_LOG_DEBUG, "SPI_HW_SET_APP_VER %s\n", text);
    driver_ioctl(kIoAppVersion, text);
}

// Loads the settings record into a scratch copy, so an impossible value
// leaves the process's record as it was.
bool load_hw_settings() {
    State& s = state();
    tarnex_config cfg;
    std::memset(&cfg, 0, sizeof cfg);
    TXFP_HW_SysParam(&cfg);
    if (!fpparm::hw_settings_valid(cfg)) return false;
    s.tarnex_config_hw = cfg;
    return true;
}

// Turns the low 24 bits of the start value into a count per pixel, which frame_get() scales back
// to the requested size. For 160 x 160 and 0x0300C800: 0xC800 is 51200, and 51200 / 160 / 160 = 2.
// A zero dimension gives 0 instead of dividing by zero.
std::uint32_t start_value(const tarnex_config& c) {
    const auto w = static_cast<std::uint32_t>(c.api_frame_w);
    const auto h = static_cast<std::uint32_t>(c.api_frame_h);
    if (w == 0 || h == 0) return 0;
    return ((c.StartFrmValue & 0xFFFFFFu) / w) / h;
}

bool config_spi() {
    const tarnex_config& c = state().tarnex_config_hw;
    if (c.spi_config.spiMode < 0 || c.spi_config.spiMode > 3) {
        TXLOG(TX_LOG_ERROR, "spiMode %d is not an SPI mode\n", c.spi_config.spiMode);
        return false;
    }
    const int fd = state().hDevice;
    std::uint8_t mode = static_cast<std::uint8_t>(c.spi_config.spiMode);
    std::uint32_t speed = c.spi_config.spiSpeed;
    std::uint8_t lsb = 0, bits = 0;
    // The chain stops at the first ioctl that fails and only prints it. The result is still true,
    // so here only a mode outside 0 to 3 stops the bring-up.
    if (txplat_dev_ioctl(fd, SPI_IOC_WR_MODE, &mode) < 0) {
        std::perror("SPI rd_mode");
    } else if (txplat_dev_ioctl(fd, SPI_IOC_WR_MAX_SPEED_HZ, &speed) < 0) {
        std::perror("SPI max_speed_hz");
    } else if (txplat_dev_ioctl(fd, SPI_IOC_RD_LSB_FIRST, &lsb) < 0) {
        std::perror("SPI rd_lsb_fist");
    } else if (txplat_dev_ioctl(fd, SPI_IOC_RD_BITS_PER_WORD, &bits) < 0) {
        std::perror("SPI bits_per_word");
    }
    return true;
}

int hw_init() {
    State& s = state();
    if (check_mode()) {
        TXLOG(TX_LOG_ERROR, "Check mode fail!!!\n");
        return -1;
    }
    TXLOG(TX_LOG_DEBUG, "Enter...\n");
    if (TXFP_HWHandleOpen() < 0) {
        TXLOG(TX_LOG_ERROR, "HW Open handle fail!!!\n");
        return -1;
    }
    send_reset_command();
    if (s.is_config_hw_loaded == 0) {
        send_app_version();
        if (TXFP_HWSysParamLoad() < 0) {
            TXLOG(TX_LOG_ERROR, "Load sysparms fail!!!\n");
            return -1;
        }
        if (!load_hw_settings()) {
            TXLOG(TX_LOG_ERROR, "Load sysparms fail!!!\n");
            return -1;
        }
        // Set only after both loading steps succeed, so a failed load is tried again on the next
        // bring-up.
        s.is_config_hw_loaded = 1;
        s.start_frm_per_pixel = start_value(s.tarnex_config_hw);
    }
    if (!s.frame_data) {
        // The record's frame size is bounded when it is loaded.
        const std::size_t n = static_cast<std::size_t>(s.tarnex_config_hw.api_frame_h) *
                              static_cast<std::size_t>(s.tarnex_config_hw.api_frame_w);
        // The slack takes the tail of the last burst, since the readout copies whole bursts. 25600
        // pixels need 34 bursts of 768, or 26112 bytes, 512 past the frame.
        s.frame_data = static_cast<std::uint8_t*>(fx_malloc(n + kFrameSlack));
        if (!s.frame_data) {
            TXLOG(TX_LOG_ERROR, "malloc error.\n");
            return -1;
        }
    }
    if (!config_spi()) return -1;
    // Must follow the settings load, because the delay after the mode switch comes from that
    // record.
    TXFP_SetNormalMode();
    check_pre_data_int_mode();
    UInt32 id = 0;
    // Id 0 and ids whose low byte is 0xFF are refused. The node stays open and the settings stay
    // loaded after this failure.
    if (TXFP_HWRegisterGet(kChipIdReg, &id) != 0 || id == 0 || (id & 0xFF) == 0xFF) return -1;
    return 0;
}

}  // namespace

extern "C" int TXFP_HWInit(void) {
    BusyScope busy;
    return hw_init();
}

extern "C" int TXFP_HWDeinit(void) {
    if (check_mode()) return -1;
    BusyScope busy;
    TXLOG(TX_LOG_DEBUG, "Enter...\n");
    // On a closed node the stop-mode switch would bring the sensor up again.
    if (state().hDevice > 0) {
        set_stop_mode();
        // The handle is tested again because the mode switch runs in between; the shutdown command
        // is sent only on an open node.
        if (state().hDevice > 0) driver_ioctl(kIoShutdown, nullptr);
    }
    TXFP_HWHandleClose();
    TXLOG(TX_LOG_DEBUG, "Leave...\n");
    return 0;
}

extern "C" void txfp_HWReset(void) {
    if (!recovery_allowed()) return;  // a reset inside a bring-up, shut-down or reset
    BusyScope busy;
    // The node must open first. Deinit then closes it, and init opens it again for a full
    // bring-up.
    if (TXFP_HWHandleOpen() > 0) {
        TXFP_HWDeinit();
        TXFP_HWInit();
    }
}

extern "C" int TXFP_HWReset(void) {
    if (check_mode()) return -1;
    txfp_HWReset();
    // Reports only that the reset was attempted; a bring-up that fails inside it does not change
    // the result.
    return 0;
}

extern "C" int TXFP_SetNormalMode(void) {
    TXFP_IOReset();
    set_poll_mode();
    const int delay = state().tarnex_config_hw.normal_mode_delay;
    // The setting is in milliseconds: 20 sleeps 20000 microseconds.
    if (delay != 0) txplat_usleep(static_cast<unsigned>(delay) * 1000u);
    return 0;
}

extern "C" int TXFP_PowerOnInit(void) {
    // The result is not needed: if the node cannot be opened, TXFP_HWInit() below tries again and
    // reports it.
    TXFP_PowerOn();
    if (TXFP_HWInit() != 0) {
        TXLOG(TX_LOG_DEBUG, "%s[%d]: TXFP_HWChipDiedInit FAIL.\n", __func__, __LINE__);
        return -1;
    }
    return 0;
}

extern "C" int TXFP_PowerOffDeinit(void) {
    if (TXFP_HWDeinit() != 0) {
        TXLOG(TX_LOG_DEBUG, "%s[%d]: HWChipDiedDeinit FAIL.\n", __func__, __LINE__);
        return -1;
    }
    // Deinit has closed the node, so TXFP_PowerOff() opens it again to send its command and leaves
    // it open.
    TXFP_PowerOff();
    return 0;
}
