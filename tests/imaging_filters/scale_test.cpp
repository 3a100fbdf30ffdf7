// Block-grid expansions, halving, the general resampler, resampling to
// 500 dpi and placing an image in a larger one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "bal_scaling.h"
#include "filters_ref.h"

namespace {

// Core coordinate of an output index: clamped between the first block
// centre and one pixel before the last, or the single centre of a one-block
// axis; gives the block and the offset inside it.
struct Cell {
    // i is the block whose centre lies at or before the sample, i1 the next one, and y the offset
    // from the first towards the second, in the range 0 to f - 1.
    uint32_t i, i1, y;
};
Cell cell_of(uint32_t out_index, uint32_t blocks, uint32_t f) {
    // Shifting by half a block puts coordinate 0 on the first block centre. With 2 blocks of size
    // 4, output indices 0 to 7 map to 0, 0, 0, 1, 2, 3, 3, 3.
    const int64_t h = f / 2;
    const int64_t core = blocks > 1 ? int64_t(blocks - 1) * f : 1;
    // The upper clamp stops one short of the last centre, so the last block is approached but
    // never reached. With f = 1 and 3 blocks, the outputs therefore take blocks 0, 1 and 1. f must
    // not be 0, because the next line divides by it.
    const int64_t p = std::clamp<int64_t>(int64_t(out_index) - h, 0, core - 1);
    const uint32_t i = uint32_t(p / f);
    // With two or more blocks, i is at most blocks - 2, so the minimum only acts on a one-block
    // axis, where both neighbours become block 0.
    return {i, std::min(i + 1, blocks - 1), blocks > 1 ? uint32_t(p % f) : 0};
}

// Builds the expected image by calling value for each output pixel with the top-left, top-right,
// bottom-left and bottom-right blocks, then the column offset, the row offset and f. The callable
// decides the rounding, which lets the linear and cyclic tests share this walk.
template <typename T, typename V>
std::vector<T> ref_expand(const std::vector<T>& g, uint32_t br, uint32_t bc, uint32_t f, uint32_t orows, uint32_t ocols,
                          V value) {
    std::vector<T> out(std::size_t(orows) * ocols);
    for (uint32_t r = 0; r < orows; ++r)
        for (uint32_t c = 0; c < ocols; ++c) {
            const Cell a = cell_of(r, br, f), b = cell_of(c, bc, f);
            out[r * ocols + c] = value(g[a.i * bc + b.i], g[a.i * bc + b.i1], g[a.i1 * bc + b.i], g[a.i1 * bc + b.i1],
                                       int64_t(b.y), int64_t(a.y), int64_t(f));
        }
    return out;
}

// Both directions are blended before the single division by f * f, so the result is truncated
// toward zero once. The numerator can reach the pixel value times f * f and must fit int64_t,
// which limits the block sizes this reference can be used with.
template <typename T>
T linear(T a, T b, T c, T d, int64_t x, int64_t y, int64_t f) {
    return T((((f - x) * a + x * b) * (f - y) + ((f - x) * c + x * d) * y) / (f * f));
}

template <typename T, typename Fn>
void check_expansion(Fn fn) {
    SCOPED_TRACE(ftest::type_name<T>());
    for (uint32_t br : {1u, 2u, 3u, 5u})
        for (uint32_t bc : {1u, 2u, 4u})
            for (uint32_t f : {1u, 2u, 3u, 4u, 7u, 8u, 37u, 200u})
                for (int extra : {0, -3, 5}) {
                    // The extra term crops the output or extends it past the blocks. The maximum
                    // with 0 covers cases such as one block of size 1 with -3, where the output
                    // has no rows at all.
                    const uint32_t orows = uint32_t(std::max<int64_t>(0, int64_t(br) * f + extra));
                    const uint32_t ocols = uint32_t(std::max<int64_t>(0, int64_t(bc) * f + extra));
                    SCOPED_TRACE(std::to_string(br) + "x" + std::to_string(bc) + " f " + std::to_string(f) + " out " +
                                 std::to_string(orows) + "x" + std::to_string(ocols));
                    // Exact-size grid so a read past it shows under the sanitizer.
                    const std::vector<T> g = ftest::random_image<T>(br, bc, f + br);
                    // One element more than the output holds the marker 3; the same marker is
                    // appended to the expected vector, so a write just past the end makes the
                    // comparison fail.
                    std::vector<T> out(std::size_t(orows) * ocols + 1, T(3));
                    fn(g.data(), br, bc, f, out.data(), orows, ocols);
                    std::vector<T> want = ref_expand(g, br, bc, f, orows, ocols, linear<T>);
                    want.push_back(T(3));
                    ASSERT_EQ(out, want);
                }
}

TEST(BilinearExpansion, MatchesDefinitionOnEveryTypeGridAndOutputSize) {
    check_expansion<uint8_t>(bal_scale_up_bilinear_uint8);
    check_expansion<int8_t>(bal_scale_up_bilinear_int8);
    check_expansion<uint16_t>(bal_scale_up_bilinear_uint16);
    check_expansion<int16_t>(bal_scale_up_bilinear_int16);
}

// The largest block sizes whose numerators still fit 32 bits, with extreme
// grids, so the division by f^2 is exercised at its limit.
TEST(BilinearExpansion, ExactAtTheLimitOf32BitNumerators) {
    // Neighbouring blocks take opposite extremes. The largest numerator is 32768 * 181 * 181 =
    // 1073512448, just under 2^30; with 8-bit grids, 255 * 2000 * 2000 = 1020000000 is just under
    // it too.
    const std::vector<int16_t> g16 = {-32768, 32767, 32767, -32768, -32768, 0};
    std::vector<int16_t> o16(2 * 181 * 3 * 181);
    bal_scale_up_bilinear_int16(g16.data(), 2, 3, 181, o16.data(), 2 * 181, 3 * 181);
    EXPECT_EQ(o16, ref_expand(g16, 2, 3, 181, 2 * 181, 3 * 181, linear<int16_t>));
    const std::vector<uint8_t> g8 = {255, 0, 0, 255};
    for (uint32_t f : {255u, 1000u, 2000u}) {
        // Only f + 3 of the 2 * f rows are requested, which keeps the large case smaller and also
        // covers an output that ends inside a block.
        std::vector<uint8_t> o8(std::size_t(f + 3) * 2 * f);
        bal_scale_up_bilinear_uint8(g8.data(), 2, 2, f, o8.data(), f + 3, 2 * f);
        EXPECT_EQ(o8, ref_expand(g8, 2, 2, f, f + 3, 2 * f, linear<uint8_t>)) << f;
    }
}

TEST(BilinearExpansion, SmallFixtures) {
    const std::vector<uint8_t> g = {0, 255, 255, 0};
    std::vector<uint8_t> out(64);
    // Output row 2 lies on the first block centres, so its columns step by 255 / 4: 63, 127, 191.
    // Row 4 is halfway between two opposite ramps and is 127.5 everywhere, cut to 127. Row 0 is
    // clamped to the same centres as row 2.
    bal_scale_up_bilinear_uint8(g.data(), 2, 2, 4, out.data(), 8, 8);
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 16, out.begin() + 24),
              (std::vector<uint8_t>{0, 0, 0, 63, 127, 191, 191, 191}));
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 32, out.begin() + 40), std::vector<uint8_t>(8, 127));
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 8),
              std::vector<uint8_t>(out.begin() + 16, out.begin() + 24));

    const std::vector<int8_t> s = {-5, 4, -5, 4};
    std::vector<int8_t> o8(16);
    // Both grid rows are equal, so only the column offset matters. Columns 0 to 2 have offset 0;
    // column 3 has offset 1 and gives (3 * -5 + 4) / 4 = -2.75, which truncates to -2 where a
    // floor would give -3.
    bal_scale_up_bilinear_int8(s.data(), 2, 2, 4, o8.data(), 4, 4);
    // Row 0 is core row 2: -5 + 9 x / 4 toward zero for x = 0, 1 then held.
    EXPECT_EQ(std::vector<int8_t>(o8.begin(), o8.begin() + 4), (std::vector<int8_t>{-5, -5, -5, -2}));
    // Block sizes whose numerators pass 64 bits stay exact (no overflow under
    // the sanitizer): everything before the first centre is grid(0, 0).
    const std::vector<uint16_t> g16 = {65535, 0, 0, 65535};
    std::vector<uint16_t> o16(9);
    // Half a block is 2^29, so output indices 0 to 2 are all clamped to the first centre. The
    // expected value is written out because linear would need 65535 * 2^60, which its int64_t
    // cannot hold.
    bal_scale_up_bilinear_uint16(g16.data(), 2, 2, 1u << 30, o16.data(), 3, 3);
    EXPECT_EQ(o16, std::vector<uint16_t>(9, 65535));
    // Empty grids and a block size of 0 write nothing.
    std::vector<uint8_t> keep(16, 9);
    bal_scale_up_bilinear_uint8(g.data(), 0, 2, 4, keep.data(), 4, 4);
    bal_scale_up_bilinear_uint8(g.data(), 2, 2, 0, keep.data(), 4, 4);
    EXPECT_EQ(keep, std::vector<uint8_t>(16, 9));
}

TEST(PaddedExpansion, MatchesPaddedGridExpansionAndAllowsOneBlock) {
    const std::vector<uint8_t> one = {200};
    std::vector<uint8_t> out(16);
    // The block is surrounded by blocks of value 0, so the image does not stay flat. Pixel (2, 2)
    // is the block centre with 200; pixel (0, 0) is halfway to the padding in both directions and
    // gets 200 / 4 = 50.
    ASSERT_EQ(bal_scale_up_bilinear_pad_uint8(one.data(), 1, 1, 4, 0, out.data(), 4, 4), 0u);
    EXPECT_EQ(out, (std::vector<uint8_t>{50, 75, 100, 75, 75, 112, 150, 112, 100, 150, 200, 150, 75, 112, 150, 112}));

    for (uint32_t br : {1u, 2u, 4u})
        for (uint32_t bc : {1u, 3u})
            for (uint32_t f : {1u, 4u, 5u}) {
                SCOPED_TRACE(std::to_string(br) + "x" + std::to_string(bc) + " f " + std::to_string(f));
                const std::vector<uint8_t> g = ftest::random_image<uint8_t>(br, bc, f);
                const uint8_t pad = 17;
                // The reference grid has a ring of one padding block around the real one.
                // Expanding it and cutting f pixels from each side leaves the area of the original
                // blocks, with edge pixels already blended towards the padding.
                std::vector<uint8_t> pg((br + 2) * (bc + 2), pad);
                for (uint32_t i = 0; i < br; ++i)
                    for (uint32_t j = 0; j < bc; ++j) pg[(i + 1) * (bc + 2) + j + 1] = g[i * bc + j];
                const uint32_t orows = br * f, ocols = bc * f;
                const std::vector<uint8_t> big =
                    ref_expand(pg, br + 2, bc + 2, f, orows + 2 * f, ocols + 2 * f, linear<uint8_t>);
                std::vector<uint8_t> want;
                for (uint32_t r = 0; r < orows; ++r)
                    for (uint32_t c = 0; c < ocols; ++c) want.push_back(big[(r + f) * (ocols + 2 * f) + c + f]);
                std::vector<uint8_t> o(want.size());
                ASSERT_EQ(bal_scale_up_bilinear_pad_uint8(g.data(), br, bc, f, pad, o.data(), orows, ocols), 0u);
                EXPECT_EQ(o, want);
            }
    std::vector<uint8_t> kept(200 * 200, 4);  // large enough for heap scratch
    ftest::check_alloc_failures(
        [&] { return bal_scale_up_bilinear_pad_uint8(one.data(), 1, 1, 4, 0, kept.data(), 200, 200); },
        [&] { return kept; });
}

// Step k of f from p toward q the short way round; half a turn goes across
// the 0/255 wrap.
int cyc(int p, int q, int64_t k, int64_t f) {
    // Distance from p up to q modulo 256, in the range 0 to 255; adding 256 keeps the remainder
    // from going negative. From 250 to 6 it is 12, so quarter steps give 253, 0 and 3.
    const int d = (q - p + 256) % 256;
    // A distance of 128 is equally far both ways. From 128 to 0 going up crosses the wrap, while
    // from 0 to 128 only going down does, hence the test on p > q.
    if (d < 128 || (d == 128 && p > q)) return int((p + k * d / f) % 256);
    // The step is truncated before it is subtracted, so it rounds towards p here as it does when
    // going up. The second + 256 is needed because the C++ remainder of a negative number is not
    // positive.
    return int(((p - k * (256 - d) / f) % 256 + 256) % 256);
}

TEST(CyclicExpansion, ShortWayRoundAndMatchesDefinition) {
    struct Case {
        uint8_t from, to;
        std::vector<uint8_t> row;
    };
    for (const Case& k :
         {Case{250, 6, {250, 253, 0, 3}}, Case{0, 128, {0, 224, 192, 160}}, Case{128, 0, {128, 160, 192, 224}}}) {
        // Both rows of the grid are the same, so the vertical blend changes nothing and the
        // horizontal path can be read directly from the row.
        const std::vector<uint8_t> g = {k.from, k.to, k.from, k.to};
        std::vector<uint8_t> out(64);
        bal_scale_up_bilinear_cyclic(g.data(), 2, 2, 4, out.data(), 8, 8);
        // Columns 2 to 5 of row 2 have column offsets 0 to 3 from the first block centre and row
        // offset 0.
        EXPECT_EQ(std::vector<uint8_t>(out.begin() + 2 * 8 + 2, out.begin() + 2 * 8 + 6), k.row);
    }
    for (uint32_t br : {1u, 2u, 3u})
        for (uint32_t bc : {1u, 2u, 3u})
            for (uint32_t f : {1u, 4u, 7u}) {
                const std::vector<uint8_t> g = ftest::random_image<uint8_t>(br, bc, f * 3 + br);
                const uint32_t orows = br * f + 1, ocols = bc * f;
                std::vector<uint8_t> out(orows * ocols);
                bal_scale_up_bilinear_cyclic(g.data(), br, bc, f, out.data(), orows, ocols);
                // Unlike the linear reference, each direction is truncated on its own, columns
                // first and then rows. Swapping the order could change both the rounding and the
                // direction taken round the circle.
                auto value = [](uint8_t a, uint8_t b, uint8_t c, uint8_t d, int64_t x, int64_t y, int64_t ff) {
                    return uint8_t(cyc(cyc(a, b, x, ff), cyc(c, d, x, ff), y, ff));
                };
                EXPECT_EQ(out, ref_expand(g, br, bc, f, orows, ocols, value));
            }
}

TEST(BlockRepetition, NearestNeighbourAndWholeBlocks) {
    const std::vector<uint8_t> g = {1, 2, 3, 4, 5, 6};  // 2 x 3
    for (uint32_t f : {0u, 1u, 2u, 3u})
        for (uint32_t step : {1u, 2u, 5u}) {
            std::vector<uint8_t> out(7 * 8);
            bal_scale_blocks_nearest_neighbour(g.data(), 2, 3, f, out.data(), 7, 8, step);
            for (uint32_t r = 0; r < 7; ++r)
                for (uint32_t c = 0; c < 8; ++c) {
                    // Output pixel r stands for position r * step in the expanded image. The value
                    // 99 lies outside the grid, so a block size of 0 expects zeros everywhere,
                    // just like positions past the last block: f = 2 and step = 5 put row 1 in
                    // block row 2, which does not exist.
                    uint32_t gr = f ? r * step / f : 99, gc = f ? c * step / f : 99;
                    EXPECT_EQ(out[r * 8 + c], gr < 2 && gc < 3 ? g[gr * 3 + gc] : 0) << f << " " << step;
                }
        }
    uint32_t rows = 0, cols = 0;
    // The image is allocated by the call and released here with free. The two size pointers are
    // optional, as the second call shows.
    uint8_t* img = bal_scale_up_blocks(g.data(), 2, 3, 2, &rows, &cols);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(rows, 4u);
    EXPECT_EQ(cols, 6u);
    for (uint32_t r = 0; r < 4; ++r)
        for (uint32_t c = 0; c < 6; ++c) EXPECT_EQ(img[r * 6 + c], g[(r / 2) * 3 + c / 2]);
    free(img);
    img = bal_scale_up_blocks(g.data(), 2, 3, 2, nullptr, nullptr);
    ASSERT_NE(img, nullptr);
    free(img);
    fx_alloc_fail_at(1);
    // The value 77 shows whether the sizes are touched: when the allocation fails the function
    // must return null and leave them alone.
    rows = cols = 77;
    EXPECT_EQ(bal_scale_up_blocks(g.data(), 2, 3, 2, &rows, &cols), nullptr);
    fx_alloc_fail_at(0);
    EXPECT_EQ(rows, 77u);
    // 0x10000 * 0x10000 is 2^32, which would wrap to 0 in a uint32_t side.
    EXPECT_EQ(bal_scale_up_blocks(g.data(), 0x10000, 1, 0x10000, &rows, &cols), nullptr) << "side past 32 bits";
}

// Binomial blur of the inside taps, then 2 x 2 means.
template <typename T>
std::vector<T> ref_halve(const std::vector<T>& in, uint32_t rows, uint32_t cols) {
    ftest::View<T> v{in, rows, cols};
    std::vector<int64_t> b(in.size());
    for (int64_t r = 0; r < rows; ++r)
        for (int64_t c = 0; c < cols; ++c) {
            int64_t s = 0, w = 0;
            for (int dr = -1; dr <= 1; ++dr)
                for (int dc = -1; dc <= 1; ++dc)
                    if (v.inside(r + dr, c + dc)) {
                        // The weights are 4 for the centre, 2 for the four direct neighbours and 1
                        // for the corners. Dividing by the sum of the inside weights keeps a
                        // constant image constant up to its border.
                        int64_t k = (2 - std::abs(dr)) * (2 - std::abs(dc));
                        s += k * v.at(r + dr, c + dc), w += k;
                    }
            // The blurred value is truncated to an integer before the 2 x 2 mean truncates again.
            // Merging the two divisions would change results.
            b[r * cols + c] = s / w;
        }
    std::vector<T> out;
    // An odd last row or column gets no output pixel of its own, but it still contributes to the
    // blur of its neighbours.
    for (uint32_t i = 0; i < rows / 2; ++i)
        for (uint32_t j = 0; j < cols / 2; ++j)
            out.push_back(T((b[2 * i * cols + 2 * j] + b[2 * i * cols + 2 * j + 1] + b[(2 * i + 1) * cols + 2 * j] +
                             b[(2 * i + 1) * cols + 2 * j + 1]) /
                            4));
    return out;
}

template <typename T, typename Fn>
void check_halving(Fn fn) {
    SCOPED_TRACE(ftest::type_name<T>());
    for (const ftest::Size& s : ftest::sizes()) {
        SCOPED_TRACE(std::to_string(s.rows) + " x " + std::to_string(s.cols));
        const std::vector<T> in = ftest::random_image<T>(s.rows, s.cols, 6);
        std::vector<T> want = ref_halve(in, s.rows, s.cols);
        // The extra 1 guards the element after the output. For an image with a side below 2 it is
        // the only element, so the call must succeed without writing.
        want.push_back(T(1));
        std::vector<T> out(want.size(), T(1));
        ASSERT_EQ(fn(in.data(), s.rows, s.cols, out.data()), 0u);
        EXPECT_EQ(out, want);
    }
}

TEST(Halving, MatchesBlurredTwoByTwoMeansOnEveryType) {
    check_halving<uint8_t>(bal_scale_down_bilinear_2_uint8);
    check_halving<int8_t>(bal_scale_down_bilinear_2_int8);
    check_halving<uint16_t>(bal_scale_down_bilinear_2_uint16);
    check_halving<int16_t>(bal_scale_down_bilinear_2_int16);

    // Each row blurs to 0, 63, 191, 255: for instance 255 / 4 = 63.75 becomes 63, and 765 / 4 =
    // 191.25 becomes 191. The 2 x 2 means are then 126 / 4 = 31 and 892 / 4 = 223.
    const std::vector<uint8_t> in = {0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255};
    std::vector<uint8_t> out(4);
    ASSERT_EQ(bal_scale_down_bilinear_2_uint8(in.data(), 4, 4, out.data()), 0u);
    EXPECT_EQ(out, (std::vector<uint8_t>{31, 223, 31, 223}));

    const std::vector<int16_t> wide = ftest::random_image<int16_t>(4, 3000, 1);
    std::vector<int16_t> o2(2 * 1500, 5);
    ftest::check_alloc_failures([&] { return bal_scale_down_bilinear_2_int16(wide.data(), 4, 3000, o2.data()); },
                                [&] { return o2; });
}

// The resampler's last step from its definition, with the second sample of
// a one-pixel axis clamped to the first.
std::vector<uint8_t> ref_interpolate(const std::vector<uint8_t>& in, uint32_t rows, uint32_t cols, uint32_t orows,
                                     uint32_t ocols) {
    // Splits a 16.16 position that carries an added half into two neighbouring samples and a
    // weight of 0 to 255 for the second. The branches together take the half off again: the first
    // sample is the floor of the position without it. Positions start at 32768, so k - 1 is never
    // taken at k = 0.
    auto taps = [](uint64_t pos, uint32_t n, uint32_t& k0, uint32_t& k1, uint32_t& w1) {
        uint64_t k = pos >> 16, f = pos & 0xFFFF;
        if (f >= 32768) k0 = uint32_t(k), k1 = uint32_t(k + 1), w1 = uint32_t((f - 32768) >> 8);
        else k0 = uint32_t(k - 1), k1 = uint32_t(k), w1 = uint32_t((f + 32768) >> 8);
        // Needed only when n is 1: the step is then 0 and the second sample would be index 1. On
        // longer axes the position stays below n - 1.
        k1 = std::min(k1, n - 1);
    };
    // The step spreads the n - 1 gaps between source pixels over the outputs, and the first output
    // sits half a step in. From 2 to 4 pixels the step is 16384, so the first sample is at 8192,
    // which is a weight of 32 out of 256.
    const uint64_t sy = (uint64_t(rows - 1) << 16) / orows, sx = (uint64_t(cols - 1) << 16) / ocols;
    std::vector<uint8_t> out;
    for (uint32_t i = 0; i < orows; ++i)
        for (uint32_t j = 0; j < ocols; ++j) {
            uint32_t r0, r1, wy, c0, c1, wx;
            taps((sy >> 1) + 32768 + i * sy, rows, r0, r1, wy);
            taps((sx >> 1) + 32768 + j * sx, cols, c0, c1, wx);
            // The four weights sum to 65536, so the final division restores the pixel range. In
            // the 2 x 2 fixture below, the first pixel is 2411520 / 65536 = 36.8, stored as 36.
            uint64_t s = uint64_t(in[r0 * cols + c0]) * (256 - wy) * (256 - wx) +
                         uint64_t(in[r0 * cols + c1]) * (256 - wy) * wx +
                         uint64_t(in[r1 * cols + c0]) * wy * (256 - wx) + uint64_t(in[r1 * cols + c1]) * wy * wx;
            out.push_back(uint8_t(s / 65536));
        }
    return out;
}

TEST(BilinearResampler, FixturesAndEveryBranch) {
    const std::vector<uint8_t> sq = {0, 100, 200, 255};
    std::vector<uint8_t> o(16);
    bal_scale_bilinear(sq.data(), 2, 2, o.data(), 4, 4);
    EXPECT_EQ(o, (std::vector<uint8_t>{36, 60, 83, 107, 85, 106, 126, 147, 133, 151, 169, 187, 182, 197, 212, 228}));
    const std::vector<uint8_t> two = {0, 64, 128, 192, 255, 0, 64, 128, 192, 255};
    std::vector<uint8_t> o6(6);
    // The column step is 262144 / 3 = 87381. The first sample has weight 170 between 0 and 64,
    // which gives 42; the second falls just short of source column 2 and gives 127 instead of 128.
    bal_scale_bilinear(two.data(), 2, 5, o6.data(), 2, 3);
    EXPECT_EQ(o6, (std::vector<uint8_t>{42, 127, 212, 42, 127, 212}));

    const std::vector<uint8_t> img = ftest::random_image<uint8_t>(100, 100, 1);
    std::vector<uint8_t> same(10000);
    // Equal sizes must copy the image. The interpolation formula would not, since its first sample
    // is half a step in from the first pixel.
    bal_scale_bilinear(img.data(), 100, 100, same.data(), 100, 100);
    EXPECT_EQ(same, img);
    std::vector<uint8_t> half(2500);
    bal_scale_bilinear(img.data(), 100, 100, half.data(), 50, 50);
    for (int i = 0; i < 50; ++i)
        for (int j = 0; j < 50; ++j) {
            // An exact factor of 2 takes the plain mean of four pixels with no blur beforehand,
            // unlike bal_scale_down_bilinear_2_uint8.
            int s = img[2 * i * 100 + 2 * j] + img[2 * i * 100 + 2 * j + 1] + img[(2 * i + 1) * 100 + 2 * j] +
                    img[(2 * i + 1) * 100 + 2 * j + 1];
            ASSERT_EQ(half[i * 50 + j], s >> 2);
        }
    // 100 -> 20: two pre-filtered halvings to 25 x 25, then interpolation.
    std::vector<uint8_t> h1(2500), h2(625), small(400);
    // Halving goes on while the source is more than twice the target: 100 > 40 and 50 > 40, but 25
    // is not, so the last step interpolates from 25 to 20.
    ASSERT_EQ(bal_scale_down_bilinear_2_uint8(img.data(), 100, 100, h1.data()), 0u);
    ASSERT_EQ(bal_scale_down_bilinear_2_uint8(h1.data(), 50, 50, h2.data()), 0u);
    bal_scale_bilinear(img.data(), 100, 100, small.data(), 20, 20);
    EXPECT_EQ(small, ref_interpolate(h2, 25, 25, 20, 20));
    // Without memory for a halving step the rest is interpolated directly.
    fx_alloc_fail_at(2);
    // The first halving still succeeds and the second does not, so the interpolation starts from
    // the 50 x 50 image. The caller gets a complete picture with less filtering.
    bal_scale_bilinear(img.data(), 100, 100, small.data(), 20, 20);
    fx_alloc_fail_at(0);
    EXPECT_EQ(small, ref_interpolate(h1, 50, 50, 20, 20));
}

// Exact halving runs in whole vector blocks, the last one moved back over
// pixels already written: every output width below, at and past a block (and
// a row stride past the source width's end), with random pixels and the
// extremes, in and out of place, gives the 2 x 2 means.
TEST(BilinearResampler, ExactHalvingAtEveryWidthAroundTheBlocks) {
    for (uint32_t ocols = 1; ocols <= 70; ++ocols)
        for (uint32_t seed : {1u, 2u}) {
            const uint32_t orows = 3, rows = 2 * orows, cols = 2 * ocols;
            std::vector<uint8_t> img = ftest::random_image<uint8_t>(rows, cols, seed + ocols);
            // The second seed turns the noise into 0 and 255 only, so sums reach 4 * 255 = 1020
            // and do not fit 8 bits.
            if (seed == 2)
                for (uint8_t& p : img) p = (p & 1) ? 255 : 0;
            std::vector<uint8_t> want(std::size_t(orows) * ocols);
            for (uint32_t i = 0; i < orows; ++i)
                for (uint32_t j = 0; j < ocols; ++j) {
                    const uint8_t* a = &img[std::size_t(2 * i) * cols + 2 * j];
                    want[i * ocols + j] = uint8_t((a[0] + a[1] + a[cols] + a[cols + 1]) >> 2);
                }
            // The marker sits directly after the last output pixel and reveals a block that was
            // not moved back far enough.
            std::vector<uint8_t> out(want.size() + 1, 0x5A);
            bal_scale_bilinear(img.data(), rows, cols, out.data(), orows, ocols);
            EXPECT_EQ(out.back(), 0x5A) << ocols;
            out.pop_back();
            EXPECT_EQ(out, want) << "width " << ocols << ", seed " << seed;
            std::vector<uint8_t> io = img;
            bal_scale_bilinear(io.data(), rows, cols, io.data(), orows, ocols);
            // Only the first orows * ocols bytes hold the result; the rest of the buffer is
            // leftover source and is not compared.
            EXPECT_TRUE(std::equal(want.begin(), want.end(), io.begin())) << "in place, width " << ocols;
        }
}

// A one-row or one-column source must not be read past its end.
TEST(BilinearResampler, OnePixelAxesAndEmptySizes) {
    for (ftest::Size src : {ftest::Size{1, 5}, ftest::Size{5, 1}, ftest::Size{1, 1}, ftest::Size{3, 7}})
        for (ftest::Size dst : {ftest::Size{3, 4}, ftest::Size{1, 9}, ftest::Size{8, 1}, ftest::Size{2, 2}}) {
            SCOPED_TRACE(std::to_string(src.rows) + "x" + std::to_string(src.cols) + " -> " + std::to_string(dst.rows) +
                         "x" + std::to_string(dst.cols));
            const std::vector<uint8_t> in = ftest::random_image<uint8_t>(src.rows, src.cols, 2);
            std::vector<uint8_t> out(dst.rows * dst.cols);
            bal_scale_bilinear(in.data(), src.rows, src.cols, out.data(), dst.rows, dst.cols);
            // Both axes must be more than twice the target before a halving takes place. None of
            // the pairs listed here halves or is an exact factor of 2, so each one is compared;
            // the guard matters when pairs are added.
            const bool halves = src.rows > 2 * dst.rows && src.cols > 2 * dst.cols;
            if (!halves && !(src.rows == 2 * dst.rows && src.cols == 2 * dst.cols)) {
                EXPECT_EQ(out, ref_interpolate(in, src.rows, src.cols, dst.rows, dst.cols));
            }
        }
    const std::vector<uint8_t> row = {10, 20, 30};
    std::vector<uint8_t> o(4, 9);
    // An output with no rows, and then a source with no rows, must leave the buffer as it was.
    bal_scale_bilinear(row.data(), 1, 3, o.data(), 0, 4);
    bal_scale_bilinear(row.data(), 0, 3, o.data(), 2, 2);
    EXPECT_EQ(o, std::vector<uint8_t>(4, 9));
}

TEST(ResizeTo500, SizesValuesAndFailures) {
    const std::vector<uint8_t> img = ftest::random_image<uint8_t>(10, 10, 3);
    struct Case {
        uint32_t dpi, rows, cols;
    };
    // The expected sizes count the samples that still have a source pixel after them. At 1000 dpi
    // the rows 0, 2, 4, 6 and 8 of 10 qualify, which gives 5; at 250 dpi half steps up to 8.5 give
    // 18.
    for (const Case& k : {Case{500, 9, 9}, Case{250, 18, 18}, Case{1000, 5, 5}, Case{508, 9, 9}}) {
        SCOPED_TRACE(k.dpi);
        uint8_t* out = nullptr;
        uint32_t r = 0, c = 0;
        ASSERT_EQ(bal_resize_to_500(img.data(), 10, 10, k.dpi, &out, &r, &c), 0u);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(r, k.rows);
        EXPECT_EQ(c, k.cols);
        // Source pixels per output pixel with 9 fraction bits, rounded down: 512 at 500 dpi, and
        // 520 at 508 dpi.
        const uint64_t s = (uint64_t(k.dpi) << 9) / 500;
        for (uint32_t i = 0; i < r; ++i)
            for (uint32_t j = 0; j < c; ++j) {
                const uint64_t y = i * s, x = j * s, yi = y >> 9, xi = x >> 9;
                // Drops the lowest fraction bit, leaving 0 to 255. For y = 520, yi is 1 and fy is
                // 260 - 256 = 4.
                const int fy = int((y >> 1) - 256 * yi), fx = int((x >> 1) - 256 * xi);
                auto p = [&](uint64_t rr, uint64_t cc) { return int(img[rr * 10 + cc]); };
                // Floors of the interpolated steps, as arithmetic shifts give.
                auto fl = [](int v) { return v >= 0 ? v / 256 : -((-v + 255) / 256); };
                // The pixel to the right and the row below are read even when the fraction is 0,
                // which is why the output stops before the last source row and column.
                int top = p(yi, xi) + fl((p(yi, xi + 1) - p(yi, xi)) * fx);
                int bot = p(yi + 1, xi) + fl((p(yi + 1, xi + 1) - p(yi + 1, xi)) * fx);
                ASSERT_EQ(out[i * c + j], uint8_t((top + fl((bot - top) * fy)) & 0xFF)) << i << "," << j;
            }
        free(out);
    }
    // 500 dpi copies the pixels it keeps.
    uint8_t* out = nullptr;
    uint32_t r = 0, c = 0;
    ASSERT_EQ(bal_resize_to_500(img.data(), 10, 10, 500, &out, &r, &c), 0u);
    // The strides differ because the last source column is dropped: 9 pixels per output row
    // against 10 in the source.
    for (uint32_t i = 0; i < 9; ++i)
        for (uint32_t j = 0; j < 9; ++j) EXPECT_EQ(out[i * 9 + j], img[i * 10 + j]);
    free(out);

    fx_alloc_fail_at(1);
    // Any non-null address will do: it shows that a failed call resets the pointer to null. Unlike
    // bal_scale_up_blocks, the sizes are still reported when the allocation fails.
    out = reinterpret_cast<uint8_t*>(&r);
    EXPECT_EQ(bal_resize_to_500(img.data(), 10, 10, 250, &out, &r, &c), 9u);
    fx_alloc_fail_at(0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(r, 18u);
    EXPECT_EQ(c, 18u);
    // No room for a last sample: an empty result, no image.
    EXPECT_EQ(bal_resize_to_500(img.data(), 1, 10, 500, &out, &r, &c), 0u);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(r, 0u);
    EXPECT_EQ(bal_resize_to_500(img.data(), 10, 10, 0, &out, &r, &c), 0u);
    EXPECT_EQ(out, nullptr);
}

TEST(IncreaseImageSize, PlacesOrRefuses) {
    const std::vector<uint8_t> img = {1, 2, 3, 4, 5, 6};
    std::vector<uint8_t> out(20, 0);
    // The 2 x 3 image goes to row 1, column 2 of a 4 x 5 image, and everything around it becomes
    // 9.
    ASSERT_EQ(bal_increase_image_size(img.data(), 2, 3, out.data(), 4, 5, 1, 2, 9), 0u);
    EXPECT_EQ(out, (std::vector<uint8_t>{9, 9, 9, 9, 9, 9, 9, 1, 2, 3, 9, 9, 4, 5, 6, 9, 9, 9, 9, 9}));
    std::vector<uint8_t> keep(20, 0);
    // Row 3 plus 2 rows is 5, past the 4 available. The refusal must come before the fill, since
    // the buffer is expected to stay all 0.
    EXPECT_EQ(bal_increase_image_size(img.data(), 2, 3, keep.data(), 4, 5, 3, 2, 9), 14u);
    // In 32 bits 0xFFFFFFFF + 3 wraps to 2, which would look as if it fitted into 5 columns.
    EXPECT_EQ(bal_increase_image_size(img.data(), 2, 3, keep.data(), 4, 5, 0, 0xFFFFFFFFu, 9), 14u);
    EXPECT_EQ(keep, std::vector<uint8_t>(20, 0));
}

}  // namespace
