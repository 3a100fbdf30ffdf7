// Gain mappings, local normalisations and percentile stretches.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "bal_normalize.h"
#include "fx_alloc.h"
#include "image_test_util.h"

namespace {

TEST(Normalize, GainMappingShiftsAndScales) {
    const std::vector<uint8_t> in = {0, 50, 100, 101, 150, 255};
    std::vector<uint8_t> out(6);
    // V0 = V: gain 32, a pure shift of the mean
    bal_normalize_image_HWJ(in.data(), 1, 6, 100, 120, 400, 400, out.data());
    EXPECT_EQ(out, (std::vector<uint8_t>{20, 70, 120, 121, 170, 255}));
    // V0 = 4 V: gain 64, deviations doubled and clamped
    bal_normalize_image_HWJ(in.data(), 1, 6, 100, 120, 400, 1600, out.data());
    EXPECT_EQ(out, (std::vector<uint8_t>{0, 20, 120, 122, 220, 255}));
    // V = 0: gain 0, everything on the target
    bal_normalize_image_HWJ(in.data(), 1, 6, 100, 120, 0, 1600, out.data());
    EXPECT_EQ(out, std::vector<uint8_t>(6, 120));
}

// A target deviation of 300 (the display enhancement's) with a small
// measured variance: the gain is about 32 x 300 and must not wrap to a
// small or zero value.
TEST(Normalize, LargeTargetDeviationDoesNotWrap) {
    const std::vector<uint8_t> in = {99, 100, 101};
    std::vector<uint8_t> out(3);
    bal_normalize_image_HWJ(in.data(), 1, 3, 100, 128, 1, 300 * 300, out.data());
    EXPECT_EQ(out, (std::vector<uint8_t>{0, 128, 255}));

    // Locally too: a target of 300 spreads at least as far as one of 255.
    const uint32_t bs = 8, br = 4, bc = 4;
    auto img = itest::random_image(br * bs, bc * bs, 21, 100, 110);
    std::vector<uint8_t> mask(br * bc, 1), o255(img.size()), o300(img.size());
    ASSERT_EQ(bal_normalize_locally(img.data(), 32, 32, mask.data(), bs, br, bc, 128, 255, o255.data()), 0u);
    ASSERT_EQ(bal_normalize_locally(img.data(), 32, 32, mask.data(), bs, br, bc, 128, 300, o300.data()), 0u);
    auto spread = [](const std::vector<uint8_t>& v) {
        long s = 0;
        for (uint8_t p : v) s += std::abs(int(p) - 128);
        return s;
    };
    EXPECT_GE(spread(o300), spread(o255));
    EXPECT_GT(spread(o300), long(img.size()) * 20);
}

TEST(Normalize, WholeImageForms) {
    std::vector<uint8_t> flat(64, 90), out(64);
    bal_normalize_image_simple(flat.data(), 8, 8, 127, 80, out.data());
    EXPECT_EQ(out, std::vector<uint8_t>(64, 108));  // (90 + 127) >> 1
    const auto noisy = itest::random_image(40, 40, 22);
    std::vector<uint8_t> nb(noisy.size());
    bal_normalize_non_burn(noisy.data(), 40, 40, 0, 0, nb.data());
    EXPECT_EQ(std::count(nb.begin(), nb.end(), 255), 0);
    EXPECT_GT(std::count(nb.begin(), nb.end(), 254), 0);
    // flat 8 x 8 blocks are not textured: mean and target m0, V = dl^2
    bal_normalize_image(flat.data(), 8, 8, 100, 20, 60, out.data());
    EXPECT_EQ(out, std::vector<uint8_t>(64, 90));
    // the mean correction moves every local mean to m0
    bal_normalize_image_mean(flat.data(), 8, 8, 140, out.data());
    EXPECT_EQ(out, std::vector<uint8_t>(64, 140));
}

TEST(Normalize, GloballyUsesForegroundBlocksOnly) {
    // left blocks 50, right blocks 200; only the right ones are foreground
    std::vector<uint8_t> img(16 * 32), mask = {0, 0, 1, 1, 0, 0, 1, 1};
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 32; ++c) img[r * 32 + c] = c < 16 ? 50 : uint8_t(200 + 20 * ((r / 2 + c / 2) % 2));
    std::vector<uint8_t> out(img.size());
    // foreground mean 210 and variance 100 = 10^2: gain 32 around the
    // target (210 + 100) / 2
    ASSERT_EQ(bal_normalize_globally(img.data(), 16, 32, mask.data(), 8, 2, 4, 100, 10, out.data()), 0u);
    EXPECT_EQ(out[20], 145);
    EXPECT_EQ(out[22], 165);
    EXPECT_EQ(out[0], 0);
}

TEST(NormalizeLocally, BackgroundWhiteAndFloors) {
    const uint32_t bs = 8, br = 3, bc = 4;
    const auto img = itest::random_image(br * bs, bc * bs, 23);
    std::vector<uint8_t> none(br * bc, 0), out(img.size(), 7);
    using Fn = uint32_t (*)(const uint8_t*, int32_t, int32_t, const uint8_t*, uint32_t, uint32_t, uint32_t, uint8_t,
                            uint32_t, uint8_t*);
    for (Fn f : {Fn(bal_normalize_locally), Fn(bal_normalize_locally_minmax)}) {
        ASSERT_EQ(f(img.data(), 24, 32, none.data(), bs, br, bc, 150, 120, out.data()), 0u);
        EXPECT_EQ(out, std::vector<uint8_t>(img.size(), 255));
    }
    // a flat foreground stays flat at the target mean: the variance floor
    // of 100 keeps the gain finite
    std::vector<uint8_t> flat(img.size(), 77), all(br * bc, 1);
    ASSERT_EQ(bal_normalize_locally(flat.data(), 24, 32, all.data(), bs, br, bc, 150, 120, out.data()), 0u);
    EXPECT_EQ(out, std::vector<uint8_t>(img.size(), 150));
    // in place gives the same as out of place
    std::vector<uint8_t> copy = img, ref(img.size());
    ASSERT_EQ(bal_normalize_locally(img.data(), 24, 32, all.data(), bs, br, bc, 150, 120, ref.data()), 0u);
    ASSERT_EQ(bal_normalize_locally(copy.data(), 24, 32, all.data(), bs, br, bc, 150, 120, copy.data()), 0u);
    EXPECT_EQ(copy, ref);
}

TEST(NormalizeLocally, EdgefixFlagsTheCallersMask) {
    const uint32_t bs = 4, br = 4, bc = 4;
    const auto img = itest::random_image(16, 16, 24, 60, 200);
    std::vector<uint8_t> mask(16, 1), out(256);
    mask[0] = 0;
    ASSERT_EQ(bal_normalize_locally_edgefix(img.data(), 16, 16, mask.data(), bs, br, bc, 150, 120, out.data()), 0u);
    EXPECT_EQ(mask, (std::vector<uint8_t>{0, 3, 3, 3, 3, 1, 1, 3, 3, 1, 1, 3, 3, 3, 3, 3}));
    for (int c = 0; c < 4; ++c) EXPECT_EQ(out[c], 255);
}

TEST(NormalizeLocally, MissingScratchLeavesOutputUntouched) {
    const auto img = itest::random_image(16, 16, 25);
    std::vector<uint8_t> mask(4, 1), out(256, 7);
    for (long n = 1; n <= 3; ++n) {
        fx_alloc_fail_at(n);
        EXPECT_EQ(bal_normalize_locally(img.data(), 16, 16, mask.data(), 8, 2, 2, 150, 120, out.data()), 9u);
        if (n <= 2) {
            fx_alloc_fail_at(n);
            EXPECT_EQ(bal_normalize_globally(img.data(), 16, 16, mask.data(), 8, 2, 2, 150, 120, out.data()), 9u);
        }
        fx_alloc_fail_at(0);
        EXPECT_EQ(out, std::vector<uint8_t>(256, 7));
    }
}

TEST(Stretch, PercentileLevels) {
    std::vector<uint8_t> ramp = {10, 20, 30, 40};
    std::vector<uint8_t> out(4);
    bal_stretch(ramp.data(), 1, 4, 0, out.data());
    EXPECT_EQ(out, (std::vector<uint8_t>{0, 85, 170, 255}));
    std::vector<uint8_t> one(5, 77);
    bal_stretch(one.data(), 1, 5, 0, one.data());
    EXPECT_EQ(one, std::vector<uint8_t>(5, 255));
    out.assign(4, 3);
    bal_stretch(ramp.data(), 1, 4, 100, out.data());
    EXPECT_EQ(out, std::vector<uint8_t>(4, 3));
    // crossing percentiles wrap the range: every pixel maps to 0
    bal_stretch(ramp.data(), 1, 4, 60, out.data());
    EXPECT_EQ(out, std::vector<uint8_t>(4, 0));

    std::vector<uint8_t> mixed = {50, 60, 100, 200, 230, 255};
    std::vector<uint8_t> mo(6);
    bal_stretch_ignore_white(mixed.data(), 1, 6, 0, 200, mo.data());
    EXPECT_EQ(mo, (std::vector<uint8_t>{0, 51, 255, 255, 255, 255}));
}

TEST(Stretch, SegmentedUsesForegroundHistogram) {
    // foreground block 0 holds 100..103, background block 1 holds 0 and 255
    std::vector<uint8_t> img = {100, 101, 0, 255, 102, 103, 255, 0};
    const std::vector<uint8_t> mask = {1, 0};
    bal_stretch_segmented(img.data(), 2, 4, 0, mask.data(), 1, 2, 2, img.data());
    EXPECT_EQ(img, (std::vector<uint8_t>{0, 85, 0, 255, 170, 255, 255, 0}));
}

}  // namespace
