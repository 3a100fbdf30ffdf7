// The hardware settings record and the smaller setting groups, key by key.
#include "fpparm.h"
#include "sim_fixture.h"
#include "tx_hardware.h"

#include <cstring>
#include <functional>
#include <map>

namespace {

// Writes <device> XML holding the given slash paths (below device) and texts,
// siblings under one parent each.
struct Node {
    std::string text;
    std::vector<std::pair<std::string, Node>> kids;
    // The search keeps one child per name, so paths with the same parent share its element, and
    // new names go at the end, which makes the XML follow the order of the keys. The returned
    // reference points into the vector and is valid until this node gets another child.
    Node& kid(const std::string& n) {
        for (auto& k : kids)
            if (k.first == n) return k.second;
        kids.emplace_back(n, Node{});
        return kids.back().second;
    }
    // Recursion writes a node's text before its children. Nothing is escaped, so names and values
    // passed in here must not contain XML special characters such as < or &.
    void print(std::string& out) const {
        out += text;
        for (const auto& [n, k] : kids) {
            out += "<" + n + ">";
            k.print(out);
            out += "</" + n + ">\n";
        }
    }
};

// The attribute text is joined directly to "<device", so a non-empty one has to begin with a
// space. Each path starts again at the root, which keeps the node pointer valid although earlier
// paths may have made the vectors grow.
std::string device_xml(const std::vector<std::pair<std::string, std::string>>& keys, const std::string& attrs) {
    Node root;
    for (const auto& [path, text] : keys) {
        Node* n = &root;
        // Walks the path one element at a time. For "op/reg", a=0 and b=2 give "op", then a=3 and
        // b=6 give "reg"; the last b is the path's length, so a becomes 7 and the loop ends.
        for (std::size_t a = 0, b; a <= path.size(); a = b + 1) {
            b = path.find('/', a);
            if (b == std::string::npos) b = path.size();
            n = &n->kid(path.substr(a, b - a));
        }
        // A path given twice ends at the same node, so the later text replaces the earlier one.
        n->text = text;
    }
    std::string out = "<?xml version=\"1.0\"?>\n<device" + attrs + ">\n";
    root.print(out);
    return out + "</device>\n";
}

class Settings : public fxsimtest::SimTest {
protected:
    // Replaces the chip's files with these keys and selects the directory.
    void use(const std::vector<std::pair<std::string, std::string>>& parm,
             const std::vector<std::pair<std::string, std::string>>& cfg = {}) {
        // A copy is taken because the mask has to be added to the caller's const list.
        auto p = parm;
        // This mask keeps the first id part and zeroes the other two, which matches the dev_ver
        // written below. Without it the chip's full id would be compared, and the zero parts in
        // dev_ver would not match.
        p.emplace_back("SysParam/TXMaskChipID/TXMaskID", "ffffffff_00000000_00000000");
        fxtest::write_file(parm_file(), device_xml(p, " dev_ver=\"86400a64_00000000_00000000\""));
        // The second file is written even when cfg is empty, so that values from the fixture's own
        // copy cannot leak into a test.
        fxtest::write_file(root_path("/etc/tarnex/sysparms/sim6410/tarnex_config.xml"), device_xml(cfg, ""));
        ASSERT_EQ(0, TXFP_HWSysParamLoad());
    }
    // The record is zeroed first, so a field that the loader leaves alone reads as 0. The tests
    // that expect 0 for a skipped or missing key rely on this.
    tarnex_config load() {
        tarnex_config c;
        std::memset(&c, 0, sizeof c);
        TXFP_HW_SysParam(&c);
        return c;
    }
};

TEST_F(Settings, RecordIsLoadedKeyByKey) {
    struct Row {
        const char* key;
        const char* text;
        // Chooses the file the key is written to: true for tarnex_config.xml, false for
        // tarnex_param.xml.
        bool cfg;
        // The fields differ in type and signedness. Widening to long long lets -4 and 4294967295
        // be compared exactly through one signature.
        std::function<long long(const tarnex_config&)> field;
        long long expected;
    };
    // The texts also exercise number parsing: hex is accepted with or without 0x and in either
    // letter case, "12ms" stops at the first non-digit and gives 12, and a leading blank in " 5"
    // is skipped. 4294967295 shows that the speed uses the full unsigned 32-bit range.
    const std::vector<Row> rows = {
        {"SysParam/TXFpApi/frame_h", "112", false, [](auto& c) { return c.api_frame_h; }, 112},
        {"SysParam/TXFpApi/frame_w", "88", false, [](auto& c) { return c.api_frame_w; }, 88},
        {"SysParam/HardWare/grayrevert", "1", false, [](auto& c) { return c.grayrevert_on; }, 1},
        {"SysParam/HardWare/frame_average", "1", false, [](auto& c) { return c.frameaverage_on; }, 1},
        {"SysParam/TXAlg/N14", "2", false, [](auto& c) { return c.navi_ds_on; }, 2},
        {"SysParam/HardWare/spi/spiPages", "3", false, [](auto& c) { return c.spi_config.spiPages; }, 3},
        {"SysParam/HardWare/spi/spiOffset", "-4", false, [](auto& c) { return c.spi_config.spiOffset; }, -4},
        {"SysParam/HardWare/spi/spiSpeed", "4294967295", false, [](auto& c) { return c.spi_config.spiSpeed; },
         4294967295LL},
        {"SysParam/HardWare/spi/spiResetGpio", "17", false, [](auto& c) { return c.spi_config.spiReset_gpio; }, 17},
        {"SysParam/HardWare/spi/spiMode", "3", false, [](auto& c) { return c.spi_config.spiMode; }, 3},
        {"SysParam/HardWare/spi/spiSingleWrite_TZ_Enbale", "1", false,
         [](auto& c) { return c.spi_config.spiSingleWrite_TZ_Enbale; }, 1},
        {"SysParam/HardWare/spi/spiSingleWrite_Enbale", "1", false,
         [](auto& c) { return c.spi_config.spiSingleWrite_Enbale; }, 1},
        {"SysParam/HardWare/spi/spiiotrllength", "6", false, [](auto& c) { return c.spi_config.iotrllength; }, 6},
        {"SysParam/TXUEvt/sysparm_on", "1", false, [](auto& c) { return c.uevt_sysparm_on; }, 1},
        {"SysParam/TXUEvt/UEvtTimeOut", "500", false, [](auto& c) { return c.uevt_timeout; }, 500},
        {"SysParam/HardWare/int_mode", "1", false, [](auto& c) { return c.int_mode_on; }, 1},
        {"op_registers/chiptest_mode_regs_r", "0xff080090", false, [](auto& c) { return c.RegAddrClearTest_R; },
         0xff080090},
        {"op_registers/chiptest_mode_regs_w", "ff080094", false, [](auto& c) { return c.RegAddrClearTest_W; },
         0xff080094},
        {"op_registers/check_int_mode_regs", "0xFF080098", false, [](auto& c) { return c.RegAddrCheckIntMode; },
         0xff080098},
        {"op_registers/start_frm_reg", "0xff080024", false, [](auto& c) { return c.StartFrmReg; }, 0xff080024},
        {"op_registers/start_frm_value", "0x02006400", false, [](auto& c) { return c.StartFrmValue; }, 0x02006400},
        {"SysParam/HardWare/readbf_delay_large", "20", false, [](auto& c) { return c.readbf_delay_large; }, 20},
        {"SysParam/HardWare/readbf_delay_small", "12ms", false, [](auto& c) { return c.readbf_delay_small; }, 12},
        {"SysParam/HardWare/readbf_delay_nav", " 5", false, [](auto& c) { return c.readbf_delay_nav; }, 5},
        {"SysParam/HardWare/normal_mode_delay", "2", false, [](auto& c) { return c.normal_mode_delay; }, 2},
        {"SysParam/HardWare/skip_normal_after_int", "1", false, [](auto& c) { return c.skip_normal_after_int; }, 1},
        {"SysParam/TXAlg/iMaxEnrollNum", "12", true, [](auto& c) { return c.enroll_max; }, 12},
        {"SysParam/MorvakAlg/capture_max", "15", false, [](auto& c) { return c.capture_max; }, 15},
        {"SysParam/MorvakAlg/enroll_min_coverage_score", "40", false,
         [](auto& c) { return c.enroll_min_coverage_score; }, 40},
        {"SysParam/MorvakAlg/update_max", "8", false, [](auto& c) { return c.update_max; }, 8},
        {"SysParam/MorvakAlg/security", "3", false, [](auto& c) { return c.security; }, 3},
        {"SysParam/MorvakAlg/enroll_coverage_threshold", "30", false,
         [](auto& c) { return c.enroll_coverage_threshold; }, 30},
        {"SysParam/MorvakAlg/enroll_quality_threshold", "41", false, [](auto& c) { return c.enroll_quality_threshold; },
         41},
        {"SysParam/MorvakAlg/update_exc", "1", false, [](auto& c) { return c.update_exc; }, 1},
        {"SysParam/TXAlg/finger_check", "1", true, [](auto& c) { return c.check_finger; }, 1},
        {"op_registers/idle_consumption_on", "1", false, [](auto& c) { return c.IdleConsumptionOn; }, 1},
        {"op_registers/idle_consumption_reg", "ff0800a0", false, [](auto& c) { return c.IdleConsumptionReg; },
         0xff0800a0},
        {"op_registers/idle_consumption_value1", "0x1", false, [](auto& c) { return c.IdleConsumptionValue1; }, 1},
        {"op_registers/idle_consumption_value2", "0x2", false, [](auto& c) { return c.IdleConsumptionValue2; }, 2},
    };
    // The gate key must be 1 here, because with the gate closed the frame size and SPI keys are
    // ignored, as ClosedGate shows.
    std::vector<std::pair<std::string, std::string>> parm = {{"SysParam/HardWare/sysparm_on", "1"}}, cfg;
    // Both operands are lvalues of the same type, so the conditional yields the vector itself and
    // the row is appended to parm or cfg, not to a copy.
    for (const auto& r : rows) (r.cfg ? cfg : parm).emplace_back(r.key, r.text);
    use(parm, cfg);
    const tarnex_config c = load();
    EXPECT_EQ(1, c.hw_sysparm_on);
    for (const auto& r : rows) EXPECT_EQ(r.expected, r.field(c)) << r.key << " = \"" << r.text << "\"";
    // No row supplies a key for these four fields, so they must still hold the zero that load()
    // put there.
    EXPECT_EQ(0, c.api_sysparm_on + c.api_fp_shreshold + c.test_sysparm_on + c.spi_config.spiReset) << "never loaded";
}

class ClosedGate : public Settings, public ::testing::WithParamInterface<const char*> {};

TEST_P(ClosedGate, GivesDefaultsAndStillReadsRegistersAndDelays) {
    std::vector<std::pair<std::string, std::string>> parm = {{"SysParam/TXFpApi/frame_w", "64"},
                                                             {"SysParam/HardWare/spi/spiMode", "2"},
                                                             {"op_registers/start_frm_reg", "0xff080024"},
                                                             {"SysParam/HardWare/readbf_delay_large", "20"}};
    // An empty parameter leaves the key out altogether, so a missing gate can be run through the
    // same checks as a gate with a closing value.
    if (*GetParam()) parm.emplace_back("SysParam/HardWare/sysparm_on", GetParam());
    use(parm);
    const tarnex_config c = load();
    // Both defaults come from the loader, since load() had zeroed the record. They replace the SPI
    // settings as a group, which is why the mode 2 given above is not picked up.
    EXPECT_EQ(4000000u, c.spi_config.spiSpeed);
    EXPECT_EQ(8, c.spi_config.iotrllength);
    // The file does hold 64 for the width and 2 for the SPI mode; with the gate closed neither
    // reaches the record.
    EXPECT_EQ(0, c.api_frame_w);
    EXPECT_EQ(0, c.spi_config.spiMode);
    // Register addresses and delays are read outside the gate, so their values from the file
    // arrive although the SPI and frame keys are skipped.
    EXPECT_EQ(0xff080024u, c.StartFrmReg);
    EXPECT_EQ(20, c.readbf_delay_large);
    EXPECT_EQ(-1, c.uevt_timeout) << "no event group";
}

// The -1 case shows that a non-zero value is not enough to open the gate.
INSTANTIATE_TEST_SUITE_P(Gate, ClosedGate, ::testing::Values("", "0", "-1"));

TEST_F(Settings, OpenGateHasNoDefaults) {
    use({{"SysParam/HardWare/sysparm_on", "1"}, {"SysParam/TXUEvt/sysparm_on", "1"}});
    const tarnex_config c = load();
    // The speed of 4000000 and the length of 8 belong to the closed gate. Once it is open, a
    // missing key leaves 0, so the file has to supply both.
    EXPECT_EQ(0u, c.spi_config.spiSpeed);
    EXPECT_EQ(0, c.spi_config.iotrllength);
    EXPECT_EQ(-1, c.uevt_timeout) << "event group on without a time-out";
}

TEST_F(Settings, EventGroupOffGivesNoTimeOut) {
    use({{"SysParam/TXUEvt/sysparm_on", "0"}, {"SysParam/TXUEvt/UEvtTimeOut", "500"}});
    // Three outcomes must stay apart: a group switched off gives 0 even with 500 in the file, a
    // missing group or a missing time-out gives -1, and a group that is on gives the file's value.
    EXPECT_EQ(0, load().uevt_timeout);
}

TEST_F(Settings, DeadPixelParametersReportTheLastKey) {
    // The order matters: entry i gets the value 10 + i below, and the last entry is the one left
    // out.
    const char* names[] = {"fingerdetectThreshold",
                           "deadpointhardThershold",
                           "deadpointnormalThreashold",
                           "scut",
                           "detev_ww",
                           "detev_hh",
                           "deteline_h",
                           "deteline_w",
                           "deadpointmax",
                           "badlinemax"};
    std::vector<std::pair<std::string, std::string>> cfg;
    // Stops at 9 so that badlinemax stays missing. detev_ww at index 4 gets 14 and deadpointmax at
    // index 8 gets 18, which is what the checks below expect.
    for (int i = 0; i < 9; ++i) cfg.emplace_back(std::string("SysParam/TXAlg/") + names[i], std::to_string(10 + i));
    use({}, cfg);
    deadpixel_t d;
    // Filling with 0xFF makes a skipped field visible: the 0 found later in g_badlinemax must have
    // been written by the call for the missing key.
    std::memset(&d, 0xFF, sizeof d);
    EXPECT_EQ(-1, TXFP_DeadPix_InitParam(&d)) << "badlinemax missing";
    EXPECT_EQ(10, d.g_fingerdetectThreshold);
    EXPECT_EQ(14, d.g_detev_ww);
    EXPECT_EQ(18u, d.g_deadpointmax);
    EXPECT_EQ(0u, d.g_badlinemax);
}

TEST_F(Settings, DeadPixelOnlyLastKeyGivesZero) {
    // The other nine keys are missing and the call still returns 0, because the result follows the
    // last key. A 0 therefore does not tell a caller that the whole set was present.
    use({}, {{"SysParam/TXAlg/badlinemax", "2"}});
    deadpixel_t d;
    EXPECT_EQ(0, TXFP_DeadPix_InitParam(&d));
    EXPECT_EQ(0, d.g_scut);
    EXPECT_EQ(2u, d.g_badlinemax);
}

TEST_F(Settings, OtpKeysStopAtTheFirstMissingOne) {
    use({{"op_registers/otp_a0_val", "0x3"},
         {"op_registers/otp_reg_otp0", "ff040100"},
         {"op_registers/otp_reg_otp1", "0xff040104"},
         {"op_registers/otp_reg_otp3", "0xff04010c"}});
    // The presets differ from the file's values and from one another, so an untouched slot is
    // recognised by its index plus one.
    UInt32 bank = 9, regs[6] = {1, 2, 3, 4, 5, 6};
    // The -1 comes after partial work: the bank and the first two registers are already stored.
    // The key for otp3 exists, but reading ends at the missing otp2, so regs[3] keeps 4.
    EXPECT_EQ(-1, TXFP_OTPRegister(&bank, regs, 6));
    EXPECT_EQ(3u, bank);
    EXPECT_EQ(0xff040100u, regs[0]);
    EXPECT_EQ(0xff040104u, regs[1]);
    EXPECT_EQ(3u, regs[2]);
    EXPECT_EQ(4u, regs[3]) << "after the gap the defaults stay";
}

TEST_F(Settings, FrameSizeAndFlagReaders) {
    // Starting at 7 separates a value written as 0 from an output that was left alone.
    UInt32 w = 7, h = 7, flag = 7;
    TXFP_GetFrameParam(&w, &h);
    EXPECT_EQ(0u, w) << "nothing selected yet";
    // The text "64abc" has to give 64, because parsing takes the leading digits and drops the
    // rest.
    use({{"SysParam/TXFpApi/frame_w", "64abc"},
         {"SysParam/TXFpApi/frame_h", "100"},
         {"SysParam/HardWare/int_deadpixel", "1"}});
    TXFP_GetFrameParam(&w, &h);
    TXFP_GetIntDeadpixelCheckFlag(&flag);
    EXPECT_EQ(64u, w);
    EXPECT_EQ(100u, h);
    EXPECT_EQ(1u, flag);
}

// Values that size buffers or become sleeps are refused at load: the bring-up fails.
struct BadValue {
    const char* element;
    const char* text;
};
// Derives from SimTest and not from Settings, because the bring-up is run on the fixture's own
// files with a single element changed by set_parm.
class SettingsRefused : public fxsimtest::SimTest, public ::testing::WithParamInterface<BadValue> {};

TEST_P(SettingsRefused, BringUpFails) {
    set_parm(GetParam().element, GetParam().text);
    fxtest::LogCapture log;
    EXPECT_EQ(-1, TXFP_HWInit());
    EXPECT_TRUE(log.contains("refused"));
    // The bad value is still in the file, so a repeated call must fail too and must not take the
    // first attempt as done.
    EXPECT_EQ(-1, TXFP_HWInit()) << "and keeps failing";
}

// Negative values and values that are too large are both covered. A length of 9 is refused while 8
// passes in the test below, which places that limit exactly.
INSTANTIATE_TEST_SUITE_P(Values, SettingsRefused,
                         ::testing::Values(BadValue{"frame_h", "-1"}, BadValue{"frame_w", "100000"},
                                           BadValue{"frame_h", "1000"}, BadValue{"spiiotrllength", "9"},
                                           BadValue{"spiiotrllength", "-2"}, BadValue{"readbf_delay_large", "-5"},
                                           BadValue{"normal_mode_delay", "4000000"}));

TEST_F(Settings, PossibleValuesAtTheLimitsBringUp) {
    set_parm("spiiotrllength", "8");
    set_parm("frame_w", "200");
    set_parm("frame_h", "200");
    EXPECT_EQ(0, TXFP_HWInit());
}

}  // namespace
