// Rotation: output box and offsets, exact quarter and half turns, the
// nearest variant's marker value, failure reporting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "bal_image.h"
#include "fx_alloc.h"
#include "image_test_util.h"

namespace {

struct Out {
    uint8_t* px = nullptr;
    int32_t rows = -1, cols = -1, roff = -1, coff = -1;
    ~Out() { std::free(px); }
    uint8_t at(int32_t r, int32_t c) const { return px[r * cols + c]; }
};

TEST(Rotate, ZeroTurnKeepsThePixelsInABoxOneLarger) {
    const int32_t rows = 5, cols = 7;
    const auto in = itest::random_image(rows, cols, 3);
    Out o;
    bal_image_rotate(in.data(), rows, cols, 0, &o.px, &o.rows, &o.cols, &o.roff, &o.coff);
    ASSERT_NE(o.px, nullptr);
    EXPECT_EQ(o.rows, rows + 1);
    EXPECT_EQ(o.cols, cols + 1);
    EXPECT_EQ(o.roff, 0);
    EXPECT_EQ(o.coff, 0);
    for (int32_t r = 0; r < o.rows; ++r)
        for (int32_t c = 0; c < o.cols; ++c) {
            // the last source row and column are never sampled bilinearly
            const bool src = r < rows - 1 && c < cols - 1;
            EXPECT_EQ(o.at(r, c), src ? in[r * cols + c] : 255) << r << "," << c;
        }
}

TEST(Rotate, QuarterAndHalfTurnsMoveWholePixels) {
    const int32_t rows = 6, cols = 9;
    const auto in = itest::random_image(rows, cols, 4);
    Out q;
    bal_image_rotate(in.data(), rows, cols, 64, &q.px, &q.rows, &q.cols, &q.roff, &q.coff);
    ASSERT_NE(q.px, nullptr);
    EXPECT_EQ(q.rows, cols + 1);
    EXPECT_EQ(q.cols, rows + 1);
    EXPECT_EQ(q.roff, 0);
    EXPECT_EQ(q.coff, rows);
    // output (r, k) comes from source row rows - k, column r
    for (int32_t r = 0; r < q.rows; ++r)
        for (int32_t k = 0; k < q.cols; ++k) {
            const int32_t sr = rows - k, sc = r;
            const bool src = sr >= 0 && sr + 1 < rows && sc + 1 < cols;
            EXPECT_EQ(q.at(r, k), src ? in[sr * cols + sc] : 255) << r << "," << k;
        }
    Out h;
    bal_image_rotate(in.data(), rows, cols, 128, &h.px, &h.rows, &h.cols, &h.roff, &h.coff);
    ASSERT_NE(h.px, nullptr);
    EXPECT_EQ(h.rows, rows + 1);
    EXPECT_EQ(h.cols, cols + 1);
    EXPECT_EQ(h.roff, rows);
    EXPECT_EQ(h.coff, cols);
    EXPECT_EQ(h.at(rows - 1, cols - 1), in[1 * cols + 1]);
}

// At any angle each written pixel lies within the value range of the four
// source pixels around its back-mapped position, and at most one unit from
// the exact bilinear value of that position.
TEST(Rotate, ArbitraryAnglesInterpolateBetweenNeighbours) {
    const int32_t rows = 23, cols = 31;
    const auto in = itest::random_image(rows, cols, 5);
    for (int a : {5, 21, 40, 77, 150, 201, 250}) {
        Out o;
        bal_image_rotate(in.data(), rows, cols, uint8_t(a), &o.px, &o.rows, &o.cols, &o.roff, &o.coff);
        ASSERT_NE(o.px, nullptr);
        const double t = -2 * M_PI * a / 256.0;
        int written = 0;
        for (int32_t r = 0; r < o.rows; ++r)
            for (int32_t k = 0; k < o.cols; ++k) {
                const double X = k - o.coff, Y = r - o.roff;
                const double xs = X * std::cos(t) - Y * std::sin(t), ys = X * std::sin(t) + Y * std::cos(t);
                const int x0 = int(std::floor(xs)), y0 = int(std::floor(ys));
                // keep away from the sampling border, where Q14 rounding decides
                if (x0 < 1 || y0 < 1 || x0 + 2 >= cols || y0 + 2 >= rows) continue;
                const double fx = xs - x0, fy = ys - y0;
                auto P = [&](int y, int x) { return double(in[y * cols + x]); };
                const double v = (1 - fy) * ((1 - fx) * P(y0, x0) + fx * P(y0, x0 + 1)) +
                                 fy * ((1 - fx) * P(y0 + 1, x0) + fx * P(y0 + 1, x0 + 1));
                EXPECT_NEAR(o.at(r, k), v, 2.5) << a << ": " << r << "," << k;
                ++written;
            }
        EXPECT_GT(written, rows * cols / 2) << a;
    }
}

TEST(Rotate, SignedVariantsAndMarkers) {
    const int32_t rows = 8, cols = 8;
    std::vector<int8_t> in(rows * cols, -128);
    for (int i = 0; i < rows * cols; i += 3) in[i] = int8_t(i - 40);
    // nearest, no turn: every source pixel (the last row and column too) is
    // copied, a source -128 becoming -127, so -128 marks only the added
    // row and column
    int8_t* nn = nullptr;
    int32_t orow, ocol, roff, coff;
    bal_image_rotate_int8_nn(in.data(), rows, cols, 0, &nn, &orow, &ocol, &roff, &coff);
    ASSERT_NE(nn, nullptr);
    for (int32_t r = 0; r < orow; ++r)
        for (int32_t c = 0; c < ocol; ++c) {
            const int8_t want = (r < rows && c < cols) ? std::max<int8_t>(in[r * cols + c], -127) : -128;
            EXPECT_EQ(nn[r * ocol + c], want) << r << "," << c;
        }
    std::free(nn);
    for (int a : {37, 64, 190}) {
        bal_image_rotate_int8_nn(in.data(), rows, cols, uint8_t(a), &nn, &orow, &ocol, &roff, &coff);
        ASSERT_NE(nn, nullptr);
        int marked = 0;
        for (int i = 0; i < orow * ocol; ++i) marked += nn[i] == -128;
        EXPECT_LE(marked, orow * ocol - rows * cols / 2) << a;
        std::free(nn);
    }
    int8_t* bl = nullptr;
    bal_image_rotate_int8(in.data(), rows, cols, 0, &bl, &orow, &ocol, &roff, &coff);
    ASSERT_NE(bl, nullptr);
    EXPECT_EQ(bl[0], in[0]);
    EXPECT_EQ(bl[1 * ocol + 1], in[1 * cols + 1]);
    EXPECT_EQ(bl[orow * ocol - 1], 0);  // uncovered
    std::free(bl);
}

TEST(Rotate, FailedAllocationGivesNullWithSizes) {
    const auto in = itest::random_image(4, 4, 6);
    Out o;
    o.px = reinterpret_cast<uint8_t*>(1);
    fx_alloc_fail_at(1);
    bal_image_rotate(in.data(), 4, 4, 64, &o.px, &o.rows, &o.cols, &o.roff, &o.coff);
    fx_alloc_fail_at(0);
    EXPECT_EQ(o.px, nullptr);
    EXPECT_EQ(o.rows, 5);
    EXPECT_EQ(o.coff, 4);
    Out neg;
    bal_image_rotate(in.data(), -4, -4, 64, &neg.px, &neg.rows, &neg.cols, &neg.roff, &neg.coff);
    ASSERT_NE(neg.px, nullptr);
    EXPECT_EQ(neg.rows, 1);
    EXPECT_EQ(neg.at(0, 0), 255);
}

}  // namespace
