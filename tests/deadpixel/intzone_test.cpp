// Moving the interrupt zone off dead pixels at the first bring-up.
#include "fphal_internal.h"
#include "sim_fixture.h"
#include "tx_fphwopmode.h"
#include "tx_hardware.h"
#include "tx_intzone.h"

#include <cstdio>

namespace {

// Brings up a simulated sensor whose interrupt zone was written into its parameter file and whose
// scene holds stuck pixels, then reads back the zone that the driver sends. The order matters:
// configure and the scene come first, because the dead pixel check runs inside TXFP_HWInit, and
// sent comes after it. Scan counts, log lines and the two zone registers tell whether the check
// ran, moved the zone or gave up. The last tests call the row and column helpers directly, without
// a sensor.
class IntZone : public fxsimtest::SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        set_log_level(4);
    }
    fxsim::Scene& scene() { return sim().scene(); }
    // Zone registers of "data_interrupt_mode" and the check switch.
    void configure(std::uint32_t row_reg, std::uint32_t row_val, std::uint32_t col_val, bool check = true) {
        // Set before the file is read, so that a switch stored in the same file survives the
        // rewrite below.
        set_parm("int_deadpixel", check ? "1" : "0");
        std::string xml = fxtest::read_file(parm_file());
        // The four entries take 161 characters, as each register and value prints at a fixed
        // width.
        char list[512];
        std::snprintf(list, sizeof list,
                      "\n      <r v=\"0xff080020\">0x00001001</r>\n      <r v=\"0x%08x\">0x%08x</r>\n"
                      "      <r v=\"0xff080124\">0x%08x</r>\n      <r v=\"0xff0ff000\">0x4d4f0000</r>\n    ",
                      row_reg, row_val, col_val);
        const std::string open = "<data_interrupt_mode>", close = "</data_interrupt_mode>";
        // Replaces what stands between the two tags and keeps the tags. Both must be in the file,
        // as neither find is checked.
        const auto a = xml.find(open) + open.size();
        xml.replace(a, xml.find(close) - a, list);
        fxtest::write_file(parm_file(), xml);
    }
    // The zone registers as the sensor gets them when the mode is sent.
    std::pair<std::uint32_t, std::uint32_t> sent(std::uint32_t row_reg) {
        // EXPECT and not ASSERT, which cannot be used in a function that returns a value. The
        // registers are read back even if the send failed.
        EXPECT_EQ(0, set_data_int_mode());
        return {sim().reg(row_reg), sim().reg(0xFF080124)};
    }
};

TEST_F(IntZone, NoCheckNoCapture) {
    configure(0xFF080128, 0x100, 0x4, false);
    // Inside the zone: 0x100 is bit 8, so row 8, and column 20 is one of 16 .. 30. With the check
    // on, this pixel would move the zone.
    scene().stuck.push_back({8, 20, 0});
    ASSERT_EQ(0, TXFP_HWInit());
    EXPECT_EQ(0, scene().scans());
    EXPECT_EQ(std::make_pair(0x100u, 0x4u), sent(0xFF080128));
}

TEST_F(IntZone, CleanZoneStaysAndNormalModeIsBack) {
    configure(0xFF080128, 0x100, 0x4);
    scene().stuck.push_back({50, 40, 0});  // dead, but outside the zone
    fxtest::LogCapture logs;
    ASSERT_EQ(0, TXFP_HWInit());
    // A clean zone still costs the full run: finger check, test-mode frame, second finger check.
    EXPECT_EQ(3, scene().scans());
    EXPECT_TRUE(logs.contains("IntZone not has deadpixel,need not to change IntCheckArae\n"));
    EXPECT_EQ("normal_mode", sim().mode_name());
    EXPECT_EQ(std::make_pair(0x100u, 0x4u), sent(0xFF080128));
}

struct MoveRow {
    const char* what;
    std::uint32_t row_reg, row_val, col_val;
    std::vector<std::pair<int, int>> dead;  // (row, column)
    std::uint32_t want_row, want_col;
};
// GoogleTest finds this by argument lookup and prints the text for a failed case. The suite has no
// name generator, so the cases themselves are only numbered.
void PrintTo(const MoveRow& r, std::ostream* os) { *os << r.what; }
class ZoneMove : public IntZone, public ::testing::WithParamInterface<MoveRow> {};

// Zone columns: value 4 = 16, 18 .. 30; value 2 = 0, 2 .. 14; value 8 = 17 .. 31.
INSTANTIATE_TEST_SUITE_P(
    Tries, ZoneMove,
    ::testing::Values(
        MoveRow{"one row down", 0xFF080128, 0x100, 0x4, {{8, 20}}, 0x200, 0x4},
        MoveRow{"one row up", 0xFF080128, 0x100, 0x4, {{8, 20}, {9, 30}}, 0x80, 0x4},
        MoveRow{"column group below", 0xFF080128, 0x100, 0x4, {{8, 16}, {9, 18}, {7, 30}}, 0x100, 0x2},
        MoveRow{"column group above", 0xFF080128, 0x100, 0x4, {{8, 16}, {9, 18}, {7, 30}, {8, 14}}, 0x100, 0x8},
        MoveRow{"nothing usable", 0xFF080128, 0x100, 0x4, {{8, 16}, {9, 18}, {7, 30}, {8, 14}, {8, 31}}, 0x100, 0x4},
        // The top bit of a row register would move out of it: that try is skipped.
        MoveRow{"bit 31 does not double to 0", 0xFF080128, 0x80000000u, 0x4, {{31, 22}}, 0x40000000u, 0x4},
        MoveRow{"bit 0 does not halve to 0", 0xFF08012C, 0x1, 0x4, {{32, 22}, {33, 24}}, 0x1, 0x2},
        MoveRow{"second register", 0xFF08012C, 0x10, 0x4, {{36, 30}}, 0x20, 0x4}));

// The tries go in a fixed order: row value doubled (one row down), halved (one row up), then the
// configured row with the column value halved and doubled. With dead pixels at (8, 16), (9, 18)
// and (7, 30), rows 8, 9 and 7 all fail for columns 16 .. 30, so the row stays 0x100 and column
// value 4 becomes 2.
TEST_P(ZoneMove, FirstUsableTryWins) {
    const MoveRow& t = GetParam();
    configure(t.row_reg, t.row_val, t.col_val);
    for (auto [r, c] : t.dead) scene().stuck.push_back({r, c, 0});
    ASSERT_EQ(0, TXFP_HWInit());
    EXPECT_EQ(std::make_pair(t.want_row, t.want_col), sent(t.row_reg));
}

TEST_F(IntZone, ZoneBeyondASmallSensorIsNeverRead) {
    // Rows 128 .. 159 do not exist on a 100-row sensor.
    configure(0xFF08016C, 0x4, 0x4);
    scene().stuck.push_back({50, 20, 0});
    fxtest::LogCapture logs;
    ASSERT_EQ(0, TXFP_HWInit());
    // Bit 2 of this register is row 130, and its neighbours are 129 and 131. All lie past row 99,
    // so each try is refused like a dead one and the configured zone stays.
    EXPECT_TRUE(logs.contains("IntChangeZone also has deadpixel,remain the oringe config\n"));
    EXPECT_EQ(std::make_pair(0x4u, 0x4u), sent(0xFF08016C));
}

TEST_F(IntZone, RunsOncePerProcessEvenWhenItsCaptureFails) {
    configure(0xFF080128, 0x100, 0x4);
    scene().never_ready = true;  // the capture resets the sensor, whose bring-up must not start over
    fxtest::LogCapture logs;
    // The result is not asserted: the test needs only that the check was attempted while the
    // sensor could not deliver a frame.
    TXFP_HWInit();
    scene().never_ready = false;
    // Drops the lines of the first bring-up, so that the message below can only come from the
    // second one.
    logs.clear();
    ASSERT_EQ(0, TXFP_HWDeinit());
    ASSERT_EQ(0, TXFP_HWInit());
    EXPECT_TRUE(logs.contains("fphw_pre_get_config has been done,no need to do again\n"));
}

// A register that holds no zone rows ends the check before any scan, and the bring-up itself still
// succeeds.
TEST_F(IntZone, WrongRowRegisterStillCountsAsARun) {
    configure(0xFF080130, 0x100, 0x4);
    fxtest::LogCapture logs;
    ASSERT_EQ(0, TXFP_HWInit());
    EXPECT_TRUE(logs.contains("Error Line register!!!!!!!!\n"));
    EXPECT_TRUE(logs.contains("getIntZoneLine error,no need to check deadpixel\n"));
    EXPECT_EQ(0, scene().scans());
}

struct LostScan {
    const char* what;
    bool finger;
    int scan;  // from 0, every scan of the bring-up being the check's
};
void PrintTo(const LostScan& r, std::ostream* os) { *os << r.what; }
class LostCapture : public IntZone, public ::testing::WithParamInterface<LostScan> {};

INSTANTIATE_TEST_SUITE_P(Scans, LostCapture,
                         ::testing::Values(LostScan{"first finger check", false, 0},
                                           LostScan{"test-mode frame", false, 1},
                                           LostScan{"second finger check", false, 2},
                                           LostScan{"black frame under a finger", true, 1},
                                           LostScan{"white frame under a finger", true, 2}));

// The dead pixel would move the zone one row down (as the clean run shows);
// a frame the check could not read leaves it as configured, and says so.
TEST_P(LostCapture, LeavesTheZoneAsConfiguredAndIsReported) {
    const LostScan& t = GetParam();
    configure(0xFF080128, 0x100, 0x4);
    scene().stuck.push_back({8, 20, 0});
    scene().finger = t.finger;
    // The flag stays set once the chosen scan is reached, so a later capture would fail too. The
    // scan count below shows that none is started.
    scene().before_scan = [&](fxsim::Scene& s, int scan) {
        if (scan == t.scan) s.never_ready = true;
    };
    fxtest::LogCapture logs;
    TXFP_HWInit();
    EXPECT_TRUE(logs.contains("deadpixel capture failed\n"));
    EXPECT_TRUE(logs.contains("deadpixel check failed (-1), IntZone stays as configured\n"));
    // A lost frame must not be judged as a frame full of dead pixels.
    EXPECT_FALSE(logs.contains("IntZone has deadpixel"));
    EXPECT_EQ(t.scan + 1, scene().scans()) << "nothing captured after the lost frame";
    // The sensor has to answer again before sent writes the mode and reads its registers.
    scene().before_scan = nullptr;
    scene().never_ready = false;
    EXPECT_EQ(std::make_pair(0x100u, 0x4u), sent(0xFF080128));
}

// A finger on the sensor changes which frames are taken, not the outcome: row 8 is dead, so the
// zone moves to row 9 as in the run without a finger.
TEST_F(IntZone, UnderAFingerTheNormalPathMovesTheZone) {
    configure(0xFF080128, 0x100, 0x4);
    scene().stuck.push_back({8, 20, 0});
    scene().finger = true;
    ASSERT_EQ(0, TXFP_HWInit());
    EXPECT_EQ(3, scene().scans()) << "finger check, black, white";
    EXPECT_EQ(std::make_pair(0x200u, 0x4u), sent(0xFF080128));
}

TEST(IntZoneHelpers, RowBitsAndZoneColumns) {
    EXPECT_EQ(-1, getIntRowCol(0));
    EXPECT_EQ(0, getIntRowCol(1));
    EXPECT_EQ(31, getIntRowCol(0x80000000u));
    // With several bits set the highest one counts: 0x18 has bits 3 and 4 and gives 4.
    EXPECT_EQ(4, getIntRowCol(0x18u));
    struct Row {
        unsigned value;
        // Each pair of bits covers 16 columns, one bit the even and one the odd ones. The first
        // pair is the other way round: 1 starts at column 1 and 2 at column 0, while 4 starts at
        // 16 and 8 at 17.
        int first;
    } rows[] = {{1, 1}, {2, 0}, {4, 16}, {8, 17}, {0x10, 32}, {0x20, 33}, {0x40, 48}, {0x80, 49}};
    for (const auto& t : rows) {
        int col[8] = {};
        ASSERT_EQ(0, getIntZoneCol(0xFF080124, t.value, col));
        for (int k = 0; k < 8; ++k) EXPECT_EQ(t.first + 2 * k, col[k]) << t.value;
    }
    int col[8] = {};
    // Refused are a value without bits, a value above the eight column bits and a register other
    // than the column register.
    EXPECT_EQ(-1, getIntZoneCol(0xFF080124, 0, col));
    EXPECT_EQ(-1, getIntZoneCol(0xFF080124, 0x100, col));
    EXPECT_EQ(-1, getIntZoneCol(0xFF080120, 4, col));
}

TEST(IntZoneHelpers, LastZoneColumnCountsAsTheFirstAndEdgesRefuse) {
    std::vector<unsigned char> map(64 * 100, 255);
    int col[8];
    // checkIntZone takes no columns: it uses those of the latest getIntZoneCol call, so this call
    // has to come before it.
    getIntZoneCol(0xFF080124, 4, col);  // 16 .. 30
    EXPECT_EQ(0, checkIntZone(map.data(), 64, 100, 5));
    map[5 * 64 + 30] = 0;
    EXPECT_EQ(-1, checkIntZone(map.data(), 64, 100, 5));
    map[5 * 64 + 30] = 255;
    map[5 * 64 + 16] = 0;
    EXPECT_EQ(-1, checkIntZone(map.data(), 64, 100, 5));
    EXPECT_EQ(-1, checkIntZone(map.data(), 64, 100, -1));
    EXPECT_EQ(-1, checkIntZone(map.data(), 64, 100, 160));
    EXPECT_EQ(0, checkIntZone(nullptr, 0, 0, 3)) << "no frame: usable";
    EXPECT_EQ(-1, checkIntZone(map.data(), 64, 100, 100)) << "row beyond the frame";
    // Switches the remembered columns to 49 .. 63, all past the 40 columns of the next frame. Row
    // 5 of that frame holds only 255, so the refusal comes from the columns alone.
    getIntZoneCol(0xFF080124, 0x80, col);  // 49 .. 63
    EXPECT_EQ(-1, checkIntZone(map.data(), 40, 100, 5)) << "columns beyond a narrow frame";
}

}  // namespace
