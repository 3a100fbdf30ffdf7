// The register protocol byte for byte against the simulator's transfer log,
// and what each failed step leaves behind.
#include "fphal_internal.h"
#include "sim_fixture.h"
#include "tx_hardware.h"

#include <cstdlib>
#include <functional>
#include <linux/spi/spidev.h>
#include <unistd.h>

namespace {

using fxsim::Kind;
using fxsimtest::Wire;
using B = std::vector<std::uint8_t>;

// Checks single register accesses down to the bytes sent, and the state left when a step fails.
// Addresses 0x80 to 0xFF go out directly, while others need a page select first unless their page
// is cached. Reads also depend on the last address read, because one that is 4 higher uses a
// shorter form. The TXFP_ calls are the public ones and can reopen a closed node; the txfp_ calls
// are the layer's own and do not. Closing the node drops both the cached page and the last read
// address.
class RegisterIo : public fxsimtest::SimTest {
protected:
    // Opens the node without a full bring-up, so no parameters are loaded and the cached page and
    // last read address start out unset.
    void SetUp() override {
        SimTest::SetUp();
        ASSERT_GT(TXFP_HWHandleOpen(), 0);
        sim().clear_log();
    }
    // Static, so that the table's lambdas can call it without capturing anything. The odd start
    // value shows up in a comparison if the read leaves it in place.
    static std::uint32_t get(std::uint32_t a) {
        UInt32 v = 0xDEADDEAD;
        EXPECT_EQ(0, TXFP_HWRegisterGet(a, &v)) << std::hex << a;
        return v;
    }
    static void set(std::uint32_t a, std::uint32_t v) { EXPECT_EQ(0, TXFP_HWRegisterSet(a, v)) << std::hex << a; }
};

// Takes the page number, not an address. Page 0x1FE1002 is sent as 02 10 FE 01 after the two
// leading bytes.
Wire page(std::uint32_t p) {
    return {{0xF0, 0xFF, std::uint8_t(p), std::uint8_t(p >> 8), std::uint8_t(p >> 16), std::uint8_t(p >> 24)},
            Kind::Write};
}
// The register byte is followed by five more, six in all.
Wire direct(std::uint8_t r) { return {{r, 0, 0, 0, 0, 0}, Kind::DirectRead}; }
// One byte longer than the other two reads, 7 against 6, which is how the first form differs from
// the consecutive one on the wire.
Wire first(std::uint8_t r) { return {{r, 0, 0, 0, 0, 0, 0}, Kind::PagedFirst}; }
// Same bytes as a direct read, but the kind differs because the simulator has a page selected and
// expects a consecutive address.
Wire next(std::uint8_t r) { return {{r, 0, 0, 0, 0, 0}, Kind::PagedNext}; }
Wire wr(std::uint8_t r, std::uint32_t v) {
    return {{r, 0xFF, std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)},
            Kind::Write};
}

// Two rules explain most rows. A direct access forgets the page, so the next paged access selects
// it again. The consecutive form needs an address exactly 4 above the last read, even if that read
// was direct: 0x100 follows 0xFC with a page select and the short form. Register 3 is tested with
// no read before it because an unset last address of -1 plus 4 would also give 3.
TEST_F(RegisterIo, GoldenByteSequences) {
    struct Case {
        const char* what;
        std::function<void()> run;
        std::vector<Wire> wire;
    } cases[] = {
        {"direct read", [] { get(0xFC); }, {direct(0xFC)}},
        {"direct bounds 0x80 and 0xFF",
         [] {
             get(0x80);
             get(0xFF);
         },
         {direct(0x80), direct(0xFF)}},
        {"paged first form", [] { get(0xFF080124); }, {page(0xFF080124u >> 7), first(0x24)}},
        {"consecutive form",
         [] {
             get(0xFF080124);
             get(0xFF080128);
         },
         {page(0xFF080124u >> 7), first(0x24), next(0x28)}},
        {"same register twice",
         [] {
             get(0xFF080124);
             get(0xFF080124);
         },
         {page(0xFF080124u >> 7), first(0x24), first(0x24)}},
        {"0x100 after 0xFC",
         [] {
             get(0xFC);
             get(0x100);
         },
         {direct(0xFC), page(2), next(0x00)}},
        {"0x7F is paged", [] { get(0x7F); }, {page(0), first(0x7F)}},
        {"register 3 with no read before it", [] { get(0x3); }, {page(0), first(0x03)}},
        {"page change",
         [] {
             get(0xFF080124);
             get(0xFF000050);
         },
         {page(0xFF080124u >> 7), first(0x24), page(0xFF000050u >> 7), first(0x50)}},
        {"direct access between paged ones",
         [] {
             get(0xFF080124);
             get(0xB8);
             get(0xFF080130);
         },
         {page(0xFF080124u >> 7), first(0x24), direct(0xB8), page(0xFF080130u >> 7), first(0x30)}},
        {"page value with high bits",
         [] { set(0xFFFFFF80, 0x12345678); },
         {{{0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, Kind::Write}, wr(0x00, 0x12345678)}},
        {"writes keep the page; a direct write forgets it",
         [] {
             set(0xFF080100, 1);
             set(0xFF080104, 2);
             set(0xB8, 3);
             set(0xFF080108, 4);
         },
         {page(0xFF080100u >> 7), wr(0x00, 1), wr(0x04, 2), wr(0xB8, 3), page(0xFF080100u >> 7), wr(0x08, 4)}},
        {"a write between reads leaves the read address",
         [] {
             get(0xFF080124);
             set(0xFF080100, 9);
             get(0xFF080128);
         },
         {page(0xFF080124u >> 7), first(0x24), wr(0x00, 9), next(0x28)}},
    };
    // Closing and reopening makes the rows independent; otherwise the page cached by one would
    // remove the page select expected by the next.
    for (auto& c : cases) {
        TXFP_HWHandleClose();
        ASSERT_GT(TXFP_HWHandleOpen(), 0);
        sim().clear_log();
        c.run();
        const auto got = fxsimtest::wire(sim());
        EXPECT_EQ(c.wire, got) << c.what << "\nexpected:\n"
                               << fxsimtest::to_string(c.wire) << "got:\n"
                               << fxsimtest::to_string(got);
    }
}

// The second read follows the first by 4, so both the first and the consecutive form are checked
// for byte order.
TEST_F(RegisterIo, ValuesTravelLittleEndian) {
    sim().set_reg(0xFF080124, 0xA1B2C3D4);
    sim().set_reg(0xFF080128, 0x01020304);
    EXPECT_EQ(0xA1B2C3D4u, get(0xFF080124));
    EXPECT_EQ(0x01020304u, get(0xFF080128));
    EXPECT_EQ(sim().chip().main_id, get(0xFC));
    set(0xFF000050, 0xCAFEF00D);
    EXPECT_EQ(0xCAFEF00Du, sim().reg(0xFF000050));
}

TEST_F(RegisterIo, EveryTransferCarriesTheProtocolsSettings) {
    get(0xFF080124);
    set(0xB8, 1);
    // Covers a page select, a paged read and a direct write.
    for (const auto& t : sim().transfers()) {
        EXPECT_EQ(1, t.delay_usecs);
        EXPECT_EQ(8, t.bits_per_word);
        EXPECT_EQ(0u, t.speed_hz) << "settings not loaded: the driver's speed";
    }
}

// One row per line of the failure table: which step fails, what is left.
TEST_F(RegisterIo, FailedStepsLeaveTheirState) {
    // Get and Set stand for the public calls, get and set for the layer's own.
    enum class Op { Get, get, Set, set };
    struct Row {
        const char* what;
        Op op;
        std::uint32_t addr;
        // 1 hits the direct access or the page select, 2 hits the paged access after a select that
        // succeeded.
        long failing;  // message number from now
        // Public calls close the node on a failure. The layer's own calls leave it open, except
        // for the direct write.
        bool closed;
    } rows[] = {
        {"public read, direct", Op::Get, 0xB8, 1, true},
        {"public read, page select", Op::Get, 0xFF080124, 1, true},
        {"public read, paged read", Op::Get, 0xFF080124, 2, true},
        {"own read, direct", Op::get, 0xB8, 1, false},
        {"own read, page select", Op::get, 0xFF080124, 1, false},
        {"own read, paged read", Op::get, 0xFF080124, 2, false},
        {"public write, direct", Op::Set, 0xB8, 1, true},
        {"public write, page select", Op::Set, 0xFF080124, 1, true},
        {"public write, paged write", Op::Set, 0xFF080124, 2, true},
        {"own write, direct", Op::set, 0xB8, 1, true},
        {"own write, page select", Op::set, 0xFF080124, 1, false},
        {"own write, paged write", Op::set, 0xFF080124, 2, false},
    };
    for (const auto& r : rows) {
        TXFP_HWHandleClose();
        // The fresh node has no page cached, which makes message 1 the page select in the paged
        // rows.
        ASSERT_GT(TXFP_HWHandleOpen(), 0);
        sim().fail_next_message(r.failing);
        // A start value other than 0, because a failed transfer must clear the result.
        UInt32 v = 0x5555;
        int result = 0;
        switch (r.op) {
            case Op::Get: result = TXFP_HWRegisterGet(r.addr, &v); break;
            case Op::get: result = txfp_HWRegisterGet(r.addr, &v); break;
            case Op::Set: result = TXFP_HWRegisterSet(r.addr, 1); break;
            case Op::set: result = txfp_HWRegisterSet(r.addr, 1); break;
        }
        EXPECT_EQ(-1, result) << r.what;
        if (r.op == Op::Get || r.op == Op::get) {
            EXPECT_EQ(0u, v) << r.what;
        }
        EXPECT_EQ(r.closed, fphal::state().hDevice == 0) << r.what;
        // True when the select went through and the read or write after it failed on a node that
        // stays open. The sensor is then still on that page, so for 0xFF080124 the cache keeps
        // 0x1FE1002.
        const bool paged_ok = r.failing == 2 && !r.closed;
        // A closed node forgets the page; so does a failed select or direct access.
        EXPECT_EQ(paged_ok ? r.addr >> 7 : fphal::kPageUnknown, fphal::state().page_addr_cache) << r.what;
    }
}

TEST_F(RegisterIo, FailedBatchListSendMarksTheNodeClosed) {
    spi_ioc_transfer x[2];
    TXFP_ConfigInit(&x[0], 1, 0xB8);
    TXFP_ConfigInit(&x[1], 2, 0xB9);
    UInt32 v = 0;
    // Puts a page into the cache first; without it the check that the page is forgotten would
    // prove nothing.
    ASSERT_EQ(0, TXFP_HWRegisterGet(0xFF080124, &v));
    // Both entries travel in one message, so a single failure loses the whole list.
    sim().fail_next_message();
    EXPECT_EQ(-1, TXFP_HWConfigSet(2, x));
    EXPECT_EQ(0, fphal::state().hDevice);
    EXPECT_EQ(fphal::kPageUnknown, fphal::state().page_addr_cache);
    for (auto& t : x) {
        std::free(reinterpret_cast<void*>(static_cast<std::uintptr_t>(t.tx_buf)));
        std::free(reinterpret_cast<void*>(static_cast<std::uintptr_t>(t.rx_buf)));
    }
}

TEST_F(RegisterIo, ClosedNodeFailsTheOwnAccessWithoutReopening) {
    TXFP_HWHandleClose();
    UInt32 v = 7;
    // The public read would try to open the node here.
    EXPECT_EQ(-1, txfp_HWRegisterGet(0xFC, &v));
    EXPECT_EQ(0, sim().open_fds());
}

TEST_F(RegisterIo, AnotherProcessHoldingTheSensorStopsAccessWithoutIo) {
    // mode 3 held by another pid
    const std::int32_t rec[2] = {3, getpid() + 1};
    fxtest::write_file(root_path("/mnt/tarnex/tmp/fphwmode.txt"), std::string(reinterpret_cast<const char*>(rec), 8),
                       0666);
    UInt32 v = 9;
    // Register access to a sensor held elsewhere returns 0 and yields the value 0, so the return
    // code alone does not tell that nothing was read.
    EXPECT_EQ(0, TXFP_HWRegisterGet(0xFC, &v));
    EXPECT_EQ(0u, v);
    EXPECT_EQ(0, TXFP_HWRegisterSet(0xB8, 1));
    // The null list shows that the holder is checked before the transfers are looked at.
    EXPECT_EQ(0, TXFP_HWConfigSet(1, nullptr));
    // Unlike register accesses, bring-up, shut-down and reset report the refusal, and the chip
    // counts as died.
    EXPECT_EQ(-1, TXFP_HWInit());
    EXPECT_EQ(-1, TXFP_HWDeinit());
    EXPECT_EQ(-1, TXFP_HWReset());
    EXPECT_EQ(1, TXFP_IsChipDied());
    EXPECT_TRUE(sim().transfers().empty());
    // Own pid or mode 0 leave the sensor free.
    const std::int32_t own[2] = {3, getpid()};
    fxtest::write_file(root_path("/mnt/tarnex/tmp/fphwmode.txt"), std::string(reinterpret_cast<const char*>(own), 8),
                       0666);
    // With our own pid in the record, the same read reaches the chip and returns its id.
    EXPECT_EQ(sim().chip().main_id, get(0xFC));
}

}  // namespace

namespace {

// A page select that fails while another page is cached leaves no page
// cached: the next paged access selects again.
TEST_F(RegisterIo, FailedPageSelectForgetsTheCachedPage) {
    get(0xFF080124);
    // The page has to be cached beforehand, or the test would show nothing about forgetting it.
    ASSERT_EQ(0xFF080124u >> 7, fphal::state().page_addr_cache);
    sim().fail_next_message(1);
    UInt32 v = 1;
    // The layer's own read is used because it keeps the node open. With the public one the closing
    // would forget the page anyway.
    EXPECT_EQ(-1, txfp_HWRegisterGet(0xFF000050, &v));
    EXPECT_EQ(fphal::kPageUnknown, fphal::state().page_addr_cache);
    sim().clear_log();
    get(0xFF080124);
    // After a failed select it is not known which page the sensor is on. Had the old page stayed
    // cached, this read would have gone out without a select.
    EXPECT_EQ((std::vector<Wire>{page(0xFF080124u >> 7), first(0x24)}), fxsimtest::wire(sim()));
}

TEST_F(RegisterIo, FramesCarryTheConfiguredSpeed) {
    // Written straight into the state, since no bring-up has loaded it from the parameters.
    fphal::state().tarnex_config_hw.spi_config.spiSpeed = 4800000;
    get(0xFF080124);
    set(0xB8, 1);
    get(0xFC);
    // Page select, paged read, direct write and direct read. The last two need no page.
    ASSERT_EQ(4u, sim().transfers().size());
    for (const auto& t : sim().transfers()) EXPECT_EQ(4800000u, t.speed_hz);
}

TEST_F(RegisterIo, FailedTransferClosesTheDescriptor) {
    // The node opened in SetUp is the one descriptor in use, so 0 at the end means that it was
    // really closed.
    ASSERT_EQ(1, sim().open_fds());
    sim().fail_next_message(1);
    UInt32 v = 1;
    EXPECT_EQ(-1, TXFP_HWRegisterGet(0xFC, &v));
    EXPECT_EQ(0, fphal::state().hDevice);
    EXPECT_EQ(0, sim().open_fds()) << "the failed node is closed, not only forgotten";
}

// A closed node is reopened and the sensor brought up again; when that
// bring-up fails the access fails and says so.
TEST_F(RegisterIo, FailedReinitialisationWhileReopeningIsReported) {
    TXFP_HWHandleClose();
    // Shows that bring-up works before the fault is set, so the failures below come from the zero
    // chip id.
    ASSERT_EQ(0, TXFP_HWInit());
    TXFP_HWHandleClose();
    sim().faults().id = fxsim::Faults::Id::Zero;
    set_log_level(4);
    fxtest::LogCapture log;
    UInt32 v = 7;
    EXPECT_EQ(-1, TXFP_HWRegisterGet(0xB8, &v));
    // No transfer for this register was reached. A read that fails in its transfer sets the value
    // to 0 instead.
    EXPECT_EQ(7u, v) << "left unwritten";
    EXPECT_TRUE(log.contains("Device can not be opened\n"));
    TXFP_HWHandleClose();
    // Removes the read's message, so the one found below must come from the write.
    log.clear();
    EXPECT_EQ(-1, TXFP_HWRegisterSet(0xB8, 1));
    EXPECT_TRUE(log.contains("Device can not be opened\n"));
}

}  // namespace
