/*
 * Feeds CheckImage synthetic frames in which chosen blocks carry ridges, and checks both its
 * return value and the state it writes. Counts carry over from one call to the next, so run
 * applies the settings and resets before it plays its steps in order. The frame size selects the
 * rule, so the same blocks can give different answers at different sizes. The remaining tests
 * cover logging, the threshold, the in-place correction at 118 x 110 and an unlisted size.
 */
#include <vector>

#include <gtest/gtest.h>

#include "FingerDetect.h"
#include "fingercheck_settings.h"
#include "frames.h"
#include "fxtest.h"

namespace {

using callib_test::block_origin;
using callib_test::Frame;
using callib_test::ridges;

Frame frame_with(int w, int h, std::vector<int> strong) {
    // Flat grey has no contrast, so only the listed blocks can look like finger.
    Frame f(w, h, 128);
    for (int k : strong) {
        int x, y;
        block_origin(k, w, h, 8, &x, &y);
        ridges(f, x, y, 32, 32);
    }
    return f;
}

const std::vector<int> kFinger = {0, 1, 2, 3, 4};
const std::vector<int> kEdge = {0, 1};
const std::vector<int> kNone = {};
const std::vector<int> kThree = {0, 2, 4};
const std::vector<int> kFour = {0, 1, 2, 3};

struct Step {
    const std::vector<int>* blocks;
    int want_result, want_state;
};

void run(int w, int h, const std::vector<Step>& steps) {
    callib::set_finger_check_settings(3, 9, 3, 8);
    // Clears frames counted by an earlier sequence; otherwise the first finger step could already
    // report 1.
    CheckImage_Reset();
    int i = 0;
    for (const Step& s : steps) {
        Frame f = frame_with(w, h, *s.blocks);
        // No step expects 99, so a call that leaves state unwritten fails the check.
        int state = 99;
        EXPECT_EQ(CheckImage(f.data(), w, h, &state), s.want_result) << w << "x" << h << " step " << i;
        EXPECT_EQ(state, s.want_state) << w << "x" << h << " step " << i;
        ++i;
    }
}

TEST(CheckImage, FingerNeedsConsecutiveFrames) {
    // Every chip family debounces a full finger over the state count.
    for (auto [w, h] : {std::pair{128, 109}, {64, 100}, {80, 200}, {80, 194}, {64, 176}, {160, 160}})
        run(w, h,
            {{&kFinger, 0, 1}, {&kFinger, 0, 1}, {&kFinger, 1, 1}, {&kFinger, 1, 1}, {&kNone, 0, 0}, {&kFinger, 0, 1}});
}

// State describes the current frame, while the result depends on the run so far. At 80 x 194 the
// steps edge, finger, edge return 1 on the third although its state is -1.
TEST(CheckImage, PartialFingerPerFamily) {
    // 7309 family counts partial fingers on their own and reports -1 after enough.
    run(104, 100, {{&kEdge, 0, -1}, {&kEdge, 0, -1}, {&kEdge, -1, -1}, {&kFinger, 0, 1}, {&kEdge, 0, -1}});
    // 7318 family counts a partial finger as a finger frame.
    run(80, 194, {{&kEdge, 0, -1}, {&kFinger, 0, 1}, {&kEdge, 1, -1}, {&kNone, 0, 0}});
    // 80 x 200: -1 is below the threshold, no finger.
    run(80, 200, {{&kEdge, 0, 0}, {&kFinger, 0, 1}});
    // 160 x 160 wants more than three blocks, whatever the threshold.
    run(160, 160, {{&kThree, 0, 0}, {&kFour, 0, 1}, {&kThree, 0, 0}});
}

class CheckImageLog : public fxtest::RootTest {};

TEST_F(CheckImageLog, TallSensorLogsEachBlockCount) {
    fxtest::write_file(root_path("/system/etc/tarnex/log_cfg.xml"),
                       "<?xml version=\"1.0\"?>\n<tx_log><log_lvl>4</log_lvl></tx_log>\n");
    fxtest::LogCapture log;
    run(80, 194, {{&kEdge, 0, -1}, {&kFinger, 0, 1}, {&kNone, 0, 0}});
    EXPECT_TRUE(log.contains("fingerState = -1\n"));
    // The log carries the block count, 5 for kFinger, where the state returned for the same frame
    // is 1.
    EXPECT_TRUE(log.contains("fingerState = 5\n"));
    EXPECT_TRUE(log.contains("fingerState = 0\n"));
}

TEST(CheckImage, ThresholdComesFromTheSettings) {
    // Compared with run, the first value rises from 3 to 4, so three blocks no longer count, and
    // the third drops from 3 to 1, so a single finger frame already returns 1.
    callib::set_finger_check_settings(4, 9, 1, 8);
    CheckImage_Reset();
    Frame three = frame_with(80, 194, kThree), four = frame_with(80, 194, kFour);
    int state = 0;
    EXPECT_EQ(CheckImage(three.data(), 80, 194, &state), 0);
    EXPECT_EQ(state, 0);
    EXPECT_EQ(CheckImage(four.data(), 80, 194, &state), 1);
    EXPECT_EQ(state, 1);
}

TEST(CheckImage, SmallSensorCorrectsTheFrameOfAFinger) {
    callib::set_finger_check_settings(3, 9, 3, 8);
    Frame none = frame_with(118, 110, kNone);
    none.at(50, 50) = 0;  // a dot the correction would change
    const std::vector<uint8_t> before = none.px;
    int state = 9;
    EXPECT_EQ(CheckImage(none.data(), 118, 110, &state), 0);
    EXPECT_EQ(state, 0);
    EXPECT_EQ(none.px, before);

    Frame finger = frame_with(118, 110, kFinger);
    finger.at(50, 50) = 0;
    std::vector<uint8_t> want = finger.px;
    // The expected pixels come from correcting a copy. CheckImage must apply the same correction
    // in place even though its result is still 0.
    b_imageCorrect(want.data());
    EXPECT_EQ(CheckImage(finger.data(), 118, 110, &state), 0);
    EXPECT_EQ(state, 1);
    EXPECT_EQ(finger.px, want);
}

TEST(CheckImage, UnknownSizeIsNoFinger) {
    fxtest::LogCapture log;
    Frame f = frame_with(96, 96, kFinger);
    int state = 7;
    EXPECT_EQ(CheckImage(f.data(), 96, 96, &state), 0);
    EXPECT_EQ(state, 0);
    EXPECT_TRUE(log.contains("no finger check for 96 x 96"));
}

}  // namespace
