// The integer transforms against a double-precision DFT written here, plus
// the exact properties callers rely on (scaling, impulses, round trips).
#include "bal_fft.h"
#include "fxtest.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

using Kernel = void (*)(const int32_t*, const int32_t*, int32_t*, int32_t*);
using Fwd2d = void (*)(const int32_t*, int32_t*, int32_t*);
using Inv2d = void (*)(const int32_t*, const int32_t*, int32_t*, int32_t*);

struct Size1d {
    int n;
    Kernel fn;
    int tolerance;         // largest deviation from DFT / N on inputs of +-100,000
    double rms_tolerance;  // its root mean square
};
// The Q10 twiddles dominate the error: odd bins, which need the least exact
// constants, deviate most.
const Size1d kSizes1d[] = {{16, qv_fftn16, 8, 3.0}, {32, qv_fftn32, 15, 5.0}, {64, qv_fftn64, 15, 5.0}};

// Bounds are in units of the integer output: a fwd_tolerance of 10 is 10/4096 of a grey level, a
// round_tolerance of 3 at N = 16 is 3/16 of one.
struct Size2d {
    int n;
    Fwd2d fwd;
    Inv2d inv;
    int fwd_tolerance;    // on blocks of (p - 128) * 4096
    int round_tolerance;  // forward then inverse against block / N^2
};
const Size2d kSizes2d[] = {{16, qv_fftn2d16, qv_fftni2d16, 10, 3},
                           {32, qv_fftn2d32, qv_fftni2d32, 15, 4},
                           {64, qv_fftn2d64, qv_fftni2d64, 12, 4}};

constexpr double kPi = 3.14159265358979323846;

// X[k] = (1/N) sum x[n] e^{-2 pi j nk / N}
void dft1d(int n, const std::vector<double>& xr, const std::vector<double>& xi, std::vector<double>& yr,
           std::vector<double>& yi) {
    // The outputs are cleared first, so they must not be the input vectors.
    yr.assign(n, 0);
    yi.assign(n, 0);
    for (int k = 0; k < n; ++k) {
        for (int t = 0; t < n; ++t) {
            // Reducing t * k modulo n keeps the angle below one turn: n = 16, t = 15, k = 15 gives
            // 225 % 16 = 1, hence -2 pi / 16.
            double a = -2 * kPi * double((int64_t(t) * k) % n) / n;
            yr[k] += xr[t] * std::cos(a) - xi[t] * std::sin(a);
            yi[k] += xr[t] * std::sin(a) + xi[t] * std::cos(a);
        }
        yr[k] /= n;
        yi[k] /= n;
    }
}

// Half spectrum of the 2-D DFT / N^2 of a real block, row by row then by column.
void dft2d_half(int n, const std::vector<int32_t>& block, std::vector<double>& re, std::vector<double>& im) {
    // Columns 0 .. N/2 suffice for a real block, because X[-v][-u] is the conjugate of X[v][u]; 16
    // x 16 keeps 9 columns. Coefficients are stored row by row, at [v * h + u]. Each of the two
    // passes divides by n, which makes N^2 in all.
    const int h = n / 2 + 1;
    std::vector<double> tr(n * n), ti(n * n), xr(n), xi(n, 0.0), yr, yi;
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) xr[c] = block[r * n + c];
        std::fill(xi.begin(), xi.end(), 0.0);
        dft1d(n, xr, xi, yr, yi);
        for (int c = 0; c < n; ++c) tr[r * n + c] = yr[c], ti[r * n + c] = yi[c];
    }
    re.assign(n * h, 0);
    im.assign(n * h, 0);
    for (int u = 0; u < h; ++u) {
        for (int v = 0; v < n; ++v) xr[v] = tr[v * n + u], xi[v] = ti[v * n + u];
        dft1d(n, xr, xi, yr, yi);
        for (int v = 0; v < n; ++v) re[v * h + u] = yr[v], im[v * h + u] = yi[v];
    }
}

std::vector<int32_t> pixel_block(int n, std::mt19937& rng) {
    std::vector<int32_t> b(n * n);
    // Samples in the block filter's format: grey level minus 128 in units of 1/4096, so -524288 ..
    // 520192.
    for (auto& s : b) s = (int32_t(rng() % 256) - 128) * 4096;
    return b;
}

TEST(FftKernels, MatchDoublePrecisionDftOnRandomInputs) {
    std::mt19937 rng(11);
    for (const auto& s : kSizes1d) {
        int worst = 0;
        double sq = 0;
        for (int trial = 0; trial < 200; ++trial) {
            std::vector<int32_t> ir(s.n), ii(s.n), orr(s.n), oi(s.n);
            std::vector<double> xr(s.n), xi(s.n), yr, yi;
            for (int k = 0; k < s.n; ++k) {
                ir[k] = int32_t(rng() % 200001) - 100000;
                ii[k] = int32_t(rng() % 200001) - 100000;
                xr[k] = ir[k];
                xi[k] = ii[k];
            }
            s.fn(ir.data(), ii.data(), orr.data(), oi.data());
            dft1d(s.n, xr, xi, yr, yi);
            for (int k = 0; k < s.n; ++k) {
                // Deviations are rounded before the comparison, so 8.4 passes a limit of 8.
                worst = std::max(worst, int(std::lround(std::fabs(orr[k] - yr[k]))));
                worst = std::max(worst, int(std::lround(std::fabs(oi[k] - yi[k]))));
                sq += (orr[k] - yr[k]) * (orr[k] - yr[k]) + (oi[k] - yi[k]) * (oi[k] - yi[k]);
            }
        }
        EXPECT_LE(worst, s.tolerance) << s.n << " points";
        // 200 trials of n bins with a real and an imaginary part each make 400 * n squared errors.
        EXPECT_LE(std::sqrt(sq / (400.0 * s.n)), s.rms_tolerance) << s.n << " points";
    }
}

TEST(FftKernels, FullScaleInputsStayInRange) {
    // The block filter feeds samples of exactly -2^19 .. 2^19 - 4096; the
    // worst case for the twiddle products is every input at the extreme.
    for (const auto& s : kSizes1d) {
        for (int32_t v : {-524288, 520192}) {
            std::vector<int32_t> ir(s.n, v), ii(s.n, v), orr(s.n), oi(s.n);
            // Alternate samples take opposite extremes, which puts nearly everything into bin N/2:
            // (-524288 - 520192) / 2 = -522240 there, -2048 in bin 0 and 0 elsewhere. A constant
            // input would load bin 0 instead.
            for (int k = 1; k < s.n; k += 2) ir[k] = ii[k] = (v < 0 ? 520192 : -524288);
            s.fn(ir.data(), ii.data(), orr.data(), oi.data());
            std::vector<double> xr(ir.begin(), ir.end()), xi(ii.begin(), ii.end()), yr, yi;
            dft1d(s.n, xr, xi, yr, yi);
            for (int k = 0; k < s.n; ++k) {
                EXPECT_NEAR(orr[k], yr[k], s.tolerance) << s.n << " bin " << k;
                EXPECT_NEAR(oi[k], yi[k], s.tolerance) << s.n << " bin " << k;
            }
        }
    }
}

TEST(FftKernels, ImpulseIsFlooredAtEveryLevel) {
    // An impulse spreads a / N into each bin, rounded down: 1000 / 16 = 62.5 gives 62, -1000 / 16
    // gives -63, and -1 stays -1 at all three sizes. Rounding toward zero anywhere would turn that
    // -1 into 0.
    struct Case {
        int32_t a;
        int32_t want16, want32, want64;
    } cases[] = {
        {1000, 62, 31, 15}, {-1000, -63, -32, -16}, {-1, -1, -1, -1}, {1, 0, 0, 0}, {0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        for (const auto& s : kSizes1d) {
            // The outputs start at 7 so that a bin the kernel skips is noticed; a zero start would
            // hide it in the imaginary part.
            std::vector<int32_t> ir(s.n, 0), ii(s.n, 0), orr(s.n, 7), oi(s.n, 7);
            ir[0] = c.a;
            s.fn(ir.data(), ii.data(), orr.data(), oi.data());
            const int32_t want = s.n == 16 ? c.want16 : s.n == 32 ? c.want32 : c.want64;
            for (int k = 0; k < s.n; ++k) {
                ASSERT_EQ(want, orr[k]) << "a=" << c.a << " n=" << s.n << " k=" << k;
                ASSERT_EQ(0, oi[k]) << "a=" << c.a << " n=" << s.n << " k=" << k;
            }
        }
    }
}

TEST(FftKernels, LinearWithinRounding) {
    std::mt19937 rng(5);
    for (const auto& s : kSizes1d) {
        std::vector<int32_t> ar(s.n), ai(s.n), br(s.n), bi(s.n), sr(s.n), si(s.n);
        for (int k = 0; k < s.n; ++k) {
            ar[k] = int32_t(rng() % 200001) - 100000;
            ai[k] = int32_t(rng() % 200001) - 100000;
            br[k] = int32_t(rng() % 200001) - 100000;
            bi[k] = int32_t(rng() % 200001) - 100000;
            sr[k] = ar[k] + br[k];
            si[k] = ai[k] + bi[k];
        }
        std::vector<int32_t> Ar(s.n), Ai(s.n), Br(s.n), Bi(s.n), Sr(s.n), Si(s.n);
        s.fn(ar.data(), ai.data(), Ar.data(), Ai.data());
        s.fn(br.data(), bi.data(), Br.data(), Bi.data());
        s.fn(sr.data(), si.data(), Sr.data(), Si.data());
        for (int k = 0; k < s.n; ++k) {
            // The summed inputs stay within +-200,000, well below full scale. Three separately
            // rounded transforms meet here, so the bound is wider than for a single one.
            EXPECT_NEAR(Sr[k], Ar[k] + Br[k], 2 * s.tolerance) << s.n;
            EXPECT_NEAR(Si[k], Ai[k] + Bi[k], 2 * s.tolerance) << s.n;
        }
    }
}

TEST(FftKernels, InputsLeftUnchanged) {
    for (const auto& s : kSizes1d) {
        std::vector<int32_t> ir(s.n), ii(s.n), orr(s.n), oi(s.n);
        for (int k = 0; k < s.n; ++k) ir[k] = k * 1000 - 7, ii[k] = 3 - k * 500;
        // The copies are taken before the call; the kernels must work out of place.
        const auto cr = ir, ci = ii;
        s.fn(ir.data(), ii.data(), orr.data(), oi.data());
        EXPECT_EQ(cr, ir);
        EXPECT_EQ(ci, ii);
    }
}

TEST(Fft2d, MatchesDoublePrecisionDftAsHalfSpectrum) {
    std::mt19937 rng(2);
    for (const auto& s : kSizes2d) {
        const int h = s.n / 2 + 1;
        for (int trial = 0; trial < 3; ++trial) {
            auto block = pixel_block(s.n, rng);
            const auto copy = block;
            std::vector<int32_t> re(s.n * h), im(s.n * h);
            s.fwd(block.data(), re.data(), im.data());
            EXPECT_EQ(copy, block) << "block changed";
            std::vector<double> wr, wi;
            dft2d_half(s.n, block, wr, wi);
            // The deviation is compared unrounded here, unlike in the 1-D test.
            double worst = 0;
            for (int i = 0; i < s.n * h; ++i) {
                worst = std::max(worst, std::fabs(re[i] - wr[i]));
                worst = std::max(worst, std::fabs(im[i] - wi[i]));
            }
            EXPECT_LE(worst, s.fwd_tolerance) << s.n << " x " << s.n;
        }
    }
}

TEST(Fft2d, ParsevalWithinScaling) {
    // sum |x|^2 = N^2 * sum over the full spectrum of |X|^2 (X = DFT / N^2);
    // columns 1 .. N/2 - 1 of the half spectrum stand for two coefficients.
    std::mt19937 rng(9);
    for (const auto& s : kSizes2d) {
        const int h = s.n / 2 + 1;
        auto block = pixel_block(s.n, rng);
        std::vector<int32_t> re(s.n * h), im(s.n * h);
        s.fwd(block.data(), re.data(), im.data());
        double time_energy = 0, freq_energy = 0;
        for (int32_t v : block) time_energy += double(v) * v;
        for (int v = 0; v < s.n; ++v)
            for (int u = 0; u < h; ++u) {
                const double m = double(re[v * h + u]) * re[v * h + u] + double(im[v * h + u]) * im[v * h + u];
                // Columns 0 and N/2 hold their own mirror partners, v against -v, so doubling them
                // would count those coefficients twice.
                freq_energy += (u == 0 || u == s.n / 2) ? m : 2 * m;
            }
        // Dividing by the energy of the block lets one relative tolerance serve all sizes.
        EXPECT_NEAR(1.0, freq_energy * s.n * s.n / time_energy, 1e-3) << s.n;
    }
}

TEST(Fft2d, FlatAndZeroBlocksAreExact) {
    for (const auto& s : kSizes2d) {
        const int h = s.n / 2 + 1;
        for (int32_t c : {0, 4096, -524288, 520192, -1, 77}) {
            // The 99 shows up a coefficient that is not written. Even -1 and 77, which are not
            // multiples of the 4096 unit, must come out exactly in re[0] with nothing in the other
            // bins, so a rounding offset of a single unit fails.
            std::vector<int32_t> block(s.n * s.n, c), re(s.n * h, 99), im(s.n * h, 99);
            s.fwd(block.data(), re.data(), im.data());
            EXPECT_EQ(c, re[0]) << s.n << " c=" << c;
            for (int i = 0; i < s.n * h; ++i) {
                if (i != 0) {
                    ASSERT_EQ(0, re[i]) << s.n << " c=" << c << " i=" << i;
                }
                ASSERT_EQ(0, im[i]) << s.n << " c=" << c << " i=" << i;
            }
        }
    }
}

TEST(Fft2d, InverseOfDcOnlySpectrumIsFlat) {
    for (const auto& s : kSizes2d) {
        const int h = s.n / 2 + 1;
        for (int32_t mult : {1, -3, 100}) {
            // The inverse divides by N^2, so a zero-frequency value of mult * N^2 gives mult at
            // each sample: 100 * 256 = 25600 gives 100 for N = 16.
            const int32_t d = mult * s.n * s.n;
            std::vector<int32_t> re(s.n * h, 0), im(s.n * h, 0), out(s.n * s.n), work(s.n * h);
            re[0] = d;
            s.inv(re.data(), im.data(), out.data(), work.data());
            for (int32_t v : out) ASSERT_EQ(mult, v) << s.n;
        }
    }
}

TEST(Fft2d, RoundTripReturnsBlockOverNSquared) {
    // A bound, not a statistic, over random and extreme blocks (flat at
    // either end, a full-scale checkerboard). For 16 x 16 it stays well
    // inside the -8 .. +7 that the block filter's pixel rounding absorbs,
    // which is what makes that filter lossless.
    std::mt19937 rng(3);
    for (const auto& s : kSizes2d) {
        const int h = s.n / 2 + 1;
        // Forward and inverse both divide by N^2, where one division would restore the block. A
        // grey level, 4096 going in, therefore returns as 16, 4 or 1 for N = 16, 32, 64. Pixel
        // value 127 at N = 16 is 520192 before and 2032 after, give or take 3.
        const int32_t scale = 4096 / (s.n * s.n);
        int worst = 0;
        for (int trial = 0; trial < 40; ++trial) {
            auto block = pixel_block(s.n, rng);
            // The first three trials overwrite the random block with the extremes; the
            // checkerboard puts nearly all its energy into the bin at (N/2, N/2).
            if (trial == 0) std::fill(block.begin(), block.end(), 127 * 4096);
            if (trial == 1) std::fill(block.begin(), block.end(), -128 * 4096);
            if (trial == 2)
                for (int i = 0; i < s.n * s.n; ++i) block[i] = ((i / s.n + i % s.n) & 1) ? 127 * 4096 : -128 * 4096;
            std::vector<int32_t> re(s.n * h), im(s.n * h), out(s.n * s.n), work(s.n * h);
            s.fwd(block.data(), re.data(), im.data());
            s.inv(re.data(), im.data(), out.data(), work.data());
            // block[i] is a multiple of 4096, so dividing first is exact and keeps the reference
            // an integer.
            for (int i = 0; i < s.n * s.n; ++i) worst = std::max(worst, std::abs(out[i] - block[i] / 4096 * scale));
        }
        EXPECT_LE(worst, s.round_tolerance) << s.n << " x " << s.n;
    }
}

TEST(Fft2d, InverseWithWorkEqualToImMatchesSeparateWork) {
    std::mt19937 rng(4);
    for (const auto& s : kSizes2d) {
        const int h = s.n / 2 + 1;
        auto block = pixel_block(s.n, rng);
        std::vector<int32_t> re(s.n * h), im(s.n * h), out1(s.n * s.n), out2(s.n * s.n), work(s.n * h);
        s.fwd(block.data(), re.data(), im.data());
        const auto re0 = re, im0 = im;
        s.inv(re.data(), im.data(), out1.data(), work.data());
        EXPECT_EQ(re0, re);
        EXPECT_EQ(im0, im) << "im changed with a separate work array";
        // im doubles as the work array here and may be overwritten, so this call has to come last.
        // The output must be the same bit for bit.
        s.inv(re.data(), im.data(), out2.data(), im.data());
        EXPECT_EQ(out1, out2) << s.n;
    }
}

TEST(Fft2d, InverseMatchesDoublePrecisionInverse) {
    // The exact inverse of the integer half spectrum (extended by conjugate
    // symmetry), computed separably in double.
    std::mt19937 rng(8);
    for (const auto& s : kSizes2d) {
        const int n = s.n, h = n / 2 + 1;
        auto block = pixel_block(n, rng);
        std::vector<int32_t> re(n * h), im(n * h), out(n * n), work(n * h);
        s.fwd(block.data(), re.data(), im.data());
        std::vector<double> cs(n), sn(n);
        for (int k = 0; k < n; ++k) cs[k] = std::cos(2 * kPi * k / n), sn[k] = std::sin(2 * kPi * k / n);
        std::vector<double> cr(n * n, 0), ci(n * n, 0);  // C[r][u]
        for (int u = 0; u < n; ++u)
            for (int v = 0; v < n; ++v) {
                double xr, xi;
                if (u < h) {
                    xr = re[v * h + u], xi = im[v * h + u];
                } else {
                    // Columns past N/2 are not stored: X[v][u] is the conjugate of X[-v][-u]. For
                    // n = 16, v = 3, u = 10 that is row 13, column 6 with im negated. The % n maps
                    // v = 0 to row 0 instead of row n.
                    const int vv = (n - v) % n, uu = n - u;
                    xr = re[vv * h + uu], xi = -im[vv * h + uu];
                }
                // First pass: sum over v within column u, giving C[r][u]. Angles repeat after a
                // full turn, so the tables are indexed by v * r modulo n.
                for (int r = 0; r < n; ++r) {
                    const int k = (v * r) % n;
                    cr[r * n + u] += xr * cs[k] - xi * sn[k];
                    ci[r * n + u] += xr * sn[k] + xi * cs[k];
                }
            }
        s.inv(re.data(), im.data(), out.data(), work.data());
        double worst = 0;
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c) {
                double acc = 0;
                for (int u = 0; u < n; ++u) {
                    const int k = (u * c) % n;
                    // Second pass, along the rows. The real part alone is formed, since the
                    // inverse returns a real block.
                    acc += cr[r * n + u] * cs[k] - ci[r * n + u] * sn[k];
                }
                // The N^2 here is the inverse's own division; that of the forward transform is
                // already in re and im.
                worst = std::max(worst, std::fabs(out[r * n + c] - acc / (double(n) * n)));
            }
        EXPECT_LE(worst, s.round_tolerance) << n << " x " << n;
    }
}

}  // namespace
