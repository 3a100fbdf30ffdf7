// The 64-column repair and the single-precision FFT kit.
#include "FingerDetectOld.h"
#include "fx_alloc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

namespace {

using Frame = std::vector<std::uint8_t>;

// Each step of the generator feeds the next, and the pixel comes from bits 16 and up, because the
// low bits of such a generator repeat quickly. The remainder 0..4 less 2 gives base-2..base+2, so
// base must stay within 2..253 or the cast wraps. The default seed makes frames repeatable.
Frame noisy(int h, int base, std::uint32_t seed = 11) {
    Frame f(static_cast<std::size_t>(64) * h);
    for (auto& p : f) {
        seed = seed * 1103515245u + 12345u;
        p = static_cast<std::uint8_t>(base + static_cast<int>((seed >> 16) % 5) - 2);
    }
    return f;
}

std::uint8_t& px(Frame& f, int r, int c) { return f[static_cast<std::size_t>(r) * 64 + c]; }

// Row 0 is left out because the repair makes it a copy of row 1, which would otherwise count
// twice. With step 2 only columns of the parity of c0 are averaged. h must be at least 2 and c0
// below c1, or n stays zero.
double mean(const Frame& f, int h, int c0, int c1, int step = 1) {
    double s = 0;
    int n = 0;
    for (int r = 1; r < h; ++r)
        for (int c = c0; c < c1; c += step) {
            s += f[static_cast<std::size_t>(r) * 64 + c];
            ++n;
        }
    return s / n;
}

TEST(Repair, UniformFrameComesBackUnchanged) {
    for (int h : {64, 100, 176}) {
        Frame f(static_cast<std::size_t>(64) * h, 128);
        // The call works in place, so f holds the result once it returns 0.
        ASSERT_EQ(0, MMIimageprocess(f.data(), 64, h));
        EXPECT_EQ(Frame(f.size(), 128), f) << h;
    }
}

TEST(Repair, FirstRowEqualsSecondAndBothNamesAgree) {
    Frame f = noisy(100, 120);
    for (int r = 40; r < 50; ++r)
        for (int c = 0; c < 10; ++c) px(f, r, c) = 252;
    // The copy has to be taken before the first call, which overwrites f.
    Frame g = f;
    ASSERT_EQ(0, MMIimageprocess(f.data(), 64, 100));
    ASSERT_EQ(0, Amend64(g.data(), 64, 100));
    EXPECT_EQ(f, g);
    // Elements 64..127 are row 1 and elements 0..63 are row 0.
    EXPECT_EQ(Frame(f.begin() + 64, f.begin() + 128), Frame(f.begin(), f.begin() + 64));
}

TEST(Repair, SaturatedStripeAtTheSideIsMaskedAMiddleBlobIsNot) {
    // Masked pixels become 255; unmasked saturated ones inside their area keep 252.
    Frame f = noisy(100, 128);
    for (int r = 0; r < 100; ++r)
        for (int c = 0; c < 6; ++c) px(f, r, c) = 252;
    for (int r = 30; r < 40; ++r)
        for (int c = 20; c < 30; ++c) px(f, r, c) = 252;
    ASSERT_EQ(0, MMIimageprocess(f.data(), 64, 100));
    // Only four of the six stripe columns are checked. Columns 4 and 5, next to normal pixels, are
    // left open.
    for (int r = 0; r < 100; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(255, px(f, r, c)) << r << "," << c;
    // The blob covers rows 30..39 and columns 20..29. The check stays inside it, one row and two
    // columns from its border, where neighbours could influence the result.
    for (int r = 31; r < 39; ++r)
        for (int c = 22; c < 28; ++c) EXPECT_EQ(252, px(f, r, c)) << r << "," << c;
}

// The eight groups of band and parity start with offsets from -8 (band 2, even) to 15 (band 1,
// odd), a spread of about 23 grey levels that must shrink below 1. With the noise, values run from
// 110 to 137, so the cast below never wraps.
TEST(Repair, BandAndEvenOddOffsetsAreEvenedOut) {
    const int band[4] = {0, 12, -8, 6};
    Frame f = noisy(100, 120);
    for (int r = 0; r < 100; ++r)
        for (int c = 0; c < 64; ++c)
            px(f, r, c) = static_cast<std::uint8_t>(px(f, r, c) + band[c / 16] + (c % 2 ? 3 : 0));
    ASSERT_EQ(0, MMIimageprocess(f.data(), 64, 100));
    double lo = 1e9, hi = -1e9;
    for (int b = 0; b < 4; ++b)
        for (int p = 0; p < 2; ++p) {
            // Starting at 16 * b + p and stepping by 2 keeps to one parity inside one band, for
            // example columns 17, 19 .. 31 for b = 1, p = 1.
            const double m = mean(f, 100, 16 * b + p, 16 * b + 16, 2);
            lo = std::min(lo, m);
            hi = std::max(hi, m);
        }
    EXPECT_LT(hi - lo, 1.0);
}

TEST(Repair, DarkAndStronglySaturatedPixelsStayInRange) {
    // A high-contrast frame: every column alternates between near black and
    // full white; the smoothing's products exceed 32 bits here.
    Frame f(64 * 64);
    // r / 3 makes cells three rows high and one column wide: at column 0, rows 0..2 are 6 and rows
    // 3..5 are 249.
    for (int r = 0; r < 64; ++r)
        for (int c = 0; c < 64; ++c) px(f, r, c) = ((r / 3 + c) % 2) ? 249 : 6;
    Frame g = f;
    ASSERT_EQ(0, MMIimageprocess(f.data(), 64, 64));
    ASSERT_EQ(0, Amend64(g.data(), 64, 64));
    EXPECT_EQ(f, g);
    // Pixels keep their side of the middle grey.
    int flipped = 0;
    // A margin of two pixels is skipped on each side. Row 0 in particular takes the values of row
    // 1. An odd cell number stands for 249, so it must still lie above 127.
    for (int r = 2; r < 62; ++r)
        for (int c = 2; c < 62; ++c) flipped += (px(f, r, c) > 127) != (((r / 3 + c) % 2) == 1);
    EXPECT_EQ(0, flipped);
}

TEST(Repair, WrongSizesNullAndAllocationFailureLeaveTheImage) {
    Frame f = noisy(64, 100);
    const Frame before = f;
    EXPECT_EQ(-2, MMIimageprocess(f.data(), 63, 64));
    EXPECT_EQ(-2, MMIimageprocess(f.data(), 64, 63));
    // Both the pointer and the width are wrong here. The answer -2 rather than -1 shows that the
    // size is checked before the pointer.
    EXPECT_EQ(-2, Amend64(nullptr, 65, 64));
    EXPECT_EQ(-1, MMIimageprocess(nullptr, 64, 64));
    // Each pass makes a different allocation fail, the first up to the fourth, so every one of
    // these exits must return -1. Passing 0 afterwards ends the forced failure before the next
    // pass.
    for (long n = 1; n <= 4; ++n) {
        fx_alloc_fail_at(n);
        EXPECT_EQ(-1, MMIimageprocess(f.data(), 64, 64)) << n;
        fx_alloc_fail_at(0);
    }
    // One comparison at the end covers all the refused calls, since none of them may have written
    // to f.
    EXPECT_EQ(before, f);
}

// Reference: the plain O(n^2) transform in double precision.
std::vector<std::complex<double>> dft(const std::vector<std::complex<double>>& x) {
    const std::size_t n = x.size();
    std::vector<std::complex<double>> y(n);
    // j * k is reduced modulo n before the angle is formed, which keeps it within one turn and so
    // keeps its precision. For n = 4 and j = k = 3, 9 % 4 = 1 gives an angle of -pi/2. The sum is
    // not scaled by n.
    for (std::size_t k = 0; k < n; ++k)
        for (std::size_t j = 0; j < n; ++j) y[k] += x[j] * std::polar(1.0, -2.0 * M_PI * double(j * k % n) / double(n));
    return y;
}

TEST(FftKit, MatchesADoublePrecisionDft) {
    std::uint32_t seed = 3;
    // The remainder 0..2000 maps to -100.0..100.0 in steps of 0.1. The seed is captured by
    // reference, so every size gets new numbers from the same running sequence.
    auto rnd = [&] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<float>((seed >> 8) % 2001) / 10.0f - 100.0f;
    };
    for (int n : {2, 4, 8, 16, 64, 256}) {
        std::vector<compx> x(n);
        std::vector<std::complex<double>> ref(n);
        for (int i = 0; i < n; ++i) {
            // Elements in braces are evaluated left to right, so the order of the two draws is
            // fixed.
            x[i] = {rnd(), rnd()};
            ref[i] = {x[i].real, x[i].imag};
        }
        // The transform overwrites x, so the reference input had to be copied before this call.
        FFT(x.data(), n);
        const auto want = dft(ref);
        double peak = 0;
        for (auto& v : want) peak = std::max(peak, std::abs(v));
        for (int i = 0; i < n; ++i) {
            // Rounding error grows with the number of stages, log2(n), and with the size of the
            // values, so the tolerance scales with both. At n = 256 it is 1.6e-4 of the largest
            // output magnitude, plus a small floor.
            EXPECT_NEAR(want[i].real(), x[i].real, 2e-5 * peak * std::log2(n) + 1e-4) << n << " " << i;
            EXPECT_NEAR(want[i].imag(), x[i].imag, 2e-5 * peak * std::log2(n) + 1e-4) << n << " " << i;
        }
    }
}

TEST(FftKit, TwoDimensionalTransformRemovesRowAndColumnMeans) {
    const int n = 16;
    std::vector<float> img(n * n);
    // The sine depends only on r and vanishes with the row means. The cosine is equal in all rows
    // and vanishes with the column means. What the two steps leave to compare comes from (r * c) %
    // 7, which does not split into a row part and a column part.
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            img[r * n + c] = static_cast<float>(100 + 40 * std::sin(r * 0.7) + 25 * std::cos(c * 1.3) + (r * c) % 7);
    const std::vector<float> before = img;
    std::vector<compx> s(n * n);
    myFFT2DOld(img.data(), s.data(), n);
    EXPECT_EQ(before, img);
    // Reference in double: rows without their mean, then columns without theirs.
    std::vector<std::vector<std::complex<double>>> rows(n);
    for (int r = 0; r < n; ++r) {
        std::vector<std::complex<double>> row(n);
        double m = 0;
        for (int c = 0; c < n; ++c) m += img[r * n + c];
        for (int c = 0; c < n; ++c) row[c] = img[r * n + c] - m / n;
        rows[r] = dft(row);
    }
    for (int c = 0; c < n; ++c) {
        std::vector<std::complex<double>> col(n);
        std::complex<double> m = 0;
        for (int r = 0; r < n; ++r) m += rows[r][c];
        // The mean is taken over the row transforms, so it is complex, and each column frequency
        // has its own.
        for (int r = 0; r < n; ++r) col[r] = rows[r][c] - m / double(n);
        const auto y = dft(col);
        for (int r = 0; r < n; ++r) {
            EXPECT_NEAR(y[r].real(), s[r * n + c].real, 0.05) << r << "," << c;
            EXPECT_NEAR(y[r].imag(), s[r * n + c].imag, 0.05) << r << "," << c;
        }
    }
    // A sequence without its mean sums to zero, so its frequency 0 is zero. The column step clears
    // the first row, the row step the first column.
    for (int i = 0; i < n; ++i) {
        EXPECT_NEAR(0.0f, std::hypot(s[i].real, s[i].imag), 0.05);          // row of frequency 0
        EXPECT_NEAR(0.0f, std::hypot(s[i * n].real, s[i * n].imag), 0.05);  // column of frequency 0
    }
}

TEST(FftKit, ShiftTwiceRestoresAndCentresTheZeroFrequency) {
    const int n = 8;
    std::vector<compx> s(n * n);
    // Only element 0 has real part 0, so finding 0 at the centre, index 36, proves that it moved
    // there.
    for (int i = 0; i < n * n; ++i) s[i] = {float(i), float(-i)};
    const auto before = s;
    FFTShiftOld(s.data(), n);
    EXPECT_EQ(0.0f, s[(n / 2) * n + n / 2].real);
    // Each shift moves by n / 2 in both directions, so for even n two of them add up to a full
    // turn.
    FFTShiftOld(s.data(), n);
    for (int i = 0; i < n * n; ++i) EXPECT_EQ(before[i].real, s[i].real);
}

TEST(FftKit, LowFrequencyRemovalSkipsTheMiddleRowsAndColumns) {
    const int n = 16, m = 14;
    std::vector<compx> s(n * n);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) s[r * n + c] = {float(3 * r + c), 4.0f};
    // Rows and columns 7 and 8 are the ones to be dropped. A NaN read from them would spread into
    // the output and fail the comparison.
    for (int i = 0; i < n; ++i) {
        s[7 * n + i] = s[8 * n + i] = {NAN, NAN};
        s[i * n + 7] = s[i * n + 8] = {NAN, NAN};
    }
    std::vector<float> out(m * m, -1.0f);
    DeleteLowFrequencyOld(s.data(), out.data(), n, m);
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < m; ++j) {
            // Output indices from 7 on jump over the two dropped lines, so 7 reads 9. The expected
            // value is the magnitude: i = 0, j = 3 gives sqrt(9 + 16) = 5.
            const int r = i < 7 ? i : i + 2, c = j < 7 ? j : j + 2;
            EXPECT_FLOAT_EQ(std::sqrt(float(3 * r + c) * float(3 * r + c) + 16.0f), out[i * m + j]) << i << "," << j;
        }
    // A magnitude cannot be negative, so any write would show against -1. With an output size of 1
    // nothing may be written.
    std::vector<float> untouched(4, -1.0f);
    DeleteLowFrequencyOld(s.data(), untouched.data(), n, 1);
    EXPECT_EQ(std::vector<float>(4, -1.0f), untouched);
}

}  // namespace
