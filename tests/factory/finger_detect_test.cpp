// Finger presence on the simulated sensor: the pipeline's verdict decides.
#include "capture_fixture.h"
#include "capturetests.h"

namespace {

class FingerDetectRun : public capturetest::CaptureTest {};

TEST_F(FingerDetectRun, FingerPassesAtTheFirstAttemptAndLeavesTheSensorDown) {
    press();
    fxtest::LogCapture logs;
    EXPECT_EQ(0, finger_detect());
    EXPECT_EQ(1, presses());
    EXPECT_EQ(0, sim().open_fds());
    EXPECT_TRUE(logs.contains("FingerDetect test result -- PASS\n"));
    EXPECT_FALSE(logs.contains("\n Enter")) << "no enter line";
}

TEST_F(FingerDetectRun, EmptySensorFailsAfterTenPresses) {
    fxtest::LogCapture logs;
    EXPECT_EQ(-3, finger_detect());
    EXPECT_EQ(10, presses());
    EXPECT_EQ(0, sim().open_fds());
    EXPECT_TRUE(logs.contains("FingerDetect test result -- FAIL\n"));
}

TEST_F(FingerDetectRun, EveryRefusalOfThePipelineCountsAsNoFinger) {
    // The first capture's frames are all refused, the second capture's taken.
    press();
    judge_by_press([](int press) { return press == 1 ? -1 : 0; });
    EXPECT_EQ(0, FingerDetect());
    EXPECT_EQ(2, presses());
    // Too little of the sensor covered, every time.
    judge_by_press([](int) { return 2; });
    EXPECT_EQ(-3, FingerDetect());
    EXPECT_EQ(12, presses());
}

TEST_F(FingerDetectRun, NoSensorIsMinusOneAndNoCapture) {
    sim().faults().open_fails = true;
    EXPECT_EQ(-1, FingerDetect());
    EXPECT_EQ(-1, FingerState_Init());
    EXPECT_EQ(0, presses());
}

TEST_F(FingerDetectRun, ProbeKeepsTheSensorUpBetweenCaptures) {
    ASSERT_EQ(0, FingerState_Init());
    EXPECT_EQ(-3, FingerState_Run());
    press();
    EXPECT_EQ(0, FingerState_Run());
    EXPECT_EQ(0, FingerState_Run());
    EXPECT_EQ(3, presses());
    EXPECT_EQ(1, sim().open_fds());
    EXPECT_EQ(0, FingerState_Deinit());
    EXPECT_EQ(0, sim().open_fds());
    // Without a buffer it only brings the sensor down.
    EXPECT_EQ(0, FingerState_Deinit());
}

}  // namespace
