// Binarisers, binary clean-up and binary morphology.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "bal_binarize.h"
#include "fx_alloc.h"
#include "image_test_util.h"

namespace {

using Map = std::vector<uint8_t>;

TEST(Binarize, LocalHistogramThreshold) {
    const uint32_t bs = 12;
    std::vector<int8_t> img(bs * bs * 2, -10);  // two blocks side by side, rows 12, cols 24
    std::vector<int8_t> mixed(bs * bs);
    // 68 of the 144 pixels are dark. With integer division 69 would still give 47 percent, and 70
    // would be the first count to give 48 and exceed the limit.
    for (uint32_t i = 0; i < bs * bs; ++i) mixed[i] = i < 68 ? -50 : 50;
    const Map fg = {1, 0};
    // Filled with 7, which is neither 0 nor 1, so an output pixel that was not written fails the
    // checks.
    Map a(img.size(), 7), b(img.size(), 7);
    ASSERT_EQ(
        bal_binarize_local_histogram_threshold(img.data(), nullptr, 12, 24, fg.data(), bs, 47, a.data(), b.data()), 0u);
    for (uint32_t r = 0; r < 12; ++r)
        for (uint32_t c = 0; c < 24; ++c) {
            // the first bin already holds 100 %: threshold -10 after the blur of
            // the grid (-10 and 0) is -6, so -10 pixels are below it
            const bool judged = c < 12;
            // The two maps are not plain complements: a judged pixel is set in exactly one of
            // them, while a pixel of a background block is set in both.
            EXPECT_EQ(a[r * 24 + c], judged ? 0 : 1);
            EXPECT_EQ(b[r * 24 + c], 1);
        }
    const Map one = {1};
    Map ma(bs * bs), mb(bs * bs);
    ASSERT_EQ(
        bal_binarize_local_histogram_threshold(mixed.data(), nullptr, bs, bs, one.data(), bs, 47, ma.data(), mb.data()),
        0u);
    // 68 x 100 / 144 = 47 does not exceed 47: the threshold is 50
    for (uint32_t i = 0; i < bs * bs; ++i) {
        // Bright pixels equal the threshold of 50 and still count as 1 in the first map, so only
        // values strictly below it go to the second.
        EXPECT_EQ(ma[i], i < 68 ? 0 : 1);
        EXPECT_EQ(mb[i], i < 68 ? 1 : 0);
    }
    fx_alloc_fail_at(1);
    EXPECT_EQ(
        bal_binarize_local_histogram_threshold(mixed.data(), nullptr, bs, bs, one.data(), bs, 47, ma.data(), mb.data()),
        9u);
    fx_alloc_fail_at(0);
}

TEST(Binarize, GlobalLocalAndCrossSection) {
    const uint32_t rows = 16, cols = 16;
    std::vector<int8_t> img(rows * cols);
    // Stripes two pixels wide along the columns: -40, -40, 40, 40 and so on. Any four neighbouring
    // columns hold two of each and average 0.
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < cols; ++c) img[r * cols + c] = (c / 2) % 2 ? 40 : -40;
    Map q(rows * cols, 100), a(rows * cols), b(rows * cols);
    // The only pixel with low quality. The loops below start at 1 because it is set in both maps
    // and does not follow the sign of the image.
    q[0] = 10;
    bal_binarize_global_threshold(img.data(), q.data(), rows, cols, a.data(), b.data());
    for (uint32_t i = 1; i < rows * cols; ++i) {
        EXPECT_EQ(a[i], img[i] >= 0 ? 1 : 0);
        EXPECT_EQ(a[i] + b[i], 1);
    }
    EXPECT_EQ(a[0] + b[0], 2);  // low quality: undecided
    ASSERT_EQ(bal_binarize_local_threshold(img.data(), q.data(), rows, cols, 8, a.data(), b.data()), 0u);
    for (uint32_t i = 1; i < rows * cols; ++i) EXPECT_EQ(a[i], img[i] >= 0 ? 1 : 0) << i;
    // across the stripes (direction 0 runs along a row): mean 0 over 4 samples
    std::vector<uint8_t> dir(rows * cols, 0), len(rows * cols, 7);
    // One flag per 8 x 8 block in a 2 x 2 grid; only the top right block is background. Pixel (8,
    // 4) lies in the bottom left block and pixel (2, 12) in the background one.
    const Map mask = {1, 0, 1, 1};
    ASSERT_EQ(bal_binarize_cross_section(img.data(), rows, cols, dir.data(), len.data(), mask.data(), 2, 2, 8, a.data(),
                                         b.data()),
              0u);
    EXPECT_EQ(a[8 * cols + 4], img[8 * cols + 4] >= 0 ? 1 : 0);
    EXPECT_EQ(a[2 * cols + 12] + b[2 * cols + 12], 2);  // background block
}

TEST(Binarize, BandpassSign) {
    const uint32_t rows = 12, cols = 12;
    std::vector<int16_t> img(rows * cols, 50);
    std::vector<uint16_t> small(rows * cols, 0), wide(rows * cols, 3000);
    img[6 * cols + 6] = 500;  // a bright dot
    // The output is packed to one bit per pixel, and 12 columns need 2 bytes per row.
    Map a(rows * 2), b(rows * 2);
    bal_binarize_bandpass(img.data(), rows, cols, small.data(), a.data(), b.data());
    // The leftmost pixel is the highest bit of its byte, so column 6 is bit 1 of the first byte.
    auto bit = [&](const Map& m, uint32_t r, uint32_t c) { return (m[r * 2 + c / 8] >> (7 - c % 8)) & 1; };
    EXPECT_EQ(bit(b, 6, 6), 1);
    EXPECT_EQ(bit(a, 6, 6), 0);
    EXPECT_EQ(bit(a, 3, 3), 1);  // flat: zero response
    EXPECT_EQ(bit(a, 0, 0), 1);  // border
    EXPECT_EQ(bit(b, 4, 6), 0);  // on the ring: negative
    // With the larger values the border is 5 pixels wide, which leaves only rows and columns 5 and
    // 6 of the 12. The dot at (6, 6) is still judged, while row 4 now belongs to the border.
    bal_binarize_bandpass(img.data(), rows, cols, wide.data(), a.data(), b.data());
    EXPECT_EQ(bit(b, 6, 6), 1);
    EXPECT_EQ(bit(a, 4, 6), 1);  // within 5 of the border
}

TEST(BinaryCleanup, EdgesDotsHoles) {
    Map a(5 * 6, 0), b(5 * 6, 0);
    // The second count is the one for the right side: two columns are marked there, and one row or
    // column on each of the other sides. Marked pixels are set in both maps.
    bal_binarize_remove_edges(a.data(), b.data(), 5, 6, 1, 2, 1, 1);
    for (uint32_t r = 0; r < 5; ++r)
        for (uint32_t c = 0; c < 6; ++c) {
            const bool band = r == 0 || r == 4 || c == 0 || c >= 4;
            EXPECT_EQ(a[r * 6 + c], band ? 1 : 0);
            EXPECT_EQ(b[r * 6 + c], band ? 1 : 0);
        }
    Map da(25, 0), db(25, 1), q(25, 100);
    // The maps start as complements and are changed together, so that each pixel stays set in
    // exactly one of them.
    da[12] = 1, db[12] = 0;                                            // lone 1
    for (int r = 0; r < 5; ++r) da[r * 5 + 4] = 1, db[r * 5 + 4] = 0;  // straight edge on the right
    bal_binarize_remove_dots(da.data(), db.data(), q.data(), 5, 5);
    // Removing the dot must flip it in both maps, while the straight edge at the right keeps its
    // pixels and its neighbour stays 0.
    EXPECT_EQ(da[12], 0);
    EXPECT_EQ(db[12], 1);
    EXPECT_EQ(da[13], 0);
    EXPECT_EQ(da[9], 1);

    Map h(25, 0);
    h[12] = 1;
    // A lone 1 in an empty map is cleared just as a lone 0 in a full one is filled. This call
    // works in place, the one below with a separate output.
    bal_binarize_remove_holes(h.data(), 5, 5, h.data());
    EXPECT_EQ(h, Map(25, 0));
    Map f(25, 1);
    f[12] = 0;
    Map out(25);
    bal_binarize_remove_holes(f.data(), 5, 5, out.data());
    EXPECT_EQ(out, Map(25, 1));
}

Map reference_window(const Map& in, uint32_t rows, uint32_t cols, bool erode) {
    Map out(in.size());
    for (int r = 0; r < int(rows); ++r)
        for (int c = 0; c < int(cols); ++c) {
            // These are the starting values for an OR and an AND over the window. The centre is
            // always inside, so at least one pixel is combined.
            bool any = false, all = true;
            for (int dr = -1; dr <= 1; ++dr)
                for (int dc = -1; dc <= 1; ++dc) {
                    const int rr = r + dr, cc = c + dc;
                    // Skipping outside pixels means the border neither erodes a full image nor
                    // adds to a dilation.
                    if (rr < 0 || cc < 0 || rr >= int(rows) || cc >= int(cols)) continue;
                    any |= in[rr * cols + cc] != 0, all &= in[rr * cols + cc] != 0;
                }
            out[r * cols + c] = erode ? all : any;
        }
    return out;
}

TEST(BinaryMorphology, AgreesWithWindowMinAndMax) {
    const uint32_t sizes[][2] = {{1, 1}, {1, 7}, {6, 1}, {5, 5}, {13, 9}, {40, 33}};
    uint32_t seed = 30;
    for (const auto& s : sizes) {
        Map in = itest::random_image(s[0], s[1], seed++, 0, 1);
        Map e(in.size()), d(in.size()), o(in.size());
        ASSERT_EQ(bal_erode(in.data(), s[0], s[1], e.data()), 0u);
        ASSERT_EQ(bal_dilate(in.data(), s[0], s[1], d.data()), 0u);
        EXPECT_EQ(e, reference_window(in, s[0], s[1], true));
        EXPECT_EQ(d, reference_window(in, s[0], s[1], false));
        ASSERT_EQ(bal_open(in.data(), s[0], s[1], o.data()), 0u);
        // Opening is the minimum followed by the maximum, and closing the reverse, with the whole
        // first result finished before the second pass begins.
        EXPECT_EQ(o, reference_window(reference_window(in, s[0], s[1], true), s[0], s[1], false));
        ASSERT_EQ(bal_close(in.data(), s[0], s[1], o.data()), 0u);
        EXPECT_EQ(o, reference_window(reference_window(in, s[0], s[1], false), s[0], s[1], true));
        // Input and output share one buffer, so the filter must not read neighbours it has already
        // overwritten.
        Map inplace = in;
        ASSERT_EQ(bal_erode(inplace.data(), s[0], s[1], inplace.data()), 0u);
        EXPECT_EQ(inplace, e);
    }
    Map full(20, 1), single(25, 0), out(25);
    ASSERT_EQ(bal_erode(full.data(), 4, 5, full.data()), 0u);
    EXPECT_EQ(full, Map(20, 1));
    single[12] = 1;
    // The erosion inside the opening wipes out a single pixel, and the dilation has nothing left
    // to grow back.
    ASSERT_EQ(bal_open(single.data(), 5, 5, out.data()), 0u);
    EXPECT_EQ(out, Map(25, 0));
    fx_alloc_fail_at(1);
    EXPECT_EQ(bal_dilate(single.data(), 5, 5, out.data()), 9u);
    fx_alloc_fail_at(0);
}

TEST(BinaryMorphology, MajorityBlur) {
    Map one(49, 0), out(49);
    one[24] = 1;
    ASSERT_EQ(bal_binarize_blur(one.data(), 7, 7, out.data()), 0u);
    EXPECT_EQ(out, Map(49, 0));
    Map sq(49, 0);
    for (int r = 2; r <= 4; ++r)
        for (int c = 2; c <= 4; ++c) sq[r * 7 + c] = 1;
    // In the 3 x 3 square the centre sees 9 ones, the middle of each side 6 and each corner 4 of
    // 9. Only the corners are lost, which leaves a plus. The call runs in place.
    ASSERT_EQ(bal_binarize_blur(sq.data(), 7, 7, sq.data()), 0u);
    Map want(49, 0);
    for (int i : {3 * 7 + 3, 2 * 7 + 3, 4 * 7 + 3, 3 * 7 + 2, 3 * 7 + 4}) want[i] = 1;
    EXPECT_EQ(sq, want);
    Map full(12, 1);
    ASSERT_EQ(bal_binarize_blur(full.data(), 3, 4, full.data()), 0u);
    EXPECT_EQ(full, Map(12, 1));
    Map corner(12, 1);
    // The corner window holds only 4 pixels, and 3 ones are not enough there, whereas the full map
    // above keeps its corners with 4 of 4.
    corner[1] = 0;  // the top-left corner's window now lacks one pixel
    ASSERT_EQ(bal_binarize_blur(corner.data(), 3, 4, out.data()), 0u);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[4], 1);  // edge: 5 of 6
}

TEST(BinaryPacking, BitsAndRoundTrip) {
    const Map row = {1, 0, 0, 0, 0, 0, 0, 1};
    Map p(1);
    bal_binary_8bit_to_1bit(row.data(), 1, 8, p.data());
    EXPECT_EQ(p[0], 0x81);
    const Map ten = {1, 1, 0, 0, 0, 0, 0, 0, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1};
    // Each row starts on a new byte, so 10 columns take 2 bytes with 6 spare bits. The 0xEE fill
    // shows that packing clears these: the expected 0xC0 and 0x40 have zeros there.
    Map packed(4, 0xEE), back(20);
    bal_binary_8bit_to_1bit(ten.data(), 2, 10, packed.data());
    EXPECT_EQ(packed, (Map{0xC0, 0xC0, 0x40, 0x40}));
    bal_binary_1bit_to_8bit(packed.data(), 2, 10, back.data());
    EXPECT_EQ(back, ten);
    const Map grid = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    Map half(2);
    // Keeps the top left pixel of each 2 x 2 group and does not average: columns 0 and 2 of row 0
    // give 1 and 3. The odd third row is dropped.
    bal_binarize_scale_down_2(grid.data(), 3, 4, half.data());
    EXPECT_EQ(half, (Map{1, 3}));
}

}  // namespace
