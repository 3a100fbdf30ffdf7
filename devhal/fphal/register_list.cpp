// Register lists: entries built once per mode, sent one per request or as a
// batch with a separator transfer after each entry.
#include "fphal_internal.h"
#include "fx_alloc.h"
#include "tx_hardware.h"
#include "txlog.h"

#include <cstring>
#include <linux/spi/spidev.h>

using namespace fphal;

namespace {

// Prepares register writes as SPI transfers and sends a list of them. TXFP_ConfigInit fills one
// entry with its own buffers; TXFP_HWConfigSet then sends the entries one by one or, by default,
// interleaves them with separators in the scratch array kept here and passes it to send_batch. The
// array is reused between calls and replaced only when a longer list arrives.
spi_ioc_transfer* p_tx_buf = nullptr;
// Counts entries, not transfers: the array has room for twice as many records.
int max_len = 0;
std::uint8_t tx_tmp[8] = {0xFC, 0x00, 0, 0, 0, 0, 0, 0};
std::uint8_t rx_tmp[8];

constexpr std::size_t aligned(std::size_t len) { return (len + kSpiLenAlign - 1) / kSpiLenAlign * kSpiLenAlign; }

// Rebuilds each transfer from the entry's buffers with a fixed length of 6 and the current speed.
// It stops at the first failure, when the earlier entries have already reached the sensor.
int send_single(int configlen, const spi_ioc_transfer* entries) {
    for (int i = 0; i < configlen; ++i) {
        spi_ioc_transfer x;
        spi_transfer(x, reinterpret_cast<const void*>(static_cast<std::uintptr_t>(entries[i].tx_buf)),
                     reinterpret_cast<void*>(static_cast<std::uintptr_t>(entries[i].rx_buf)), 6);
        if (spi_message(&x, 1) < 1) {
            TXLOG_FN("TXFP_HWConfigSet", TX_LOG_ERROR, "can't send spi message\n");
            return -1;
        }
    }
    return 0;
}

// Sends the entry/separator pairs in requests the driver accepts: the size
// field holds at most 511 records and spidev buffers 4,096 bytes each way.
// Every entry is its own chip-select frame, so the wire sees the same bytes.
bool send_batch(spi_ioc_transfer* pairs, int configlen) {
    int first = 0;
    while (first < configlen) {
        std::size_t bytes = 0;
        int n = 0;
        while (first + n < configlen) {
            const spi_ioc_transfer& e = pairs[2 * (first + n)];
            const std::size_t add = aligned(e.len) + aligned(2);
            // The n > 0 test puts at least one pair in each request, so the outer loop always
            // advances. Under a limit of 511 records, 255 pairs fit, since 2 * 256 = 512 is too
            // many.
            if (n > 0 && (bytes + add > kSpiBufBytes || 2u * (n + 1) > kSpiMaxTransfers)) break;
            bytes += add;
            ++n;
        }
        if (spi_message(&pairs[2 * first], static_cast<unsigned>(2 * n)) < 1) return false;
        first += n;
    }
    return true;
}

}  // namespace

// The entry points to two heap buffers that must live as long as it may be sent. sReg goes out
// unchanged and no page select is added.
extern "C" void TXFP_ConfigInit(void* ptransfer, UInt32 wData, UInt8 sReg) {
    if (!ptransfer) return;
    auto* x = static_cast<spi_ioc_transfer*>(ptransfer);
    auto* tx = static_cast<std::uint8_t*>(fx_calloc(1, 8));
    auto* rx = static_cast<std::uint8_t*>(fx_calloc(1, 8));
    if (!tx || !rx) {
        // An entry without buffers is never sent (len 0 fails the send).
        fx_free(tx);
        fx_free(rx);
        std::memset(x, 0, sizeof *x);
        TXLOG(TX_LOG_ERROR, "malloc error.\n");
        return;
    }
    tx[0] = sReg;
    tx[1] = 0xFF;
    tx[2] = static_cast<std::uint8_t>(wData);
    tx[3] = static_cast<std::uint8_t>(wData >> 8);
    tx[4] = static_cast<std::uint8_t>(wData >> 16);
    tx[5] = static_cast<std::uint8_t>(wData >> 24);
    spi_transfer(*x, tx, rx, 6, true);
}

extern "C" Int32 TXFP_HWConfigSet(int configlen, void* config) {
    if (check_mode()) return 0;
    State& s = state();
    if (!reopen_if_closed()) return -1;
    // Its destructor runs on each return below. A list can write the page register without going
    // through select_page, so the cached page cannot be relied on afterwards.
    struct PageForget {
        ~PageForget() { state().page_addr_cache = kPageUnknown; }
    } forget;
    if (configlen < 1) return 0;
    if (!config) return -1;
    const auto* entries = static_cast<const spi_ioc_transfer*>(config);
    if (s.tarnex_config_hw.spi_config.spiSingleWrite_Enbale != 0) return send_single(configlen, entries);

    if (!p_tx_buf || configlen > max_len) {
        fx_free(p_tx_buf);
        // Cleared before the allocation so that a failure leaves a null array with length 0, and
        // the next call allocates afresh.
        max_len = 0;
        p_tx_buf =
            static_cast<spi_ioc_transfer*>(fx_malloc(sizeof(spi_ioc_transfer) * 2u * static_cast<unsigned>(configlen)));
        if (!p_tx_buf) {
            TXLOG(TX_LOG_ERROR, "malloc error.\n");
            return -1;
        }
        max_len = configlen;
    }
    std::memset(p_tx_buf, 0, sizeof(spi_ioc_transfer) * 2u * static_cast<unsigned>(max_len));
    for (int i = 0; i < configlen; ++i) {
        // Entry i goes to slot 2i and its separator to 2i + 1. Only the record is copied; the data
        // buffers stay those of the entry.
        p_tx_buf[2 * i] = entries[i];
        spi_transfer(p_tx_buf[2 * i + 1], tx_tmp, rx_tmp, 2, true);
    }
    if (!send_batch(p_tx_buf, configlen)) {
        mark_closed();
        TXLOG_FN("txfp_HWConfigSet", TX_LOG_ERROR, "IOCTL FAILE !!!!!\n");
        return -1;
    }
    return 0;
}
