// The enrol-and-verify self test on the simulated sensor through the real
// adapter and frame judge.
#include <algorithm>
#include <string>
#include <vector>

#include "adapter_state.h"
#include "alloc_fail.h"
#include "capture_fixture.h"
#include "capturetests.h"
#include "paser_config.h"

namespace {

class XTest : public capturetest::CaptureTest {
protected:
    void SetUp() override {
        CaptureTest::SetUp();
        scripted_judge(false);  // the adapter's own judge
        rough_ = fxsim::with_skin_grain(finger_, 3);
    }
    std::string cfg_file() const { return root_path("/etc/tarnex/sysparms/" + chip_name_ + "/tarnex_config.xml"); }
    std::string common_file() const { return root_path("/etc/tarnex/sysparms/tx_common_cfg.xml"); }
    // Sets an element under TXAlg of the chip's configuration file (before
    // the process first reads it), replacing the file's own.
    void add_setting(const std::string& key, const std::string& text) {
        remove_setting(key);
        std::string xml = fxtest::read_file(cfg_file());
        xml.insert(xml.find("    </TXAlg>"), "      <" + key + ">" + text + "</" + key + ">\n");
        fxtest::write_file(cfg_file(), xml);
    }
    void remove_setting(const std::string& key) {
        std::string xml = fxtest::read_file(cfg_file());
        const std::string open = "<" + key + ">", close = "</" + key + ">\n";
        const size_t at = xml.find(open);
        if (at == std::string::npos) return;
        const size_t line = xml.rfind('\n', at) + 1;
        xml.erase(line, xml.find(close, at) + close.size() - line);
        fxtest::write_file(cfg_file(), xml);
    }
    int enrolments(const fxtest::LogCapture& logs) const {
        int n = 0;
        for (const auto& r : logs.records()) n += r.msg.find("before add image") != std::string::npos;
        return n;
    }
};

TEST_F(XTest, EnrolsThreeFramesAndRecognisesTheLast) {
    add_setting("iMaxTemplateNum", "3");
    fxsim::press(sim(), rough_);
    fxtest::LogCapture logs;
    EXPECT_EQ(0, X_test());
    EXPECT_EQ(3, presses());
    EXPECT_EQ(3, enrolments(logs));
    EXPECT_TRUE(logs.contains("\n Enter X test !!!\n"));
    EXPECT_TRUE(logs.contains("progress = 100\n"));
    EXPECT_TRUE(logs.contains("X test result -- PASS\n"));
    EXPECT_EQ(0, sim().open_fds());
    EXPECT_EQ(3, txadapter::g_settings.update_max);
    EXPECT_EQ(3, txadapter::g_settings.enroll_max);
    EXPECT_EQ(1, txadapter::g_settings.enroll_same_area);
}

// The template count decides how many accepted frames complete the
// enrolment; without the key (0 here) the progress never moves.
class XTemplateCount : public XTest, public ::testing::WithParamInterface<int> {};

TEST_P(XTemplateCount, AcceptedFramesNeeded) {
    const int count = GetParam();
    if (count) add_setting("iMaxTemplateNum", std::to_string(count));
    else remove_setting("iMaxTemplateNum");
    fxsim::press(sim(), rough_);
    fxtest::LogCapture logs;
    const int r = XFunction();
    if (count == 0) {
        EXPECT_EQ(-9, r);
        EXPECT_EQ(15, presses());
        EXPECT_FALSE(logs.contains("progress = 100\n"));
    } else {
        EXPECT_EQ(0, r);
        EXPECT_EQ(std::min(count, 3), presses());
    }
}

INSTANTIATE_TEST_SUITE_P(Counts, XTemplateCount, ::testing::Values(0, 1, 2, 12));

TEST_F(XTest, RefusedCapturesUseUpTheFifteenAttempts) {
    add_setting("iMaxTemplateNum", "3");
    fxsim::press(sim(), rough_);
    // The frame loop hands out a frame of every other capture only.
    scripted_judge(true);
    judge_by_press([](int press) { return press % 2 ? -1 : 0; });
    EXPECT_EQ(0, XFunction());
    EXPECT_EQ(6, presses());
    fxsim::release(sim());
    EXPECT_EQ(-9, XFunction());
    EXPECT_EQ(6 + 15, presses());
}

TEST_F(XTest, SettingsPersistButTheTemplateCountIsReadEveryRun) {
    add_setting("iMaxTemplateNum", "3");
    add_setting("isamearea_dist", "50");
    add_setting("update_MaskID", "0x05040302");
    std::string common = fxtest::read_file(common_file());
    const std::string from = "<EnrollSameAreaCheckMaskID>0<",
                      to = "<EnrollSameAreaCheckMaskID>1" + std::string(31, '0') + "<";
    common.replace(common.find(from), from.size(), to);
    fxtest::write_file(common_file(), common);
    fxsim::press(sim(), rough_);
    ASSERT_EQ(0, XFunction());
    const auto& s = txadapter::g_settings;
    EXPECT_EQ(50, s.samearea_dist);
    EXPECT_EQ(2, s.run_update_verify_flag);
    EXPECT_EQ(3, s.update_success_count_threshold);
    EXPECT_EQ(4, s.verify_success_count_threshold);
    EXPECT_EQ(5, s.verify_failed_count_threshold);
    EXPECT_EQ(0x80000000u, s.same_area_check_mask);

    // Emptied keys: the template count falls to 0, the others keep what
    // they had; a mask of 0 changes none of the four.
    ASSERT_EQ(0, set_node_value(cfg_file().c_str(), "device/SysParam/TXAlg/iMaxTemplateNum", ""));
    ASSERT_EQ(0, set_node_value(cfg_file().c_str(), "device/SysParam/TXAlg/isamearea_dist", ""));
    ASSERT_EQ(0, set_node_value(cfg_file().c_str(), "device/SysParam/TXAlg/update_MaskID", "0"));
    EXPECT_EQ(-9, XFunction());
    EXPECT_EQ(0, s.update_max);
    EXPECT_EQ(50, s.samearea_dist);
    EXPECT_EQ(2, s.run_update_verify_flag);
    EXPECT_EQ(5, s.verify_failed_count_threshold);
}

// The adapter refuses to store an enrolment without a subtemplate.
TEST_F(XTest, TemplateBudgetTooSmallForAnySubtemplateIsNotStored) {
    add_setting("iMaxTemplateNum", "3");
    add_setting("imax_template_size", "40");
    fxsim::press(sim(), rough_);
    fxtest::LogCapture logs;
    EXPECT_EQ(-9, X_test());
    EXPECT_TRUE(logs.contains("progress = 100\n"));
    EXPECT_TRUE(logs.contains("holds no subtemplate within max_template_size 40"));
    EXPECT_TRUE(logs.contains("X test result -- FAIL\n"));
}

TEST_F(XTest, NoFrameBufferIsMinusTen) {
    add_setting("iMaxTemplateNum", "3");
    fxsim::press(sim(), rough_);
    ASSERT_EQ(0, XFunction());  // the process's first bring-up allocates once
    {
        fxtest::AllocFailure first(1);
        EXPECT_EQ(-10, XFunction());
    }
    EXPECT_EQ(0, sim().open_fds());
    EXPECT_EQ(0, XFunction());
}

TEST_F(XTest, NoSensor) {
    sim().faults().open_fails = true;
    EXPECT_EQ(-1, XFunction());
    EXPECT_EQ(0, presses());
}

// The test verifies the frame it enrolled last, which is part of the
// template it verifies against: a second finger that completes the
// enrolment is recognised like the first.
TEST_F(XTest, SecondFingerCompletingTheEnrolmentIsRecognised) {
    add_setting("iMaxTemplateNum", "3");
    const auto other =
        fxsim::with_skin_grain(fxsim::finger_impression(4, 1, sim().chip().frame_w, sim().chip().frame_h), 4);
    fxsim::press_series(sim(), {&rough_, &rough_, &other});
    EXPECT_EQ(0, XFunction());
    EXPECT_EQ(3, presses());
}

}  // namespace
