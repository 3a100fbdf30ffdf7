/*
 * Checks the split of a frame into finger and background. CalcBiThr picks a grey threshold,
 * CalculateCoverage writes a mask with 0 for finger and 255 for background, and later tests cover
 * enclosed gaps, the centroid, the location and a contrast stretch. Grid and block sizes set
 * through SetCoverageParam persist between calls, so the tests set the sizes they need; the one
 * that relies on the defaults comes before those that change them. Expected results come from
 * reference code, known shapes or hand-worked numbers.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "Coverage.h"
#include "coverage_internal.h"
#include "frames.h"
#include "fx_alloc.h"

namespace {

using callib_test::Frame;

void set_param(int gw, int gh, int bw, int bh, int delta = 10) {
    int p[5] = {gw, gh, bw, bh, delta};
    // ASSERT_EQ needs a void function and on failure leaves only this helper; the calling test
    // carries on.
    ASSERT_EQ(SetCoverageParam(p), 0);
}

// Otsu by definition: every split scored from scratch.
int otsu_reference(const Frame& f) {
    int64_t hist[256] = {}, total = 0;
    for (uint8_t v : f.px) {
        ++hist[v];
        total += v;
    }
    // The mean is truncated and includes level 255, although the upper class below stops at 254.
    // For two pixels, 50 and 255, m is 152 and the classes see only the 50, so every split scores
    // (50 - 152)^2 = 10404.
    const int64_t m = total / int64_t(f.px.size());
    int best_t = 0;
    int64_t best = 0;
    for (int t = 1; t <= 254; ++t) {
        int64_t c0 = 0, s0 = 0, c1 = 0, s1 = 0;
        for (int v = 0; v < t; ++v) c0 += hist[v], s0 += v * hist[v];
        for (int v = t; v <= 254; ++v) c1 += hist[v], s1 += v * hist[v];
        // An empty class gets mean 0, which does no harm because its count of 0 cancels its term.
        const int64_t m0 = c0 ? s0 / c0 : 0, m1 = c1 ? s1 / c1 : 0;
        const int64_t b = c1 * (m1 - m) * (m1 - m) + c0 * (m0 - m) * (m0 - m);
        // The strict comparison keeps the lowest of equal splits, 1 in the example of 50 and 255.
        // A constant frame of 99 scores 0 everywhere and leaves the threshold at 0.
        if (b > best) best = b, best_t = t;
    }
    return best_t;
}

TEST(CoverageThreshold, OtsuAgainstDefinition) {
    std::mt19937 rng(4);
    for (auto [w, h] : {std::pair{132, 114}, {7, 300}, {1, 1}, {256, 255}}) {
        for (int kind = 0; kind < 4; ++kind) {
            Frame f(w, h);
            for (uint8_t& v : f.px) {
                switch (kind) {
                    case 0: v = uint8_t(rng()); break;
                    case 1: v = rng() % 3 ? uint8_t(180 + rng() % 40) : uint8_t(40 + rng() % 30); break;
                    case 2: v = rng() % 2 ? 255 : uint8_t(rng() % 100); break;  // saturated half
                    default: v = 99;
                }
            }
            int thr = -5;
            ASSERT_EQ(callib::coverage::CalcBiThr(f.data(), w, h, &thr), 0);
            EXPECT_EQ(thr, otsu_reference(f)) << w << "x" << h << " kind " << kind;
        }
    }
    int thr = 7;
    // Null input fails but still writes the output, replacing 7 by 0.
    EXPECT_EQ(callib::coverage::CalcBiThr(nullptr, 3, 3, &thr), -1);
    EXPECT_EQ(thr, 0);
}

TEST(CoverageParams, SizesBelowOneAreRefused) {
    // Each row spoils one of the four sizes and leaves the others valid, so a missing check shows
    // up on its own.
    int bad[][5] = {{0, 114, 2, 2, 10}, {132, 0, 2, 2, 10}, {132, 114, 0, 2, 10}, {132, 114, 2, -1, 10}};
    for (auto& p : bad) EXPECT_EQ(SetCoverageParam(p), -1);
    EXPECT_EQ(SetCoverageParam(nullptr), -1);
    // The defaults still hold: one 132 x 114 grid with 2 x 2 blocks.
    Frame f(132, 114, 255);
    for (int y = 10; y < 30; ++y)
        for (int x = 20; x < 60; ++x) f.at(x, y) = uint8_t((x + y) % 8 < 4 ? 30 : 200);
    std::vector<uint8_t> m(f.px.size(), 7);
    ASSERT_EQ(CalculateCoverage(f.data(), m.data(), 132, 114), 0);
    EXPECT_EQ(m[15 * 132 + 30], 0);
    EXPECT_EQ(m[50 * 132 + 100], 255);
}

// Ridges inside an ellipse on a saturated background; the true mask beside it.
Frame finger(int w, int h, std::vector<uint8_t>* truth) {
    Frame f(w, h, 255);
    truth->assign(f.px.size(), 255);
    std::mt19937 rng(17);
    const double cx = w * 0.45, cy = h * 0.55, rx = w * 0.32, ry = h * 0.38;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double dx = (x - cx) / rx, dy = (y - cy) / ry;
            if (dx * dx + dy * dy > 1) continue;
            const double s = std::sin(2 * M_PI * (0.8 * x + 0.6 * y) / 9);
            // The weights 0.8 and 0.6 form a unit vector, so ridges repeat every 9 pixels across
            // their direction. With noise of -5..5 the values stay within 35..225, clear of the
            // 255 background.
            f.at(x, y) = uint8_t(std::clamp(130 + 90 * s + int(rng() % 11) - 5, 0.0, 254.0));
            (*truth)[size_t(y) * w + x] = 0;
        }
    return f;
}

// Intersection over union of the zero pixels: 90 shared out of 100 marked in either mask gives
// 0.9. Two masks without finger count as a perfect match, which also avoids dividing by 0.
double iou(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    long inter = 0, uni = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        inter += a[i] == 0 && b[i] == 0;
        uni += a[i] == 0 || b[i] == 0;
    }
    return uni ? double(inter) / uni : 1.0;
}

TEST(CalculateCoverage, SyntheticFingerMatchesItsMask) {
    struct Case {
        int w, h, gw, gh, bw, bh;
    };
    for (const Case c : {Case{160, 160, 40, 32, 4, 2}, Case{80, 200, 40, 50, 4, 5}, Case{200, 80, 50, 40, 5, 4},
                         Case{132, 114, 132, 114, 3, 3}}) {
        // Blocks at least as wide as half a ridge period, so every finger block holds a ridge pixel.
        set_param(c.gw, c.gh, c.bw, c.bh);
        std::vector<uint8_t> truth;
        Frame f = finger(c.w, c.h, &truth);
        std::vector<uint8_t> m(f.px.size());
        ASSERT_EQ(CalculateCoverage(f.data(), m.data(), c.w, c.h), 0);
        EXPECT_GE(iou(m, truth), 0.9) << c.w << "x" << c.h;
        for (uint8_t v : m) ASSERT_TRUE(v == 0 || v == 255);
    }
}

TEST(CalculateCoverage, SmoothingRemovesLoneBlocksAndHoles) {
    set_param(132, 114, 2, 2);
    // The speck covers x 60..61 and y 50..51, exactly one 2 x 2 block (column 30, row 25). The
    // hole further down uses the same block, so in both frames one block differs from all its
    // neighbours.
    Frame speck(132, 114, 255);
    for (int y = 50; y < 52; ++y)
        for (int x = 60; x < 62; ++x) speck.at(x, y) = 0;
    std::vector<uint8_t> m(speck.px.size());
    ASSERT_EQ(CalculateCoverage(speck.data(), m.data(), 132, 114), 0);
    EXPECT_EQ(std::count(m.begin(), m.end(), 0), 0);

    Frame holed(132, 114);
    for (int y = 0; y < 114; ++y)
        for (int x = 0; x < 132; ++x) holed.at(x, y) = uint8_t((x + y) % 8 < 4 ? 30 : 200);
    for (int y = 50; y < 52; ++y)
        for (int x = 60; x < 62; ++x) holed.at(x, y) = 254;
    ASSERT_EQ(CalculateCoverage(holed.data(), m.data(), 132, 114), 0);
    EXPECT_EQ(std::count(m.begin(), m.end(), 255), 0);
}

TEST(CalculateCoverage, UntiledRemainderIsNoFinger) {
    struct Case {
        int w, h, gw, gh, bw, bh;
    };
    for (const Case c : {Case{150, 120, 132, 114, 2, 2}, Case{90, 70, 45, 35, 4, 4}, Case{100, 90, 132, 114, 2, 2},
                         Case{61, 200, 20, 50, 3, 7}}) {
        set_param(c.gw, c.gh, c.bw, c.bh);
        Frame f(c.w, c.h);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) f.at(x, y) = uint8_t((x + y) % 8 < 4 ? 30 : 200);
        std::vector<uint8_t> m(f.px.size(), 7);
        ASSERT_EQ(CalculateCoverage(f.data(), m.data(), c.w, c.h), 0);
        // Whole grids times whole blocks per grid. For 90 x 70 with 45 x 35 grids and 4 x 4 blocks
        // this is 2 * 11 = 22 by 2 * 8 = 16 blocks. A frame narrower than one grid, such as 100
        // against 132, has none and becomes all background, still with result 0.
        const int nbx = (c.w / c.gw) * (c.gw / c.bw), nby = (c.h / c.gh) * (c.gh / c.bh);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                // Blocks run end to end from the origin and do not restart at a grid edge. In the
                // 90 x 70 case x = 87 falls in block 21 and is mapped, while 88..89 are left over.
                const bool mapped = x / c.bw < nbx && y / c.bh < nby;
                ASSERT_EQ(m[size_t(y) * c.w + x], mapped ? 0 : 255) << c.w << "x" << c.h << " at " << x << "," << y;
            }
    }
}

TEST(CalculateCoverage, Failures) {
    Frame f(132, 114);
    // The fill of 7 is neither mask value, so the count at the end proves that no failed call
    // wrote to the mask.
    std::vector<uint8_t> m(f.px.size(), 7);
    EXPECT_EQ(CalculateCoverage(nullptr, m.data(), 132, 114), -1);
    EXPECT_EQ(CalculateCoverage(f.data(), m.data(), 0, 114), -1);
    set_param(10, 10, 11, 2);  // no whole block in a grid
    EXPECT_EQ(CalculateCoverage(f.data(), m.data(), 132, 114), -1);
    // Valid sizes again, so the failures below can come only from the allocations.
    set_param(132, 114, 2, 2);
    for (long nth = 1; nth <= 5; ++nth) {
        fx_alloc_fail_at(nth);
        EXPECT_EQ(CalculateCoverage(f.data(), m.data(), 132, 114), -1) << nth;
        fx_alloc_fail_at(0);
    }
    EXPECT_EQ(std::count(m.begin(), m.end(), 7), long(m.size()));
}

// Ridges in a rectangle of whole blocks on a saturated frame.
Frame rect_finger(int w, int h, int x0, int y0, int x1, int y1) {
    Frame f(w, h, 255);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) f.at(x, y) = uint8_t((x + y) % 8 < 4 ? 30 : 200);
    return f;
}

TEST(CoverageShape, GapsCentroidAndLocation) {
    set_param(132, 114, 2, 2);
    Frame f = rect_finger(132, 114, 20, 10, 110, 100);
    // This gap is 10 x 10 blocks, too large for the smoothing that closes a single-block hole.
    // Being enclosed by finger it reads 128, while background outside the finger stays 255.
    for (int y = 40; y < 60; ++y)
        for (int x = 50; x < 70; ++x) f.at(x, y) = 255;
    std::vector<uint8_t> m(f.px.size());
    ASSERT_EQ(CoverageNoScar(f.data(), m.data(), 132, 114), 0);
    EXPECT_EQ(m[50 * 132 + 60], 128);
    EXPECT_EQ(m[20 * 132 + 30], 0);
    EXPECT_EQ(m[5 * 132 + 5], 255);
    EXPECT_EQ(m[50 * 132 + 120], 255);

    // The 1-based columns 61..100 average 80.5 and the rows 21..60 average 40.5; both are
    // truncated.
    Frame g = rect_finger(132, 114, 60, 20, 100, 60);
    int xc = 0, yc = 0;
    ASSERT_EQ(CenterGet(g.data(), &xc, &yc, 132, 114), 0);
    EXPECT_EQ(xc, 80);  // columns 61..100, 1-based
    EXPECT_EQ(yc, 40);
    int where = -1;
    // The offsets noted below equal percentages of half the frame: (80 - 66) * 100 / 66 = 21 and
    // (40 - 57) * 100 / 57 = -29. Both exceed the limit of 10, so the answer is diagonal.
    ASSERT_EQ(LocationJudge(g.data(), &where, 132, 114, 10), 0);
    EXPECT_EQ(where, DOWN_RIGHT);  // dx = 21, dy = -29

    struct Case {
        int x0, y0, x1, y1, want;
    };
    // Small y counts as DOWN and large y as UP. The MID case has its centroid at 66, 57, half the
    // frame size.
    for (const Case c : {Case{40, 30, 92, 84, MID}, Case{90, 34, 130, 80, RIGHT}, Case{2, 34, 40, 80, LEFT},
                         Case{40, 70, 92, 112, UP}, Case{2, 2, 40, 40, DOWN_LEFT}, Case{92, 70, 130, 112, UP_RIGHT}}) {
        Frame k = rect_finger(132, 114, c.x0, c.y0, c.x1, c.y1);
        ASSERT_EQ(LocationJudge(k.data(), &where, 132, 114, 10), 0);
        EXPECT_EQ(where, c.want) << c.x0 << "," << c.y0;
    }
    EXPECT_EQ(LocationJudge(g.data(), &where, 132, 114, -1), -1);

    // A frame without finger is no error; 0, 0 cannot be a real centroid because positions start
    // at 1.
    Frame empty(132, 114, 255);
    ASSERT_EQ(CenterGet(empty.data(), &xc, &yc, 132, 114), 0);
    EXPECT_EQ(xc, 0);
    EXPECT_EQ(yc, 0);
}

TEST(GreyStretch, MapsBrightPercentilesOntoTheTopRange) {
    // Two rows of ridges at 30, eight rows holding every level 100..199 once.
    Frame f(100, 10);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 100; ++x) f.at(x, y) = y < 2 ? 30 : uint8_t(100 + x);
    ASSERT_EQ(Grey_stretch(f.data(), 100, 10), 0);
    // Otsu gives 101 (class means truncate), so levels from 111 count as
    // bright: lo = 112 (3 percent), hi = 197 (97 percent).
    EXPECT_EQ(f.at(0, 0), 59);
    // The expected values follow 155 + (v - 112) * 100 / 85 with truncating division. Level 150
    // gives 155 + 44 = 199, 102 gives 155 - 11 = 144 and 30 gives 155 - 96 = 59. Level 199 would
    // give 257 and is capped at 255.
    EXPECT_EQ(f.at(50, 5), 199);
    EXPECT_EQ(f.at(2, 5), 144);
    EXPECT_EQ(f.at(12, 5), 155);
    EXPECT_EQ(f.at(96, 5), 253);
    EXPECT_EQ(f.at(97, 5), 255);
    EXPECT_EQ(f.at(99, 9), 255);

    Frame dark(30, 20, 3);  // nothing at or above the cut: unchanged
    const std::vector<uint8_t> before = dark.px;
    ASSERT_EQ(Grey_stretch(dark.data(), 30, 20), 0);
    EXPECT_EQ(dark.px, before);
    EXPECT_EQ(Grey_stretch(nullptr, 30, 20), -1);
}

}  // namespace
