// The dead-pixel test on the simulated sensor, from bring-up to verdict.
#include "alloc_fail.h"
#include "deadpixeltest.h"
#include "fphal_internal.h"
#include "sim_fixture.h"
#include "tx_hardware.h"

namespace {

// Runs the test against a simulated sensor whose scene can hold stuck pixels, bad lines or a
// finger. Derived fixtures choose the chip in their constructor, so the name is set before SetUp
// runs. Return values seen below are 0 for a pass, -4 for a failed or refused judgement, and -1
// when no usable frame or device was available.
class DeadPixel : public fxsimtest::SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        set_log_level(4);
    }
    fxsim::Scene& scene() { return sim().scene(); }
    // Dead pixels on a diagonal: away from the edges, one to a row and a column.
    void stuck(int n) {
        // Appends without clearing, so a second call would list the same positions again. For n =
        // 12 the last pixel is at 87, 61.
        for (int i = 0; i < n; ++i) scene().stuck.push_back({10 + 7 * i, 6 + 5 * i, 0});
    }
    // Counts entries in the simulator's mode history, which shows whether a path was taken at all
    // and not just where it ended.
    int mode_count(const char* name) {
        const auto m = modes();
        return static_cast<int>(std::count(m.begin(), m.end(), std::string(name)));
    }
    std::vector<std::string> modes() {
        std::vector<std::string> m;
        // The history holds indexes into the simulator's table of mode names.
        for (int i : sim().mode_history()) m.push_back(fxsim::mode_names()[static_cast<std::size_t>(i)]);
        return m;
    }
    int scans() { return scene().scans(); }
};

// The value -1 means that no sensor has been judged yet, which keeps it apart from a clean result
// of 0.
TEST_F(DeadPixel, CountBeforeAnyRunIsMinusOne) { EXPECT_EQ(-1, get_deadpixel_count()); }

// With no finger seen before or after the mode 1 frame, the hard verdict stands and the normal
// path is skipped.
TEST_F(DeadPixel, CleanSensorPassesOnTheHardPathAlone) {
    fxtest::LogCapture logs;
    EXPECT_EQ(0, deadpixel_test());
    EXPECT_EQ(0, get_deadpixel_count());
    EXPECT_TRUE(logs.contains("deadpixel test result -- PASS\n"));
    EXPECT_TRUE(logs.contains("dead_point_judge_hard deadpointtest pass"));
    EXPECT_FALSE(logs.contains("deadpointtest maybe have a finger on "));
    EXPECT_EQ(3, scans()) << "finger check, test mode 1, finger check";
    EXPECT_EQ("finger_detect_mode", sim().mode_name()) << "left up, in the last mode";
    EXPECT_GT(fphal::state().hDevice, 0);
    // The test leaves the device open, but one descriptor at most: nothing was opened a second
    // time without a close.
    EXPECT_EQ(1, sim().open_fds());
    EXPECT_EQ(1, mode_count("test_deadpix_mode1"));
    EXPECT_EQ(0, mode_count("test_deadpix_mode2"));
}

TEST_F(DeadPixel, StuckPixelsFailTheHardPath) {
    stuck(12);
    fxtest::LogCapture logs;
    EXPECT_EQ(-4, deadpixel_test());
    EXPECT_EQ(12, get_deadpixel_count());
    EXPECT_TRUE(logs.contains("dead_point_judge_hard deadpointtest failed"));
    EXPECT_TRUE(logs.contains("deadpixel test result -- FAIL\n"));
}

// Rows and columns count together towards the limit: one row plus one column fails just as two
// rows do.
TEST_F(DeadPixel, BadLinesFailFromTheLimitOn) {
    // badlinemax is 2 in the chip's config file: one line passes, two fail.
    struct Row {
        std::vector<fxsim::Scene::Line> rows, cols;
        int result;
    } rows[] = {{{{40, -25}}, {}, 0}, {{{40, -25}}, {{30, 20}}, -4}, {{{20, 30}, {70, -30}}, {}, -4}};
    for (const auto& t : rows) {
        // Assigning replaces the lines of the previous case, so the cases do not add up.
        scene().bad_rows = t.rows;
        scene().bad_cols = t.cols;
        fxtest::LogCapture logs;
        EXPECT_EQ(t.result, deadpixel_test()) << t.rows.size() << " rows, " << t.cols.size() << " columns";
        EXPECT_TRUE(logs.contains(t.result ? "deadpixel test result -- FAIL\n" : "deadpixel test result -- PASS\n"));
    }
}

// A finger at the first check sends the run straight to the normal path. That path compares a
// black and a white frame and never enters the mode 1 frame of the hard path.
TEST_F(DeadPixel, SomethingOnTheSensorRunsTheNormalPath) {
    scene().finger = true;
    stuck(12);
    fxtest::LogCapture logs;
    EXPECT_EQ(-4, deadpixel_test());
    EXPECT_EQ(12, get_deadpixel_count());
    EXPECT_TRUE(logs.contains("deadpointtest maybe have a finger on "));
    EXPECT_TRUE(logs.contains("dead_point_judge_normal pointcount = 12\n"));
    EXPECT_EQ("test_deadpix_mode3", sim().mode_name());
    EXPECT_EQ(0, mode_count("test_deadpix_mode1"));
    EXPECT_EQ(3, scans()) << "finger check, black, white";
}

// The normal path counts single pixels and has no line check, so a bad row adds nothing to the
// count.
TEST_F(DeadPixel, NormalPathIgnoresBadLines) {
    scene().finger = true;
    scene().bad_rows.push_back({40, 30});
    EXPECT_EQ(0, deadpixel_test());
    EXPECT_EQ(0, get_deadpixel_count());
}

class DeadPixelOtherChip : public DeadPixel {
protected:
    DeadPixelOtherChip() { chip_name_ = "sim88112"; }
};

// Ten stuck pixels pass and eleven fail. The closing case with none shows that the count is
// replaced by each run and not accumulated.
TEST_F(DeadPixelOtherChip, HardPathLimitIsInclusive) {
    // deadpointmax is 10 in the chip's config file.
    struct Row {
        int stuck;
        int result;
    } rows[] = {{10, 0}, {11, -4}, {0, 0}};
    for (const auto& t : rows) {
        scene().stuck.clear();
        stuck(t.stuck);
        EXPECT_EQ(t.result, deadpixel_test()) << t.stuck;
        EXPECT_EQ(t.stuck, get_deadpixel_count());
    }
}

TEST_F(DeadPixelOtherChip, FingerArrivingBetweenTheChecksDropsTheHardCounts) {
    stuck(3);
    // Scans: finger check, mode 1, then the second finger check sees a finger.
    sim().write_hook = [](fxsim::Sensor& s, std::uint32_t addr, std::uint32_t value) {
        // Waiting for two finished scans lets the first check and the mode 1 frame see a clear
        // sensor. The finger then appears in time for the third scan, the second check.
        if (addr == fxsim::kModeReg && s.scene().scans() >= 2 && (value & 0xFFFF) == 7) s.scene().finger = true;
    };
    fxtest::LogCapture logs;
    EXPECT_EQ(0, deadpixel_test());
    // Three stuck pixels are below the limit of 10, so the run passes on the normal path's own
    // count.
    EXPECT_EQ(3, get_deadpixel_count()) << "the normal count";
    EXPECT_TRUE(logs.contains("dead_point_judge_normal pointcount = 3\n"));
    EXPECT_FALSE(logs.contains("dead_point_judge_hard deadpointtest"));
}

TEST_F(DeadPixel, AFrameThatCannotBeReadFailsAndKeepsTheLastCount) {
    stuck(2);
    // Two stuck pixels are within the limit, so this run passes and leaves a count of 2 to be
    // kept.
    ASSERT_EQ(0, deadpixel_test());
    ASSERT_EQ(2, get_deadpixel_count());
    scene().never_ready = true;
    fxtest::LogCapture logs;
    // The result is -1 and not -4 because no frame was there to judge. The earlier count must
    // survive, as a run that judged nothing has no figure to put in its place.
    EXPECT_EQ(-1, deadpixel_test());
    EXPECT_TRUE(logs.contains("deadpixel test result -- FAIL\n"));
    EXPECT_EQ(2, get_deadpixel_count());
}

// Repeats the run with allocations refused in turn. A run that met a refusal may return any error
// but never 0, and a run without one must still give the real verdict, -4.
TEST_F(DeadPixel, NoRefusedAllocationPassesAFaultySensor) {
    stuck(12);
    ASSERT_EQ(-4, deadpixel_test());
    const long refused = fxtest::for_each_alloc_failure([&] {
        const int rc = deadpixel_test();
        if (!fxtest::alloc_failed()) {
            EXPECT_EQ(-4, rc);
        } else {
            EXPECT_NE(0, rc);
        }
        // The first run left 12, and a run that stops before judging keeps it, so the count cannot
        // fall below that.
        EXPECT_GE(get_deadpixel_count(), 12) << "an unjudged sensor leaves no count behind";
    });
    EXPECT_GE(refused, 6) << "the frame buffers and the map at least";
}

TEST_F(DeadPixel, NoHardware) {
    // The fault is set before the first run, so the device cannot be opened and the count stays at
    // -1.
    sim().faults().open_fails = true;
    fxtest::LogCapture logs;
    EXPECT_EQ(-1, deadpixel_test());
    EXPECT_TRUE(logs.contains("DeadPixel fail, no hardware.\n"));
    EXPECT_EQ(-1, get_deadpixel_count());
}

TEST_F(DeadPixel, FrameSizeTheChecksCannotTakeFailsInsteadOfPassing) {
    // 64 x 90 is no sensor geometry: the cut refuses it and nothing is judged.
    set_parm("frame_h", "90");
    fxtest::LogCapture logs;
    // Unlike an unreadable frame, a frame that was read but refused gives -4, and no count is
    // stored.
    EXPECT_EQ(-4, deadpixel_test());
    EXPECT_TRUE(logs.contains("deadpixel cut refused 64 x 90\n"));
    EXPECT_EQ(-1, get_deadpixel_count());
}

// One setting of the chip's config file and the value that makes a judge refuse the frame.
struct RefusedRow {
    const char* key;
    const char* value;
};
// GoogleTest finds this overload by argument type and uses it to print the parameter, so a failure
// shows key=value instead of raw bytes.
void PrintTo(const RefusedRow& r, std::ostream* os) { *os << r.key << "=" << r.value; }
class JudgeRefuses : public DeadPixel, public ::testing::WithParamInterface<RefusedRow> {};

// A judge that refuses its input leaves the sensor unjudged: that fails.
INSTANTIATE_TEST_SUITE_P(Settings, JudgeRefuses,
                         ::testing::Values(RefusedRow{"deadpointhardThershold", "0"}, RefusedRow{"detev_ww", "-1"},
                                           RefusedRow{"deteline_h", "-3"}, RefusedRow{"scut", "60"}));

TEST_P(JudgeRefuses, AndTheTestFails) {
    const std::string file = root_path("/etc/tarnex/sysparms/sim6410/tarnex_config.xml");
    std::string cfg = fxtest::read_file(file);
    const std::string open = std::string("<") + GetParam().key + ">";
    // Points just past the opening tag. The text from there to the next '<' is replaced, so for
    // scut the element becomes <scut>60</scut>. The key has to be present in the file, because the
    // result of find is used unchecked.
    const auto a = cfg.find(open) + open.size();
    cfg.replace(a, cfg.find('<', a) - a, GetParam().value);
    // The file is written after SetUp and before the run, which therefore has to read its settings
    // itself.
    fxtest::write_file(file, cfg);
    fxtest::LogCapture logs;
    EXPECT_EQ(-4, deadpixel_test());
    EXPECT_TRUE(logs.contains("refused the frame\n"));
    // Still -1: a refusal must not look like a sensor with no dead pixels.
    EXPECT_EQ(-1, get_deadpixel_count());
}

TEST_F(DeadPixel, MissingLineLimitFailsEveryHardPath) {
    std::string cfg = fxtest::read_file(root_path("/etc/tarnex/sysparms/sim6410/tarnex_config.xml"));
    // The length comes from the literal element, so this text has to change together with the
    // limit in the config file.
    cfg.erase(cfg.find("<badlinemax>"), std::string("<badlinemax>2</badlinemax>").size());
    fxtest::write_file(root_path("/etc/tarnex/sysparms/sim6410/tarnex_config.xml"), cfg);
    EXPECT_EQ(-4, deadpixel_test());
    // Here the pixels were judged and none was dead, hence 0 and not -1; the verdict fails on the
    // line limit alone.
    EXPECT_EQ(0, get_deadpixel_count());
}

TEST_F(DeadPixelOtherChip, WithoutTheRepairACleanSensorPassesAndStuckPixelsFail) {
    EXPECT_EQ(0, deadpixel_test());
    stuck(14);
    // Fourteen is above this chip's limit of 10.
    EXPECT_EQ(-4, deadpixel_test());
    EXPECT_EQ(14, get_deadpixel_count());
}

// The limit of 10 is inclusive on the normal path too: eleven fail, and taking one away passes.
TEST_F(DeadPixelOtherChip, NormalPathCountsEveryPixelThatDoesNotRespond) {
    scene().finger = true;
    stuck(11);
    EXPECT_EQ(-4, deadpixel_test());
    EXPECT_EQ(11, get_deadpixel_count());
    scene().stuck.pop_back();
    EXPECT_EQ(0, deadpixel_test());
    EXPECT_EQ(10, get_deadpixel_count());
}

TEST_F(DeadPixelOtherChip, MismatchedLeadLengthShiftsTheFrameAndFails) {
    // The chip sends one lead byte more than the device layer drops: the
    // marker bytes land inside every burst.
    scene().lead_bytes = 5;
    EXPECT_EQ(-4, deadpixel_test());
}

// Every geometry, clear and under a finger: the count is of the pixels the
// sensor gives, not of a frame smoothed before judging (under a finger the
// 64-column chips once lost some to the repair).
class DeadPixelEveryChip : public DeadPixel, public ::testing::WithParamInterface<std::string> {
protected:
    // GoogleTest sets the parameter before it constructs the fixture, so GetParam can be used this
    // early.
    DeadPixelEveryChip() { chip_name_ = GetParam(); }
};

TEST_P(DeadPixelEveryChip, StuckPixelsCountedExactly) {
    // A clear sensor takes the hard path and a finger the normal one, so both judges must agree on
    // 0 and on 12 for each chip.
    for (const bool finger : {false, true}) {
        scene().finger = finger;
        // stuck() appends, so without this the second round would start with the twelve pixels of
        // the first.
        scene().stuck.clear();
        EXPECT_EQ(0, deadpixel_test()) << "finger " << finger;
        EXPECT_EQ(0, get_deadpixel_count()) << "finger " << finger;
        stuck(12);
        EXPECT_EQ(-4, deadpixel_test()) << "finger " << finger;
        EXPECT_EQ(12, get_deadpixel_count()) << "finger " << finger;
    }
}

// Takes the names from the simulator's own chip table, so a chip added there is tested without a
// change here.
std::vector<std::string> chip_names() {
    std::vector<std::string> v;
    for (const auto& c : fxsim::chips()) v.emplace_back(c.name);
    return v;
}
// The chip name becomes the end of the test name. GoogleTest requires such names to be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Chips, DeadPixelEveryChip, ::testing::ValuesIn(chip_names()),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });

}  // namespace
