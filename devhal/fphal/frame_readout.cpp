// Frame readout in fixed bursts, with the optional four-frame average and
// grey inversion, and the two scans of the sensor's hardware AGC.
#include "fphal_internal.h"
#include "fx_alloc.h"
#include "tx_hardware.h"
#include "txlog.h"
#include "txplat_internal.h"

#include <bit>
#include <cstring>
#include <linux/spi/spidev.h>
#include <sys/time.h>

using namespace fphal;

namespace {

// Starts a sensor scan, waits for the ready bit, copies the frame over SPI in fixed bursts and
// then averages or inverts it if the settings ask for that. The two hardware AGC scans use the
// same clear, start and wait steps, but retry register accesses where frame_get() resets the
// sensor. All of them take handle and settings from state() and mark the cached page unknown after
// touching registers directly. Burst position, buffers and averaging slots are plain statics, so
// readouts must not overlap.
constexpr std::uint32_t kStatusReg = 0xBF;
constexpr std::uint32_t kChargeReg = 0xFF080188;
constexpr std::uint32_t kAgcStartReg = 0xFF080024;
constexpr std::uint32_t kCovMapA = 0xFF080824, kCovMapB = 0xFF080828;
constexpr std::uint32_t kStatsPage = 0x00020004;
constexpr std::uint32_t kStatsScan = 0x03000000, kCovScan = 0x01000000, kNavDsStart = 0x01000000;
constexpr int kBurst = devhal::kBurstBytes;
constexpr int kMaxLead = devhal::kMaxLeadBytes;
constexpr int kAvgSlot = static_cast<int>(devhal::kMaxFramePixels);
constexpr int kPolls = 201;
constexpr int kAgcTries = 30;
constexpr unsigned kMs = 1000;

// Process-wide readout state: burst position, averaging slots and the slot
// that takes the next frame (never reset).
int pos = 0;
// Holds the last four frames as read. The slots start at zero, so the first results are dark: a
// steady pixel of 200 comes out as 50, 100, 150 and then 200.
std::uint8_t gframe_average[4][kAvgSlot];
int count = 0;
// The frame path allocates nothing: one burst's worth of zeros out, one in.
std::uint8_t burst_tx[kBurst + kMaxLead];
std::uint8_t burst_rx[kBurst + kMaxLead];

long ms_since(const timeval& t0) {
    timeval t1{};
    txplat_gettimeofday(&t1);
    // The microsecond part may be negative and the seconds make up for it: from 10.9 s to 11.1 s
    // gives -800 + 1000 = 200 ms.
    return (t1.tv_usec - t0.tv_usec) / 1000 + (t1.tv_sec - t0.tv_sec) * 1000;
}

// Callers take a result below 1 as failure.
int transfer(const std::uint8_t* tx, std::uint8_t* rx, std::uint32_t len) {
    spi_ioc_transfer x;
    spi_transfer(x, tx, rx, len);
    return spi_message(&x, 1);
}

// Reads one burst to frame_data + pos and advances pos; returns 0 on failure. The caller sets pos
// to 0 for each frame and bounds the number of bursts.
int qtx_readframe() {
    const int lead = state().tarnex_config_hw.spi_config.iotrllength;
    std::memset(burst_tx, 0, sizeof burst_tx);
    // The read command of register 0; its answer is not used.
    if (transfer(burst_tx, burst_rx, 6) < 1) {
        TXLOG_FN("qtx_fp_rdinit", TX_LOG_ERROR, "can't send spi message\n");
        return 0;
    }
    // The answer starts after lead bytes, so they are clocked as well and dropped in the copy.
    // With a lead of 4 and a 768-byte burst, 772 bytes are transferred and bytes 4 to 771 kept.
    if (transfer(burst_tx, burst_rx, static_cast<std::uint32_t>(lead + kBurst)) < 1) {
        TXLOG_FN("qtx_readframe", TX_LOG_ERROR, "can't send spi message\n");
        return 0;
    }
    std::memcpy(state().frame_data + pos, burst_rx + lead, kBurst);
    pos += kBurst;
    return kBurst;
}

// Bring-up when the node is closed; false (logged) when it fails.
bool ensure_device(const char* fn) {
    if (state().hDevice != 0) return true;
    txplat_usleep(10 * kMs);
    // With the handle at 0 this sends no sensor commands; it only clears the cached state before
    // the bring-up.
    TXFP_HWDeinit();
    if (TXFP_HWInit() != 0 || state().hDevice == 0) {
        TXLOG_FN(fn, TX_LOG_ERROR, "Device can not be opened\n");
        TXLOG_FN(fn, TX_LOG_ERROR, "Leave...\n");
        return false;
    }
    return true;
}

// The readout fills N / 768 + 1 bursts of the bring-up's frame buffer and
// the averaging copies into 40,000-byte slots: refuse what would not fit.
bool size_fits(UInt32 frameCount, Int32 w, Int32 h) {
    const tarnex_config& c = state().tarnex_config_hw;
    const long long conf = static_cast<long long>(c.api_frame_w) * c.api_frame_h;
    // Widened before multiplying, since 70000 x 70000 does not fit in 32 bits. The signs are
    // tested separately below, because two negative sides would give a positive product.
    const long long n = static_cast<long long>(w) * h;
    const char* why = nullptr;
    if (!state().frame_data) why = "no frame buffer";
    else if (w < 0 || h < 0 || n > conf) why = "frame larger than the configured frame";
    else if (frameCount > conf) why = "frame count larger than the configured frame";
    else if (c.frameaverage_on && frameCount > kAvgSlot) why = "frame count larger than the averaging slots";
    else if (c.spi_config.iotrllength < 0 || c.spi_config.iotrllength > kMaxLead) why = "lead length above 8";
    if (!why) return true;
    TXLOG_FN("TXFP_HWFrameGet", TX_LOG_ERROR, "refused: %s (count %u, %d x %d)\n", why, frameCount, w, h);
    return false;
}

// Returns the low four bits of the charge register as a factor for the scan delay. A failed read
// or a zero field gives 1, so the delay never drops to nothing: 0x13 gives 3, 0x10 gives 1. With a
// single try there is no sleep.
std::uint32_t charge_count(const char* fn, int tries) {
    UInt32 v = 0;
    bool ok = false;
    for (int i = 0; i < tries && !ok; ++i) {
        ok = txfp_HWRegisterGet(kChargeReg, &v) == 0;
        if (!ok && tries > 1) txplat_usleep(kMs);
    }
    if (!ok) v = 0;
    TXLOG_FN(fn, TX_LOG_DEBUG, "txfp_HWFrameGet charge_val = %08x\n", v);
    const std::uint32_t c = v & 0xFu;
    return c == 0 ? 1 : c;
}

// Tries up to 30 times with 1 ms after each failure, so giving up takes at least 30 ms.
bool write_retry(std::uint32_t addr, std::uint32_t value) {
    for (int i = 0; i < kAgcTries; ++i) {
        if (txfp_HWRegisterSet(addr, value) == 0) return true;
        txplat_usleep(kMs);
    }
    return false;
}

// Same retry scheme as write_retry(); use *v only when the result is true.
bool read_retry(std::uint32_t addr, UInt32* v) {
    for (int i = 0; i < kAgcTries; ++i) {
        if (txfp_HWRegisterGet(addr, v) == 0) return true;
        txplat_usleep(kMs);
    }
    return false;
}

// Polls the status register's ready bit up to tries times, 1 ms apart; fn,
// when given, names the caller in a line for each read that fails.
bool wait_ready(int tries, const char* fn = nullptr) {
    for (int i = 0; i < tries; ++i) {
        UInt32 v = 0;
        if (txfp_HWRegisterGet(kStatusReg, &v) != 0) {
            if (fn) TXLOG_FN(fn, TX_LOG_ERROR, "can't send spi message\n");
        } else if (v & 1u) {
            return true;
        }
        // No sleep after the last poll: 201 polls wait at least 200 ms, 30 polls at least 29 ms. A
        // failed read uses up a poll too.
        if (i + 1 < tries) txplat_usleep(kMs);
    }
    return false;
}

// iSkipScan 0 or 2 starts a new scan; other values only read out what the sensor holds. Returns -1
// on failure and 0 on success, but also 0 with pBuffer untouched when check_mode() is nonzero.
int frame_get(UInt32 frameCount, UInt8* pBuffer, Int32 iWidth, Int32 iHeight, Int32 iAgcFlag, Int32 iSkipScan) {
    const char* fn = "TXFP_HWFrameGet";
    if (check_mode()) return 0;
    timeval t0{};
    txplat_gettimeofday(&t0);
    if (!ensure_device(fn)) return -1;
    State& s = state();
    const tarnex_config& c = s.tarnex_config_hw;
    // Must come after ensure_device(), whose bring-up loads the settings and allocates the frame
    // buffer checked here.
    if (!size_fits(frameCount, iWidth, iHeight)) return -1;
    const long n = static_cast<long>(iWidth) * iHeight;

    if (iSkipScan == 0 || iSkipScan == 2) {
        // Clears the status first, so that a ready bit left by an earlier scan is not taken for
        // this one. One failure leads to a reset and a second try; another failure resets again
        // and gives up.
        if (txfp_HWRegisterSet(kStatusReg, 0) != 0) {
            TXLOG_FN(fn, TX_LOG_ERROR, "SPI READ 0xBF FAIL\n");
            txfp_HWReset();
            // The reset closes and reopens the node, so the handle can be 0 here if the bring-up
            // failed.
            if (s.hDevice == 0) {
                TXLOG_FN(fn, TX_LOG_ERROR, "Device can not be opened\n");
                TXLOG_FN(fn, TX_LOG_ERROR, "Leave...\n");
                return -1;
            }
            if (txfp_HWRegisterSet(kStatusReg, 0) != 0) {
                txfp_HWReset();
                return -1;
            }
        }
        s.page_addr_cache = kPageUnknown;
        // Value1 is set for the duration of the scan, and Value2 replaces it once the sensor
        // reports ready.
        if (c.IdleConsumptionOn) txfp_HWRegisterSet(c.IdleConsumptionReg, c.IdleConsumptionValue1);
        if (!check_mode()) {
            UInt32 test = 0;
            // A nonzero low byte is answered by writing 0xFE. Errors in this step are only logged
            // and the scan goes on.
            if (txfp_HWRegisterGet(c.RegAddrClearTest_R, &test) != 0) {
                TXLOG_FN(fn, TX_LOG_ERROR, "txfp_HWRegisterGet: error. \n");
            } else if ((test & 0xFFu) != 0 && TXFP_HWRegisterSet(c.RegAddrClearTest_W, 0xFE) != 0) {
                TXLOG_FN(fn, TX_LOG_ERROR, "TXFP_HWRegisterSet: error. \n");
            }
        }
        const std::uint32_t charge = charge_count(fn, 1);
        // Picks the start command: navigation, statistics, or a normal scan sized to the frame.
        // With 2 per pixel and a top byte of 0x03, 96 x 96 gives 18432 = 0x4800, so 0x03004800.
        // size_fits() keeps the frame within the configured one and start_value() rounds down, so
        // the product stays in the low 24 bits and cannot disturb the top byte.
        std::uint32_t v;
        if (iSkipScan == 2 && c.navi_ds_on == 2) v = kNavDsStart;
        else if (iAgcFlag) v = kStatsScan;
        else
            v = static_cast<std::uint32_t>(iHeight) * s.start_frm_per_pixel * static_cast<std::uint32_t>(iWidth) |
                (c.StartFrmValue & 0xFF000000u);
        txfp_HWRegisterSet(c.StartFrmReg, v);
        // The delay depends on pixel count: above 4096, exactly 4096 (64 x 64), or fewer. It is in
        // milliseconds and grows with the charge count: 5 with a count of 3 waits 15 ms.
        const int d = n > 4096 ? c.readbf_delay_large : n == 4096 ? c.readbf_delay_small : c.readbf_delay_nav;
        if (d > 0) txplat_usleep(static_cast<unsigned>(d) * charge * kMs);
        timeval tp{};
        txplat_gettimeofday(&tp);
        if (!wait_ready(kPolls, fn)) {
            TXLOG_FN(fn, TX_LOG_ERROR, "SPI READ READY TIMETOUT, HW WRONG!!!!!!!!!!!!!!!\n");
            txfp_HWReset();
            return -1;
        }
        if (c.IdleConsumptionOn) txfp_HWRegisterSet(c.IdleConsumptionReg, c.IdleConsumptionValue2);
        TXLOG_FN(fn, TX_LOG_DEBUG, "TXFPPerformance::__txfp_HWFrameGet::read bf time = %ld", ms_since(tp));
    }

    timeval tio{};
    txplat_gettimeofday(&tio);
    // Frame data is read through page 0, so the page is selected before the first burst.
    if (txfp_HWRegisterSet(kPageReg, 0) != 0) {
        TXLOG_FN(fn, TX_LOG_ERROR, "SPI SET 0xf0 FAIL\n");
        txfp_HWReset();
        return -1;
    }
    s.page_addr_cache = kPageUnknown;
    // Without this the bursts would continue after the previous frame and run past the buffer.
    pos = 0;
    // One burst more than the whole ones covers the remainder. An exact multiple also gets it: 96
    // x 96 = 9216 is 12 x 768 and reads 13 bursts, which the buffer's slack absorbs.
    const long bursts = n / kBurst + 1;
    for (long b = 0; b < bursts; ++b) {
        if (qtx_readframe() == 0) {
            TXLOG_FN(fn, TX_LOG_ERROR, "SPI READ readframe FAIL\n");
            s.page_addr_cache = kPageUnknown;
            txfp_HWReset();
            return -1;
        }
    }
    s.page_addr_cache = kPageUnknown;
    TXLOG_FN(fn, TX_LOG_DEBUG, "TXFPPerformance::__txfp_HWFrameGet:: io time = %ld", ms_since(tio));

    std::uint8_t* f = s.frame_data;
    if (c.frameaverage_on) {
        // The slot keeps the frame as read, because the average goes to f only and never feeds
        // back into later averages.
        std::memcpy(gframe_average[count], f, frameCount);
        for (UInt32 i = 0; i < frameCount; ++i)
            f[i] = static_cast<std::uint8_t>(
                (gframe_average[0][i] + gframe_average[1][i] + gframe_average[2][i] + gframe_average[3][i]) >> 2);
        count = (count + 1) % 4;
    }
    // Inversion comes after averaging, so the slots stay uninverted; 200 becomes 55.
    if (c.grayrevert_on)
        for (UInt32 i = 0; i < frameCount; ++i) f[i] = static_cast<std::uint8_t>(~f[i]);
    // pBuffer may be null; the finished frame then stays only in the shared buffer.
    if (pBuffer && frameCount) std::memcpy(pBuffer, f, frameCount);
    TXLOG_FN(fn, TX_LOG_DEBUG, "TXFPPerformance::__txfp_HWFrameGet::time = %ld", ms_since(t0));
    return 0;
}

// One statistics read: page 0x00020004, then register 0's data with three
// bytes of command and turnaround dropped.
void read_statistics(UInt32 bytes, UInt32* out) {
    State& s = state();
    if (bytes == 0 || s.hDevice == 0) return;
    auto* tx = static_cast<std::uint8_t*>(fx_calloc(static_cast<std::size_t>(bytes) + 8, 1));
    auto* rx = static_cast<std::uint8_t*>(fx_calloc(static_cast<std::size_t>(bytes) + 8, 1));
    // Each step runs only if the one before it succeeded. On failure out keeps its old content,
    // and nothing is reported to the caller.
    if (tx && rx && txfp_HWRegisterSet(kPageReg, kStatsPage) == 0 && s.hDevice > 0 && transfer(tx, rx, bytes + 3) >= 1)
        std::memcpy(out, rx + 3, bytes);
    // The page register now points at the statistics page, so the next access has to select its
    // page again.
    forget_sensor_state();
    fx_free(tx);
    fx_free(rx);
}

}  // namespace

extern "C" Int32 TXFP_HWFrameGet(UInt32 frameCount, UInt8* pBuffer, Int32 iWidth, Int32 iHeight, Int32 iAgcFlag,
                                 Int32 iSkipScan) {
    return frame_get(frameCount, pBuffer, iWidth, iHeight, iAgcFlag, iSkipScan);
}

// Runs a statistics scan and stores one record per block in BlockGrayValue, which must have room
// for gray_read_bytes. As in frame_get(), a nonzero check_mode() gives 0 without a scan.
extern "C" Int32 TXFP_HGGetBlockGray(UInt32 gray_read_bytes, UInt32* BlockGrayValue, Int32 block_num, Int32 block_h,
                                     Int32 block_w) {
    const char* fn = "TXFP_HGGetBlockGray";
    if (check_mode()) return 0;
    if (!ensure_device(fn)) return -1;
    if (!BlockGrayValue || block_num < 1) {
        TXLOG_FN(fn, TX_LOG_ERROR, "error input param\n");
        return -1;
    }
    const std::uint32_t div = 4u * static_cast<std::uint32_t>(block_num);
    // S is the record length in 32-bit words: 1280 bytes for 64 blocks give 5. The test on div
    // covers block counts whose multiple of 4 wraps to 0.
    const std::uint32_t S = div ? gray_read_bytes / div : 0;
    if (!write_retry(kStatusReg, 0)) {
        TXLOG_FN(fn, TX_LOG_ERROR, "error txfp_HWRegisterSet 0xbf\n");
        return -1;
    }
    state().page_addr_cache = kPageUnknown;
    const std::uint32_t charge = charge_count(fn, kAgcTries);
    if (!write_retry(kAgcStartReg, kStatsScan)) {
        TXLOG_FN(fn, TX_LOG_ERROR, "error txfp_HWRegisterSet 0xff080024\n");
        return -1;
    }
    const int d = state().tarnex_config_hw.readbf_delay_large;
    if (d > 0) txplat_usleep(charge * static_cast<unsigned>(d) * kMs);
    if (!wait_ready(kAgcTries)) {
        TXLOG_FN(fn, TX_LOG_ERROR, "error txfp_HWRegisterGet 0xbf\n");
        return -1;
    }
    // The largest sum a block can reach with all pixels at 255: 8 x 8 gives 16320.
    const std::uint32_t limit = static_cast<std::uint32_t>(block_h) * 255u * static_cast<std::uint32_t>(block_w);
    // Reads at most twice, 1 ms apart. Only the first S words, the first block's record, are
    // compared with the limit; with S at 0 there is nothing to compare and the first read stands.
    for (int attempt = 0; attempt < 2; ++attempt) {
        read_statistics(gray_read_bytes, BlockGrayValue);
        if (S < 1) break;
        bool plausible = true;
        for (std::uint32_t i = 0; i < S && plausible; ++i) plausible = BlockGrayValue[i] <= limit;
        if (plausible) break;
        txplat_usleep(kMs);
        if (attempt == 1) {
            TXLOG_FN(fn, TX_LOG_ERROR, "HWAGC array Error ------ part_sta_err %d\n", BlockGrayValue[0]);
            return -1;
        }
    }
    const std::uint32_t area = static_cast<std::uint32_t>(block_h) * static_cast<std::uint32_t>(block_w);
    for (int r = 0; r < block_num; ++r) {
        const UInt32* rec = BlockGrayValue + static_cast<std::size_t>(r) * S;
        if (S > 4)
            TXLOG_FN(fn, TX_LOG_DEBUG, "BGVe[%d]=\t%8d\t%8d\t%8d\t%8d\t%8d\n", r, rec[0], rec[1], rec[2], rec[3],
                     rec[4]);
        // The first word is divided by the block area for the log only: 6400 over 8 x 8 shows 100.
        // A zero area or record length shows 0 instead of dividing.
        TXLOG_FN(fn, TX_LOG_DEBUG, "BGVe[%d] mean=\t%d\n", r, S > 0 && area ? rec[0] / area : 0);
    }
    return 0;
}

// Counts the bits set in two map registers after a scan of its own. It does not bring the device
// up, unlike TXFP_HGGetBlockGray(), and writes *cov_count only on success.
extern "C" Int32 TXFP_HGGetCovCount(Int32* cov_count) {
    const char* fn = "TXFP_HGGetCovCount";
    if (!cov_count) return -1;
    if (!write_retry(kStatusReg, 0)) {
        TXLOG_FN(fn, TX_LOG_ERROR, "error txfp_HWRegisterSet 0xbf 0\n");
        return -1;
    }
    state().page_addr_cache = kPageUnknown;
    if (!write_retry(kAgcStartReg, kCovScan)) {
        TXLOG_FN(fn, TX_LOG_ERROR, "error txfp_HWRegisterSet 0xff080024 0x01000000\n");
        return -1;
    }
    // A fixed 5 ms wait comes before polling, in place of the charge-scaled delay of the other
    // scans.
    txplat_usleep(5 * kMs);
    if (!wait_ready(kAgcTries)) {
        TXLOG_FN(fn, TX_LOG_ERROR, "error txfp_HWRegisterGet 0xbf\n");
        return -1;
    }
    // The result is the number of set bits in both words, 0 to 64: 0x0F and 0x03 give 4 + 2 = 6.
    UInt32 a = 0, b = 0;
    if (!read_retry(kCovMapA, &a)) {
        TXLOG_FN(fn, TX_LOG_ERROR, "error txfp_HWRegisterGet 0xff080824\n");
        return -1;
    }
    if (!read_retry(kCovMapB, &b)) {
        TXLOG_FN(fn, TX_LOG_ERROR, "error txfp_HWRegisterGet 0xff080828\n");
        return -1;
    }
    *cov_count = std::popcount(a) + std::popcount(b);
    TXLOG_FN(fn, TX_LOG_DEBUG, "*cov_count = %d\n", *cov_count);
    return 0;
}
