/*
 * Checks an integer FFT and its inverse, in one and two dimensions, against sums taken from the
 * definition in double precision. The 1-D calls work in place on separate real and imaginary
 * arrays; the 2-D forward call reads one array and fills two others. Twiddles carry only seven
 * fraction bits, so apart from small exact cases the results are compared within a tolerance: a
 * share of the spectrum's peak going forward, and an absolute difference after a round trip.
 */
#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "fft.h"

namespace {

using cd = std::complex<double>;

// A sign of -1 gives the forward transform. Nothing is scaled, so bin 0 is the plain sum of the
// samples.
std::vector<cd> dft(const std::vector<int32_t>& x, const std::vector<int32_t>& y, int sign) {
    const size_t n = x.size();
    std::vector<cd> out(n);
    // The phase repeats every n steps of t * k, so reducing it first changes nothing and keeps the
    // angle below one turn, where the double is most exact.
    for (size_t k = 0; k < n; ++k)
        for (size_t t = 0; t < n; ++t)
            out[k] += cd(x[t], y[t]) * std::polar(1.0, sign * 2 * M_PI * double(t * k % n) / double(n));
    return out;
}

TEST(FftTable, TwiddlesAreRoundedUnitCircleInQ7) {
    long sum_c = 0, sum_s = 0;
    for (int k = 0; k < 128; ++k) {
        // Cosine and negated sine alternate in the table, scaled by 128: k = 0 holds 128 and 0, k
        // = 32 holds 0 and -128.
        const int32_t C = w_32[2 * k], S = w_32[2 * k + 1];
        EXPECT_EQ(C, std::lround(128 * std::cos(2 * M_PI * k / 128))) << k;
        EXPECT_EQ(S, std::lround(-128 * std::sin(2 * M_PI * k / 128))) << k;
        sum_c += C;
        sum_s += S;
        // Symmetries of the circle: cos even, sin odd, quarter-turn shift.
        EXPECT_EQ(C, w_32[2 * ((128 - k) % 128)]) << k;
        EXPECT_EQ(S, -w_32[2 * ((128 - k) % 128) + 1]) << k;
        EXPECT_EQ(C, -w_32[2 * ((k + 32) % 128) + 1]) << k;
    }
    // Entries half a turn apart cancel, so one wrong value makes a sum non-zero.
    EXPECT_EQ(sum_c, 0);
    EXPECT_EQ(sum_s, 0);
}

TEST(Fftn, ExamplesExact) {
    {
        // Length 2 is a sum and a difference: 9 + (-4) = 5 and 9 - (-4) = 13, and likewise 8 and
        // -2 for y.
        int32_t x[2] = {9, -4}, y[2] = {3, 5};
        fftn(x, y, 2);
        EXPECT_EQ(x[0], 5);
        EXPECT_EQ(x[1], 13);
        EXPECT_EQ(y[0], 8);
        EXPECT_EQ(y[1], -2);
    }
    {
        // A single 1 at index 0 spreads evenly over all bins.
        int32_t x[16] = {1}, y[16] = {};
        fftn(x, y, 16);
        for (int k = 0; k < 16; ++k) {
            EXPECT_EQ(x[k], 1) << k;
            EXPECT_EQ(y[k], 0) << k;
        }
    }
    {
        // A constant input leaves only bin 0, with 16 * 7 = 112.
        int32_t x[16], y[16] = {};
        for (int32_t& v : x) v = 7;
        fftn(x, y, 16);
        EXPECT_EQ(x[0], 112);
        for (int k = 1; k < 16; ++k) {
            EXPECT_EQ(x[k], 0) << k;
            EXPECT_EQ(y[k], 0) << k;
        }
    }
}

TEST(Fftn, MatchesDoubleDftWithinOnePercentOfPeak) {
    std::mt19937 rng(7);
    for (int n = 2; n <= 128; n *= 2) {
        for (int trial = 0; trial < 4; ++trial) {
            std::vector<int32_t> x(n), y(n);
            for (int i = 0; i < n; ++i) {
                x[i] = int32_t(rng() % 256);
                // Odd trials use complex input, even trials purely real input.
                y[i] = trial % 2 ? int32_t(rng() % 256) - 128 : 0;
            }
            const std::vector<cd> ref = dft(x, y, -1);
            double peak = 0;
            // Rounding error grows with the size of the spectrum, so the bound follows its peak.
            // For n = 128 and samples averaging about 128 the peak is near 16000, which allows
            // about 160.
            for (const cd& v : ref) peak = std::max(peak, std::abs(v));
            std::vector<int32_t> fx = x, fy = y;
            fftn(fx.data(), fy.data(), n);
            for (int k = 0; k < n; ++k) {
                EXPECT_NEAR(fx[k], ref[k].real(), 0.01 * peak) << "n=" << n << " k=" << k;
                EXPECT_NEAR(fy[k], ref[k].imag(), 0.01 * peak) << "n=" << n << " k=" << k;
            }
        }
    }
}

TEST(Fftn, RoundTripWithinThreeGreyLevelsForEverySize) {
    std::mt19937 rng(11);
    for (int n = 2; n <= 128; n *= 2) {
        for (int trial = 0; trial < 8; ++trial) {
            std::vector<int32_t> x(n), y(n, 0);
            for (int32_t& v : x) v = int32_t(rng() % 256);
            if (trial == 0)
                for (int32_t& v : x) v = 255;
            std::vector<int32_t> fx = x, fy = y;
            fftn(fx.data(), fy.data(), n);
            // The inverse must divide by n itself, as its output is compared directly with the
            // input.
            ifftn(fx.data(), fy.data(), n);
            for (int i = 0; i < n; ++i) {
                EXPECT_NEAR(fx[i], x[i], 3) << "n=" << n << " i=" << i;
                EXPECT_NEAR(fy[i], 0, 3) << "n=" << n << " i=" << i;
            }
        }
    }
}

TEST(Fftn, UnsupportedLengthsLeaveDataAlone) {
    for (int n : {0, 1, 3, 6, 12, 256, -4}) {
        // The arrays hold eight values, so for 12 or 256 the call has to return before it indexes
        // by n.
        int32_t x[8] = {1, 2, 3, 4, 5, 6, 7, 8}, y[8] = {};
        fftn(x, y, n);
        ifftn(x, y, n);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(x[i], i + 1) << n;
    }
}

TEST(Fftn2D, MatchesDoubleDftAndRoundTrips) {
    std::mt19937 rng(3);
    for (int n : {2, 8, 32, 128}) {
        std::vector<int32_t> s(n * n), rr(n * n), ii(n * n);
        for (int32_t& v : s) v = int32_t(rng() % 256);
        const std::vector<int32_t> orig = s;
        fftn2D(s.data(), rr.data(), ii.data(), n);
        EXPECT_EQ(s, orig);
        // Row-column separability: check against a direct 2-D DFT at a few points.
        double peak = 0;
        for (int32_t v : orig) peak += v;  // the DC term is the peak for non-negative data
        // Samples the constant, lowest, middle and last frequencies, because a direct sum over n *
        // n pixels for every bin would be slow at 128. For n = 2 some of these points coincide.
        for (int ky : {0, 1, n / 2, n - 1})
            for (int kx : {0, 1, n / 2 > 1 ? n / 2 - 1 : 0, n - 1}) {
                cd acc;
                for (int y = 0; y < n; ++y)
                    for (int x = 0; x < n; ++x)
                        acc += double(orig[y * n + x]) * std::polar(1.0, -2 * M_PI * double((ky * y + kx * x) % n) / n);
                EXPECT_NEAR(rr[ky * n + kx], acc.real(), 0.01 * peak) << n << " " << ky << "," << kx;
                EXPECT_NEAR(ii[ky * n + kx], acc.imag(), 0.01 * peak) << n << " " << ky << "," << kx;
            }
        std::vector<int32_t> back(n * n, -1);
        ifftn2D(back.data(), rr.data(), ii.data(), n);
        // Two passes each way quantise twice: a little more than the 1-D bound.
        for (int i = 0; i < n * n; ++i) EXPECT_NEAR(back[i], orig[i], 5) << n << " " << i;
    }
}

TEST(Fftn2D, FullScaleLargestBlockDoesNotWrap) {
    // A bright 128 x 128 block: the column sums pass 32 bits inside the butterflies.
    const int n = 128;
    std::vector<int32_t> s(n * n, 255), rr(n * n), ii(n * n);
    fftn2D(s.data(), rr.data(), ii.data(), n);
    // Bin 0 is 255 * 16384 = 4177920, with an allowance of about 41779.
    EXPECT_NEAR(rr[0], 255.0 * n * n, 0.01 * 255.0 * n * n);
    for (int i = 1; i < n * n; ++i) EXPECT_NEAR(rr[i], 0, 0.01 * 255.0 * n * n) << i;
    std::vector<int32_t> back(n * n);
    ifftn2D(back.data(), rr.data(), ii.data(), n);
    for (int i = 0; i < n * n; ++i) ASSERT_NEAR(back[i], 255, 3) << i;
}

}  // namespace

namespace {

// Separable double-precision 2-D DFT.
std::vector<cd> dft2(const std::vector<int32_t>& s, int n) {
    std::vector<cd> a(s.begin(), s.end()), b(s.size());
    // Pass 0 transforms the rows of a into b and pass 1 the columns; the swap turns each output
    // into the next input and leaves the result in a. For n = 128 this takes 2 * 128^3, about 4.2
    // million terms, instead of 128^4, about 268 million, so all bins can be compared.
    for (int pass = 0; pass < 2; ++pass) {
        for (int line = 0; line < n; ++line)
            for (int k = 0; k < n; ++k) {
                cd acc;
                for (int t = 0; t < n; ++t) {
                    const cd v = pass == 0 ? a[line * n + t] : a[t * n + line];
                    acc += v * std::polar(1.0, -2 * M_PI * double(t * k % n) / n);
                }
                (pass == 0 ? b[line * n + k] : b[k * n + line]) = acc;
            }
        a.swap(b);
    }
    return a;
}

TEST(Fftn2D, LargeInputsAreComputedWide) {
    // 13-bit samples: the 32-bit butterflies of the column pass would wrap.
    const int n = 128;
    std::mt19937 rng(5);
    std::vector<int32_t> s(n * n), rr(n * n), ii(n * n);
    for (int32_t& v : s) v = int32_t(rng() % 8193) - 4096;
    const std::vector<cd> ref = dft2(s, n);
    // The samples span -4096..4096 and largely cancel in bin 0, so the peak has to be searched for
    // over all bins.
    double peak = 0;
    for (const cd& v : ref) peak = std::max(peak, std::abs(v));
    fftn2D(s.data(), rr.data(), ii.data(), n);
    for (int i = 0; i < n * n; ++i) {
        ASSERT_NEAR(rr[i], ref[i].real(), 0.01 * peak) << i;
        ASSERT_NEAR(ii[i], ref[i].imag(), 0.01 * peak) << i;
    }
    // The bound applied below is 0.04 * 4096, about 164 per sample.
    std::vector<int32_t> back(n * n);
    ifftn2D(back.data(), rr.data(), ii.data(), n);
    // Q7 twiddles: the round-trip error grows with the samples (a few percent of full scale); a wrap would be far off.
    for (int i = 0; i < n * n; ++i) ASSERT_NEAR(back[i], s[i], 0.04 * 4096) << i;
}

}  // namespace
