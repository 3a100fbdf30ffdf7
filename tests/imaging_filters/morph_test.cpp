// Grey-level erosion, dilation, opening and closing.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "bal_morphology.h"
#include "filters_ref.h"

namespace {

// Minimum or maximum over the inside taps of the square or the cross.
std::vector<uint8_t> ref_morph(const std::vector<uint8_t>& in, uint32_t rows, uint32_t cols, bool dilate, bool cross) {
    ftest::View<uint8_t> v{in, rows, cols};
    std::vector<uint8_t> out(in.size());
    for (int64_t r = 0; r < rows; ++r)
        for (int64_t c = 0; c < cols; ++c) {
            // Starting from the centre is right for both minimum and maximum, since the centre
            // belongs to the square and to the cross. Taps outside the image are skipped, so they
            // pull no border pixel toward a padding value.
            int64_t best = v.at(r, c);
            for (int dr = -1; dr <= 1; ++dr)
                for (int dc = -1; dc <= 1; ++dc)
                    if ((!cross || dr == 0 || dc == 0) && v.inside(r + dr, c + dc))
                        best = dilate ? std::max(best, v.at(r + dr, c + dc)) : std::min(best, v.at(r + dr, c + dc));
            out[r * cols + c] = uint8_t(best);
        }
    return out;
}

TEST(Morphology, MatchesDefinitionOnEverySizeInAndOutOfPlace) {
    // Pairs each filter with its reference. The reference is held as a std::function so that
    // lambdas of different types fit one table.
    struct Case {
        const char* name;
        uint32_t (*fn)(const uint8_t*, uint32_t, uint32_t, uint8_t*);
        std::function<std::vector<uint8_t>(const std::vector<uint8_t>&, uint32_t, uint32_t)> ref;
    };
    const Case cases[] = {
        {"erode", bal_erode_uint8, [](auto& in, uint32_t r, uint32_t c) { return ref_morph(in, r, c, false, false); }},
        {"dilate", bal_dilate_uint8, [](auto& in, uint32_t r, uint32_t c) { return ref_morph(in, r, c, true, false); }},
        {"erode cross", bal_erode_small_uint8,
         [](auto& in, uint32_t r, uint32_t c) { return ref_morph(in, r, c, false, true); }},
        {"dilate cross", bal_dilate_small_uint8,
         [](auto& in, uint32_t r, uint32_t c) { return ref_morph(in, r, c, true, true); }},
        {"open", bal_open_uint8,
         [](auto& in, uint32_t r, uint32_t c) {
             // Opening is erosion, then dilation of the finished eroded image; closing below swaps
             // the two. Both steps use the square.
             return ref_morph(ref_morph(in, r, c, false, false), r, c, true, false);
         }},
        {"close", bal_close_uint8,
         [](auto& in, uint32_t r, uint32_t c) {
             return ref_morph(ref_morph(in, r, c, true, false), r, c, false, false);
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // In-place runs are included by default, so the filters must not read neighbours they have
        // already replaced.
        ftest::check_filter<uint8_t>(k.fn, [&](const std::vector<uint8_t>& in, uint32_t r, uint32_t c,
                                               const std::vector<uint8_t>&) { return k.ref(in, r, c); });
    }
}

TEST(Morphology, PointsGrowAndVanish) {
    std::vector<uint8_t> dark(49, 200), bright(49, 20), o(49);
    // Index 24 is the centre (3, 3) of the 7 x 7 image.
    dark[24] = 0;
    bright[24] = 255;
    ASSERT_EQ(bal_erode_uint8(dark.data(), 7, 7, o.data()), 0u);
    // The dark point grows to the 3 x 3 block around it, as each pixel there has it in its square.
    for (int r = 0; r < 7; ++r)
        for (int c = 0; c < 7; ++c) EXPECT_EQ(o[r * 7 + c], (std::abs(r - 3) <= 1 && std::abs(c - 3) <= 1) ? 0 : 200);
    ASSERT_EQ(bal_erode_small_uint8(dark.data(), 7, 7, o.data()), 0u);
    // Under the cross it grows only to itself and its four direct neighbours; the diagonals stay
    // 200.
    for (int r = 0; r < 7; ++r)
        for (int c = 0; c < 7; ++c) EXPECT_EQ(o[r * 7 + c], (std::abs(r - 3) + std::abs(c - 3) <= 1) ? 0 : 200);
    ASSERT_EQ(bal_erode_uint8(bright.data(), 7, 7, o.data()), 0u);
    EXPECT_EQ(o, std::vector<uint8_t>(49, 20));
    // Erosion has already removed the bright point, so the dilation has nothing to grow back.
    // Closing removes the dark point in the same way.
    ASSERT_EQ(bal_open_uint8(bright.data(), 7, 7, o.data()), 0u);
    EXPECT_EQ(o, std::vector<uint8_t>(49, 20));
    ASSERT_EQ(bal_close_uint8(dark.data(), 7, 7, o.data()), 0u);
    EXPECT_EQ(o, std::vector<uint8_t>(49, 200));

    std::vector<uint8_t> square(64, 10);
    // The bright square spans rows 2 to 4 and columns 3 to 5, exactly the size of the element.
    // Erosion shrinks it to the pixel (3, 4) and dilation restores it in full.
    for (int r = 2; r < 5; ++r)
        for (int c = 3; c < 6; ++c) square[r * 8 + c] = 240;
    std::vector<uint8_t> o64(64);
    ASSERT_EQ(bal_open_uint8(square.data(), 8, 8, o64.data()), 0u);
    EXPECT_EQ(o64, square);
    // This swaps the two levels, as 250 - 10 = 240 and 250 - 240 = 10.
    for (uint8_t& p : square) p = uint8_t(250 - p);  // a dark square under closing
    ASSERT_EQ(bal_close_uint8(square.data(), 8, 8, o64.data()), 0u);
    EXPECT_EQ(o64, square);

    const std::vector<uint8_t> two = {5, 9, 7, 1};
    std::vector<uint8_t> t(4);
    ASSERT_EQ(bal_erode_uint8(two.data(), 2, 2, t.data()), 0u);
    // Each square window covers the whole 2 x 2 image, so the minimum 1 appears everywhere.
    EXPECT_EQ(t, std::vector<uint8_t>(4, 1));
    ASSERT_EQ(bal_erode_small_uint8(two.data(), 2, 2, t.data()), 0u);
    // The first pixel sees 5, 9 and 7 but not the diagonal 1, so it stays 5. The other three have
    // the 1 within their cross.
    EXPECT_EQ(t, (std::vector<uint8_t>{5, 1, 1, 1}));
}

TEST(Morphology, ScratchFailuresAndTheOpeningsTwoSteps) {
    const uint32_t rows = 3, cols = 9000;
    const std::vector<uint8_t> in = ftest::random_image<uint8_t>(rows, cols, 5);
    std::vector<uint8_t> io = in;
    ftest::check_alloc_failures([&] { return bal_dilate_uint8(io.data(), rows, cols, io.data()); }, [&] { return io; });
    // The second step failing leaves the first step's result (each step
    // takes two heap blocks at this width).
    io = in;
    // The erosion uses allocations 1 and 2, so the third is the first one of the dilation.
    fx_alloc_fail_at(3);
    EXPECT_EQ(bal_open_uint8(io.data(), rows, cols, io.data()), 9u);
    fx_alloc_fail_at(0);
    // A code of 9 from the opening therefore does not mean that the output is untouched: it may
    // hold the eroded image.
    EXPECT_EQ(io, ref_morph(in, rows, cols, false, false));
    io = in;
    // Here the first step of the closing fails, before anything is written, so the input must
    // survive.
    fx_alloc_fail_at(1);
    EXPECT_EQ(bal_close_uint8(io.data(), rows, cols, io.data()), 9u);
    fx_alloc_fail_at(0);
    EXPECT_EQ(io, in);
}

}  // namespace
