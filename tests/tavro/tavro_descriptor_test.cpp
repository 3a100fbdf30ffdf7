// Keypoint descriptors: unchanged when the picture and the keypoint turn
// together, close to their twin on a turned press of the same finger, the
// direction bins of a single edge where the relative angle puts them, and
// nothing read outside the image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "alloc_fail.h"
#include "tavro_fixtures.h"

namespace {

using namespace tavrotest;

// Counts the values that fall on different sides of the threshold, from 0 to 128, which is how far
// apart the one-bit forms are. 33 against 32 counts as one, 33 against 255 as none.
int bit_distance(const tavro_keypoint_t& a, const tavro_keypoint_t& b) {
    int d = 0;
    for (int v = 0; v < 128; ++v)
        d += (a.descriptor[v] > QV_TAVRO_DESCRIPTOR_THRESHOLD) != (b.descriptor[v] > QV_TAVRO_DESCRIPTOR_THRESHOLD);
    return d;
}

// Results keep the order of the corners, and the tests pair them up by index. EXPECT is used
// because ASSERT cannot return from a function with a value; after a failure the zeroed keypoints
// are returned.
std::vector<tavro_keypoint_t> describe(const Image& img, const std::vector<tavro_corner_t>& corners) {
    std::vector<tavro_keypoint_t> out(corners.size());
    EXPECT_EQ(tavro_calculate_descriptors_checked(img.px.data(), int32_t(img.rows), int32_t(img.cols), corners.data(),
                                                  uint32_t(corners.size()), out.data()),
              0u);
    return out;
}

std::vector<tavro_corner_t> corners_of(const std::vector<tavro_keypoint_t>& kps) {
    std::vector<tavro_corner_t> c;
    for (const auto& k : kps) c.push_back(tavro_corner_t{k.x, k.y, k.angle, k.strength});
    return c;
}

TEST(TavroDescriptor, QuarterTurnsOfPictureAndKeypointLeaveItUnchanged) {
    const Image img = normalised(finger_image(77, 160));
    const auto base = keypoints_of(img);
    ASSERT_GT(base.size(), 200u);
    Image turned = img;
    auto corners = corners_of(base);
    for (int k = 1; k <= 3; ++k) {
        SCOPED_TRACE(k);
        // The corners turn first, because their mapping needs the row count of the picture before
        // its turn. Both build on the previous pass, so pass k stands at k quarter turns from the
        // base.
        for (auto& c : corners) c = quarter_turn(c, turned.rows);
        turned = quarter_turn(turned);
        const auto kps = describe(turned, corners);
        std::size_t same = 0;
        for (std::size_t i = 0; i < kps.size(); ++i) {
            same += std::memcmp(kps[i].descriptor, base[i].descriptor, 128) == 0 ? 1 : 0;
            EXPECT_LE(bit_distance(kps[i], base[i]), 2) << i;
            // Angles count 256 to a full turn and wrap: 100 after three quarter turns is 292,
            // stored as 36.
            EXPECT_EQ(kps[i].angle, uint8_t(base[i].angle + 64 * k));
        }
        // At least 95 percent must match byte for byte; the rest may differ by no more than the 2
        // bits allowed above.
        EXPECT_GE(same * 100, kps.size() * 95);
    }
}

TEST(TavroDescriptor, TurnedPressOfTheSameFingerKeepsItCloseToItsTwin) {
    // Each keypoint of an upright press is carried through the generator's
    // ground truth onto a turned press, with its angle turned as much.
    const auto m = master(91);
    const auto up = *fxfinger::make_impression(m, 1, press(m, 160, 0, 0, 0.0, 0.0, 2.0));
    const Image na = normalised(image_of(up));
    const auto ka = keypoints_of(na);
    for (double rot : {0.2, 0.5, 1.0, 2.0}) {
        SCOPED_TRACE(rot);
        const auto tb = *fxfinger::make_impression(m, 2, press(m, 160, 0, 0, rot, 0.0, 2.0));
        const Image nb = normalised(image_of(tb));
        std::vector<tavro_corner_t> cb;
        std::vector<std::size_t> from;
        for (std::size_t i = 0; i < ka.size(); ++i) {
            double x, y, u, v;
            up.to_master(ka[i].x, ka[i].y, x, y);
            tb.from_master(x, y, u, v);
            // Drops points that land within 10 pixels of the border of the 160-pixel press or
            // outside it. The kept ones no longer line up with ka, so from records where each came
            // from.
            if (u < 10 || v < 10 || u > 150 || v > 150) continue;
            // Radians to 1/256 turns, half a turn being 128: a rotation of 0.5 gives 20.37,
            // rounded to 20.
            const auto turn = std::lround(rot * 128 / M_PI);
            cb.push_back(
                tavro_corner_t{uint16_t(std::lround(u)), uint16_t(std::lround(v)), uint8_t(ka[i].angle + turn), 0});
            from.push_back(i);
        }
        ASSERT_GT(cb.size(), 150u);
        const auto kb = describe(nb, cb);
        std::vector<int> twin, other;
        for (std::size_t j = 0; j < kb.size(); ++j) {
            twin.push_back(bit_distance(ka[from[j]], kb[j]));
            // The baseline: the same descriptor against the source of the keypoint five places on
            // in the kept list, wrapping at the end, so both distributions come from the same two
            // presses.
            other.push_back(bit_distance(ka[from[(j + 5) % from.size()]], kb[j]));
        }
        std::sort(twin.begin(), twin.end());
        std::sort(other.begin(), other.end());
        EXPECT_LE(twin[twin.size() / 2], 14);
        EXPECT_GE(other[other.size() / 2], 32);
        // Medians alone could hide overlapping tails. Here the 90th percentile of the twins must
        // lie below the 10th percentile of the mismatched pairs, so one cut-off can separate most
        // of both.
        EXPECT_LT(twin[twin.size() * 9 / 10], other[other.size() / 10]);
    }
}

TEST(TavroDescriptor, SingleEdgeFillsTheBinsOfItsRelativeAngle) {
    // Dark left half, bright right half: every gradient points along +x
    // (angle 0), so each cell's mass sits in the bin of -theta and spills
    // into its neighbours by the sub-bin position.
    Image img;
    img.rows = img.cols = 40;
    img.px.resize(1600);
    for (uint32_t r = 0; r < 40; ++r)
        for (uint32_t c = 0; c < 40; ++c) img.px[r * 40 + c] = c < 20 ? 20 : 220;
    for (int theta : {0, 32, 64, 100, 200}) {
        SCOPED_TRACE(theta);
        const auto k = describe(img, {tavro_corner_t{20, 20, uint8_t(theta), 9}})[0];
        EXPECT_EQ(k.x, 20);
        EXPECT_EQ(k.angle, theta);
        EXPECT_EQ(k.strength, 9);
        // The edge's direction relative to the keypoint, split into one of 8 bins of 32 steps and
        // the position inside it. For theta 100, r is 156, so o is 4 and f is 28; the mask keeps
        // theta 0 at 0 instead of 256.
        const int r = (256 - theta) & 255, o = r >> 5, f = r & 31;
        int largest = 0;
        for (int cell = 0; cell < 16; ++cell)
            for (int b = 0; b < 8; ++b) {
                const uint8_t v = k.descriptor[cell * 8 + b];
                largest = std::max<int>(largest, v);
                // The bin below may always take a share, the one above only when f is not 0, both
                // wrapping round. Theta 100 allows bins 3, 4 and 5, while theta 0 allows only 7
                // and 0.
                const bool allowed = b == o || b == (o + 7) % 8 || (f > 0 && b == (o + 1) % 8);
                if (!allowed) {
                    EXPECT_EQ(v, 0) << cell << " " << b;
                }
            }
        // Scaling brings the largest value of the whole descriptor to 255, taken over all 16 cells
        // and not within each one.
        EXPECT_EQ(largest, 255);
    }
}

TEST(TavroDescriptor, NothingOutsideTheImageCounts) {
    const Image flat{32, 32, std::vector<uint8_t>(1024, 128)};
    const Image ridges = normalised(finger_image(5, 96));
    // A flat picture has no gradients and a corner at 2000 has no pixels near it, so both give all
    // zeros. The corners at 0 and 95 still have part of their surroundings inside the 96-pixel
    // picture and must give something.
    const struct {
        const Image* img;
        tavro_corner_t corner;
        bool empty;
    } cases[] = {
        {&flat, {16, 16, 0, 1}, true},
        {&ridges, {2000, 2000, 7, 1}, true},
        {&ridges, {0, 0, 40, 1}, false},
        {&ridges, {95, 95, 200, 1}, false},
    };
    for (const auto& c : cases) {
        const auto k = describe(*c.img, {c.corner})[0];
        // Position and angle are copied even when the descriptor comes out empty.
        EXPECT_EQ(k.x, c.corner.x);
        EXPECT_EQ(k.angle, c.corner.angle);
        int sum = 0;
        for (uint8_t v : k.descriptor) sum += v;
        EXPECT_EQ(sum == 0, c.empty);
    }
    // No pixels at all: every descriptor is 0.
    tavro_corner_t corner{1, 1, 0, 0};
    tavro_keypoint_t k{};
    // A leftover value, so the zero below must have been written by the call.
    k.descriptor[3] = 9;
    EXPECT_EQ(tavro_calculate_descriptors_checked(nullptr, 0, 0, &corner, 1, &k), 0u);
    EXPECT_EQ(k.descriptor[3], 0);
}

TEST(TavroDescriptor, AllocationFailureIsReportedAndLeavesTheKeypoints) {
    const Image img = normalised(finger_image(5, 96));
    const tavro_corner_t corner{40, 40, 3, 4};
    const long runs = fxtest::for_each_alloc_failure([&] {
        tavro_keypoint_t k{};
        // 999 marks the keypoint as untouched: a failed call must leave it, and a successful one
        // replaces it with the corner's 40.
        k.x = 999;
        const uint32_t rc = tavro_calculate_descriptors_checked(img.px.data(), 96, 96, &corner, 1, &k);
        EXPECT_EQ(rc, fxtest::alloc_failed() ? 9u : 0u);
        EXPECT_EQ(k.x, rc == 0 ? 40 : 999);
    });
    EXPECT_GE(runs, 2);
}

}  // namespace
