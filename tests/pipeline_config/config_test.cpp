// Pipeline configuration on the simulated chips: every geometry configures,
// the key reader's forms and defaults, the whole-configuration check (a
// refused configuration changes nothing), buffer capacities, and the
// learner's restart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "Mean.h"
#include "algadapter_internal.h"
#include "alloc_fail.h"
#include "fpparm.h"
#include "fpsvcrxfrm.h"
#include "paser_config.h"
#include "pipeline_state.h"
#include "sim_fixture.h"
#include "tx_frame.h"
#include "tx_hardware.h"
#include "txfp_algadapter.h"

namespace {

using fpsvcrx::settings;

// Receives the size and resolution reported by a configuration call. It starts at zero, so a test
// can tell a height written by an accepted call from one left alone by a refused call.
struct Alg {
    int h = 0, w = 0, ppi = 0;
};

// Base of the tests here: the sensor is up and its parameter file is known, but nothing is
// configured yet, so a test can write keys before its first configure(). A derived fixture picks
// its chip by setting chip_name_ in its constructor, which GoogleTest runs before SetUp.
class Config : public fxsimtest::SimTest {
protected:
    // A fatal failure in here makes GoogleTest skip the test body, so a test never runs with a
    // dead sensor or an empty path_.
    void SetUp() override {
        SimTest::SetUp();
        set_log_level(4);
        ASSERT_EQ(0, TXFP_HWInit());
        char parm[] = "PARM";
        ASSERT_NE(nullptr, TXFP_GetFPParmFile(parm));
        path_ = TXFP_GetFPParmFile(parm);
    }
    int configure(int nav = 0, char* buf = nullptr, int len = 0) {
        return FPSVCRX_UpdateConfig(sim().chip().frame_h, sim().chip().frame_w, &alg_.h, &alg_.w, &alg_.ppi, nav, buf,
                                    len);
    }
    // Takes the width first, while the call it wraps takes the height first; keep the swap when
    // changing either. Unlike configure(), the size need not be the simulated chip's, which lets
    // one chip's file be tried at several sizes.
    int configure_size(int w, int h, int nav = 0, char* buf = nullptr, int len = 0) {
        return FPSVCRX_UpdateConfig(h, w, &alg_.h, &alg_.w, &alg_.ppi, nav, buf, len);
    }
    // Writes a key of the chip's parameter file (creating it), through the
    // store, so the cached tree sees it too.
    void set(const std::string& key, const std::string& value) {
        // A name without a slash is a key of the algorithm section: "B10" becomes
        // "device/SysParam/TXAlg/B10". A name with a slash is taken as a full path, which is how
        // the op_registers keys are reached.
        const std::string full = key.find('/') == std::string::npos ? "device/SysParam/TXAlg/" + key : key;
        // A failed ASSERT leaves only this helper, not the test that called it; the test goes on
        // with the old value and is still reported as failed.
        ASSERT_EQ(0, set_node_value(path_.c_str(), full.c_str(), value.c_str())) << full;
    }
    // A literal 0 lands here too: int to long long is a standard conversion and wins over building
    // a string from a null pointer. An empty value has to be passed as "" to reach the other
    // overload.
    void set(const std::string& key, long long value) { set(key, std::to_string(value)); }
    // The sim6410 file, made to configure at 64 x 100 and 88 x 112 alike.
    void two_sizes() {
        set("B10", 0);
        set("C0", 8);
        set("C1", 4);
        set("C2", 4);
        set("C3", 2);
    }
    fxtest::LogCapture log_;
    std::string path_;
    Alg alg_;
};

// ---- every geometry -------------------------------------------------------

struct Geometry {
    const char* chip;
    int w, h;
    // Text the configuration must log for this chip. The numbers after it are compared with the
    // learner's size record and its parameter record; icovMin has no column because 1500 is
    // expected on all chips.
    const char* text;
    int up, down, left, right;
    int ifftMin, bright, mean;
};

void PrintTo(const Geometry& g, std::ostream* os) { *os << g.chip; }

class EveryChip : public Config, public ::testing::WithParamInterface<Geometry> {
protected:
    // The parameter is already set when the constructor runs, so the chip is chosen in time for
    // the bring-up in SetUp.
    EveryChip() { chip_name_ = GetParam().chip; }
};

TEST_P(EveryChip, ConfiguresWithItsSensorRecordsAndCaptures) {
    const Geometry g = GetParam();
    // The row is held against the simulated chip first. If the two disagreed, the later checks
    // would compare records of one sensor with the size of another.
    ASSERT_EQ(g.w, sim().chip().frame_w);
    ASSERT_EQ(g.h, sim().chip().frame_h);
    ASSERT_EQ(0, configure(1));
    EXPECT_TRUE(log_.contains(g.text)) << g.text;
    const sSizeInfo& s = callib::size_info();
    EXPECT_EQ((std::vector<int>{g.w, g.h, g.up, g.down, g.left, g.right}),
              (std::vector<int>{s.iWidth, s.iHeight, s.iUp, s.iDown, s.iLeft, s.iRight}));
    const sParam& p = callib::legacy_param();
    EXPECT_EQ((std::vector<int>{g.ifftMin, 1500, g.bright, g.mean}),
              (std::vector<int>{p.ifftMin, p.icovMin, p.bright, p.mean}));
    EXPECT_EQ(508, alg_.ppi);
    EXPECT_GT(alg_.h, 0);
    EXPECT_LE(alg_.w, g.w);
    EXPECT_EQ(g.w, fpsvcrx::g_org_w);
    EXPECT_EQ(g.w * g.h, fpsvcrx::g_pFrmBuffLen);
    EXPECT_EQ(0x7737, settings.Algparam.p[43]);
    // The learner took the frame size and is on: it learns this chip's frames.
    ASSERT_EQ(0, TXFP_HWFrameGet(g.w * g.h, fpsvcrx::g_pRxBuff, g.w, g.h, 0, 0));
    EXPECT_EQ(0, DataAdd(fpsvcrx::g_pRxBuff, 13));
    // 8 blocks of 20 bytes each, the same product that the extreme-value test checks against
    // g_HWblock_num.
    EXPECT_EQ(160, fpsvcrx::g_GrayReadBytes);
}

INSTANTIATE_TEST_SUITE_P(Sensors, EveryChip,
                         ::testing::Values(Geometry{"sim118110", 118, 110, "fp7307....\n", 0, 4, 1, 4, 9, 10, 110},
                                           Geometry{"sim128109", 128, 109, "fp7309a....\n", 1, 1, 1, 7, 9, 46, 110},
                                           Geometry{"sim123107", 123, 107, "fp7309b1....\n", 0, 3, 0, 14, 9, 46, 110},
                                           Geometry{"sim104100", 104, 100, "fp7304e.......\n", 0, 0, 0, 0, 9, 46, 110},
                                           Geometry{"sim80200", 80, 200, "fp7316....\n", 0, 5, 0, 2, 10, 15, 230},
                                           Geometry{"sim80194", 80, 194, "fp7318a/b...\n", 0, 5, 0, 2, 10, 15, 230},
                                           Geometry{"sim160160", 160, 160, "fp7323......\n", 0, 0, 0, 0, 9, 46, 110},
                                           Geometry{"sim132114", 132, 114, "fp7329e.......\n", 0, 0, 0, 0, 9, 46, 110},
                                           Geometry{"sim88112", 88, 112, "fp7301b.......\n", 0, 0, 0, 0, 9, 46, 110},
                                           Geometry{"sim64176", 64, 176, "fp8611e.......\n", 0, 0, 0, 0, 9, 15, 230},
                                           Geometry{"sim6410", 64, 100, "fp7301e.......\n", 0, 0, 0, 0, 9, 46, 110}),
                         [](const auto& info) { return std::string(info.param.chip); });

// ---- the key reader -------------------------------------------------------

TEST_F(Config, InitialValuesOfKeysTheFileDoesNotHold) {
    // An empty value counts as an absent key. As this is the first configuration of the test there
    // are no earlier values to keep, so what shows afterwards is the built-in initial value of
    // each setting.
    for (const char* k : {"imgnumThresholdSmall", "coverageThreshold", "BaseFlag", "HWCoverageWake", "HWCoverageTune",
                          "HWblock_num", "iCharge_Noise_Threshold_Start", "iCharge_Noise_Threshold_Goal"})
        set(k, "");
    ASSERT_EQ(0, configure());
    EXPECT_EQ(40, settings.g_imgnumThresholdSmall);
    EXPECT_EQ(80, settings.g_coverageThreshold);
    EXPECT_EQ(1, settings.g_BaseFlag);
    EXPECT_EQ(20, settings.g_HWCoverageWake);
    EXPECT_EQ(45, settings.g_HWCoverageTune);
    EXPECT_EQ(8, settings.g_HWblock_num);
    EXPECT_EQ(5000, settings.g_Charge_Noise_Threshold_Start);
    EXPECT_EQ(500, settings.g_Charge_Noise_Threshold_Goal);
}

TEST_F(Config, DecimalAndHexadecimalForms) {
    // Each row is a key, its text and the value expected in the setting. The getter is a function
    // because the setting must be read after configure(), not when the table is built. The
    // expected value is a long long so that 0xFFFFFFFF stays positive and does not compare equal
    // to -1.
    struct Row {
        const char* key;
        const char* text;
        long long want;
        long long (*get)();
    } rows[] = {
        {"ExpSize", "12", 12, [] { return (long long)settings.gExpSize; }},
        {"ExpSize", "0x10", 0, [] { return (long long)settings.gExpSize; }},  // decimal stops at x
        {"finger_detect_threshold", "-3", -3, [] { return (long long)settings.gFingerDetectThreshold; }},
        {"imagecut_control", "10", 0x10, [] { return (long long)settings.gImageCutParam; }},
        {"device/op_registers/fine_tune_val_ag20", "0xFFFFFFFF", 0xFFFFFFFFll,
         [] { return (long long)settings.gRegValFineTuneAG20; }},
        {"device/op_registers/fine_tune_val_dac", "80000001", 0x80000001ll,
         [] { return (long long)settings.gRegValFineTuneDAC_bk; }},
    };
    // The base belongs to the key, not to the text: "10" gives 16 for imagecut_control, which is
    // read as hexadecimal with or without 0x, while "0x10" gives 0 for ExpSize, which is read as
    // decimal.
    for (const auto& r : rows) {
        set(r.key, r.text);
        ASSERT_EQ(0, configure()) << r.key;
        EXPECT_EQ(r.want, r.get()) << r.key << " = " << r.text;
    }
}

TEST_F(Config, AbsentKeysKeepTheEarlierConfiguration) {
    set("FFTThreshold", 17);
    ASSERT_EQ(0, configure());
    // What the frame loop recorded since then survives a configuration
    // without the key, and becomes the fallback.
    settings.gRegValFineTuneDAC = 0x55;
    set("FFTThreshold", "");
    set("device/op_registers/fine_tune_val_dac", "");
    // With the key gone, the live DAC value 0x55 is kept and also copied to gRegValFineTuneDAC_bk,
    // so both fields agree after the call.
    ASSERT_EQ(0, configure());
    EXPECT_EQ(17, settings.gFFTThreshold);
    EXPECT_EQ(0x55u, settings.gRegValFineTuneDAC);
    EXPECT_EQ(0x55u, settings.gRegValFineTuneDAC_bk);
    // With the key, the recorded value is reset from it.
    settings.gRegValFineTuneDAC = 0x55;
    set("device/op_registers/fine_tune_val_dac", "0x80");
    ASSERT_EQ(0, configure());
    EXPECT_EQ(0x80u, settings.gRegValFineTuneDAC);
}

// A count of 11 covers B0 to B10 and a count of 4 covers C0 to C3. The code still indexes past
// those ends, so the entries behind the count must exist and read as zero.
TEST_F(Config, ArraysShorterThanTheirMinimumAreCompletedWithZeros) {
    set("B_num", 11);
    set("C_num", 4);
    ASSERT_EQ(0, configure());
    EXPECT_EQ(11, settings.Baseparam.count);
    EXPECT_EQ(0, settings.Baseparam.p[11]);  // B11 not read: mode 0
    EXPECT_EQ(0, settings.Baseparam.p[12]);
    EXPECT_EQ(0, settings.Coverparam.p[4]);
    EXPECT_EQ(0, settings.Coverparam.p[5]);
    // The log proves where reading stopped: entry 10 was taken from the file, and entry 11 is zero
    // because it was filled in, not because the file said so.
    EXPECT_TRUE(log_.contains("Baseparam[10] = 1 \n"));
    EXPECT_FALSE(log_.contains("Baseparam[11] ="));
}

TEST_F(Config, ArraysWithoutCountsKeepTheEarlierOnesAndAFirstConfigurationNeedsThem) {
    set("N_num", "");
    // No earlier arrays exist to fall back on, so one missing count refuses the whole
    // configuration and leaves the pointers null and the frame width 0.
    EXPECT_EQ(-1, configure());
    EXPECT_TRUE(log_.contains("invalaid algparam_num or navparam_num or baseparam_num or coverparam_num \n"));
    EXPECT_EQ(nullptr, settings.Algparam.p);
    EXPECT_EQ(0, fpsvcrx::g_org_w);
    set("N_num", 78);
    ASSERT_EQ(0, configure());
    int* const arrays = settings.Algparam.p;
    set("A0", 99);
    set("C_num", 0);
    // One zero count is enough to keep all four arrays. The call succeeds, but the new A0 = 99 is
    // not picked up: the pointer is the same and the entry is still 128.
    ASSERT_EQ(0, configure());
    EXPECT_EQ(arrays, settings.Algparam.p);
    EXPECT_EQ(128, settings.Algparam.p[0]);
}

TEST_F(Config, SysparmOnMustBeOne) {
    for (const char* v : {"0", ""}) {
        set("sysparm_on", v);
        EXPECT_EQ(-1, configure()) << v;
    }
    EXPECT_TRUE(log_.contains("alg param not exist !!!!! \n"));
    // The refusal comes before a frame buffer is set up.
    EXPECT_EQ(nullptr, fpsvcrx::g_pRxBuff);
}

// ---- the whole-configuration check ------------------------------------------

struct Invalid {
    // A set of keys that must be refused. The name becomes part of the GoogleTest name, so it may
    // hold only letters and digits and must be unique in the table.
    const char* name;
    std::vector<std::pair<const char*, const char*>> keys;
    const char* log;  // the refusal line names the key
    // Passed to both configurations of the test. Rows about the navigation geometry need 1, since
    // without navigation that geometry is not checked and the bad key would be accepted.
    int nav;
};

void PrintTo(const Invalid& c, std::ostream* os) { *os << c.name; }

class Refused : public Config, public ::testing::WithParamInterface<Invalid> {};

TEST_P(Refused, LeavesThePreviousConfigurationInForce) {
    const Invalid& c = GetParam();
    ASSERT_EQ(0, configure(c.nav));
    // Taken from an accepted configuration and compared after the refused one. The buffer pointers
    // are not part of the settings, so they are saved separately; a refusal that had swapped a
    // buffer would otherwise go unnoticed.
    const fpsvcrx::Settings before = settings;
    uint8_t* const frame = fpsvcrx::g_pRxBuff;
    uint8_t* const navi = fpsvcrx::g_navi_block;
    uint32_t* const gray = fpsvcrx::g_pBlockGrayValue;
    // The first configuration filled in a height. Clearing it here makes the later check for 0
    // show that the refused call did not write its outputs.
    alg_ = {};
    for (const auto& [k, v] : c.keys) set(k, v);
    // Without this, a matching line logged by the first configuration could satisfy the check
    // below.
    log_.clear();
    EXPECT_EQ(-1, configure(c.nav));
    EXPECT_TRUE(log_.contains(c.log)) << c.log;
    EXPECT_TRUE(before == settings);
    EXPECT_EQ(frame, fpsvcrx::g_pRxBuff);
    EXPECT_EQ(navi, fpsvcrx::g_navi_block);
    EXPECT_EQ(gray, fpsvcrx::g_pBlockGrayValue);
    EXPECT_EQ(0, alg_.h);
    // The configuration in force still captures and learns.
    const int w = sim().chip().frame_w, h = sim().chip().frame_h;
    ASSERT_EQ(0, TXFP_HWFrameGet(w * h, fpsvcrx::g_pRxBuff, w, h, 0, 0));
    EXPECT_EQ(0, DataAdd(fpsvcrx::g_pRxBuff, 13));
}

// Adjacent string literals join, so a row expects for example "config refused:
// device/SysParam/TXAlg/B6 = 10". The keys in the rows go without the prefix because set() adds
// it.
#define TXALG "device/SysParam/TXAlg/"
// Some rows need their numbers worked out. PartialBlocks reads 64 x 72 pixels, which is 8 x 9 = 72
// blocks and over the limit of 64. GainNibble writes A50 in decimal: 34615 is the 0x8737 that the
// log shows.
INSTANTIATE_TEST_SUITE_P(
    Rules, Refused,
    ::testing::Values(
        Invalid{"PartialNarrow", {{"partial_read_w", "31"}}, "config refused: " TXALG "partial_read_w = 31", 0},
        Invalid{"PartialLow", {{"partial_read_h", "16"}}, "config refused: " TXALG "partial_read_h = 16", 0},
        Invalid{"PartialBlocks", {{"partial_read_w", "64"}, {"partial_read_h", "72"}}, "more than 64 8x8 blocks", 0},
        Invalid{"BaseWidth", {{"B6", "10"}}, "config refused: " TXALG "B6 = 10", 0},
        Invalid{"BaseHeight", {{"B7", "64"}}, "config refused: " TXALG "B7 = 64", 0},
        Invalid{"MeanCoe", {{"B0", "0"}}, "config refused: " TXALG "B0 = 0", 0},
        Invalid{"CountMin", {{"B4", "0"}}, "config refused: " TXALG "B4 = 0", 0},
        Invalid{"CountMax", {{"B3", "255"}}, "config refused: " TXALG "B3 = 255", 0},
        Invalid{"CoverGrid", {{"C0", "7"}}, "config refused: " TXALG "C0 = 7", 0},
        Invalid{"CoverBlock", {{"C3", "3"}}, "config refused: " TXALG "C3 = 3", 0},
        Invalid{"GainMax", {{"A76", "30"}}, "config refused: " TXALG "A76 = 30", 0},
        Invalid{"GainMin", {{"A77", "-1"}}, "config refused: " TXALG "A77 = -1", 0},
        Invalid{"GainDefault", {{"B8", "30"}}, "config refused: " TXALG "B8 = 30", 0},
        Invalid{"MeanSize", {{"B1", "6399"}}, "config refused: " TXALG "B1 = 6399", 0},
        Invalid{"FlatnessBlock", {{"B5", "0"}}, "config refused: " TXALG "B5 = 0", 0},
        Invalid{"BlockCount", {{"HWblock_num", "-1"}}, "config refused: " TXALG "HWblock_num = -1", 0},
        Invalid{"NavCopyBack", {{"N14", "1"}, {"N10", "100"}, {"N11", "100"}}, "config refused: " TXALG "N10 = 100", 1},
        Invalid{"GainNibble", {{"A50", "34615"}}, "config refused: " TXALG "A50 = 0x8737", 0},
        Invalid{"AgcBlocks", {{"HWAGCFlag", "1"}, {"HWblock_num", "7"}}, "config refused: " TXALG "HWblock_num = 7", 0},
        Invalid{"Cut", {{"imagecut_control", "ffffffff"}}, "config refused: " TXALG "imagecut_control", 0},
        Invalid{"ArrayCount", {{"A_num", "5000"}}, "config refused: " TXALG "A_num = 5000", 0},
        Invalid{"NavRead", {{"nav_read_w", "200"}}, "config refused: " TXALG "nav_read_w = 200", 1},
        Invalid{"NavImage", {{"N36", "20"}}, "config refused: " TXALG "N34", 1},
        Invalid{"NavPasses", {{"N15", "0"}}, "config refused: " TXALG "N15 = 0", 1},
        Invalid{"NavRank", {{"N16", "4"}}, "config refused: " TXALG "N16 = 4", 1},
        Invalid{"NavDc", {{"N18", "256"}}, "config refused: " TXALG "N18 = 256", 1},
        Invalid{"NavCandidates", {{"N51", "0"}}, "config refused: " TXALG "N51 = 0", 1},
        Invalid{"NavTemplate", {{"N50", "40"}}, "template 0 outside the navigation image", 1},
        Invalid{"NavSearch", {{"N41", "36"}}, "config refused: " TXALG "N38", 1},
        Invalid{"NavBorderTemplates", {{"N58", "1"}, {"N41", "4"}}, "template 4 outside", 1},
        Invalid{"NotOne", {{"sysparm_on", "2"}}, "alg param not exist !!!!! \n", 0}),
    [](const auto& info) { return std::string(info.param.name); });
#undef TXALG

TEST_F(Config, SizeOutsideTheTableChangesNothing) {
    EXPECT_EQ(-1, configure_size(100, 100));
    // This is the first configuration, so a width of 0 and a null pointer mean that nothing was
    // stored before the size was rejected.
    EXPECT_EQ(0, fpsvcrx::g_org_w);
    EXPECT_EQ(nullptr, settings.Algparam.p);
}

// ---- buffers ----------------------------------------------------------------

TEST_F(Config, OwnFrameBufferGrowsForALargerFrameAndIsKeptForASmaller) {
    two_sizes();
    ASSERT_EQ(0, configure_size(64, 100));
    EXPECT_EQ(6400, fpsvcrx::g_pRxBuffCap);
    EXPECT_EQ(0, fpsvcrx::g_isRxBuffExt);
    ASSERT_EQ(0, configure_size(88, 112));
    // 9856 bytes. The capacity says what the buffer can hold and g_pFrmBuffLen what the current
    // frame needs: back at 64 x 100 the length falls to 6400 while the same larger buffer stays in
    // use.
    EXPECT_EQ(88 * 112, fpsvcrx::g_pRxBuffCap);
    uint8_t* const big = fpsvcrx::g_pRxBuff;
    ASSERT_EQ(0, configure_size(64, 100));
    EXPECT_EQ(big, fpsvcrx::g_pRxBuff);
    EXPECT_EQ(6400, fpsvcrx::g_pFrmBuffLen);
}

// The copy is only needed with navigation, but it is not released just because navigation goes
// off. It is dropped when the frame outgrows it (9856 bytes against 6400), since a stale copy
// would be too short for the new frame, and it is allocated again once navigation returns.
TEST_F(Config, PreviousFrameCopyNeverSmallerThanTheFrame) {
    two_sizes();
    ASSERT_EQ(0, configure_size(64, 100, 1));
    EXPECT_EQ(6400, fpsvcrx::g_pRxBuffOrgCap);
    ASSERT_EQ(0, configure_size(64, 100, 0));
    EXPECT_NE(nullptr, fpsvcrx::g_pRxBuffOrg);  // kept, it still fits
    ASSERT_EQ(0, configure_size(88, 112, 0));
    EXPECT_EQ(nullptr, fpsvcrx::g_pRxBuffOrg);
    ASSERT_EQ(0, configure_size(88, 112, 1));
    EXPECT_EQ(88 * 112, fpsvcrx::g_pRxBuffOrgCap);
}

TEST_F(Config, CallersBufferKeepsItsCapacity) {
    two_sizes();
    std::vector<char> mine(6400);
    // One byte short of 64 x 100. The refused buffer must not be remembered either, hence the null
    // pointer afterwards.
    EXPECT_EQ(-1, configure_size(64, 100, 0, mine.data(), 6399));
    EXPECT_TRUE(
        log_.contains("FPSVCRX_UpdateConfig External Buffer is smaller: inRxBuffLen=6399 < g_pFrmBuffLen=6400\n"));
    EXPECT_EQ(nullptr, fpsvcrx::g_pRxBuff);
    ASSERT_EQ(0, configure_size(64, 100, 0, mine.data(), 6400));
    EXPECT_EQ(reinterpret_cast<uint8_t*>(mine.data()), fpsvcrx::g_pRxBuff);
    // Later configurations without a buffer keep it, but cannot grow it.
    ASSERT_EQ(0, configure_size(64, 100));
    EXPECT_EQ(reinterpret_cast<uint8_t*>(mine.data()), fpsvcrx::g_pRxBuff);
    // The larger frame needs 9856 bytes and the caller gave 6400. The call is refused instead of
    // silently moving to a buffer of its own, and the 64-wide configuration stays in force.
    EXPECT_EQ(-1, configure_size(88, 112));
    EXPECT_EQ(64, fpsvcrx::g_org_w);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(mine.data()), fpsvcrx::g_pRxBuff);
}

TEST_F(Config, NavigationBuffersBySizeAndMode) {
    ASSERT_EQ(0, configure(1));
    EXPECT_EQ(40 * 40 + 1024, fpsvcrx::g_navi_blockCap);
    EXPECT_EQ(6400, fpsvcrx::g_pRxBuffOrgCap);
    set("nav_read_w", 48);
    set("nav_read_h", 48);
    ASSERT_EQ(0, configure(1));
    EXPECT_EQ(48 * 48 + 1024, fpsvcrx::g_navi_blockCap);
    // hg mode: N10 x N11, from a fresh 64 x 32 geometry.
    set("N14", 1);
    set("N10", 64);
    set("N11", 32);
    set("N4", 8);
    ASSERT_EQ(0, configure(1));
    EXPECT_EQ(1, settings.gNaviMode);
    // 48 x 48 + 1024 is 3328 bytes. The hg image of 64 x 32 is 2048, or 3072 even with the same
    // 1024 on top, so no new block is needed.
    EXPECT_EQ(48 * 48 + 1024, fpsvcrx::g_navi_blockCap);  // large enough, kept
    EXPECT_EQ(32, settings.gNavReadWidth);                // the hg read size
}

// Every allocation of a second configuration may fail: the configuration
// then is refused as a whole, the first stays in force, nothing leaks.
TEST_F(Config, AllocationFailuresLeaveTheFirstConfiguration) {
    ASSERT_EQ(0, configure(1));
    set("FFTThreshold", 21);
    // The body runs many times and cannot know whether an allocation will fail in its run, so it
    // branches on the result. The pointers are read inside it because a run that succeeds may
    // replace them, and the next run has to compare with the new ones.
    const long failed = fxtest::for_each_alloc_failure([&] {
        int* const arrays = settings.Algparam.p;
        uint8_t* const org = fpsvcrx::g_pRxBuffOrg;
        const int rc = configure(1);
        if (rc != 0) {
            EXPECT_EQ(arrays, settings.Algparam.p);
            EXPECT_EQ(org, fpsvcrx::g_pRxBuffOrg);
            EXPECT_EQ(9, settings.gFFTThreshold);
        } else {
            EXPECT_EQ(21, settings.gFFTThreshold);
            // Back to the first state for the next run.
            settings.gFFTThreshold = 9;
        }
    });
    // Guards the test itself: if no allocation had been made to fail, the checks of the refused
    // branch would never have run.
    EXPECT_GT(failed, 4);
}

// ---- the learner's restart --------------------------------------------------

TEST_F(Config, ReconfigurationRestartsLearningAndItsCounters) {
    ASSERT_EQ(0, configure());
    const int w = sim().chip().frame_w, h = sim().chip().frame_h;
    std::vector<uint8_t> mask(static_cast<size_t>(w * h), 0);
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(0, TXFP_HWFrameGet(w * h, fpsvcrx::g_pRxBuff, w, h, 0, 0));
        ASSERT_EQ(0, DataAdd(fpsvcrx::g_pRxBuff, 13));
        // The test advances the counter itself, so that it stands at 40 and a reset to 0 can be
        // seen.
        ++fpsvcrx::imgtotalcount;
    }
    // Moved away from -1 for the same reason: the configuration has to put it back.
    fpsvcrx::g_flagBaseGrey = 0;
    ASSERT_EQ(0, configure());
    EXPECT_EQ(0, fpsvcrx::imgtotalcount);
    EXPECT_EQ(-1, fpsvcrx::g_flagBaseGrey);
    // The learner keeps its old count until it learns again: the empty
    // background is judged flat, and one frame later it is young.
    int flag = 7;
    EXPECT_EQ(0, Refejudge(13, &flag));
    EXPECT_EQ(0, flag);
    ASSERT_EQ(0, DataAdd(fpsvcrx::g_pRxBuff, 13));
    EXPECT_EQ(0, Refejudge(13, &flag));
    EXPECT_EQ(-1, flag);
    // With the frame before, these make five since the restart. The judgement then leaves -1 once
    // DataDeal has run. The buffer is not captured again; the same frame is fed each time.
    for (int i = 0; i < 4; ++i) ASSERT_EQ(0, DataAdd(fpsvcrx::g_pRxBuff, 13));
    EXPECT_EQ(0, DataDeal(fpsvcrx::g_pRxBuff, mask.data(), 13));
    EXPECT_EQ(0, Refejudge(13, &flag));
    EXPECT_GE(flag, 0);
    // Switching the learner off does not restart the count.
    fpsvcrx::imgtotalcount = 7;
    set("B10", 0);
    ASSERT_EQ(0, configure());
    EXPECT_EQ(7, fpsvcrx::imgtotalcount);
}

}  // namespace

namespace {

// ---- the per-frame dispatcher -------------------------------------------------

class Dispatch : public Config {
protected:
    // The rows pass their own sizes; the chip matters for the configuration and for the 118 x 110
    // call at the end.
    Dispatch() { chip_name_ = "sim118110"; }
};

TEST_F(Dispatch, RoutesByFrameSize) {
    ASSERT_EQ(0, configure());
    struct Row {
        int w, h, mode;
        bool with_image;
        int want;
    } rows[] = {
        {100, 100, LARGE_IMG, true, -1},  // a full frame of no known sensor
        {64, 64, SMALL_IMG, true, 0},     // a partial frame goes to the fine tune
        {64, 100, LARGE_IMG, false, 0},   // statistics only: no frame to read
        {160, 160, LARGE_IMG, false, 0},
    };
    for (const auto& r : rows) {
        std::vector<uint8_t> img(static_cast<size_t>(r.w * r.h), 120);
        // DC 0x90 lies above the tuner's floor at this gain (level 13): a
        // mid-grey frame, or statistics of one, is settled at once.
        unsigned dac = 0x90, ag20 = 0x20200, ag2c = 0x306, stats[40] = {};
        // Eight records of five words describe a flat frame of grey 120: the sum over all n
        // pixels, then sums over 2% and 5% of them, rounded. For 64 x 100, n is 6400, c1 is 128
        // and c2 is 320, so each sum divided by its count gives 120 again.
        const unsigned n = static_cast<unsigned>(r.w * r.h), c1 = (n + 25) / 50, c2 = (5 * n + 50) / 100;
        for (int rec = 0; rec < 8; ++rec) {
            unsigned* q = stats + 5 * rec;
            q[0] = 120 * n;
            q[1] = q[4] = 120 * c1;
            q[2] = q[3] = 120 * c2;
        }
        int finger = 5, state = 5;
        EXPECT_EQ(r.want, MatchData(r.with_image ? img.data() : nullptr, 1, &dac, &ag20, &ag2c, r.h, r.w, &finger,
                                    r.mode, &state, stats))
            << r.w << "x" << r.h;
    }
    // The legacy sensor's tuning reports neither gain nor finger; the check
    // state comes from the block finger test (a flat frame: no finger block).
    std::vector<uint8_t> img(118 * 110, 120);
    unsigned dac = 0x80, ag20 = 0x20200, ag2c = 0x306;
    // 5 is a marker. Finding it again in finger shows that the call did not write it, while state
    // must have changed to -2.
    int finger = 5, state = 5;
    MatchData(img.data(), 1, &dac, &ag20, &ag2c, 110, 118, &finger, LARGE_IMG, &state, nullptr);
    EXPECT_EQ(0x20200u, ag20);
    EXPECT_EQ(0x306u, ag2c);
    EXPECT_EQ(5, finger);
    EXPECT_EQ(-2, state);
}

}  // namespace

namespace {

// Extreme values of every key that sizes a buffer or indexes a table: each
// is refused or configures, and then the buffers hold what the
// configuration says (the sanitizer build checks the arithmetic).
TEST_F(Config, ExtremeSizingValuesAreRefusedOrConsistent) {
    const char* keys[] = {"partial_read_w",
                          "partial_read_h",
                          "nav_read_w",
                          "nav_read_h",
                          "HWblock_num",
                          "HWAGCFlag",
                          "B1",
                          "B3",
                          "B5",
                          "B6",
                          "C0",
                          "C3",
                          "N2",
                          "N10",
                          "N14",
                          "N34",
                          "N36",
                          "N38",
                          "N40",
                          "N49",
                          "N50",
                          "N58",
                          "A76",
                          "A43",
                          "A_num"};
    ASSERT_EQ(0, configure(1));
    for (const char* k : keys) {
        char parm[] = "PARM";
        std::string full = std::string("device/SysParam/TXAlg/") + k;
        // Starts empty, so if the lookup writes nothing the restore below writes an empty value,
        // which the reader treats as absent.
        char old[32] = "";
        get_node_value(TXFP_GetFPParmFile(parm), full.c_str(), old, sizeof old);
        // Both ends of the 32-bit range, the values around zero, and 65536, whose square is 2^32
        // and would wrap to 0 in 32-bit arithmetic, passing a careless size check.
        for (const char* v : {"-2147483648", "-1", "0", "2147483647", "65536"}) {
            set(k, v);
            if (configure(1) != 0) continue;
            EXPECT_GE(fpsvcrx::g_pRxBuffCap, fpsvcrx::g_pFrmBuffLen) << k << " = " << v;
            // Widened before multiplying, so the check cannot overflow on the very values it is
            // testing.
            EXPECT_GE(fpsvcrx::g_pRxBuffCap, int64_t{settings.gPartialReadWidth} * settings.gPartialReadHeight);
            EXPECT_GE(fpsvcrx::g_pRxBuffCap, int64_t{settings.gNavReadWidth} * settings.gNavReadHeight);
            EXPECT_EQ(int64_t{settings.g_HWblock_num} * 20, fpsvcrx::g_GrayReadBytes);
        }
        set(k, old);
        // The old value must configure again before the next key is tried; otherwise a later
        // refusal could be due to this key and not to the one under test.
        ASSERT_EQ(0, configure(1)) << k;
    }
}

}  // namespace

namespace {

// The learner on the simulated sensor's own frames: its fixed pattern goes,
// the noise stays.
struct Spread {
    double rms;
    int worst;
};
// Two passes, as the deviations need the finished mean. For 100, 100, 100, 104 the mean is 101,
// the squares add up to 12, the RMS is 1.73 and the worst deviation 3. The 0.5 rounds to the
// nearest integer, which works because the value is not negative. n must not be 0, as both results
// divide by it.
Spread spread(const uint8_t* f, size_t n) {
    double mean = 0;
    for (size_t i = 0; i < n; ++i) mean += f[i];
    mean /= static_cast<double>(n);
    double sq = 0, worst = 0;
    for (size_t i = 0; i < n; ++i) {
        sq += (f[i] - mean) * (f[i] - mean);
        worst = std::max(worst, std::abs(f[i] - mean));
    }
    return {std::sqrt(sq / static_cast<double>(n)), static_cast<int>(worst + 0.5)};
}

class SimulatedPattern : public Config, public ::testing::WithParamInterface<const char*> {
protected:
    SimulatedPattern() { chip_name_ = GetParam(); }
};

TEST_P(SimulatedPattern, LearnedFromCapturedFramesAndRemoved) {
    ASSERT_EQ(0, configure());
    const int w = sim().chip().frame_w, h = sim().chip().frame_h;
    const size_t n = static_cast<size_t>(w * h);
    uint8_t* frame = fpsvcrx::g_pRxBuff;
    for (int i = 0; i < 60; ++i) {
        ASSERT_EQ(0, TXFP_HWFrameGet(static_cast<UInt32>(n), frame, w, h, 0, 0));
        ASSERT_EQ(0, DataAdd(frame, 13));
    }
    // A fresh capture that the learner has not seen, so the result shows a learned pattern being
    // removed from a new frame, not a frame being subtracted from itself.
    ASSERT_EQ(0, TXFP_HWFrameGet(static_cast<UInt32>(n), frame, w, h, 0, 0));
    const Spread before = spread(frame, n);
    std::vector<uint8_t> mask(n, 0);
    // Works in place on the frame, so the spread before it has to be measured first.
    ASSERT_EQ(0, DataDeal(frame, mask.data(), 13));
    const Spread after = spread(frame, n);
    std::printf("%s: residual RMS %.2f (was %.2f), max %d (was %d)\n", GetParam(), after.rms, before.rms, after.worst,
                before.worst);
    EXPECT_LT(after.rms, 1.6);  // the noise alone: RMS 1.41
    // Guards against a frame that was quiet to begin with. With a residual of 1.41 the captured
    // frame must have had an RMS above about 2.01, so there was a pattern to remove.
    EXPECT_LT(after.rms, before.rms * 0.7);
}

INSTANTIATE_TEST_SUITE_P(Chips, SimulatedPattern, ::testing::Values("sim160160", "sim80194", "sim6410"));

}  // namespace
