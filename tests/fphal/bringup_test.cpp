// Bring-up, shut-down, reset, driver commands and the link checks.
#include "factorytest.h"
#include "fphal_internal.h"
#include "fpparm.h"
#include "sim_fixture.h"
#include "tx_fphwopmode.h"
#include "tx_hardware.h"

#include <functional>
#include <linux/spi/spidev.h>

namespace {

using fxsim::Event;
using fxsim::Kind;

// Drives the device layer against a simulated sensor and judges it by the simulator's event log,
// its registers and the layer's own state. A test usually brings the sensor up with TXFP_HWInit,
// clears the log, issues the command under test and then checks which ioctls and transfers
// followed. Parameters that bring-up reads have to be set before the first TXFP_HWInit. Faults
// such as a refused open, a wrong chip id or failing messages are switched on in the simulator, to
// show what state and return value a failure leaves.
class BringUp : public fxsimtest::SimTest {
protected:
    // Counts since the last clear_log, so a test that wants the ioctls of one step clears the log
    // just before it.
    int count(unsigned long request) {
        int n = 0;
        for (const auto& e : sim().log()) n += e.type == Event::Type::Ioctl && e.request == request;
        return n;
    }
    // Keeps the order of the calls, so a comparison with a list checks the values, their number
    // and their sequence at once.
    std::vector<std::uint64_t> args(unsigned long request) {
        std::vector<std::uint64_t> a;
        for (const auto& e : sim().log())
            if (e.type == Event::Type::Ioctl && e.request == request) a.push_back(e.arg);
        return a;
    }
};

TEST_F(BringUp, FirstBringUpDoesTheOncePerProcessSteps) {
    ASSERT_EQ(0, TXFP_HWInit());
    EXPECT_EQ(1, count(fphal::kIoAppVersion));
    const std::string v = sim().app_version();
    // An 11-character date, the 3 characters of the separator and the date again make 25. The
    // assertion stops the test before substr(14) could throw on a shorter string.
    ASSERT_EQ(25u, v.size()) << v;
    EXPECT_EQ(v.substr(0, 11), v.substr(14)) << "the build date twice";
    EXPECT_EQ(" | ", v.substr(11, 3));
    // 0x6400 is 25600; divided by 64 that is 400, and by 100 it is 4.
    EXPECT_EQ(4u, fphal::state().start_frm_per_pixel) << "0x6400 / 64 / 100";
    EXPECT_EQ(8000000u, sim().max_speed_hz());
    EXPECT_EQ("normal_mode", sim().mode_name());
    EXPECT_NE(nullptr, fphal::state().frame_data);
}

TEST_F(BringUp, LaterBringUpsResetTwiceAndSkipTheStartUp) {
    ASSERT_EQ(0, TXFP_HWInit());
    ASSERT_EQ(0, TXFP_HWDeinit());
    // Drops the first bring-up's ioctls, which would otherwise be counted with those of the
    // second.
    sim().clear_log();
    set_parm("spiSpeed", "1234");  // not read again
    ASSERT_EQ(0, TXFP_HWInit());
    EXPECT_EQ(0, count(fphal::kIoAppVersion));
    EXPECT_EQ(2, count(fphal::kIoReset));
    // The speed is written once more, still with the 8000000 of the first bring-up and not the
    // 1234 set since.
    EXPECT_EQ(std::vector<std::uint64_t>{8000000u}, args(SPI_IOC_WR_MAX_SPEED_HZ));
    EXPECT_EQ("normal_mode", sim().mode_name());
}

TEST_F(BringUp, ShutDownStopsTheSensorAndClosesTheNode) {
    ASSERT_EQ(0, TXFP_HWInit());
    ASSERT_EQ(0, TXFP_HWDeinit());
    EXPECT_EQ("stop_mode", sim().mode_name());
    EXPECT_EQ(1, count(fphal::kIoShutdown));
    EXPECT_EQ(0, sim().open_fds());
    EXPECT_EQ(0, fphal::state().hDevice);
}

TEST_F(BringUp, ShutDownOfAClosedNodeDoesNotBringTheSensorUp) {
    ASSERT_EQ(0, TXFP_HWInit());
    // Closes the node behind the back of the shut-down, which must then report success without
    // reopening it.
    TXFP_HWHandleClose();
    sim().clear_log();
    EXPECT_EQ(0, TXFP_HWDeinit());
    EXPECT_TRUE(sim().log().empty()) << "no open, no transfer, no command";
}

TEST_F(BringUp, RefusedWhenAnotherProcessHoldsTheSensor) {
    // The record is two 32-bit integers, the mode and the pid of the holder. Any pid other than
    // our own will do, hence the plus one.
    const std::int32_t rec[2] = {2, getpid() + 1};
    fxtest::write_file(root_path("/mnt/tarnex/tmp/fphwmode.txt"), std::string(reinterpret_cast<const char*>(rec), 8));
    EXPECT_EQ(-1, TXFP_HWInit());
    EXPECT_TRUE(sim().log().empty()) << "the node is not even opened";
}

TEST_F(BringUp, ImpossibleSpiModeEndsBeforeAnySetting) {
    // SPI has modes 0 to 3, so 4 is the first value that must be refused.
    set_parm("spiMode", "4");
    EXPECT_EQ(-1, TXFP_HWInit());
    // The single mode write, with value 0, comes from identifying the chip. A second entry would
    // mean that the bad mode had reached the driver.
    EXPECT_EQ((std::vector<std::uint64_t>{0}), args(SPI_IOC_WR_MODE)) << "only the identification's";
    EXPECT_EQ(0, count(SPI_IOC_RD_BITS_PER_WORD) - 1) << "identification asked once";
}

TEST_F(BringUp, ChipThatStopsAnsweringEndsTheNestedRecovery) {
    ASSERT_EQ(0, TXFP_HWInit());
    // Every transfer fails from now on, on a node that still opens.
    sim().fail_next_message(1, 1'000'000);
    const long before = sim().messages();
    // The switch returns 0 although its transfers fail; the bring-up after it does report the
    // failure.
    EXPECT_EQ(0, set_full_read_mode());
    EXPECT_EQ(-1, TXFP_HWInit());
    EXPECT_EQ(0, TXFP_HWReset());
    // A failed access can start a reset, whose bring-up makes accesses that fail in turn. The
    // limit of 200 messages shows that this nesting comes to an end.
    EXPECT_LT(sim().messages() - before, 200) << "bounded";
}

TEST_F(BringUp, SensorStateIsForgottenAfterCommandsThatMayLoseIt) {
    struct Row {
        const char* what;
        std::function<void()> command;
    } rows[] = {
        {"reset", [] { TXFP_IOReset(); }},
        {"shutdown",
         [] {
             TXFP_IOShutdown();
             TXFP_IOReset();
         }},
        {"clock",
         [] {
             TXFP_IOClockOff();
             TXFP_IOClockOn();
         }},
        {"power",
         [] {
             TXFP_PowerOff();
             TXFP_PowerOn();
         }},
        {"close and open",
         [] {
             TXFP_HWHandleClose();
             TXFP_HWHandleOpen();
         }},
    };
    ASSERT_EQ(0, TXFP_HWInit());
    for (const auto& r : rows) {
        UInt32 v = 0;
        // Leaves the page of 0xFF080124 cached and that address as the last one read. If both
        // survived the command, the read of 0xFF080128 would be one consecutive transfer of 6
        // bytes.
        ASSERT_EQ(0, TXFP_HWRegisterGet(0xFF080124, &v));
        r.command();
        // Drops the command's own traffic, so that the two transfers expected below belong to the
        // read alone.
        sim().clear_log();
        sim().set_reg(0xFF080128, 0x600DCAFE);
        ASSERT_EQ(0, TXFP_HWRegisterGet(0xFF080128, &v)) << r.what;
        const auto w = fxsimtest::wire(sim());
        ASSERT_EQ(2u, w.size()) << r.what << "\n" << fxsimtest::to_string(w);
        EXPECT_EQ(0xF0, w[0].tx[0]) << r.what << ": the page is selected again";
        EXPECT_EQ(7u, w[1].tx.size()) << r.what << ": the first form, not the consecutive one";
        EXPECT_EQ(0x600DCAFEu, v) << r.what;
    }
}

TEST_F(BringUp, LinkCheckCountsTheReadsLeft) {
    ASSERT_EQ(0, TXFP_HWInit());
    sim().clear_log();
    // The result is the number of reads still to do when the check ended. A count of zero or below
    // comes straight back without a transfer.
    EXPECT_EQ(0, TXFP_CheckSPI(0));
    EXPECT_EQ(-2, TXFP_CheckSPI(-2));
    EXPECT_TRUE(sim().transfers().empty());
    EXPECT_EQ(0, TXFP_CheckSPI(3));
    EXPECT_EQ(3u, sim().transfers().size());
    sim().faults().id = fxsim::Faults::Id::Zero;
    EXPECT_EQ(3, TXFP_CheckSPI(3)) << "implausible first reading";
    sim().faults().id = fxsim::Faults::Id::Flaky;
    sim().faults().flaky_period = 2;
    // Every second id reading is broken, counted from the simulator's start. After an odd number
    // of readings the next one is broken and all 3 are left; after an even number the first passes
    // and 2 are left.
    const unsigned odd = sim().id_reads() % 2;
    EXPECT_EQ(odd ? 3 : 2, TXFP_CheckSPI(3)) << "a broken second reading leaves 2";
    sim().faults().id = fxsim::Faults::Id::Normal;
    TXFP_HWHandleClose();
    EXPECT_EQ(5, TXFP_CheckSPI(5)) << "a closed node fails the first read";
    EXPECT_EQ(0, sim().open_fds()) << "and is not opened";
}

TEST_F(BringUp, ChipDiedWhenTheIdChanges) {
    ASSERT_EQ(0, TXFP_HWInit());
    EXPECT_EQ(0, TXFP_IsChipDied());
    sim().faults().id = fxsim::Faults::Id::Zero;
    EXPECT_EQ(1, TXFP_IsChipDied());
}

TEST_F(BringUp, FingerStateIsReportedOnChange) {
    EXPECT_EQ(0, TXFP_InfoKenelFingerState(1)) << "node closed: nothing";
    ASSERT_GT(TXFP_HWHandleOpen(), 0);
    // The repeated 0 sends nothing, 2 goes out as 1, 1 goes out as 1 again and 0 as 0. The
    // comparison is thus made on the state passed in, not on the value sent, and four calls give
    // three ioctls.
    for (int s : {0, 2, 1, 0}) EXPECT_EQ(0, TXFP_InfoKenelFingerState(s));
    EXPECT_EQ((std::vector<std::uint64_t>{1, 1, 0}), args(fphal::kIoFingerState));
    EXPECT_EQ(0, TXFP_InfoKernelVKeyResult(3));
    EXPECT_EQ(3, sim().nav_key());
    EXPECT_EQ(0, TXFP_HWEnableIRQ(1));
    EXPECT_EQ(1, sim().irq_enabled());
}

TEST_F(BringUp, CommandsFailWithoutANode) {
    // Set before anything is opened, so each call below meets a node that it cannot open for
    // itself.
    sim().faults().open_fails = true;
    for (auto fn : {TXFP_IOReset, TXFP_IOShutdown, TXFP_IOClockOn, TXFP_IOClockOff, TXFP_PowerOn, TXFP_PowerOff,
                    TXFP_HWInit, TXFP_PowerOnInit})
        EXPECT_EQ(-1, fn());
    EXPECT_EQ(-1, TXFP_InfoKernelVKeyResult(1));
    UInt32 v = 5;
    EXPECT_EQ(-1, TXFP_HWRegisterGet(0xFC, &v));
    EXPECT_EQ(5u, v) << "left unwritten";
    EXPECT_EQ(-1, FACTORY_HWInits());
}

TEST_F(BringUp, OtpWordsUnderTheConfiguredBank) {
    ASSERT_EQ(0, TXFP_HWInit());
    char text[64] = {};
    EXPECT_EQ(0, TXFP_OTPInfo(text));
    // Three 32-bit words as 24 hex digits. The bank register 0xA0 must read 0 again afterwards, or
    // later accesses would run under the OTP bank.
    EXPECT_STREQ("3a51c20011770e02b00c00d4", text);
    EXPECT_EQ(0u, sim().reg(0xA0));
}

class OtpChipB : public BringUp {
protected:
    // Chosen in the constructor because the test framework runs it before SetUp.
    OtpChipB() { chip_name_ = "sim88112"; }
};

TEST_F(OtpChipB, ReadsTheConfiguredRegistersAndBank) {
    ASSERT_EQ(0, TXFP_HWInit());
    char text[64] = {};
    EXPECT_EQ(0, TXFP_OTPInfo(text));
    EXPECT_STREQ("4c129e072001001751aa0300", text);
    EXPECT_EQ(0u, sim().reg(0xA0));
}

TEST_F(OtpChipB, FailedReadPutsTheBankBack) {
    ASSERT_EQ(0, TXFP_HWInit());
    sim().fail_next_message(2, 2);  // the bank write passes, both tries at the first word fail
    char text[64] = {};
    EXPECT_EQ(-1, TXFP_OTPInfo(text));
    // The failure path has to restore the bank as well, not just the path that reads all the
    // words.
    EXPECT_EQ(0u, sim().reg(0xA0));
}

}  // namespace

namespace {

class SpiSettings : public fxsimtest::SimTest {
protected:
    // Keeps the spidev requests numbered 1 to 5, which read or write mode, bit order, word size
    // and speed. Number 0 is the transfer message itself, and the sensor driver's own ioctls have
    // another type.
    std::vector<unsigned long> settings() {
        std::vector<unsigned long> r;
        for (const auto& e : sim().log())
            if (e.type == fxsim::Event::Type::Ioctl && _IOC_TYPE(e.request) == SPI_IOC_MAGIC &&
                _IOC_NR(e.request) >= 1 && _IOC_NR(e.request) <= 5)
                r.push_back(e.request);
        return r;
    }
};

TEST_F(SpiSettings, ReconfigurationReadsFirstAndSetsTheModeLast) {
    ASSERT_GT(TXFP_HWHandleOpen(), 0);
    spi_conf_t c;
    init_config_spi(&c);
    EXPECT_EQ(0, TXFP_SwitchModeConfigSpi(fphal::state().hDevice, &c));
    // With the -1 defaults left in place the two reads still happen, but no write follows.
    EXPECT_EQ((std::vector<unsigned long>{SPI_IOC_RD_LSB_FIRST, SPI_IOC_RD_BITS_PER_WORD}), settings())
        << "-1 changes nothing";
    sim().clear_log();
    c.Speed = 2000000;
    c.Mode = 3;
    EXPECT_EQ(0, TXFP_SwitchModeConfigSpi(fphal::state().hDevice, &c));
    EXPECT_EQ((std::vector<unsigned long>{SPI_IOC_RD_LSB_FIRST, SPI_IOC_RD_BITS_PER_WORD, SPI_IOC_WR_MAX_SPEED_HZ,
                                          SPI_IOC_WR_MODE}),
              settings());
    EXPECT_EQ(3, sim().spi_mode());
    c.Speed = 0;
    // Speed is written before mode, so a refused speed ends the call with -1.
    EXPECT_EQ(-1, TXFP_SwitchModeConfigSpi(fphal::state().hDevice, &c)) << "the driver refuses speed 0";
}

TEST_F(SpiSettings, BringUpSetsModeThenSpeedAndGoesOnWhenOneFails) {
    set_parm("spiSpeed", "");  // gate open, no speed: 0, which the driver refuses
    ASSERT_EQ(0, TXFP_HWInit()) << "the driver's own speed stays in force";
    const auto s = settings();
    // Guards the index size() - 2 below, which would wrap round on a shorter list.
    ASSERT_GE(s.size(), 2u);
    EXPECT_EQ(SPI_IOC_WR_MODE, s[s.size() - 2]);
    EXPECT_EQ(SPI_IOC_WR_MAX_SPEED_HZ, s.back()) << "the failed step ends the set-up";
    EXPECT_EQ(1000000u, sim().max_speed_hz()) << "identification's speed";
    // A speed of 0 in a transfer leaves the choice to the driver, so the 1000000 set during
    // identification applies.
    for (const auto& t : sim().transfers()) EXPECT_EQ(0u, t.speed_hz);
}

}  // namespace
