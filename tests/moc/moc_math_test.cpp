/*
 * Compares the card matcher's integer angle, sine and root helpers with floating-point or
 * hand-worked results, angles being in 1/256 turn. A sweep bounds the arctangent's error, and the
 * other tests pin exact values on the axes, at the wrap and at the ends of the input ranges.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "qv_moc.h"

namespace {

TEST(MocMathTest, Atan2WithinOneUnitEverywhere) {
    for (int y = -300; y <= 300; y += 7) {
        for (int x = -300; x <= 300; x += 5) {
            if (x == 0) continue;
            const double exact = std::atan2(double(y), double(x)) * 128.0 / M_PI;
            const double got = lc_atan2f_(static_cast<int16_t>(y), static_cast<int16_t>(x));
            // Takes the difference round the circle, so that 255 against an exact -0.9 counts as
            // 0.1 and not 255.9. Adding 512 keeps the argument of fmod positive, and values above
            // 128 then fold to the negative side.
            double d = std::fmod(got - exact + 512.0, 256.0);
            if (d > 128) d -= 256;
            ASSERT_LE(std::fabs(d), 1.0) << x << "," << y;
        }
    }
    const int16_t big = 32767, small = -32768;
    EXPECT_NEAR(lc_atan2f_(big, big), 32, 1);
    EXPECT_NEAR(lc_atan2f_(small, small), 160, 1);
}

TEST(MocMathTest, Atan2Axes) {
    struct Case {
        int16_t y, x;
        uint8_t a;
    } cases[] = {{0, 0, 0},  {5, 0, 64},  {-5, 0, 192},  {0, 9, 0},   {0, -9, 128},
                 {7, 7, 32}, {7, -7, 96}, {-7, -7, 160}, {-7, 7, 224}};
    for (const auto& c : cases) EXPECT_EQ(lc_atan2f_(c.y, c.x), c.a) << c.x << "," << c.y;
}

TEST(MocMathTest, AngleHelpersAtTheWrap) {
    EXPECT_EQ(lc_angle_difference(0, 255), 1);
    EXPECT_EQ(lc_angle_difference(0, 128), 128);
    EXPECT_EQ(lc_angle_difference_signed(250, 4), 10);
    EXPECT_EQ(lc_angle_difference_signed(4, 250), -10);
    EXPECT_EQ(lc_angle_difference_signed(0, 128), -128);
    EXPECT_EQ(lc_angle_average(250, 6), 0);  // 128 - 128
    EXPECT_EQ(lc_angle_average(10, 20), 15);
    EXPECT_EQ(lc_sin_(64), 16384);
    EXPECT_EQ(lc_cos_(128), -16384);
    EXPECT_EQ(lc_sqrt16_(65535), 255);
    EXPECT_EQ(lc_sqrt16_(52), 7);
    EXPECT_EQ(lc_sqrt16_(30), 5);
    EXPECT_EQ(lc_sqrt_32(0xFFFFFFFFu), 65535u);
}

}  // namespace
