// Impressions: two presses of one finger show the same skin where they overlap once the known
// transform is undone, presses of different fingers do not; the ground truth follows the
// transform; the window can be any size anywhere; the skin settings act as named.
#include <gtest/gtest.h>

#include <cmath>

#include "finger/impression.h"
#include "finger/master.h"
#include "measure.h"

namespace {

using namespace fxfinger;
using namespace fxfinger_test;

// Dereferences the result unchecked, so callers must pass an id and class that make_master accepts
// at the default size.
Master master(uint64_t id, FingerClass cls) {
    MasterParams p;
    p.finger_id = id;
    p.cls = cls;
    return *make_master(p);
}

// Places a 128 by 144 window relative to the centre of the finger's outline, so one offset means
// the same place on masters with different outlines. Distortion and noise are fixed at moderate
// values; a test that needs others overwrites them afterwards.
ImpressionParams press(const Master& m, double dx, double dy, double rotation, double pressure, double moisture) {
    ImpressionParams p;
    p.width = 128;
    p.height = 144;
    p.centre_x = m.outline.cx + dx;
    p.centre_y = m.outline.cy + dy;
    p.rotation = rotation;
    p.distortion_px = 3.0;
    p.pressure = pressure;
    p.moisture = moisture;
    p.noise_grey = 6.0;
    return p;
}

// Bilinear interpolation. It also reads the pixels to the right and below, so x may be at most
// width - 2 and y at most height - 2. At x = 10.25 column 10 weighs 0.75 and column 11 weighs
// 0.25.
double sample(const GreyImage& g, double x, double y) {
    int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    double fx = x - x0, fy = y - y0;
    auto v = [&](int xx, int yy) { return static_cast<double>(g.at(xx, yy)); };
    return (v(x0, y0) * (1 - fx) + v(x0 + 1, y0) * fx) * (1 - fy) +
           (v(x0, y0 + 1) * (1 - fx) + v(x0 + 1, y0 + 1) * fx) * fy;
}

// Pixels of `a` carried through the master into `b`, where both touch the finger.
double overlap_correlation(const Impression& a, const Impression& b, size_t& pairs) {
    // The two lists stay paired: a pixel of `a` adds to both or to neither. Values of `a` are
    // taken as they are and values of `b` are interpolated, because the mapped point falls between
    // pixels.
    std::vector<double> va, vb;
    for (int v = 0; v < a.image.height; ++v)
        for (int u = 0; u < a.image.width; ++u) {
            // Grey 255 marks background. Counting it would let two outlines correlate instead of
            // two ridge patterns.
            if (a.image.at(u, v) == 255) continue;
            double x, y, ub, vb_;
            a.to_master(u, v, x, y);
            b.from_master(x, y, ub, vb_);
            // Keeps the right and lower neighbours that sample() reads inside the image: for a
            // width of 128, ub = 126 reads columns 126 and 127. This must come before the cast
            // below, which equals floor only for values that are not negative.
            if (ub < 0 || vb_ < 0 || ub > b.image.width - 2 || vb_ > b.image.height - 2) continue;
            if (b.image.at(static_cast<int>(ub), static_cast<int>(vb_)) == 255) continue;
            va.push_back(a.image.at(u, v));
            vb.push_back(sample(b.image, ub, vb_));
        }
    pairs = va.size();
    return correlation(va, vb);
}

// The first press is compared with a second press of the same finger, with the same press of
// another finger, and with the second press undone by a wrong rotation. Only the first comparison
// may correlate.
TEST(Impression, PressesOfOneFingerAgreeOnTheirOverlapAndOfOtherFingersDoNot) {
    struct Case {
        uint64_t id, other;
        FingerClass cls, other_cls;
    } cases[] = {
        {21, 31, FingerClass::left_loop, FingerClass::left_loop},
        {22, 32, FingerClass::whorl, FingerClass::right_loop},
        {23, 33, FingerClass::arch, FingerClass::tented_arch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        Master m = master(c.id, c.cls), o = master(c.other, c.other_cls);
        auto a = make_impression(m, 1, press(m, -10, 5, 0.15, 0.3, 0.2));
        auto b = make_impression(m, 2, press(m, 15, -12, -0.2, -0.2, -0.3));
        // Same impression id and same settings as `b`, so the finger is what differs between the
        // two comparisons.
        auto x = make_impression(o, 2, press(o, 15, -12, -0.2, -0.2, -0.3));
        ASSERT_TRUE(a && b && x);
        size_t pairs = 0;
        double mated = overlap_correlation(*a, *b, pairs);
        EXPECT_GT(mated, 0.8);
        // The count guards the correlation above: a high value over a sliver of overlap would
        // prove little. A window has 18432 pixels, so more than two fifths of it must pair up.
        EXPECT_GT(pairs, 8000u);
        double other = overlap_correlation(*a, *x, pairs);
        EXPECT_LT(std::fabs(other), 0.3);
        // Undoing the wrong turn does not line the same finger up.
        Impression wrong = *b;
        // Only the parameter changes; the pixels stay as drawn at -0.2. The map back is then 0.35
        // radians off, which shows that the high correlation comes from the transform and not from
        // a likeness of all ridges.
        wrong.params.rotation = 0.15;
        EXPECT_LT(std::fabs(overlap_correlation(*a, wrong, pairs)), 0.3);
    }
}

// The transform is checked through the pixels: the greys beside each listed minutia, and the
// turning of ridges around each singular point, must fit the ground truth. Rotations go up to 3
// radians, so an angle left in master coordinates would be caught.
TEST(Impression, GroundTruthFollowsTheTransformOntoTheImage) {
    struct Case {
        double rotation, distortion;
    } cases[] = {{0.0, 0.0}, {0.35, 0.0}, {-0.3, 4.0}, {1.2, 6.0}, {3.0, 2.0}};
    Master m = master(41, FingerClass::whorl);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rotation);
        ImpressionParams p = press(m, 0, 0, c.rotation, 0.0, 0.0);
        p.width = p.height = 160;
        p.distortion_px = c.distortion;
        p.noise_grey = 2;
        auto im = make_impression(m, 5, p);
        ASSERT_TRUE(im);
        int agree = 0, n = 0;
        for (const Minutia& mm : im->minutiae) {
            EXPECT_GE(mm.x, 0);
            EXPECT_LE(mm.x, p.width - 1);
            // Leaves room for the probes. At width 160 the largest x kept is 153; the probe
            // reaches 158 and its 3x3 mean column 159, the last one.
            if (mm.x < 6 || mm.y < 6 || mm.x > p.width - 7 || mm.y > p.height - 7) continue;
            ++n;
            double ax = mm.x + 5 * std::cos(mm.angle), ay = mm.y + 5 * std::sin(mm.angle);
            double bx = mm.x - 5 * std::cos(mm.angle), by = mm.y - 5 * std::sin(mm.angle);
            // Grey under 136 counts as ridge. Averaging nine pixels first keeps noise from
            // deciding the answer.
            bool ahead_dark = mean3(im->image, ax, ay) < 136, behind_dark = mean3(im->image, bx, by) < 136;
            // An ending points along its own ridge, so it is dark ahead and light behind. A
            // bifurcation points into the valley between its branches, so it is light ahead and
            // dark behind.
            agree += mm.kind == MinutiaKind::ending ? ahead_dark && !behind_dark : !ahead_dark && behind_dark;
        }
        EXPECT_GE(n, 15);
        EXPECT_GE(agree, n * 80 / 100) << agree << " of " << n;
        // The cores and deltas turn the ridges of the impression as they did on the master.
        for (const SingularPoint& s : im->singular_points) {
            // The circle of radius 9, the gradient window of 4 and one pixel for the gradient
            // filter reach 14 pixels out, so a margin of 20 keeps the reading clear of repeated
            // border pixels.
            if (s.x < 20 || s.y < 20 || s.x > p.width - 21 || s.y > p.height - 21) continue;
            EXPECT_NEAR(poincare_index(im->image, s.x, s.y, 9), s.kind == SingularKind::core ? 0.5 : -0.5, 0.05);
        }
    }
}

// Goes from the window to the master and back, and takes the worst miss in pixels. Sizes from a
// single pixel to 600 by 300 show whether the inverse depends on the window's size.
TEST(Impression, BackMapUndoesTheForwardMapForEveryWindowSize) {
    Master m = master(42, FingerClass::left_loop);
    const int sizes[][2] = {{1, 1}, {2, 3}, {64, 100}, {160, 160}, {600, 300}};
    for (const auto& s : sizes) {
        ImpressionParams p = press(m, 0, 0, 0.4, 0, 0);
        p.width = s[0];
        p.height = s[1];
        p.distortion_px = 8.0;  // the largest allowed
        auto im = make_impression(m, 9, p);
        ASSERT_TRUE(im);
        double worst = 0;
        // Starts and ends 20 pixels outside the window, because callers also map master points
        // that fall beyond it. The step of 7.3 lands on fractional positions too.
        for (double v = -20; v < s[1] + 20; v += 7.3)
            for (double u = -20; u < s[0] + 20; u += 7.3) {
                double x, y, u2, v2;
                im->to_master(u, v, x, y);
                im->from_master(x, y, u2, v2);
                worst = std::max(worst, std::hypot(u2 - u, v2 - v));
            }
        EXPECT_LT(worst, 0.01) << s[0] << "x" << s[1];
    }
}

TEST(Impression, WindowMayLieAnywhereAndOffTheFingerIsBackground) {
    Master m = master(43, FingerClass::right_loop);
    struct Case {
        double cx, cy;
        int w, h;
        // Whether at least one pixel of that kind must appear; a window across the edge needs
        // both.
        bool any_finger, any_background;
    } cases[] = {
        {m.outline.cx, m.outline.cy, 64, 100, true, false},
        {-500, -500, 80, 80, false, true},                                      // nowhere near the finger
        {m.outline.cx + m.outline.half_w, m.outline.cy, 100, 100, true, true},  // across the edge
        {m.outline.cx, m.outline.cy, 1, 1, true, false},
        {m.outline.cx, m.outline.cy, 2048, 16, true, true},
    };
    for (const Case& c : cases) {
        ImpressionParams p;
        p.width = c.w;
        p.height = c.h;
        p.centre_x = c.cx;
        p.centre_y = c.cy;
        p.noise_grey = 20;
        auto im = make_impression(m, 1, p);
        ASSERT_TRUE(im);
        ASSERT_EQ(im->image.pixels.size(), static_cast<size_t>(c.w) * c.h);
        size_t bg = 0;
        for (int v = 0; v < c.h; ++v)
            for (int u = 0; u < c.w; ++u) {
                // Exactly 255 means background, so noise on the finger has to stop short of it.
                // The noise of 20 set above is strong enough to push light valleys against that
                // limit.
                bool is_bg = im->image.at(u, v) == 255;
                bg += is_bg;
                // Noise never turns the finger into background nor the background into finger.
                EXPECT_EQ(is_bg, !im->in_contact(u, v)) << u << "," << v;
            }
        // Fewer background pixels than pixels in total means that some part of the finger was
        // drawn.
        EXPECT_EQ(bg < im->image.pixels.size(), c.any_finger) << c.cx << "," << c.cy;
        EXPECT_EQ(bg > 0, c.any_background) << c.cx << "," << c.cy;
        if (!c.any_finger) {
            EXPECT_TRUE(im->minutiae.empty());
            EXPECT_TRUE(im->singular_points.empty());
        }
    }
}

TEST(Impression, ParametersOutsideTheirRangesAreRefused) {
    Master m = master(44, FingerClass::arch);
    const double nan = std::nan("");
    std::vector<std::pair<const char*, ImpressionParams>> bad;
    // Starts from default settings with a finite centre and applies one change, so a refusal can
    // be blamed on the field named.
    auto with = [&](const char* name, auto change) {
        ImpressionParams p;
        p.centre_x = p.centre_y = 100;
        change(p);
        bad.push_back({name, p});
    };
    with("zero width", [](ImpressionParams& p) { p.width = 0; });
    with("negative height", [](ImpressionParams& p) { p.height = -1; });
    with("too wide", [](ImpressionParams& p) { p.width = 2049; });
    with("nan centre", [&](ImpressionParams& p) { p.centre_x = nan; });
    with("infinite centre", [](ImpressionParams& p) { p.centre_y = INFINITY; });
    with("nan rotation", [&](ImpressionParams& p) { p.rotation = nan; });
    with("distortion past contraction", [](ImpressionParams& p) { p.distortion_px = 8.5; });
    with("negative distortion", [](ImpressionParams& p) { p.distortion_px = -1; });
    with("pressure above one", [](ImpressionParams& p) { p.pressure = 1.01; });
    with("moisture below minus one", [](ImpressionParams& p) { p.moisture = -1.5; });
    with("negative noise", [](ImpressionParams& p) { p.noise_grey = -0.1; });
    with("huge noise", [](ImpressionParams& p) { p.noise_grey = 65; });
    for (const auto& [name, p] : bad) EXPECT_FALSE(make_impression(m, 1, p).has_value()) << name;
    // Puts several fields on their limits at once. Together with the cases just outside, such as
    // width 2049 and distortion 8.5, this fixes the limits as inclusive.
    ImpressionParams edge;
    edge.width = 2048, edge.height = 1, edge.pressure = -1, edge.moisture = 1, edge.noise_grey = 64,
    edge.distortion_px = 8;
    EXPECT_TRUE(make_impression(m, 1, edge).has_value());
}

// Share of ridge pixels among those touching the finger. Background is left out of both counts, so
// the window's position does not dilute the result; at least one pixel must touch the finger, or
// the division has no value.
double dark_fraction(const Impression& im) {
    size_t dark = 0, on = 0;
    for (uint8_t g : im.image.pixels)
        if (g != 255) ++on, dark += g < 136;
    return static_cast<double>(dark) / on;
}

TEST(Impression, PressureAndMoistureWidenRidgesAndDrynessBreaksThem) {
    Master m = master(45, FingerClass::left_loop);
    // The impression id stays 7 and the noise is given by the caller, so two results differ
    // through the settings passed and not through another random draw.
    auto with = [&](double pressure, double moisture, double noise) {
        ImpressionParams p = press(m, 0, 0, 0, pressure, moisture);
        p.noise_grey = noise;
        return *make_impression(m, 7, p);
    };
    // Noise is zero here, so a change in the dark share comes from pressure or moisture alone.
    double light = dark_fraction(with(-0.8, 0, 0)), normal = dark_fraction(with(0, 0, 0)),
           heavy = dark_fraction(with(0.8, 0, 0)), wet = dark_fraction(with(0, 0.8, 0)),
           dry = dark_fraction(with(0, -0.8, 0));
    EXPECT_NEAR(normal, 0.5, 0.08);
    EXPECT_LT(light, normal - 0.1);
    EXPECT_GT(heavy, normal + 0.1);
    EXPECT_GT(wet, normal + 0.1);
    EXPECT_LT(dry, normal - 0.05);

    // Noise of the asked spread, and nothing else changes.
    Impression clean = with(0, 0, 0), noisy = with(0, 0, 10);
    double s = 0, s2 = 0;
    size_t n = 0;
    for (size_t i = 0; i < clean.image.pixels.size(); ++i) {
        int a = clean.image.pixels[i], b = noisy.image.pixels[i];
        // The clean grey is held 30 away from both ends, three times the spread of 10, so clipping
        // hardly bends the mean or the spread measured below.
        if (a == 255 || a < 30 || a > 225) continue;  // away from clipping
        s += b - a, s2 += (b - a) * (b - a), ++n;
    }
    ASSERT_GT(n, 1000u);
    EXPECT_NEAR(s / n, 0.0, 0.5);
    // This is the root mean square about zero, not about the mean. With the mean held within 0.5,
    // the difference adds at most 0.25 to a variance of about 100.
    EXPECT_NEAR(std::sqrt(s2 / n), 10.0, 1.0);
}

TEST(Impression, SameIdsGiveTheSameBytesAndRandomPressesVary) {
    Master m = master(46, FingerClass::whorl);
    ImpressionParams p = random_impression_params(m, 3, 96, 96);
    auto a = make_impression(m, 3, p), b = make_impression(m, 3, p);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->image.pixels, b->image.pixels);
    // A new id changes both the random settings and the impression made from them.
    auto c = make_impression(m, 4, random_impression_params(m, 4, 96, 96));
    ASSERT_TRUE(c);
    EXPECT_NE(a->image.pixels, c->image.pixels);
    // Random presses land on the finger, within the turn and skin ranges users produce.
    for (uint64_t id = 0; id < 200; ++id) {
        ImpressionParams r = random_impression_params(m, id, 80, 80);
        EXPECT_TRUE(m.outline.contains(r.centre_x, r.centre_y));
        // The limit is 0.35 radians, about 20 degrees either way; the 1e-12 allows for rounding at
        // the limit itself.
        EXPECT_LE(std::fabs(r.rotation), 0.35 + 1e-12);
        EXPECT_GE(r.distortion_px, 0.0);
        EXPECT_LE(std::fabs(r.pressure), 1.0);
        EXPECT_LE(std::fabs(r.moisture), 1.0);
    }
}

}  // namespace
