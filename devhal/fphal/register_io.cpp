// Register protocol: direct registers 0x80..0xFF, every other address through
// the page register 0xF0, values little-endian on the wire.
#include "fphal_internal.h"
#include "tx_hardware.h"
#include "txlog.h"
#include "txplat_internal.h"

#include <cstring>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>

namespace fphal {

// Reads and writes sensor registers over spidev, with the handle, the settings and the page and
// address caches in one static State. The TXFP_ calls check which process owns the sensor, reopen
// a closed device and close it again when a transfer fails; the txfp_ calls go straight to the
// transfer. Both end in read_reg or write_reg, which select a page where needed and send one
// frame. Whatever changes the sensor's page outside select_page has to reset the page cache.
State& state() {
    static State s;
    return s;
}

}  // namespace fphal

int devhal::device_fd() { return fphal::state().hDevice; }

namespace fphal {

void forget_sensor_state() {
    state().page_addr_cache = kPageUnknown;
    state().addr_cache = 0xFFFFFFFFu;
    state().addr_cache_flag = 0;
}

// Zero is the value reopen_if_closed looks for, so the next TXFP_ call opens the device again. The
// caches go too, as a reopened sensor may hold another page.
void mark_closed() {
    State& s = state();
    if (s.hDevice > 0) txplat_dev_close(s.hDevice);
    s.hDevice = 0;
    forget_sensor_state();
}

// Stores only the addresses of tx and rx, so both buffers must stay alive until the message has
// been sent. The speed is the one configured when the transfer is built.
void spi_transfer(spi_ioc_transfer& x, const void* tx, void* rx, std::uint32_t len, bool cs_change) {
    x = spi_ioc_transfer{};
    x.tx_buf = reinterpret_cast<std::uintptr_t>(tx);
    x.rx_buf = reinterpret_cast<std::uintptr_t>(rx);
    x.len = len;
    x.speed_hz = state().tarnex_config_hw.spi_config.spiSpeed;
    x.delay_usecs = 1;
    x.bits_per_word = 8;
    x.cs_change = cs_change ? 1 : 0;
}

int spi_message(spi_ioc_transfer* xfers, unsigned n) {
    if (state().hDevice <= 0) return -1;
    // Built by hand because SPI_IOC_MESSAGE needs a constant count. SPI_MSGSIZE turns into 0 once
    // the records no longer fit the size field, so callers keep n within that limit.
    const unsigned long request = _IOC(_IOC_WRITE, SPI_IOC_MAGIC, 0, SPI_MSGSIZE(n));
    return txplat_dev_ioctl(state().hDevice, request, xfers);
}

int driver_ioctl(unsigned long request, void* arg) {
    if (state().hDevice <= 0) return -1;
    return txplat_dev_ioctl(state().hDevice, request, arg);
}

namespace {

constexpr bool is_direct(std::uint32_t a) { return a >= 0x80 && a <= 0xFF; }

// One register frame: tx as given (8-byte buffer, zero beyond), rx zeroed.
bool frame(const std::uint8_t* tx8, std::uint8_t* rx8, std::uint32_t len) {
    spi_ioc_transfer x;
    spi_transfer(x, tx8, rx8, len);
    std::memset(rx8, 0, 8);
    // spidev returns the number of bytes transferred, so 0 is a failure as well as a negative
    // result.
    return spi_message(&x, 1) >= 1;
}

// The top byte is widened before its shift so that it cannot run into the sign bit of an int.
// Bytes 78 56 34 12 give 0x12345678.
std::uint32_t le32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

bool write_frame(std::uint8_t r, std::uint32_t v) {
    std::uint8_t tx[8] = {r,
                          0xFF,
                          static_cast<std::uint8_t>(v),
                          static_cast<std::uint8_t>(v >> 8),
                          static_cast<std::uint8_t>(v >> 16),
                          static_cast<std::uint8_t>(v >> 24),
                          0,
                          0};
    std::uint8_t rx[8];
    if (frame(tx, rx, 6)) return true;
    TXLOG_FN("_spi_reg_wr", TX_LOG_ERROR, "can't send spi message\n");
    return false;
}

// Page select when the cache says the sensor holds another page.
bool select_page(std::uint32_t page) {
    State& s = state();
    if (page == s.page_addr_cache) return true;
    if (write_frame(static_cast<std::uint8_t>(kPageReg), page)) {
        s.page_addr_cache = page;
        return true;
    }
    // After a failed write the sensor may hold either page, so the next paged access has to select
    // again.
    s.page_addr_cache = kPageUnknown;
    return false;
}

enum class Step { Ok, Direct, PageSelect, Paged };

// Splits a paged address into page a >> 7 and offset a & 0x7F: 0xFF04000C is page 0x1FE0800,
// offset 0x0C. The returned Step names the transfer that failed, and *value is set only on Ok.
Step read_reg(std::uint32_t a, std::uint32_t* value) {
    State& s = state();
    std::uint8_t tx[8] = {}, rx[8];
    if (is_direct(a)) {
        tx[0] = static_cast<std::uint8_t>(a);
        const bool ok = frame(tx, rx, 6);
        s.addr_cache = a;
        s.page_addr_cache = kPageUnknown;
        if (!ok) {
            TXLOG_FN("_spi_reg_rd", TX_LOG_ERROR, "can't send spi message\n");
            return Step::Direct;
        }
        *value = le32(&rx[2]);
        return Step::Ok;
    }
    if (!select_page(a >> 7)) return Step::PageSelect;
    // 0xFFFFFFFF is no previous read: register 3 right after it is not its successor.
    s.addr_cache_flag = (s.addr_cache != 0xFFFFFFFFu && a - s.addr_cache == 4u) ? 1 : 0;
    s.addr_cache = a;
    tx[0] = static_cast<std::uint8_t>(a & 0x7F);
    // A read 4 above the previous one uses a 6-byte frame with the value at byte 2; others take 7
    // bytes with the value at byte 3. Reading 0xFF040008 and then 0xFF04000C makes the second one
    // short.
    const std::uint32_t len = s.addr_cache_flag ? 6 : 7;
    if (!frame(tx, rx, len)) {
        TXLOG_FN("_spi_reg_rd32", TX_LOG_ERROR, "can't send spi message\n");
        return Step::Paged;
    }
    *value = le32(s.addr_cache_flag ? &rx[2] : &rx[3]);
    return Step::Ok;
}

Step write_reg(std::uint32_t a, std::uint32_t v) {
    State& s = state();
    if (is_direct(a)) {
        const bool ok = write_frame(static_cast<std::uint8_t>(a), v);
        s.page_addr_cache = kPageUnknown;
        return ok ? Step::Ok : Step::Direct;
    }
    if (!select_page(a >> 7)) return Step::PageSelect;
    return write_frame(static_cast<std::uint8_t>(a & 0x7F), v) ? Step::Ok : Step::Paged;
}

}  // namespace

// Acts only on a handle of exactly 0. With recovery allowed, a successful open is followed by a
// full deinit and init, and the handle is checked again because that cycle may replace it.
bool reopen_if_closed() {
    State& s = state();
    if (s.hDevice != 0) return true;
    bool ok = TXFP_HWHandleOpen() > 0;
    if (ok && recovery_allowed()) {
        TXFP_HWDeinit();
        ok = TXFP_HWInit() == 0;
    }
    if (!ok || s.hDevice <= 0) {
        TXLOG(TX_LOG_ERROR, "Device can not be opened\n");
        return false;
    }
    return true;
}

}  // namespace fphal

using namespace fphal;

extern "C" int txfp_HWRegisterGet(UInt32 addr, UInt32* pValue) {
    if (!pValue) return -1;
    std::uint32_t v = 0;
    if (read_reg(addr, &v) != Step::Ok) {
        *pValue = 0;
        return -1;
    }
    *pValue = v;
    TXLOG_FN("txfp_HWRegisterGet", TX_LOG_DEBUG, "addr = %08x  value = %08x \n", addr, v);
    return 0;
}

extern "C" int txfp_HWRegisterSet(UInt32 addr, UInt32 value) {
    TXLOG_FN("txfp_HWRegisterSet", TX_LOG_DEBUG, "addr = %08x  value = %08x \n", addr, value);
    const Step st = write_reg(addr, value);
    // A failed direct write leaves the sensor's page unknown: drop the node.
    if (st == Step::Direct) mark_closed();
    return st == Step::Ok ? 0 : -1;
}

extern "C" int TXFP_HWRegisterGet(UInt32 addr, UInt32* pValue) {
    if (!pValue) return -1;
    // While another process owns the sensor, the read reports success with the value 0, so a
    // caller cannot tell this from a register that holds 0.
    if (check_mode()) {
        *pValue = 0;
        return 0;
    }
    if (!reopen_if_closed()) return -1;
    std::uint32_t v = 0;
    if (read_reg(addr, &v) != Step::Ok) {
        *pValue = 0;
        mark_closed();
        return -1;
    }
    *pValue = v;
    TXLOG_FN("txfp_HWRegisterGet", TX_LOG_DEBUG, "addr = %08x  value = %08x \n", addr, v);
    return 0;
}

extern "C" int TXFP_HWRegisterSet(UInt32 addr, UInt32 value) {
    if (check_mode()) return 0;
    if (!reopen_if_closed()) return -1;
    TXLOG_FN("txfp_HWRegisterSet", TX_LOG_DEBUG, "addr = %08x  value = %08x \n", addr, value);
    if (write_reg(addr, value) != Step::Ok) {
        mark_closed();
        return -1;
    }
    return 0;
}
