// Operating modes switched from the parameter file's register lists.
#include "fphal_internal.h"
#include "sim_fixture.h"
#include "tx_fphwopmode.h"
#include "tx_hardware.h"

#include <cstdlib>
#include <cstring>
#include <linux/spi/spidev.h>

namespace {

using fxsim::Kind;
using fxsimtest::Wire;

// Switches operating modes by sending the register lists of the parameter file and checks the
// transfers and registers that result. A switch probes the chip id, looks up its list and sends
// the entries, adding a page select where the page changes. One kind of chip takes them in batches
// with separators, the other takes one entry per request. Lists have to be edited with set_parm
// before up(), which brings the sensor up and clears the log; failures are then injected by
// counting messages from that point.
class OpMode : public fxsimtest::SimTest {
protected:
    // Log level 4 lets the tests below find the messages they look for in the captured log.
    void SetUp() override {
        SimTest::SetUp();
        set_log_level(4);
    }
    // The store parses a file once per process: lists are edited before this.
    void up() {
        ASSERT_EQ(0, TXFP_HWInit());
        sim().clear_log();
    }
    // Writes a mode of 3 with a pid that is not ours, which marks the sensor as busy elsewhere.
    void hold_by_other_process() {
        const std::int32_t rec[2] = {3, getpid() + 1};
        fxtest::write_file(root_path("/mnt/tarnex/tmp/fphwmode.txt"),
                           std::string(reinterpret_cast<const char*>(rec), 8));
    }
    // Register writes of the list text, as "<r v=...>...</r>" elements.
    static std::string list(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& e) {
        std::string s;
        char buf[64];
        for (auto [a, v] : e) {
            // Both numbers are padded to 8 hex digits, so an element takes 32 characters and fits
            // the buffer with room to spare.
            std::snprintf(buf, sizeof buf, "<r v=\"0x%08x\">0x%08x</r>", a, v);
            s += buf;
        }
        return s;
    }
    int messages() {
        int n = 0;
        // Messages that failed have no positive result and are left out.
        for (const auto& e : sim().log()) n += e.type == fxsim::Event::Type::Message && e.result > 0;
        return n;
    }
};

TEST_F(OpMode, EverySwitchSendsItsModesList) {
    up();
    struct Row {
        int (*fn)();
        const char* mode;
    } rows[] = {
        {set_data_int_mode, "data_interrupt_mode"},
        {set_vkey_int_mode, "vkey_interrupt_mode"},
        {set_poll_mode, "normal_mode"},
        {set_stop_mode, "stop_mode"},
        {set_start_frm_mode, "start_frm_mode"},
        {set_partial_read_mode, "partial_read_mode"},
        {set_full_read_mode, "full_read_mode"},
        {set_finger_detect_mode, "finger_detect_mode"},
        {set_nav_read_mode, "nav_read_mode"},
        {set_test_int_mode1, "test_interrupt_mode1"},
        {set_test_int_mode2, "test_interrupt_mode2"},
        {set_hg_nav_read_mode, "hg_nav_read_mode"},
        {set_ds_nav_read_mode, "ds_nav_read_mode"},
        {set_leave_int_mode, "leave_interrupt_mode"},
        {set_test_snr_mode, "test_snr_mode"},
        {set_test_deadpix_mode1, "test_deadpix_mode1"},
        {set_test_deadpix_mode2, "test_deadpix_mode2"},
        {set_test_deadpix_mode3, "test_deadpix_mode3"},
        {set_hg_coverage_mode, "hg_coverage_mode"},
        {set_low_agc_int_mode1, "low_agc_interrupt_mode1"},
        {set_low_agc_int_mode2, "low_agc_interrupt_mode2"},
    };
    // The switch functions return 0 even when sending fails, so the mode name seen by the
    // simulator is the real proof.
    for (const auto& r : rows) {
        EXPECT_EQ(0, r.fn()) << r.mode;
        EXPECT_EQ(r.mode, sim().mode_name());
    }
    fphwopmode_t m{};
    // The one mode set here by name, through the call that the switches' results can be compared
    // with.
    std::strcpy(m.hwmode, "skip_irq_mode");
    EXPECT_EQ(0, fphw_set_mode(&m));
    EXPECT_EQ("skip_irq_mode", sim().mode_name());
    // The lists' other writes took too: the last list's first entry.
    EXPECT_EQ((1u << 12) | 14u, sim().reg(0xFF080170));
}

TEST_F(OpMode, ListBecomesPageSelectsEntriesAndSeparators) {
    // 0xFF080124 and 0xFF080128 share a page. 0xB8 is accessed directly and makes the layer forget
    // the page, so 0xFF08012C needs a second page select although its page is the same.
    set_parm("start_frm_mode", list({{0xFF080124, 1}, {0xFF080128, 2}, {0xB8, 3}, {0xFF08012C, 4}}));
    up();
    ASSERT_EQ(0, set_start_frm_mode());
    std::vector<Wire> batch;
    for (const auto& e : sim().log())
        if (e.type == fxsim::Event::Type::Message && e.xfers.size() > 1)
            for (const auto& t : e.xfers) batch.push_back({t.tx, t.kind});
    // The page is the address without its low 7 bits, here 0x1FE1002. Those low bits, 0x24, become
    // the register byte.
    const std::uint32_t p = 0xFF080124u >> 7;
    const Wire sep{{0xFC, 0x00}, Kind::Separator};
    auto w = [](std::uint8_t r, std::uint32_t v) {
        return Wire{{r, 0xFF, std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)},
                    Kind::Write};
    };
    // Four entries and two page selects make six writes, and with a separator after each of them
    // 12 transfers.
    const std::vector<Wire> expected = {w(0xF0, p), sep, w(0x24, 1), sep, w(0x28, 2), sep,
                                        w(0xB8, 3), sep, w(0xF0, p), sep, w(0x2C, 4), sep};
    EXPECT_EQ(expected, batch) << fxsimtest::to_string(batch);
    for (const auto& e : sim().log()) {
        if (e.xfers.size() < 2) continue;
        for (const auto& t : e.xfers) EXPECT_EQ(1, t.cs_change);
    }
}

TEST_F(OpMode, ListsAreReadOncePerProcess) {
    up();
    fxtest::LogCapture log;
    // The first switch must parse the list and the second must find it parsed, so the order of the
    // two calls is what is tested.
    ASSERT_EQ(0, set_full_read_mode());
    EXPECT_FALSE(log.contains("config already parsed"));
    ASSERT_EQ(0, set_full_read_mode());
    EXPECT_TRUE(log.contains("config already parsed"));
    EXPECT_EQ("full_read_mode", sim().mode_name());
}

TEST_F(OpMode, MissingOrUnknownListsSendNothing) {
    set_parm("test_snr_mode", "");
    up();
    fxtest::LogCapture log;
    const int before = messages();
    fphwopmode_t m{};
    std::strcpy(m.hwmode, "test_snr_mode");
    // Setting the mode by name reports the missing list, while the switch for the same mode
    // further down returns 0.
    EXPECT_EQ(-1, fphw_set_mode(&m));
    EXPECT_TRUE(log.contains("no chip g_config exist"));
    EXPECT_TRUE(log.contains("test_snr_mode not needed."));
    EXPECT_EQ(0, set_test_snr_mode());
    // Differs from a real mode in the case of one letter; names are matched exactly.
    std::strcpy(m.hwmode, "Normal_mode");
    EXPECT_EQ(-1, fphw_set_mode(&m));
    // Three calls were made and each probed the chip before it found that there was nothing to
    // send.
    EXPECT_EQ(before + 3, messages()) << "only the three chip-id probes";
}

TEST_F(OpMode, SwitchesLeaveASensorHeldByAnotherProcessAlone) {
    up();
    hold_by_other_process();
    // Needed because only what the two switches do themselves may be judged here.
    sim().clear_log();
    EXPECT_EQ(0, set_data_int_mode());
    EXPECT_EQ(0, set_full_read_mode());
    EXPECT_TRUE(sim().log().empty());
}

TEST_F(OpMode, ReceiveAdcValuesGoToEveryListedRegister) {
    up();
    unsigned v = 0x1F;
    // One value is passed, and all three registers of the list receive it.
    EXPECT_EQ(0, set_rxadc_values(&v, 1));
    for (std::uint32_t a : {0xFF080200u, 0xFF080204u, 0xFF080208u}) EXPECT_EQ(0x1Fu, sim().reg(a)) << std::hex << a;
}

TEST_F(OpMode, ReceiveAdcWithoutListIsRefused) {
    set_parm("fine_tune_adc_regs", "");
    up();
    unsigned v = 1;
    EXPECT_EQ(-1, set_rxadc_values(&v, 1));
}

TEST_F(OpMode, EsdCheckComparesTheLowByte) {
    up();
    EXPECT_EQ(0, check_esd_irq());
    // The upper bytes differ from the usual reading but the low byte is still 0x5A, so this
    // passes; 0x5B below does not.
    sim().set_reg(0xFF080300, 0x1200005A);
    EXPECT_EQ(0, check_esd_irq());
    sim().set_reg(0xFF080300, 0x5B);
    EXPECT_EQ(-1, check_esd_irq());
}

TEST_F(OpMode, LongListIsSplitIntoRequestsTheDriverTakes) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;
    // Each group of 32 entries fills one page with offsets 0 to 0x7C, and the next group starts
    // 0x1000 higher. Entry 33, for example, is 0xFF081004 with the value 34. No address occurs
    // twice, so every value can be read back at the end.
    for (std::uint32_t i = 0; i < 300; ++i) entries.emplace_back(0xFF080000u + 4 * (i % 32) + 0x1000 * (i / 32), i + 1);
    set_parm("start_frm_mode", list(entries));
    up();
    ASSERT_EQ(0, set_start_frm_mode());
    int requests = 0;
    std::vector<Wire> sent;
    for (const auto& e : sim().log()) {
        if (e.type != fxsim::Event::Type::Message || e.xfers.size() < 2) continue;
        EXPECT_GT(e.result, 0);
        ++requests;
        for (const auto& t : e.xfers) sent.push_back({t.tx, t.kind});
    }
    EXPECT_GE(requests, 2);
    // 300 entries span 10 pages, nine full ones and one of 12, which gives 620 transfers. A page
    // select repeated at the start of a new request would raise the number, so the page has to
    // carry over the split.
    EXPECT_EQ(2u * (300 + 10), sent.size()) << "300 entries, 10 page selects, each with its separator";
    for (std::uint32_t i = 0; i < 300; ++i) EXPECT_EQ(i + 1, sim().reg(entries[i].first)) << i;
}

TEST_F(OpMode, FailedBatchClosesTheNode) {
    up();
    const int resets_before = sim().resets();
    sim().fail_next_message(2);  // the probe passes, the batch fails
    EXPECT_EQ(0, set_full_read_mode()) << "the switch ignores the result";
    // Exactly two resets must have been added.
    EXPECT_EQ(0, sim().resets() - resets_before - 2) << "a reset: deinit and bring-up with its two resets";
    sim().fail_next_message(2);
    fphwopmode_t m{};
    std::strcpy(m.hwmode, "stop_mode");
    EXPECT_EQ(-1, fphw_set_mode(&m));
    EXPECT_GT(fphal::state().hDevice, 0) << "the reset after the failure brings the sensor back";
    // The recovery ends in the mode that bring-up sets, not in the stop_mode that was asked for.
    EXPECT_EQ("normal_mode", sim().mode_name());
}

class SingleWriteChip : public OpMode {
protected:
    // This chip's configuration makes the device layer send list entries one at a time.
    SingleWriteChip() { chip_name_ = "sim88112"; }
};

TEST_F(SingleWriteChip, EntriesGoOnePerRequestAndAFailureKeepsTheNodeOpen) {
    up();
    ASSERT_EQ(0, set_full_read_mode());
    int singles = 0;
    for (const auto& e : sim().log()) {
        if (e.type != fxsim::Event::Type::Message) continue;
        EXPECT_EQ(1u, e.xfers.size());
        // A request of one transfer needs no chip-select change inside it, and no separators are
        // sent.
        for (const auto& t : e.xfers) EXPECT_EQ(0, t.cs_change);
        ++singles;
    }
    EXPECT_EQ(1 + 6 + 4, singles) << "the probe, six entries and four page selects";
    // A list send of two entries whose second fails: -1, the node stays open.
    spi_ioc_transfer x[2];
    // The value comes before the register. Both transfers receive tx and rx buffers from the heap,
    // which the caller has to free.
    TXFP_ConfigInit(&x[0], 1, 0xB8);
    TXFP_ConfigInit(&x[1], 2, 0xB9);
    // The list is sent without a probe, so message 2 is the second entry.
    sim().fail_next_message(2);
    EXPECT_EQ(-1, TXFP_HWConfigSet(2, x));
    EXPECT_GT(fphal::state().hDevice, 0);
    // After a failure the layer cannot rely on the page the sensor is on, so the next paged access
    // has to select it.
    EXPECT_EQ(fphal::kPageUnknown, fphal::state().page_addr_cache);
    for (auto& t : x) {  // entry buffers live as long as their owner keeps them
        std::free(reinterpret_cast<void*>(static_cast<std::uintptr_t>(t.tx_buf)));
        std::free(reinterpret_cast<void*>(static_cast<std::uintptr_t>(t.rx_buf)));
    }
}

}  // namespace
