// Corner detection: sizes too small to hold a corner, the cap of 350 and the
// suppression around each corner, the strongest corners first, corners and
// their angles following a quarter turn of the picture, the finger mask,
// and the gradient directions the angles are measured in.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "alloc_fail.h"
#include "tavro_fixtures.h"

namespace {

using namespace tavrotest;

struct Corners {
    uint32_t rc = 0;
    std::vector<tavro_corner_t> list;
};

Corners detect(const Image& img, uint32_t segmented = 0) {
    Corners out;
    tavro_corner_t* c = nullptr;
    int32_t n = -1;
    out.rc = tavro_detect_corners(img.px.empty() ? nullptr : img.px.data(), img.rows, img.cols, segmented, &c, &n);
    if (out.rc == 0) {
        EXPECT_NE(c, nullptr);
        EXPECT_GE(n, 0);
        out.list.assign(c, c + n);
    }
    std::free(c);
    return out;
}

Image noise(uint32_t rows, uint32_t cols, uint32_t seed) {
    std::mt19937 gen(seed);
    Image img{rows, cols, std::vector<uint8_t>(std::size_t(rows) * cols)};
    for (auto& p : img.px) p = uint8_t(gen() & 0xFF);
    return img;
}

TEST(TavroDetect, ImagesBelowNinePixelsAcrossHaveNoCorners) {
    const struct { uint32_t rows, cols; } cases[] = {{1, 1}, {8, 100}, {100, 8}, {8, 8}, {3, 200}};
    for (const auto& c : cases) {
        const Corners k = detect(noise(c.rows, c.cols, 3));
        EXPECT_EQ(k.rc, 0u) << c.rows << "x" << c.cols;
        EXPECT_TRUE(k.list.empty()) << c.rows << "x" << c.cols;
    }
    EXPECT_TRUE(detect(Image{9, 9, std::vector<uint8_t>(81, 200)}).list.empty());
    // Nine across is enough for the one candidate position in the middle.
    Image dot{9, 9, std::vector<uint8_t>(81, 0)};
    dot.px[4 * 9 + 4] = 255;
    const Corners one = detect(dot);
    ASSERT_EQ(one.list.size(), 1u);
    EXPECT_EQ(one.list[0].x, 4);
    EXPECT_EQ(one.list[0].y, 4);
}

TEST(TavroDetect, AtMost350CornersApartAndAwayFromTheBorder) {
    for (uint32_t size : {96u, 160u}) {
        const Corners k = detect(noise(size, size, size));
        ASSERT_EQ(k.rc, 0u);
        EXPECT_EQ(k.list.size(), 350u) << size;
        for (std::size_t i = 0; i < k.list.size(); ++i) {
            const auto& a = k.list[i];
            EXPECT_GE(a.x, 4);
            EXPECT_GE(a.y, 4);
            EXPECT_LE(a.x, size - 5);
            EXPECT_LE(a.y, size - 5);
            for (std::size_t j = 0; j < i; ++j) {
                const int dx = a.x - k.list[j].x, dy = a.y - k.list[j].y;
                ASSERT_GT(dx * dx + dy * dy, 4) << i << " " << j;
            }
        }
    }
}

TEST(TavroDetect, StrongerCornersComeFirst) {
    // Three bright squares on black, of falling contrast: the four corners
    // of the brightest come first, then those of the next.
    Image img{64, 160, std::vector<uint8_t>(64 * 160, 0)};
    const uint8_t level[3] = {250, 150, 60};
    for (uint32_t s = 0; s < 3; ++s)
        for (uint32_t r = 20; r < 44; ++r)
            for (uint32_t c = 16 + 50u * s; c < 40 + 50u * s; ++c) img.px[r * 160 + c] = level[s];
    const Corners k = detect(img);
    ASSERT_GE(k.list.size(), 8u);
    for (std::size_t i = 0; i < 8; ++i) {
        const int square = (k.list[i].x - 6) / 50;
        EXPECT_EQ(square, i < 4 ? 0 : 1) << i << " at " << k.list[i].x << "," << k.list[i].y;
        EXPECT_TRUE(k.list[i].y < 26 || k.list[i].y > 38) << i;
    }
}

TEST(TavroDetect, QuarterTurnMovesCornersAndTurnsTheirAngles) {
    const Image img = normalised(finger_image(77, 160));
    const Corners a = detect(img), b = detect(quarter_turn(img));
    ASSERT_EQ(a.list.size(), 350u);
    std::size_t found = 0;
    for (const auto& c : a.list) {
        const tavro_corner_t want = quarter_turn(c, img.rows);
        for (const auto& d : b.list)
            if (d.x == want.x && d.y == want.y) {
                ++found;
                EXPECT_EQ(d.angle, want.angle);
                EXPECT_EQ(d.strength, want.strength);
            }
    }
    // Equal responses may be walked in another order, so a few differ.
    EXPECT_GE(found * 100, a.list.size() * 80);
}

TEST(TavroDetect, CornerAngleIsTheDominantEdgeNormalRefinedWithinItsBin) {
    // A bright wedge between a horizontal edge and one of slope 2: the
    // slanted edge dominates the corner's window, and its normal into the
    // bright side points at -26.57 degrees, 237.1 in 1/256 turn (bin 29 and
    // a sub-bin step up). The picture turned half way points 128 further.
    const struct {
        bool half_turn;
        uint16_t x, y;
        int angle;
    } cases[] = {{false, 21, 21, 237}, {true, 18, 18, 109}};
    for (const auto& c : cases) {
        Image img{40, 40, std::vector<uint8_t>(1600, 30)};
        for (int r = 0; r < 40; ++r)
            for (int col = 0; col < 40; ++col) {
                const int y = c.half_turn ? 39 - r : r, x = c.half_turn ? 39 - col : col;
                if (y >= 20 && x >= 20 && y - 20 < 2 * (x - 20) + 2) img.px[std::size_t(r) * 40 + col] = 220;
            }
        const Corners k = detect(img);
        ASSERT_FALSE(k.list.empty());
        EXPECT_EQ(k.list[0].x, c.x);
        EXPECT_EQ(k.list[0].y, c.y);
        EXPECT_EQ(k.list[0].angle, c.angle) << c.half_turn;
    }
}

TEST(TavroDetect, SegmentedDetectionStaysOnTheFinger) {
    // The left 64 columns are background.
    Image img = normalised(finger_image(12, 160));
    for (uint32_t r = 0; r < img.rows; ++r)
        for (uint32_t c = 0; c < 64; ++c) img.px[r * img.cols + c] = 255;
    auto finger_share = [&](const tavro_corner_t& k) {
        int finger = 0, all = 0;
        for (int dy = -4; dy <= 4; ++dy)
            for (int dx = -4; dx <= 4; ++dx) {
                const int y = k.y + dy, x = k.x + dx;
                if (y < 0 || x < 0 || y >= int(img.rows) || x >= int(img.cols)) continue;
                ++all;
                finger += img.at(uint32_t(y), uint32_t(x)) != 255;
            }
        return 255 * finger / all;
    };
    const Corners seg = detect(img, 1), plain = detect(img, 0);
    ASSERT_GT(seg.list.size(), 100u);
    for (const auto& k : seg.list) EXPECT_GE(finger_share(k), 220) << k.x << "," << k.y;
    std::size_t on_edge = 0;
    for (const auto& k : plain.list) on_edge += finger_share(k) < 220;
    EXPECT_GT(on_edge, 0u);
}

TEST(TavroDetect, GradientDirectionsAndLengths) {
    // Ramps of 4 grey levels per pixel: the Sobel pair is (+-4, 0) or (0, +-4)
    // after its division by 8, so the length is 4 and the direction the ramp's.
    const struct {
        int dx, dy;
        uint8_t angle;
    } cases[] = {{1, 0, 0}, {0, 1, 64}, {-1, 0, 128}, {0, -1, 192}, {1, 1, 32}};
    for (const auto& c : cases) {
        Image img{12, 12, std::vector<uint8_t>(144)};
        for (int r = 0; r < 12; ++r)
            for (int col = 0; col < 12; ++col) img.px[r * 12 + col] = uint8_t(100 + 4 * (c.dx * col + c.dy * r));
        std::vector<uint8_t> angles(144, 77), lengths(144, 77);
        ASSERT_EQ(tavro_calculate_angles_and_magnitude_sobel(img.px.data(), 12, 12, angles.data(), lengths.data()), 0u);
        EXPECT_EQ(angles[5 * 12 + 6], c.angle) << c.dx << "," << c.dy;
        EXPECT_EQ(lengths[5 * 12 + 6], c.dx && c.dy ? 6 : 4);
        EXPECT_EQ(lengths[0], 0);  // the Sobel border
    }
}

TEST(TavroDetect, AllocationFailuresReturnNoCorners) {
    const Image img = normalised(finger_image(5, 96));
    const long runs = fxtest::for_each_alloc_failure([&] {
        tavro_corner_t* c = nullptr;
        int32_t n = -7;
        const uint32_t rc = tavro_detect_corners(img.px.data(), img.rows, img.cols, 1, &c, &n);
        if (fxtest::alloc_failed()) {
            EXPECT_EQ(rc, 9u);
            EXPECT_EQ(c, nullptr);
            EXPECT_EQ(n, -7);
        } else {
            EXPECT_EQ(rc, 0u);
            EXPECT_GT(n, 0);
        }
        std::free(c);
    });
    EXPECT_GE(runs, 8);
}

}  // namespace
