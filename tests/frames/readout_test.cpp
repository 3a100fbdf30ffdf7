// Frame readout and the AGC scans against the simulated sensor, byte by byte.
#include "fphal_internal.h"
#include "sim_fixture.h"
#include "tx_frame.h"
#include "tx_hardware.h"

#include <cstring>
#include <linux/spi/spidev.h>

namespace {

using fxsim::Event;
using fxsim::Kind;
using Frame = std::vector<std::uint8_t>;

// One byte per pixel makes 6,400 bytes: eight bursts of 768 carry 6,144 of them and a ninth
// carries the last 256.
constexpr int W = 64, H = 100, N = W * H;

// Shared helpers for tests that look at the bus traffic. They search the simulator's log, so what
// they count is what was sent since the last clear_log().
class Readout : public fxsimtest::SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        set_log_level(4);
    }
    // Settings made with set_parm go in before this call. Clearing the log drops the bring-up
    // traffic, so the tests see their own transfers. A failed assertion here leaves just this
    // helper, not the test that called it.
    void up() {
        ASSERT_EQ(0, TXFP_HWInit());
        sim().clear_log();
    }
    fxsim::Scene& scene() { return sim().scene(); }
    // Register reads and writes of one address in the log.
    int reads(std::uint32_t addr) {
        // A paged read is logged under one of two kinds, depending on its place in the page, so
        // both are counted beside the direct ones.
        int n = 0;
        for (const auto& t : sim().transfers())
            n += (t.kind == Kind::DirectRead || t.kind == Kind::PagedFirst || t.kind == Kind::PagedNext) &&
                 t.addr == addr;
        return n;
    }
    std::vector<std::uint32_t> writes(std::uint32_t addr) {
        std::vector<std::uint32_t> v;
        for (const auto& t : sim().transfers())
            if (t.kind == Kind::Write && t.addr == addr) v.push_back(t.value);
        return v;
    }
    // The result points into the vector passed in, which has to outlive it. Taking a non-const
    // reference keeps callers from passing the temporary that transfers() returns.
    std::vector<const fxsim::Transfer*> bursts(std::vector<fxsim::Transfer>& all) {
        std::vector<const fxsim::Transfer*> b;
        for (const auto& t : all)
            if (t.kind == Kind::Burst) b.push_back(&t);
        return b;
    }
    int page_writes(std::uint32_t page) {
        int n = 0;
        for (auto v : writes(0xF0)) n += v == page;
        return n;
    }
    void hold_by_other_process() {
        // The second word is a process id that differs from this process's own, which makes the
        // sensor look taken by someone else.
        const std::int32_t rec[2] = {3, getpid() + 1};
        fxtest::write_file(root_path("/mnt/tarnex/tmp/fphwmode.txt"),
                           std::string(reinterpret_cast<const char*>(rec), 8));
    }
};

TEST_F(Readout, FrameIsTheSensorsBytesWithTheLeadBytesDropped) {
    up();
    Frame buf(N, 0x5A);
    ASSERT_EQ(0, TXFP_HWFrameGet(N, buf.data(), W, H, 0, 0));
    const Frame& held = scene().held();
    ASSERT_EQ(static_cast<std::size_t>(N), held.size());
    EXPECT_EQ(held, buf);
    // 25,600 is 0x6400, four times the 6,400 pixels.
    EXPECT_EQ((std::vector<std::uint32_t>{0x02000000u | 25600u}), writes(0xFF080024));
    EXPECT_EQ(std::vector<std::uint32_t>{0u}, writes(0xBF));
    auto all = sim().transfers();
    const auto b = bursts(all);
    ASSERT_EQ(9u, b.size()) << "6400 / 768 + 1";
    for (const auto* t : b) {
        // 768 data bytes plus the 8 lead bytes that are dropped before the copy.
        EXPECT_EQ(776u, t->len);
        EXPECT_EQ(Frame(776, 0), t->tx);
        EXPECT_EQ(8000000u, t->speed_hz);
        EXPECT_EQ(1u, t->delay_usecs);
        EXPECT_EQ(8u, t->bits_per_word);
    }
    // Each burst is its own message after a 6-byte read command of register 0.
    int commands = 0;
    // Starts at 1 because each burst is checked against the transfer just before it.
    for (std::size_t i = 1; i < all.size(); ++i)
        if (all[i].kind == Kind::Burst) commands += all[i - 1].len == 6 && all[i - 1].tx == Frame(6, 0);
    EXPECT_EQ(9, commands);
}

// The sensor sends 8 lead bytes; a device layer set for 7 keeps the last of them.
TEST_F(Readout, LeadLengthDecidesWhereTheDataStarts) {
    set_parm("spiiotrllength", "7");
    up();
    Frame buf(N);
    ASSERT_EQ(0, TXFP_HWFrameGet(N, buf.data(), W, H, 0, 0));
    const Frame& held = scene().held();
    EXPECT_EQ(fxsim::Scene::lead_marker(7), buf[0]);
    // The kept lead byte takes one of the 768 places of the burst, which leaves 767 for the
    // sensor's bytes.
    EXPECT_EQ(Frame(held.begin(), held.begin() + 767), Frame(buf.begin() + 1, buf.begin() + 768));
    EXPECT_EQ(fxsim::Scene::lead_marker(7), buf[768]) << "every burst";
}

// The count is size / 768 + 1 even when the division is exact: 64 x 96 is 6,144 = 8 x 768 and
// still takes 9 bursts, while 767 bytes take one.
TEST_F(Readout, BurstCountIsOneMoreThanWholeBursts) {
    struct Row {
        int w, h;
        std::size_t bursts;
    } rows[] = {{64, 96, 9}, {64, 100, 9}, {1, 767, 1}, {64, 12, 2}, {32, 24, 2}};
    up();
    for (const auto& t : rows) {
        sim().clear_log();
        Frame buf(static_cast<std::size_t>(t.w) * t.h);
        ASSERT_EQ(0, TXFP_HWFrameGet(static_cast<UInt32>(buf.size()), buf.data(), t.w, t.h, 0, 0));
        auto all = sim().transfers();
        EXPECT_EQ(t.bursts, bursts(all).size()) << t.w << "x" << t.h;
    }
}

// The base wait is 20 ms above 4,096 pixels, 10 ms at exactly 4,096 and 5 ms below, multiplied by
// the charge count. At 64 x 100 a charge of 0x3 gives 3 x 20 = 60 ms, and 0x1F counts as 15 and
// gives 300 ms.
TEST_F(Readout, WaitBeforeThePollDependsOnSizeAndChargeCount) {
    struct Row {
        int w, h;
        std::uint32_t charge;
        std::uint64_t wait_us;
    } rows[] = {
        {64, 100, 0, 20000},                                                 // large, charge bits 0 count as 1
        {64, 100, 0x1F, 300000}, {64, 100, 0x3, 60000}, {64, 64, 0, 10000},  // exactly 4,096 pixels
        {63, 65, 0, 5000},                                                   // 4,095
        {17, 241, 0, 20000},                                                 // 4,097
    };
    up();
    for (const auto& t : rows) {
        sim().set_reg(0xFF080188, t.charge);
        // The simulator keeps a running total of the time slept, so one capture's wait is the
        // difference.
        const std::uint64_t before = sim().slept_us();
        Frame buf(static_cast<std::size_t>(t.w) * t.h);
        ASSERT_EQ(0, TXFP_HWFrameGet(static_cast<UInt32>(buf.size()), buf.data(), t.w, t.h, 0, 0));
        EXPECT_EQ(t.wait_us, sim().slept_us() - before) << t.w << "x" << t.h << " charge " << t.charge;
    }
}

// One timing case: when the simulated sensor becomes ready, what the capture returns and how often
// the ready register is read.
struct ReadyRow {
    std::uint64_t ready_after_us;
    int result;
    int polls;
};
// GoogleTest finds this overload by the argument's type and uses it to print the parameter;
// without it a failure would show raw bytes.
void PrintTo(const ReadyRow& r, std::ostream* os) { *os << "ready after " << r.ready_after_us; }
class ReadyBit : public Readout, public ::testing::WithParamInterface<ReadyRow> {};

// The poll starts 20 ms after the scan and reads 201 times, 1 ms apart.
INSTANTIATE_TEST_SUITE_P(Times, ReadyBit,
                         ::testing::Values(ReadyRow{220000, 0, 201}, ReadyRow{221000, -1, 201}, ReadyRow{3000, 0, 1}));

// Poll 201 comes at 20 + 200 x 1 = 220 ms, so a sensor ready at 220 ms is still seen and one ready
// at 221 ms is missed. A sensor ready after 3 ms is seen by the first poll.
TEST_P(ReadyBit, AtTheLastPollStillCounts) {
    const ReadyRow t = GetParam();
    {
        up();
        scene().ready_after_us = t.ready_after_us;
        fxtest::LogCapture logs;
        Frame buf(N);
        // Resets add up over the fixture's life, bring-up included, so the test compares before
        // and after.
        const int resets = sim().resets();
        EXPECT_EQ(t.result, TXFP_HWFrameGet(N, buf.data(), W, H, 0, 0)) << t.ready_after_us;
        EXPECT_EQ(t.polls, reads(0xBF)) << t.ready_after_us;
        EXPECT_EQ(t.result != 0, logs.contains("SPI READ READY TIMETOUT, HW WRONG!!!!!!!!!!!!!!!\n"));
        EXPECT_EQ(t.result != 0, sim().resets() > resets) << "a time-out resets the sensor";
    }
}

TEST_F(Readout, NeverReadyFailsWithAResetAndNoBurst) {
    up();
    scene().never_ready = true;
    Frame buf(N, 0x33);
    EXPECT_EQ(-1, TXFP_HWFrameGet(N, buf.data(), W, H, 0, 0));
    auto all = sim().transfers();
    EXPECT_TRUE(bursts(all).empty());
    EXPECT_GE(sim().resets(), 1);
    // The time-out comes before the first burst, so the caller's buffer keeps its old content.
    EXPECT_EQ(Frame(N, 0x33), buf);
}

TEST_F(Readout, SkipScanReadsTheHeldFrameWithoutStartOrPoll) {
    up();
    Frame first(N), again(N);
    ASSERT_EQ(0, TXFP_HWFrameGet(N, first.data(), W, H, 0, 0));
    // Value 2 is left out on purpose: the StartValue cases show it still starting a scan when N14
    // is 1 or 2.
    for (int skip : {1, 3}) {
        sim().clear_log();
        ASSERT_EQ(0, TXFP_HWFrameGet(N, again.data(), W, H, 0, skip));
        EXPECT_EQ(first, again);
        EXPECT_TRUE(writes(0xFF080024).empty());
        EXPECT_EQ(0, reads(0xBF));
    }
}

// One combination of the N14 setting, the AGC flag and the skip argument, with the start word it
// must produce.
struct StartRow {
    const char* navi_ds;
    int agc, skip;
    std::uint32_t value;
};
void PrintTo(const StartRow& r, std::ostream* os) {
    *os << "N14 " << r.navi_ds << " agc " << r.agc << " skip " << r.skip;
}
class StartValue : public Readout, public ::testing::WithParamInterface<StartRow> {};

// The pixel scans carry the length 0x6400 in the low half of the word; both AGC words leave it at
// zero. With skip 2, an N14 of 2 instead of 1 turns 0x03000000 into 0x01000000.
INSTANTIATE_TEST_SUITE_P(Kinds, StartValue,
                         ::testing::Values(StartRow{"0", 0, 0, 0x02006400u}, StartRow{"0", 1, 0, 0x03000000u},
                                           StartRow{"2", 1, 2, 0x01000000u}, StartRow{"1", 0, 2, 0x02006400u},
                                           StartRow{"1", 1, 2, 0x03000000u}));

TEST_P(StartValue, ByScanKind) {
    const StartRow t = GetParam();
    {
        set_parm("N14", t.navi_ds);
        up();
        Frame buf(N);
        ASSERT_EQ(0, TXFP_HWFrameGet(N, buf.data(), W, H, t.agc, t.skip));
        EXPECT_EQ(std::vector<std::uint32_t>{t.value}, writes(0xFF080024))
            << t.navi_ds << " " << t.agc << " " << t.skip;
    }
}

struct SwitchRow {
    const char* average;
    const char* invert;
};
void PrintTo(const SwitchRow& r, std::ostream* os) { *os << "average " << r.average << " invert " << r.invert; }
class Switches : public Readout, public ::testing::WithParamInterface<SwitchRow> {};

INSTANTIATE_TEST_SUITE_P(AverageInvert, Switches,
                         ::testing::Values(SwitchRow{"1", "0"}, SwitchRow{"0", "1"}, SwitchRow{"1", "1"}));

// Averaging covers the last four frames and inversion comes after it. If the first frame has 200
// at a pixel, its average is 200 >> 2 = 50 and the inverted output 205; inverting first would give
// 55 >> 2 = 13.
TEST_P(Switches, AveragingAndInversion) {
    const SwitchRow t = GetParam();
    {
        set_parm("frame_average", t.average);
        set_parm("grayrevert", t.invert);
        up();
        std::vector<Frame> held;
        // Six captures are enough to fill the four slots and then replace the two oldest.
        for (int k = 0; k < 6; ++k) {
            Frame buf(N);
            ASSERT_EQ(0, TXFP_HWFrameGet(N, buf.data(), W, H, 0, 0));
            // Copied at once, because the next scan replaces the frame the simulator holds.
            held.push_back(scene().held());
            // A stride of 97 samples the frame but still moves through different columns, since
            // the rows are 64 wide.
            for (int i = 0; i < N; i += 97) {
                int v = held.back()[i];
                if (t.average[0] == '1') {
                    int sum = 0;
                    for (int j = std::max(0, k - 3); j <= k; ++j) sum += held[j][i];
                    v = sum >> 2;  // slots that never got a frame hold 0
                }
                if (t.invert[0] == '1') v = 255 - v;
                ASSERT_EQ(v, buf[i]) << "frame " << k << " byte " << i;
            }
        }
    }
}

// -64 x -100 multiplies to exactly 6,400, so checking the product alone would let negative sides
// through. The other cases exceed the frame by a row, by one byte of count and by one pixel.
TEST_F(Readout, SizesBeyondTheBuffersAreRefusedWithoutATransfer) {
    up();
    struct Row {
        UInt32 count;
        int w, h;
    } rows[] = {{N, 64, 101}, {N + 1, 64, 100}, {N, -64, -100}, {N, 6401, 1}};
    // Twice the needed size, so a write past the frame would land in the test's own memory and be
    // noticed.
    Frame buf(2 * N, 0x77);
    for (const auto& t : rows) {
        sim().clear_log();
        EXPECT_EQ(-1, TXFP_HWFrameGet(t.count, buf.data(), t.w, t.h, 0, 0)) << t.count << " " << t.w << "x" << t.h;
        EXPECT_TRUE(sim().transfers().empty());
    }
    EXPECT_EQ(Frame(2 * N, 0x77), buf);
}

TEST_F(Readout, SettingsBeyondTheBuffersAreRefusedToo) {
    up();
    // A reference to the live settings, so each change below applies to the next capture without
    // another bring-up.
    tarnex_config& c = fphal::state().tarnex_config_hw;
    Frame buf(N, 0x77);
    // A lead longer than the burst buffers' spare bytes.
    c.spi_config.iotrllength = 9;
    EXPECT_EQ(-1, TXFP_HWFrameGet(N, buf.data(), W, H, 0, 0));
    c.spi_config.iotrllength = 8;
    // Averaging copies into 40,000-byte slots whatever the configured frame.
    c.frameaverage_on = 1;
    // Raises the configured frame to 64 x 700 = 44,800 bytes, so it no longer limits the count;
    // 40,001 is then refused for being one byte more than an averaging slot.
    c.api_frame_h = 700;
    sim().clear_log();
    EXPECT_EQ(-1, TXFP_HWFrameGet(40001, buf.data(), W, H, 0, 0));
    EXPECT_TRUE(sim().transfers().empty());
    EXPECT_EQ(Frame(N, 0x77), buf);
}

TEST_F(Readout, NothingHappensWhileAnotherProcessHoldsTheSensor) {
    up();
    hold_by_other_process();
    Frame buf(N, 0x11);
    std::vector<UInt32> stats(40, 0xFFFFFFFFu);
    // The result is 0 although nothing was read. A caller cannot tell from it that the buffer was
    // filled.
    EXPECT_EQ(0, TXFP_HWFrameGet(N, buf.data(), W, H, 0, 0));
    EXPECT_EQ(0, TXFP_HGGetBlockGray(160, stats.data(), 8, 8, 8));
    EXPECT_TRUE(sim().log().empty());
    EXPECT_EQ(Frame(N, 0x11), buf);
    EXPECT_EQ(std::vector<UInt32>(40, 0xFFFFFFFFu), stats);
}

TEST_F(Readout, ClosedNodeIsBroughtUpFirst) {
    up();
    TXFP_HWHandleClose();
    Frame buf(N);
    EXPECT_EQ(0, TXFP_HWFrameGet(N, buf.data(), W, H, 0, 0));
    EXPECT_EQ(scene().held(), buf);
}

TEST_F(Readout, ChipTestModeIsClearedBeforeTheScan) {
    up();
    sim().set_reg(0xFF080090, 0x1203);
    Frame buf(N);
    ASSERT_EQ(0, TXFP_HWFrameGet(N, buf.data(), W, H, 0, 0));
    EXPECT_EQ(std::vector<std::uint32_t>{0xFEu}, writes(0xFF080094));
    // Just the low byte is cleared, 0x1203 becoming 0x1200, and that makes the next capture skip
    // the write.
    EXPECT_EQ(0x1200u, sim().reg(0xFF080090));
    sim().clear_log();
    ASSERT_EQ(0, TXFP_HWFrameGet(N, buf.data(), W, H, 0, 0));
    EXPECT_TRUE(writes(0xFF080094).empty()) << "low byte already 0";
}

TEST_F(Readout, IdleConsumptionRegisterAroundTheScan) {
    set_parm("idle_consumption_on", "1");
    set_parm("idle_consumption_value1", "0x00000005");
    set_parm("idle_consumption_value2", "0x00000009");
    up();
    Frame buf(N);
    ASSERT_EQ(0, TXFP_HWFrameGet(N, buf.data(), W, H, 0, 0));
    // This check also guards the order test below: a write that is missing would leave its
    // position at -1, and -1 would pass as earlier than the start.
    EXPECT_EQ((std::vector<std::uint32_t>{5u, 9u}), writes(0xFF0800A0));
    // Value 1 goes out before the scan starts, value 2 once it is ready.
    const auto all = sim().transfers();
    long v1 = -1, start = -1, v2 = -1;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i].kind != Kind::Write) continue;
        if (all[i].addr == 0xFF0800A0 && all[i].value == 5) v1 = static_cast<long>(i);
        if (all[i].addr == 0xFF080024) start = static_cast<long>(i);
        if (all[i].addr == 0xFF0800A0 && all[i].value == 9) v2 = static_cast<long>(i);
    }
    EXPECT_LT(v1, start);
    EXPECT_LT(start, v2);
}

// A failed step of the readout: where it fails decides the outcome.
TEST_F(Readout, FailedTransfersResetTheSensor) {
    // A good capture is recorded first to learn at which message each step happens. The rows then
    // fail the same step of a later capture by its distance from the first message, as message
    // numbers keep counting up.
    up();
    Frame buf(N);
    ASSERT_EQ(0, TXFP_HWFrameGet(N, buf.data(), W, H, 0, 0));
    // Message numbers of one capture, counted from its first.
    long first = -1, page0 = -1, burst = -1;
    for (const auto& e : sim().log()) {
        if (e.type != Event::Type::Message) continue;
        if (first < 0) first = e.message_no;
        for (const auto& t : e.xfers) {
            if (page0 < 0 && t.kind == Kind::Write && t.addr == 0xF0 && t.value == 0) page0 = e.message_no;
            if (burst < 0 && t.kind == Kind::Burst) burst = e.message_no;
        }
    }
    ASSERT_GT(page0, first);
    ASSERT_GT(burst, page0);
    struct Row {
        const char* what;
        long offset;
        int result;
        const char* log;
    } rows[] = {
        {"status write, then a good retry", 0, 0, "SPI READ 0xBF FAIL\n"},
        {"page register", page0 - first, -1, "SPI SET 0xf0 FAIL\n"},
        {"read command", burst - 1 - first, -1, "can't send spi message\n"},
        {"burst", burst - first, -1, "SPI READ readframe FAIL\n"},
    };
    for (const auto& t : rows) {
        sim().clear_log();
        const int resets = sim().resets();
        // Counting starts at 1 for the very next message, hence the added one.
        sim().fail_next_message(t.offset + 1);
        fxtest::LogCapture logs;
        EXPECT_EQ(t.result, TXFP_HWFrameGet(N, buf.data(), W, H, 0, 0)) << t.what;
        EXPECT_TRUE(logs.contains(t.log)) << t.what;
        EXPECT_GT(sim().resets(), resets) << t.what;
        // The failed status write is retried after the reset, so the capture succeeds and its data
        // must be right.
        if (t.result == 0) {
            EXPECT_EQ(scene().held(), buf);
        }
        // Shows that the reset really recovers the sensor, and gives the next row a working one to
        // start from.
        ASSERT_EQ(0, TXFP_HWFrameGet(N, buf.data(), W, H, 0, 0)) << "the next capture works after " << t.what;
    }
}

TEST_F(Readout, BlockStatisticsAreCopiedBehindThreeBytes) {
    up();
    std::vector<std::uint32_t> words(40);
    // 40 different words, 160 bytes, so a copy that is off by any amount cannot match.
    for (std::size_t i = 0; i < words.size(); ++i) words[i] = static_cast<std::uint32_t>(1000 + 37 * i);
    scene().stats = words;
    std::vector<UInt32> out(40, 0xFFFFFFFFu);
    fxtest::LogCapture logs;
    ASSERT_EQ(0, TXFP_HGGetBlockGray(160, out.data(), 8, 8, 8));
    EXPECT_EQ(words, std::vector<std::uint32_t>(out.begin(), out.end()));
    EXPECT_EQ(std::vector<std::uint32_t>{0x03000000u}, writes(0xFF080024));
    EXPECT_EQ(1, page_writes(0x00020004u));
    // Records have five words, so record 7 is words 35 to 39: 1000 + 37 x 35 = 2295 up to 1000 +
    // 37 x 39 = 2443.
    EXPECT_TRUE(logs.contains("BGVe[7]=\t    2295\t    2332\t    2369\t    2406\t    2443\n"));
    // The block has 8 x 8 = 64 pixels and 1000 / 64 is 15 in whole numbers.
    EXPECT_TRUE(logs.contains("BGVe[0] mean=\t15\n"));
}

TEST_F(Readout, ImplausibleStatisticsFailAfterOneReread) {
    up();
    std::vector<std::uint32_t> words(32, 100);
    // 64 pixels of 255 add up to 16,320 at most; this is 16,321.
    words[3] = 8 * 8 * 255 + 1;  // above the block's possible sum
    scene().stats = words;
    std::vector<UInt32> out(32, 0xFFFFFFFFu);
    fxtest::LogCapture logs;
    EXPECT_EQ(-1, TXFP_HGGetBlockGray(128, out.data(), 8, 8, 8));
    EXPECT_TRUE(logs.contains("HWAGC array Error ------ part_sta_err 100\n"));
    EXPECT_EQ(1u, writes(0xFF080024).size()) << "the scan is not repeated";
    // One page write for the first read and one for the reread. As the scan is not repeated, the
    // same bad word comes back and the call fails.
    EXPECT_EQ(2, page_writes(0x00020004u));
    // Records of four words: only the first record is checked, no five-word lines.
    words[3] = 100;
    scene().stats = words;
    logs.clear();
    EXPECT_EQ(0, TXFP_HGGetBlockGray(128, out.data(), 8, 8, 8));
    EXPECT_FALSE(logs.contains("BGVe[0]=\t"));
    EXPECT_EQ(-1, TXFP_HGGetBlockGray(128, nullptr, 8, 8, 8));
    EXPECT_EQ(-1, TXFP_HGGetBlockGray(128, out.data(), 0, 8, 8));
}

TEST_F(Readout, FailedStatisticsPageWriteLeavesTheFillAndFails) {
    up();
    scene().stats = std::vector<std::uint32_t>(40, 100);
    std::vector<UInt32> out(40, 0xFFFFFFFFu);
    ASSERT_EQ(0, TXFP_HGGetBlockGray(160, out.data(), 8, 8, 8));
    long first = -1, page = -1;
    for (const auto& e : sim().log()) {
        if (e.type != Event::Type::Message) continue;
        if (first < 0) first = e.message_no;
        for (const auto& t : e.xfers)
            if (page < 0 && t.kind == Kind::Write && t.addr == 0xF0 && t.value == 0x00020004u) page = e.message_no;
    }
    ASSERT_GT(page, first);
    // Bring-up is repeated so the second call starts from the same state as the measured one and
    // the offset hits the same message.
    up();
    sim().fail_next_message(page - first + 1);
    std::fill(out.begin(), out.end(), 0xFFFFFFFFu);
    fxtest::LogCapture logs;
    // One failed message is enough: unlike an implausible value, a failed page write gets no
    // second try, and the log shows -1 in place of 100.
    EXPECT_EQ(-1, TXFP_HGGetBlockGray(160, out.data(), 8, 8, 8));
    EXPECT_EQ(std::vector<UInt32>(40, 0xFFFFFFFFu), out);
    EXPECT_TRUE(logs.contains("HWAGC array Error ------ part_sta_err -1\n"));
}

TEST_F(Readout, PixelsOfAStatisticsScanAreReadWithoutAScan) {
    up();
    scene().stats = std::vector<std::uint32_t>(40, 100);
    std::vector<UInt32> stats(40);
    ASSERT_EQ(0, TXFP_HGGetBlockGray(160, stats.data(), 8, 8, 8));
    // Copied before the readout, so that a new scan in between would show up as a difference.
    const Frame held = scene().held();
    ASSERT_EQ(static_cast<std::size_t>(N), held.size());
    Frame buf(N);
    // Skip 1 reads the pixels that the statistics scan left in the sensor.
    ASSERT_EQ(0, TXFP_HWFrameGet(N, buf.data(), W, H, 0, 1));
    EXPECT_EQ(held, buf);
}

TEST_F(Readout, StatisticsScanThatNeverGetsReadyFails) {
    up();
    scene().never_ready = true;
    std::vector<UInt32> out(40, 0xFFFFFFFFu);
    fxtest::LogCapture logs;
    EXPECT_EQ(-1, TXFP_HGGetBlockGray(160, out.data(), 8, 8, 8));
    EXPECT_TRUE(logs.contains("error txfp_HWRegisterGet 0xbf\n"));
    // The statistics path gives up after 30 polls, far sooner than the 201 of a frame readout.
    EXPECT_EQ(30, reads(0xBF));
    Int32 cov = -7;
    // The coverage count fails as well and leaves its output at the marker value.
    EXPECT_EQ(-1, TXFP_HGGetCovCount(&cov));
    EXPECT_EQ(-7, cov);
}

// The two 32-bit maps are counted together, so the result runs from 0 to 64. 0x00F0000F has 8 bits
// set and 0x80000000 adds one, which makes 9.
TEST_F(Readout, CoverageCountIsTheSetBitsOfBothMaps) {
    up();
    struct Row {
        std::uint32_t a, b;
        int count;
    } rows[] = {{0xFFFFFFFFu, 1u, 33}, {0, 0, 0}, {0xFFFFFFFFu, 0xFFFFFFFFu, 64}, {0x00F0000Fu, 0x80000000u, 9}};
    for (const auto& t : rows) {
        scene().cov_a = t.a;
        scene().cov_b = t.b;
        Int32 cov = -1;
        ASSERT_EQ(0, TXFP_HGGetCovCount(&cov));
        EXPECT_EQ(t.count, cov);
    }
    EXPECT_EQ(-1, TXFP_HGGetCovCount(nullptr));
}

}  // namespace
