// Border-band filters, the mask-edge blur, the vertical blur of alternate
// rows, the dark speckle remover and the selective mean.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "bal_filters.h"
#include "filters_ref.h"

using ftest::View;

namespace {

TEST(BandBlur, MatchesDefinitionForEveryBandWidth) {
    for (uint32_t b : {0u, 1u, 2u, 3u, 100u}) {
        for (uint8_t v : {uint8_t(0), uint8_t(255), uint8_t(77)}) {
            SCOPED_TRACE("b " + std::to_string(b) + " v " + std::to_string(v));
            ftest::check_filter<uint8_t>(
                [&](const uint8_t* in, uint32_t r, uint32_t c, uint8_t* out) {
                    return bal_blur_edge_uint8(in, r, c, b, v, out);
                },
                [&](const std::vector<uint8_t>& in, uint32_t rows, uint32_t cols, const std::vector<uint8_t>& base) {
                    View<uint8_t> img{in, rows, cols};
                    // Pixels outside the band, and the whole image when b is 0, are expected to
                    // stay as they are in base.
                    std::vector<uint8_t> out = base;
                    for (int64_t r = 0; r < rows; ++r)
                        for (int64_t c = 0; c < cols; ++c) {
                            // The subtraction is done in signed 64 bits, so a band wider than the
                            // image gives a negative bound and covers every pixel: 5 rows with b =
                            // 100 give r >= -95.
                            bool band = r < b || r >= int64_t(rows) - b || c < b || c >= int64_t(cols) - b;
                            if (!band || b == 0) continue;
                            // This mean always has nine taps, since those outside the image count
                            // as v. A corner among pixels of 90 with v = 0 gives 4 x 90 / 9 = 40.
                            int64_t s = 0;
                            for (int dr = -1; dr <= 1; ++dr)
                                for (int dc = -1; dc <= 1; ++dc)
                                    s += img.inside(r + dr, c + dc) ? img.at(r + dr, c + dc) : v;
                            out[r * cols + c] = uint8_t(s / 9);
                        }
                    return out;
                });
        }
    }
}

TEST(BandReplace, RebuildsRingsFromTheInside) {
    // b = 1 on 4 x 4: each outer pixel is the mean of its neighbours in the 2 x 2 centre.
    std::vector<uint8_t> in = {1, 2, 3, 4, 5, 10, 20, 8, 9, 30, 40, 12, 13, 14, 15, 16};
    std::vector<uint8_t> out(16, 0);
    bal_replace_edge_uint8(in.data(), 4, 4, 1, out.data());
    // The centre 10 20 / 30 40 stays. Pixel (0, 1) touches 10 and 20 and becomes 15, pixel (3, 2)
    // touches 30 and 40 and becomes 35, and a corner touches one centre pixel and copies it.
    EXPECT_EQ(out, (std::vector<uint8_t>{10, 15, 15, 20, 20, 10, 20, 30, 20, 30, 40, 30, 30, 35, 35, 40}));
    std::vector<uint8_t> io = in;
    bal_replace_edge_uint8(io.data(), 4, 4, 1, io.data());
    EXPECT_EQ(io, out) << "in place";

    // b >= half a side: nothing is written, not even the copy.
    std::vector<uint8_t> five = ftest::random_image<uint8_t>(5, 5, 1), o5(25, 3);
    bal_replace_edge_uint8(five.data(), 5, 5, 2, o5.data());
    EXPECT_EQ(o5, std::vector<uint8_t>(25, 3));
    // b = 0 copies; tiny images are left alone.
    bal_replace_edge_uint8(five.data(), 5, 5, 0, o5.data());
    EXPECT_EQ(o5, five);
    std::vector<uint8_t> one = {7}, o1 = {3};
    // With b = 0 the 5 x 5 image above was copied, but a 1 x 1 image must stay unwritten even
    // then.
    bal_replace_edge_uint8(one.data(), 1, 1, 0, o1.data());
    EXPECT_EQ(o1[0], 3);
}

TEST(BandReplace, TwoRingsInPlaceAndOutOfPlaceAgree) {
    const std::vector<uint8_t> in = ftest::random_image<uint8_t>(9, 11, 4);
    std::vector<uint8_t> out(in.size()), io = in;
    // With b = 3 there are three rings to rebuild, numbered 2, 1 and 0 from the core outwards.
    // Ring 1 draws on the new values of ring 2, so the inner ring has to be finished first, in
    // place as well as out of place.
    bal_replace_edge_uint8(in.data(), 9, 11, 3, out.data());
    bal_replace_edge_uint8(io.data(), 9, 11, 3, io.data());
    EXPECT_EQ(io, out);
    // The core (rows and columns 3..) is kept; ring 2's top-left corner takes
    // the core's corner pixel, and ring 1's corner takes ring 2's.
    for (int r = 3; r < 6; ++r)
        for (int c = 3; c < 8; ++c) EXPECT_EQ(out[r * 11 + c], in[r * 11 + c]);
    EXPECT_EQ(out[2 * 11 + 2], in[3 * 11 + 3]);
    EXPECT_EQ(out[1 * 11 + 1], out[2 * 11 + 2]);
}

template <typename T>
std::vector<T> ref_mask_edge(const std::vector<T>& in, const std::vector<uint8_t>& m, uint32_t rows, uint32_t cols) {
    View<T> v{in, rows, cols};
    std::vector<T> out = in;
    for (int64_t r = 0; r < rows; ++r)
        for (int64_t c = 0; c < cols; ++c) {
            // s and n cover the masked taps, all counts the taps inside the image. A pixel with at
            // least one masked tap is averaged even if it is unmasked itself; with none it keeps
            // its input value.
            int64_t s = 0, n = 0, all = 0;
            for (int dr = -1; dr <= 1; ++dr)
                for (int dc = -1; dc <= 1; ++dc)
                    if (v.inside(r + dr, c + dc)) {
                        ++all;
                        if (m[(r + dr) * cols + c + dc]) s += v.at(r + dr, c + dc), ++n;
                    }
            if (all == 9 && n == 9) continue;  // deep inside the mask (never on the border)
            if (n) out[r * cols + c] = T(s / n);
        }
    return out;
}

template <typename T, typename Fn>
void check_mask_edge(Fn fn) {
    SCOPED_TRACE(ftest::type_name<T>());
    for (const ftest::Size& s : ftest::sizes()) {
        for (uint32_t seed = 1; seed <= 3; ++seed) {
            SCOPED_TRACE(std::to_string(s.rows) + " x " + std::to_string(s.cols));
            const std::vector<T> in = ftest::random_image<T>(s.rows, s.cols, seed);
            // Seed 1 masks little, seed 3 almost everything.
            std::vector<uint8_t> m = ftest::random_image<uint8_t>(s.rows, s.cols, seed + 10, 0, 3);
            // Seed 1 marks only the drawn value 0, while seed 3 marks 0, 1 and 2.
            for (uint8_t& x : m) x = x < seed ? 1 : 0;
            const std::vector<T> want = ref_mask_edge(in, m, s.rows, s.cols);
            std::vector<T> out(in.size()), io = in;
            ASSERT_EQ(fn(in.data(), m.data(), s.rows, s.cols, out.data()), 0u);
            EXPECT_EQ(out, want);
            ASSERT_EQ(fn(io.data(), m.data(), s.rows, s.cols, io.data()), 0u);
            EXPECT_EQ(io, want) << "in place";
        }
    }
}

TEST(MaskEdgeBlur, MatchesDefinitionOnEveryType) {
    check_mask_edge<uint8_t>(bal_blur_fingerprint_edge_uint8);
    check_mask_edge<uint16_t>(bal_blur_fingerprint_edge_uint16);
    check_mask_edge<int8_t>(bal_blur_fingerprint_edge_int8);
    check_mask_edge<int16_t>(bal_blur_fingerprint_edge_int16);
}

TEST(MaskEdgeBlur, SmallFixtures) {
    const std::vector<uint8_t> in = {10, 20, 30, 40, 90, 60, 70, 80, 50};
    std::vector<uint8_t> out(9);
    const std::vector<uint8_t> corner = {1, 1, 0, 1, 1, 0, 0, 0, 0};
    ASSERT_EQ(bal_blur_fingerprint_edge_uint8(in.data(), corner.data(), 3, 3, out.data()), 0u);
    // The mask covers 10, 20, 40 and 90. Pixel (0, 0) averages all four, 160 / 4 = 40; pixel (0,
    // 2) sees 20 and 90 and gives 55; pixel (2, 2) sees only 90. Unmasked values such as 30 and 50
    // enter no sum.
    EXPECT_EQ(out, (std::vector<uint8_t>{40, 40, 55, 40, 40, 55, 65, 65, 90}));
    const std::vector<uint8_t> centre = {0, 0, 0, 0, 1, 0, 0, 0, 0};
    ASSERT_EQ(bal_blur_fingerprint_edge_uint8(in.data(), centre.data(), 3, 3, out.data()), 0u);
    // In a 3 x 3 image every pixel has the centre among its taps, so the one masked value spreads
    // everywhere.
    EXPECT_EQ(out, std::vector<uint8_t>(9, 90));
    std::vector<uint8_t> big(64 * 64 * 4, 1);  // image-sized scratch on the heap
    std::vector<uint8_t> io(big.size(), 5);
    ftest::check_alloc_failures(
        [&] { return bal_blur_fingerprint_edge_uint8(io.data(), big.data(), 128, 128, io.data()); },
        [&] { return io; });
}

TEST(VerticalBlur, MatchesDefinitionForEveryRowSelection) {
    // Bit 0 selects the even rows and bit 1 the odd ones, so 0 must leave the image as it is and 3
    // selects every row.
    for (uint32_t flags = 0; flags < 4; ++flags) {
        SCOPED_TRACE("flags " + std::to_string(flags));
        ftest::check_filter<uint8_t>(
            [&](const uint8_t* in, uint32_t r, uint32_t c, uint8_t* out) {
                return bal_blur_vertically_uint8(in, r, c, flags, out);
            },
            [&](const std::vector<uint8_t>& in, uint32_t rows, uint32_t cols, const std::vector<uint8_t>&) {
                View<uint8_t> v{in, rows, cols};
                std::vector<uint8_t> out = in;
                for (int64_t r = 0; r < rows; ++r) {
                    if (!((flags >> (r % 2)) & 1) || rows < 2) continue;
                    for (int64_t c = 0; c < cols; ++c) {
                        // The taps come from the input, never from out, so a blurred row does not
                        // feed the next one. The first and last rows have one neighbour and take a
                        // plain mean of two. The shifts round down: 1 and 2 give 1.
                        int64_t s;
                        if (r == 0) s = (v.at(0, c) + v.at(1, c)) >> 1;
                        else if (r == rows - 1) s = (v.at(r - 1, c) + v.at(r, c)) >> 1;
                        else s = (v.at(r - 1, c) + 2 * v.at(r, c) + v.at(r + 1, c)) >> 2;
                        out[r * cols + c] = uint8_t(s);
                    }
                }
                return out;
            });
    }
}

std::vector<uint8_t> ref_despeckle(const std::vector<uint8_t>& in, uint32_t rows, uint32_t cols, int t) {
    View<uint8_t> v{in, rows, cols};
    // Depths are needed for the whole image first, because the second pass tests the neighbours'
    // depths as well as the pixel's own.
    std::vector<int> depth(in.size(), 0);
    // Neighbour minus centre, so a positive value means a brighter neighbour. Outside the image it
    // is 255, which lets border pixels count as speckles: in the top row the pixel below decides
    // the vertical test alone.
    auto diff = [&](int64_t r, int64_t c, int64_t rr, int64_t cc) {
        return v.inside(rr, cc) ? int(v.at(rr, cc) - v.at(r, c)) : 255;
    };
    for (int64_t r = 0; r < rows; ++r)
        for (int64_t c = 0; c < cols; ++c) {
            int u = diff(r, c, r - 1, c), d = diff(r, c, r + 1, c), l = diff(r, c, r, c - 1), rt = diff(r, c, r, c + 1);
            int dep = 0;
            // A vertical dip is required: if the pixel above or below is not brighter, dep stays
            // 0. A horizontal dip can only lower it. Differences of 50 and 30 up and down with 20
            // and 40 to the sides give 30, then 20.
            if (u >= 1 && d >= 1) dep = std::min(u, d);
            if (l >= 1 && rt >= 1) dep = std::min(std::min(l, rt), dep);
            depth[r * cols + c] = dep;
        }
    std::vector<uint8_t> out = in;
    const int dr[4] = {-1, 1, 0, 0}, dc[4] = {0, 0, -1, 1};
    for (int64_t r = 0; r < rows; ++r)
        for (int64_t c = 0; c < cols; ++c) {
            if (depth[r * cols + c] <= t) continue;
            // Averages the input values of those direct neighbours that are not speckles
            // themselves. If none is left, the pixel keeps its own value.
            int s = 0, n = 0;
            for (int k = 0; k < 4; ++k)
                if (v.inside(r + dr[k], c + dc[k]) && depth[(r + dr[k]) * cols + c + dc[k]] <= t)
                    s += int(v.at(r + dr[k], c + dc[k])), ++n;
            if (n) out[r * cols + c] = uint8_t(s / n);
        }
    return out;
}

TEST(Despeckle, MatchesDefinition) {
    // With t = 255 nothing may change, as no depth can exceed it.
    for (int t : {0, 10, 60, 255}) {
        SCOPED_TRACE("t " + std::to_string(t));
        ftest::check_filter<uint8_t>([&](const uint8_t* in, uint32_t r, uint32_t c,
                                         uint8_t* out) { return bal_despeckle_dark_uint8(in, r, c, uint8_t(t), out); },
                                     [&](const std::vector<uint8_t>& in, uint32_t r, uint32_t c,
                                         const std::vector<uint8_t>&) { return ref_despeckle(in, r, c, t); });
    }
}

TEST(Despeckle, SpeckleAndLines) {
    // A pixel 20, 30, 40 and 50 below its four neighbours has depth 20; the
    // side neighbours sit on flat columns so they are not speckles themselves.
    std::vector<uint8_t> img(25, 200);
    for (int r = 0; r < 5; ++r) img[r * 5 + 1] = 140, img[r * 5 + 3] = 150;
    img[2 * 5 + 2] = 100;
    img[1 * 5 + 2] = 120, img[3 * 5 + 2] = 130;
    std::vector<uint8_t> out(25);
    // Depth 20 is above 19, so the centre (index 12) becomes 540 / 4 = 135. The pixels above and
    // below it have depth 0, since the centre is darker than they are.
    ASSERT_EQ(bal_despeckle_dark_uint8(img.data(), 5, 5, 19, out.data()), 0u);
    EXPECT_EQ(out[12], (120 + 130 + 140 + 150) / 4);
    ASSERT_EQ(bal_despeckle_dark_uint8(img.data(), 5, 5, 20, out.data()), 0u);
    EXPECT_EQ(out[12], 100) << "depth 20 is not above 20";

    std::vector<uint8_t> h(49, 200), vline(49, 200);
    for (int c = 0; c < 7; ++c) h[3 * 7 + c] = 50;
    for (int r = 0; r < 7; ++r) vline[r * 7 + 3] = 50;
    std::vector<uint8_t> oh(49), ov(49);
    // Line pixels have depth 150 from the rows above and below, and their neighbours along the
    // line are left out as speckles, so the mean is 200. In the vertical line a neighbour above or
    // below is equally dark, which makes the depth 0.
    ASSERT_EQ(bal_despeckle_dark_uint8(h.data(), 7, 7, 10, oh.data()), 0u);
    ASSERT_EQ(bal_despeckle_dark_uint8(vline.data(), 7, 7, 10, ov.data()), 0u);
    EXPECT_EQ(oh, std::vector<uint8_t>(49, 200)) << "a one-pixel-high dark line goes";
    EXPECT_EQ(ov, vline) << "a one-pixel-wide dark line stays";
}

std::vector<uint8_t> ref_selective(const std::vector<uint8_t>& in, uint32_t rows, uint32_t cols, int k, int t) {
    View<uint8_t> v{in, rows, cols};
    std::vector<uint8_t> out(in.size());
    for (int64_t r = 0; r < rows; ++r)
        for (int64_t c = 0; c < cols; ++c) {
            const int64_t centre = v.at(r, c);
            int64_t s = 0, n = 0;
            for (int64_t dr = -k; dr <= k; ++dr)
                for (int64_t dc = -k; dc <= k; ++dc) {
                    // Outside taps count as 255 and have to pass the same test against the centre.
                    // In a flat image of 240 with k = 1 and t = 40, a corner averages four 240s
                    // and five 255s: 2235 / 9 = 248.
                    int64_t p = v.inside(r + dr, c + dc) ? v.at(r + dr, c + dc) : 255;
                    if (std::abs(p - centre) <= t) s += p, ++n;
                }
            // n is at least 1, because the centre differs from itself by 0 and always passes.
            out[r * cols + c] = uint8_t(s / n);
        }
    return out;
}

TEST(SelectiveMean, MatchesDefinition) {
    // Both k = 0 and t = 0 must return the input: the first has a single tap, the second admits
    // only values equal to the centre.
    for (int k : {0, 1, 3}) {
        for (int t : {0, 40, 255}) {
            SCOPED_TRACE("k " + std::to_string(k) + " t " + std::to_string(t));
            ftest::check_filter<uint8_t>(
                [&](const uint8_t* in, uint32_t r, uint32_t c, uint8_t* out) {
                    bal_blur_selective_uint8(in, r, c, uint8_t(k), uint8_t(t), out);
                },
                [&](const std::vector<uint8_t>& in, uint32_t r, uint32_t c, const std::vector<uint8_t>&) {
                    return ref_selective(in, r, c, k, t);
                });
        }
    }
}

TEST(SelectiveMean, NoScratchLeavesOutputAlone) {
    const std::vector<uint8_t> in = ftest::random_image<uint8_t>(6, 6, 2);
    std::vector<uint8_t> out(36, 9);
    // The test sees no return code from this filter, so the untouched fill of 9 is the sign it
    // checks. The setting goes back to 0 right after the call to keep it from reaching later
    // allocations.
    fx_alloc_fail_at(1);
    bal_blur_selective_uint8(in.data(), 6, 6, 2, 30, out.data());
    fx_alloc_fail_at(0);
    EXPECT_EQ(out, std::vector<uint8_t>(36, 9));
}

TEST(BandAndVerticalFilters, ScratchFailureReturns9AndWritesNothing) {
    const uint32_t rows = 3, cols = 9000;
    const std::vector<uint8_t> in = ftest::random_image<uint8_t>(rows, cols, 1);
    std::vector<uint8_t> io;
    auto snap = [&] { return io; };
    using Call = std::function<uint32_t()>;
    const std::vector<Call> calls = {
        [&] { return bal_blur_edge_uint8(io.data(), rows, cols, 1, 0, io.data()); },
        [&] { return bal_blur_vertically_uint8(io.data(), rows, cols, 3, io.data()); },
        [&] { return bal_despeckle_dark_uint8(io.data(), rows, cols, 3, io.data()); },
    };
    for (const Call& call : calls) {
        // Restores the input, so that no call starts from pixels the one before has filtered.
        io = in;
        ftest::check_alloc_failures(call, snap);
    }
}

}  // namespace
