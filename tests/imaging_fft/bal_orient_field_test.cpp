// Orientation and coherence fields on synthetic ridge patterns of known
// direction, and their expansion to pixels.
#include "bal_orientation.h"
#include "fx_alloc.h"
#include "fxtest.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

// Builds synthetic images whose ridge direction is known in advance, runs the orientation,
// coherence and expansion routines on them, and compares the results with the known answer. Most
// field tests follow one path: a pattern goes through run, which returns the three block grids in
// a Field, and direction_distance then measures the error modulo a half turn. Stored orientations
// are offset by 64, so codes 64 to 191 stand for directions 0 to 127 and 64 is subtracted before
// comparing. Allocation failures are injected through global state that each loop switches off
// again before it checks the result.
constexpr double kPi = 3.14159265358979323846;
constexpr uint32_t kB = 8, kBlocks = 20, kSize = kB * kBlocks;  // 160 x 160 frame

// Ridges of the given period whose wave vector points at `turn256` (1/256
// turn, 0 = +column, 64 = +row).
std::vector<uint8_t> grating(double turn256, double period = 8) {
    // Columns go with the cosine and rows with the sine, so angles grow from +column towards +row,
    // that is downwards in the image. Turns t and t + 128 give the same picture, because the
    // cosine is even.
    const double a = turn256 * 2 * kPi / 256;
    std::vector<uint8_t> img(kSize * kSize);
    for (uint32_t r = 0; r < kSize; ++r)
        for (uint32_t c = 0; c < kSize; ++c) {
            const double phase = 2 * kPi * (c * std::cos(a) + r * std::sin(a)) / period;
            // The swing of 100 around 128 keeps pixels within 28 to 228, so the cast to a byte
            // never wraps and the wave is not clipped.
            img[r * kSize + c] = uint8_t(std::lround(128 + 100 * std::cos(phase)));
        }
    return img;
}

// Distance of two directions counted 128 per half turn.
double direction_distance(double a, double b) {
    // Directions repeat after a half turn, so the difference is folded twice: 2 and 126 differ by
    // 124, and the smaller of 124 and 128 - 124 gives 4. The result lies between 0 and 64, where
    // 64 means perpendicular.
    double d = std::fmod(std::fabs(a - b), 128.0);
    return std::min(d, 128 - d);
}

struct Field {
    std::vector<uint8_t> orientation = std::vector<uint8_t>(kBlocks * kBlocks);
    std::vector<uint8_t> coherence = std::vector<uint8_t>(kBlocks * kBlocks);
    std::vector<uint8_t> raw = std::vector<uint8_t>(kBlocks * kBlocks);
};

// The mask value applies to the whole grid: 1 puts every block inside, 0 puts every block outside.
// The returned grids are meaningful only if the status check passed, as they start out filled with
// zeros.
Field run(const std::vector<uint8_t>& img, uint32_t scale, uint8_t mask_value = 1) {
    Field f;
    std::vector<uint8_t> mask(kBlocks * kBlocks, mask_value);
    EXPECT_EQ(0u, bal_ridge_orientations_scale(img.data(), kSize, kSize, mask.data(), f.orientation.data(),
                                               f.coherence.data(), kBlocks, kBlocks, kB, f.raw.data(), scale));
    return f;
}

// Leaves out a border two blocks wide, so that assertions cover the 16 x 16 blocks whose
// surroundings lie fully within the frame.
bool inner(uint32_t r, uint32_t c) { return r >= 2 && c >= 2 && r < kBlocks - 2 && c < kBlocks - 2; }

TEST(OrientationField, PlaneWavesAtEveryAngle) {
    // The ridge runs a quarter turn from the wave vector.
    for (uint32_t scale : {1u, 0u}) {
        for (int t = 0; t < 256; ++t) {
            const auto f = run(grating(t), scale);
            // A quarter turn is 64 units, and the modulo folds the result into a half turn. A wave
            // at 100 gives 164, which becomes 36, so its blocks should hold a code near 36 + 64 =
            // 100.
            const double truth = std::fmod(t + 64.0, 128.0);
            double worst = 0;
            int weak = 0;
            for (uint32_t r = 0; r < kBlocks; ++r)
                for (uint32_t c = 0; c < kBlocks; ++c) {
                    if (!inner(r, c)) continue;
                    const uint8_t o = f.orientation[r * kBlocks + c];
                    ASSERT_GE(o, 64);
                    ASSERT_LE(o, 191);
                    worst = std::max(worst, direction_distance(o - 64, truth));
                    // Counts blocks instead of asserting on each one, so a failure gives one
                    // message per angle and scale.
                    weak += f.coherence[r * kBlocks + c] < 240;
                }
            EXPECT_LE(worst, 1.0) << "wave at " << t << " scale " << scale;
            EXPECT_EQ(0, weak) << "wave at " << t << " scale " << scale;
        }
    }
}

TEST(OrientationField, NamedAnglesGiveTheirCodes) {
    // The raw code is the doubled wave angle modulo 256, while the orientation is the ridge
    // direction plus 64. For turn 96 the raw code is 192, and the ridge lies at (96 + 64) mod 128
    // = 32, which is stored as 96.
    struct Case {
        double turn256;
        uint8_t orientation, raw;
    } cases[] = {{0, 128, 0}, {64, 64, 128}, {96, 96, 192}};
    for (const auto& c : cases) {
        const auto f = run(grating(c.turn256), 1);
        for (uint32_t r = 2; r < kBlocks - 2; ++r)
            for (uint32_t k = 2; k < kBlocks - 2; ++k) {
                ASSERT_EQ(c.orientation, f.orientation[r * kBlocks + k]) << c.turn256;
                ASSERT_EQ(c.raw, f.raw[r * kBlocks + k]) << c.turn256;
                ASSERT_GE(f.coherence[r * kBlocks + k], 254) << c.turn256;
            }
    }
}

TEST(OrientationField, CircularRidgesFollowTheTangent) {
    std::vector<uint8_t> img(kSize * kSize);
    const double cy = kSize / 2.0, cx = kSize / 2.0;
    for (uint32_t r = 0; r < kSize; ++r)
        for (uint32_t c = 0; c < kSize; ++c) {
            // The centre at 80, 80 falls on the corner between four pixels. Adding 0.5 measures
            // from pixel centres and keeps the rings symmetric about that point.
            const double radius = std::hypot(r + 0.5 - cy, c + 0.5 - cx);
            img[r * kSize + c] = uint8_t(std::lround(128 + 100 * std::cos(2 * kPi * radius / 9)));
        }
    const auto f = run(img, 1);
    double worst = 0;
    for (uint32_t r = 0; r < kBlocks; ++r)
        for (uint32_t c = 0; c < kBlocks; ++c) {
            const double y = (r + 0.5) * kB - cy, x = (c + 0.5) * kB - cx;
            // Within 32 pixels of the centre the ring direction changes too much across a block
            // for one direction to describe it, so those blocks are skipped.
            if (!inner(r, c) || std::hypot(x, y) < 4 * kB) continue;  // away from the centre
            // atan2 gives the radial direction as -128 to 128 units, and adding 64 turns it into
            // the tangent. The extra 256 keeps the argument of fmod positive, since fmod keeps the
            // sign of its input. Straight below the centre, 64 + 64 + 256 = 384 folds to 0, a
            // horizontal ridge.
            const double tangent = std::fmod(std::atan2(y, x) * 128 / kPi + 64 + 256, 128.0);
            // Against the truth rounded to a unit: the field itself is in whole units.
            worst = std::max(worst, direction_distance(f.orientation[r * kBlocks + c] - 64, std::round(tangent)));
        }
    EXPECT_LE(worst, 1.0);
}

TEST(OrientationField, CoherenceHighOnRidgesLowOnNoise) {
    // The fixed seed makes the noise the same on every run, which the numeric bounds below rely
    // on.
    std::mt19937 rng(17);
    std::vector<uint8_t> noise(kSize * kSize);
    for (auto& p : noise) p = uint8_t(rng());
    const auto ridges = grating(40, 9);
    for (uint32_t scale : {1u, 0u}) {
        const auto fn = run(noise, scale), fr = run(ridges, scale);
        // Coherence comes from two entry points: the full orientation call and the one that
        // computes coherence alone. In the two-element arrays below, index 0 is the former and
        // index 1 the latter, and both must meet the same bounds.
        std::vector<uint8_t> cn(kBlocks * kBlocks), cr(kBlocks * kBlocks);
        ASSERT_EQ(0u, bal_ridge_orientation_coherence_scale(noise.data(), kSize, kSize, cn.data(), nullptr, kBlocks,
                                                            kBlocks, kB, scale));
        ASSERT_EQ(0u, bal_ridge_orientation_coherence_scale(ridges.data(), kSize, kSize, cr.data(), nullptr, kBlocks,
                                                            kBlocks, kB, scale));
        // Blurred noise has some local structure, so bound the mean and the worst block.
        double sum_noise[2] = {0, 0};
        int worst_noise[2] = {0, 0}, least_ridge[2] = {255, 255}, blocks = 0;
        for (uint32_t r = 1; r + 1 < kBlocks; ++r)
            for (uint32_t c = 1; c + 1 < kBlocks; ++c, ++blocks) {
                const uint32_t k = r * kBlocks + c;
                const int noisy[2] = {fn.coherence[k], cn[k]}, clean[2] = {fr.coherence[k], cr[k]};
                for (int i = 0; i < 2; ++i) {
                    sum_noise[i] += noisy[i];
                    worst_noise[i] = std::max(worst_noise[i], noisy[i]);
                    least_ridge[i] = std::min(least_ridge[i], clean[i]);
                }
            }
        for (int i = 0; i < 2; ++i) {
            EXPECT_LT(sum_noise[i] / blocks, 100) << "noise, scale " << scale << (i ? " coherence only" : "");
            EXPECT_LT(worst_noise[i], 170) << "noise, scale " << scale << (i ? " coherence only" : "");
            EXPECT_GE(least_ridge[i], 240) << "ridges, scale " << scale << (i ? " coherence only" : "");
        }
    }
}

TEST(OrientationField, WeakBlockBorrowsTheNeighbourhoodTensor) {
    // A block of noise amid clean ridges: its own tensor has low coherence,
    // so the raw angle (taken before any smoothing) comes from the mean tensor
    // of its 3 x 3 neighbourhood, which the ridges dominate.
    for (double turn : {0.0, 40.0, 64.0, 100.0}) {
        auto img = grating(turn);
        std::mt19937 rng(23);
        // Pixels 80 to 87 in both axes are exactly block 10, 10, so the noise does not spill into
        // a neighbouring block.
        for (uint32_t r = 80; r < 88; ++r)
            for (uint32_t c = 80; c < 88; ++c) img[r * kSize + c] = uint8_t(rng());
        const auto f = run(img, 0);
        const uint32_t k = 10 * kBlocks + 10;
        // The reference block sits two columns to the left, so its own 3 x 3 neighbourhood ends
        // one column short of the noisy block.
        const uint8_t clean_raw = f.raw[k - 2];
        // Raw codes wrap at 256, so the difference is taken as a byte and then read as signed: 254
        // against 2 gives 252, which reads as -4 and counts as 4. As raw angles are doubled, the
        // limit of 6 amounts to 3 direction units.
        const int d = std::abs(int(int8_t(uint8_t(f.raw[k] - clean_raw))));
        EXPECT_LE(d, 6) << "wave at " << turn << ": raw " << int(f.raw[k]) << " vs " << int(clean_raw);
    }
}

TEST(OrientationField, FlatImageHasNoCoherenceAndTheDefaultDirection) {
    const std::vector<uint8_t> flat(kSize * kSize, 150);
    // The same flat image is run with every block inside the mask and with none. Code 128 is also
    // what a genuine wave at turn 0 yields, so only the coherence of 0 tells a flat block apart
    // from real ridges.
    const auto in = run(flat, 1, 1), out = run(flat, 1, 0);
    for (uint32_t k = 0; k < kBlocks * kBlocks; ++k) {
        ASSERT_EQ(0, in.coherence[k]);
        ASSERT_EQ(0, in.raw[k]);
        ASSERT_EQ(128, in.orientation[k]) << "zero angle turned by a half turn";
        ASSERT_EQ(0, out.coherence[k]);
        ASSERT_EQ(64, out.orientation[k]) << "no vectors at all";
    }
}

TEST(OrientationField, BlocksOutsideTheMaskAreFilledFromNeighbours) {
    const auto img = grating(64);
    std::vector<uint8_t> mask(kBlocks * kBlocks, 1);
    for (uint32_t r = 8; r < 11; ++r)
        for (uint32_t c = 8; c < 11; ++c) mask[r * kBlocks + c] = 0;
    mask[9 * kBlocks + 9] = 0;
    Field f;
    ASSERT_EQ(0u, bal_ridge_orientations_scale(img.data(), kSize, kSize, mask.data(), f.orientation.data(),
                                               f.coherence.data(), kBlocks, kBlocks, kB, f.raw.data(), 1));
    // A measured block of this wave has raw code 128, so 0 shows that no angle was taken in the
    // middle of the hole.
    EXPECT_EQ(0, f.raw[9 * kBlocks + 9]);
    // The edge blocks of the hole took neighbouring vectors: horizontal ridges.
    for (uint32_t c = 8; c < 11; ++c) EXPECT_EQ(64, f.orientation[8 * kBlocks + c]) << c;
    // Coherence was 0 inside the hole before its one blur.
    EXPECT_LT(f.coherence[9 * kBlocks + 9], 60);
}

TEST(OrientationField, RefusesBadArgumentsAndReportsAllocationFailure) {
    const auto img = grating(10);
    std::vector<uint8_t> mask(kBlocks * kBlocks, 1), o(kBlocks * kBlocks), c(kBlocks * kBlocks);
    EXPECT_EQ(14u, bal_ridge_orientations(img.data(), kSize, kSize, nullptr, o.data(), c.data(), kBlocks, kBlocks, kB,
                                          nullptr))
        << "the mask is required";
    // Twenty blocks of 8 pixels need 160 pixels, and one side of the image is given as 159.
    EXPECT_EQ(14u, bal_ridge_orientations(img.data(), kSize - 1, kSize, mask.data(), o.data(), c.data(), kBlocks,
                                          kBlocks, kB, nullptr))
        << "grid larger than the image";
    EXPECT_EQ(14u, bal_ridge_orientation_coherence(img.data(), kSize, kSize, c.data(), nullptr, 1, 1, 182))
        << "block count field would overflow";
    EXPECT_EQ(14u, bal_ridge_orientation_coherence(img.data(), kSize, kSize, c.data(), nullptr, 1, 1, 0));
    // Fails the first allocation, then the second, and so on, until a call finishes before
    // reaching the chosen one. A call making three allocations would return 9 for nth 1 to 3 and 0
    // at nth 4, where the loop ends. The count is read before the injection is switched off, and
    // 64 only bounds the loop.
    for (long nth = 1; nth <= 64; ++nth) {
        fx_alloc_fail_at(nth);
        const uint32_t a = bal_ridge_orientations(img.data(), kSize, kSize, mask.data(), o.data(), c.data(), kBlocks,
                                                  kBlocks, kB, nullptr);
        const long used = fx_alloc_count();
        fx_alloc_fail_at(0);
        if (used < nth) {
            EXPECT_EQ(0u, a);
            break;
        }
        EXPECT_EQ(9u, a) << "allocation " << nth;
    }
    for (long nth = 1; nth <= 64; ++nth) {
        fx_alloc_fail_at(nth);
        const uint32_t a =
            bal_ridge_orientation_coherence(img.data(), kSize, kSize, c.data(), mask.data(), kBlocks, kBlocks, kB);
        const long used = fx_alloc_count();
        fx_alloc_fail_at(0);
        if (used < nth) {
            EXPECT_EQ(0u, a);
            break;
        }
        EXPECT_EQ(9u, a) << "allocation " << nth;
    }
}

TEST(OrientationExpand, ConstantFieldsStayConstant) {
    // Includes 64 and 191, the two ends of the code range, where a rounding slip would leave the
    // range or wrap to the other end.
    for (uint32_t v : {64u, 100u, 128u, 191u}) {
        std::vector<uint8_t> grid(4 * 5, uint8_t(v)), out(32 * 40, 0);
        ASSERT_EQ(0u, bal_scale_up_orientation(grid.data(), 4, 5, 8, out.data(), 32, 40));
        for (uint8_t p : out) ASSERT_EQ(v, p);
    }
}

TEST(OrientationExpand, InterpolatesTheShortWayRound) {
    // Directions 2 and 126 differ by 4 across the wrap, not by 124: the
    // pixels between them stay near 0, never near the perpendicular 64.
    std::vector<uint8_t> grid = {66, 190, 190, 66}, out(16 * 16);
    ASSERT_EQ(0u, bal_scale_up_orientation(grid.data(), 2, 2, 8, out.data(), 16, 16));
    for (uint8_t p : out) {
        ASSERT_GE(p, 64);
        ASSERT_LE(p, 191);
        EXPECT_LE(direction_distance(p - 64, 0), 2.0) << int(p);
    }
    // Plain interpolation between 64 and 96 (directions 0 and 32): monotonic along the row.
    grid = {64, 96, 64, 96};
    ASSERT_EQ(0u, bal_scale_up_orientation(grid.data(), 2, 2, 8, out.data(), 16, 16));
    for (uint32_t c = 0; c + 1 < 16; ++c) EXPECT_LE(out[5 * 16 + c], out[5 * 16 + c + 1]);
    EXPECT_EQ(64, out[5 * 16 + 0]);
    // The right end need not reach the full 96, whereas the left end must hold its block's 64
    // exactly.
    EXPECT_GE(out[5 * 16 + 15], 92);
}

TEST(OrientationExpand, SingleBlockRowOrColumnStaysInside) {
    // With a single block along one axis there is no second value to interpolate with. The output
    // must be constant along that axis, and the transposed grid must give the same profile along
    // the other.
    std::vector<uint8_t> grid = {70, 80, 90}, out(8 * 24), col(24 * 8);
    ASSERT_EQ(0u, bal_scale_up_orientation(grid.data(), 1, 3, 8, out.data(), 8, 24));
    for (uint32_t r = 1; r < 8; ++r)
        for (uint32_t c = 0; c < 24; ++c) ASSERT_EQ(out[c], out[r * 24 + c]);
    ASSERT_EQ(0u, bal_scale_up_orientation(grid.data(), 3, 1, 8, col.data(), 24, 8));
    for (uint32_t r = 0; r < 24; ++r) EXPECT_EQ(out[r], col[r * 8]) << r;
}

}  // namespace
