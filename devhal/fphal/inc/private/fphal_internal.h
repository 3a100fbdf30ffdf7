// Device-layer state and the register protocol for the layer's own files
// (frame readout, modes, OTP information). All process-wide, one caller
// thread at a time.
#pragma once
#include <cstddef>
#include <cstdint>

#include "devhal_shared.h"
#include "fpparm.h"
#include "sysparamtypes.h"
#include "tx_hardware.h"

struct spi_ioc_transfer;
struct fphwopmode;

namespace fphal {

inline constexpr std::uint32_t kPageUnknown = 0xFFFFFFFFu;
using devhal::kChipIdReg;
inline constexpr std::uint32_t kPageReg = 0xF0;
using devhal::kBankReg;
inline constexpr char kDevicePath[] = "/dev/tarnex_fp_dev";

// The driver's commands: _IOW('k', nr, int).
inline constexpr unsigned long kIoReset = 0x40046B46, kIoShutdown = 0x40046B47, kIoClockOff = 0x40046B48,
                               kIoClockOn = 0x40046B49, kIoPowerOff = 0x40046B4B, kIoPowerOn = 0x40046B4C,
                               kIoAppVersion = 0x40046B4D, kIoIrqEnable = 0x40046B50, kIoFingerState = 0x40046B51,
                               kIoNavKey = 0x40046B52;

struct State {
    int hDevice = 0;
    std::uint32_t page_addr_cache = kPageUnknown;
    std::uint32_t addr_cache = 0xFFFFFFFFu;
    int addr_cache_flag = 0;
    int is_config_hw_loaded = 0;
    tarnex_config tarnex_config_hw{};
    std::uint8_t* frame_data = nullptr;
    std::uint32_t start_frm_per_pixel = 0;  // the start-frame count per pixel of the frame
    int g_fingerstate = 0;
    // Depth of bring-up, shut-down and reset in progress: a recovery (reset,
    // re-open with re-init) is only started when none runs, so that a chip
    // that stops answering cannot make them call each other without end.
    int busy = 0;
};
State& state();

// RAII marker of a bring-up, shut-down or reset in progress.
class BusyScope {
public:
    BusyScope() { ++state().busy; }
    ~BusyScope() { --state().busy; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;
};
inline bool recovery_allowed() { return state().busy == 0; }

// Forgets the page register and the last read address: the sensor may have
// lost them (reset, power, clock, shutdown, the node opened or closed).
void forget_sensor_state();
// Closes the node after a failed transfer.
void mark_closed();

// The largest SPI request the driver takes: the 14-bit size field and
// spidev's default per-message buffer, each length rounded up to 8.
inline constexpr std::size_t kSpiMaxTransfers = 511;
inline constexpr std::size_t kSpiBufBytes = 4096;
inline constexpr std::size_t kSpiLenAlign = 8;

// First of the public register access and list send: a node closed after a
// failed transfer is opened again and the sensor brought up anew. Inside a
// bring-up, shut-down or reset only the node is re-opened. False (logged)
// when the node cannot be had.
bool reopen_if_closed();

// Every SPI byte of the layer goes out through these two. spi_transfer fills
// one record as the sensor takes it: the configured clock, 1 us between
// words, 8-bit words, chip select released after the record when cs_change.
void spi_transfer(spi_ioc_transfer& x, const void* tx, void* rx, std::uint32_t len, bool cs_change = false);
// One SPI_IOC_MESSAGE(n) on the node; the ioctl's result (< 1 is a failure,
// -1 when the node is not open).
int spi_message(spi_ioc_transfer* xfers, unsigned n);
// The reset command and its 1 ms settle, on the node as it is.
int send_reset_command();
// One driver command on the node (opened on demand by the callers).
int driver_ioctl(unsigned long request, void* arg);

// The per-mode register-list cache of the operating modes. load_mode_list
// reads a mode's list once (the mode index, or -1 for an unknown name or a
// missing list); mode_list gives the cached entries, which the interrupt-zone
// relocation may change before the mode is first sent.
int load_mode_list(const char* name);
// The operating modes' names in their index order, and how many there are.
int mode_count();
const char* mode_name(int idx);
TX_SENSOR_CONFIG* mode_list(int idx, int* len);
::fphwopmode* current_mode_name();

}  // namespace fphal

// The device layer's own register access (txfp_HWRegisterGet/Set) and
// txfp_HWReset are declared in tx_hardware.h.
// Interrupt-zone relocation at the first bring-up.
#include "tx_intzone.h"
