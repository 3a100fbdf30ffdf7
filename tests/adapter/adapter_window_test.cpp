// Which frame windows Init takes for each index: its own sensor's always, a
// frame much smaller than the window its tables were measured at never, with
// a log line whenever the frame is not that window.
#include <string>

#include "adapter_rig.h"
#include "adapter_state.h"
#include "fxtest.h"
#include "geometries.h"

namespace {

using txadapter::frame_window_taken;

enum Outcome { kCalibrated, kTaken, kRefused };

struct Case {
    int algi, cols, rows;
    Outcome want;
};

void expect_outcome(const Case& c) {
    const std::string at =
        "index " + std::to_string(c.algi) + " at " + std::to_string(c.cols) + " x " + std::to_string(c.rows);
    fxtest::LogCapture logs;
    EXPECT_EQ(c.want != kRefused, frame_window_taken(c.algi, c.rows, c.cols)) << at;
    const std::string frame = "frame " + std::to_string(c.cols) + " x " + std::to_string(c.rows) + " (cols x rows) ";
    const std::string index = "index " + std::to_string(c.algi);
    switch (c.want) {
        case kCalibrated: EXPECT_FALSE(logs.contains("(cols x rows)")) << at; break;
        case kTaken: EXPECT_TRUE(logs.contains(frame + "taken: " + index + "'s tables were measured at ")) << at; break;
        case kRefused:
            EXPECT_TRUE(logs.contains(frame + "refused: " + index + " holds its false-accept rate on ")) << at;
            break;
    }
}

// Before any instance exists the requested index decides.
TEST(FrameWindow, EachIndexAgainstTheWindowItsTablesWereMeasuredAt) {
    const Case cases[] = {
        // zyn re_m: measured at 160 x 96; its tall 80 x 194 sensor and the
        // small simulated chips that run the default index are taken
        {0, 160, 96, kCalibrated},
        {0, 80, 194, kTaken},
        {0, 160, 160, kTaken},
        {0, 64, 100, kTaken},
        {0, 48, 96, kRefused},
        // zyn sq_m (indexes 1 and 2): 128 x 128
        {1, 128, 128, kCalibrated},
        {1, 160, 160, kTaken},
        {1, 118, 110, kTaken},
        {1, 96, 96, kRefused},
        {2, 118, 110, kTaken},
        {2, 96, 128, kTaken},
        {2, 96, 96, kRefused},
        // 96 x 96 tables
        {3, 96, 96, kCalibrated},
        {3, 160, 160, kTaken},
        {3, 64, 80, kRefused},
        {4, 96, 96, kCalibrated},
        {4, 80, 80, kTaken},
        {4, 72, 80, kRefused},
        // 64 x 176 tables; the 96 x 96 frame has 82 % of their area
        {5, 64, 176, kCalibrated},
        {5, 96, 96, kTaken},
        {5, 64, 80, kRefused},
        {6, 64, 176, kCalibrated},
        {6, 176, 64, kTaken},
        {6, 64, 100, kTaken},
        {6, 64, 96, kRefused},
        // 64 x 80 tables
        {7, 64, 80, kCalibrated},
        {7, 80, 64, kTaken},
        {7, 64, 64, kTaken},
        {7, 48, 64, kTaken},
        {7, 40, 64, kRefused},
        // sizes that are no frame at all
        {7, 0, 0, kRefused},
        {7, -64, -80, kRefused},
    };
    for (const Case& c : cases) expect_outcome(c);
}

TEST(FrameWindow, EverySensorGeometryIsTakenWithItsOwnIndex) {
    for (const adtest::Geometry& g : adtest::kGeometries) {
        fxtest::LogCapture logs;
        EXPECT_TRUE(frame_window_taken(g.algi, g.rows, g.cols)) << g.name;
        EXPECT_FALSE(logs.contains("refused")) << g.name;
    }
}

int enrol_once(int rows, int cols) {
    adtest::Frame f = adtest::press(5, 100, rows, cols);
    int percent = -1, area = 0;
    const int rc = TXALGADPATER_Enroll(f.data(), 0, nullptr, 0, nullptr, nullptr, 0, &percent, &area, nullptr);
    return rc == 0 ? percent : rc;
}

TEST(FrameWindow, ARefusedInitLeavesTheAdapterUnusableUntilAnInitWithAWindowItHolds) {
    adtest::Settings s;
    s.algi_num = s.algi_fast_num = 1;
    {
        fxtest::LogCapture logs;
        EXPECT_EQ(-1, adtest::init(96, 96, s));
        EXPECT_TRUE(
            logs.contains("frame 96 x 96 (cols x rows) refused: index 1 holds its false-accept rate on 12288 "
                          "pixels or more (its tables were measured at 128 x 128)\n"));
        EXPECT_EQ(-1, enrol_once(96, 96));
        EXPECT_TRUE(logs.contains("adapter used before TXALGADPATER_Init\n"));
    }
    ASSERT_EQ(0, adtest::init(160, 160, s));
    ASSERT_EQ(100 / 8, enrol_once(160, 160));

    // The open enrolment is dropped: the next frame starts a new one.
    EXPECT_EQ(-1, adtest::init(96, 96, s));
    ASSERT_EQ(0, adtest::init(160, 160, s));
    EXPECT_EQ(100 / 8, enrol_once(160, 160));

    // Index 1's instance stays for the process, so its window decides
    // whatever index a later Init names.
    s.algi_num = s.algi_fast_num = 7;
    fxtest::LogCapture logs;
    EXPECT_EQ(-1, adtest::init(80, 64, s));
    EXPECT_TRUE(logs.contains("refused: index 1 holds"));
}

}  // namespace
