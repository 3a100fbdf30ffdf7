// The windows' spectral measure: the wavelength bounds, windows clipped at
// the borders of small images, and the selected peaks' orientation and
// wavelength against a plain floating-point version of the window analysis
// written here.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <string>
#include <vector>

#include "qv_image_scores_internal.h"
#include "qv_tarnex_compute_image_scores.h"
#include "score_images.h"

namespace {

using stest::Frame;

// Frequencies go in as 1/4096 cycle per 32-pixel window and wavelengths come out as 1/256 pixel,
// rounded down: 32 * 256 * 4096 / 7281 = 4608.5 gives 4608. Several cases sit one step either side
// of a limit, so a change of rounding or of a comparison shows.
TEST(SpectralMeasure, WavelengthBounds) {
    struct Case {
        int32_t fu, fv;
        uint32_t wavelength;
        bool ridge;
    };
    const std::vector<Case> cases = {
        {6898, 60, 0, false},                                   // radius squared 47,586,004: not above 1.684 cycles
        {6898, 61, 4864, false},                                // 47,586,125: measured, 19 pixels
        {7280, 0, 4609, false},                                 // just over 18 pixels
        {0, 7281, 4608, true},                                  // 18 pixels
        {-7281, 0, 4608, true},    {27776, 0, 1208, true},      // 4.72 pixels
        {27777, 0, 1207, false},   {19641, 19641, 1208, true},  // the same radius on the diagonal
        {4096 * 4, 0, 2048, true},                              // 4 cycles per window: 8 pixels
    };
    for (const auto& c : cases) {
        const uint32_t l = qv::peak_wavelength(c.fu, c.fv);
        EXPECT_EQ(l, c.wavelength) << c.fu << "," << c.fv;
        EXPECT_EQ(qv::is_ridge_wavelength(l), c.ridge) << c.fu << "," << c.fv;
    }
    EXPECT_EQ(spectral_measure_window[0], 0);
    EXPECT_EQ(spectral_measure_window[15], 248);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(spectral_measure_window[i], std::lround(248.0 * i / 15)) << i;
        EXPECT_EQ(spectral_measure_window[31 - i], spectral_measure_window[i]) << i;
    }
}

struct Measured {
    uint16_t f[qv::kSpectralFeatures];
    qv::SpectralWindow w[qv::kSpectralWindows];
};

Measured measure(const Frame& fr) {
    Measured m{};
    const qv::SpectralView v{fr.px.data(), fr.rows, fr.cols, fr.cols, 1};
    // EXPECT, not ASSERT: gtest's fatal assertions return without a value, so they do not compile
    // in a function that returns one. After a failure the caller goes on with m as it is.
    EXPECT_EQ(qv::spectral_measure(v, m.f, m.w), 0u);
    return m;
}

// Window (i, j) in image coordinates, as the measure places it.
struct Span {
    int r0, c0;
};
Span window_origin(int rows, int cols, int i, int j) {
    // Ten windows of 32 pixels at steps of 8 span 104 pixels, 12 more on each side than the
    // central 80. At 160 rows the origins run from 28 to 100, at 20 rows from -42 to 30, so
    // callers must clip. The division truncates toward zero: 79 rows give -1 / 2 = 0 and a first
    // origin of -12.
    return {(rows - 80) / 2 - 12 + 8 * i, (cols - 80) / 2 - 12 + 8 * j};
}

// Images below 80 pixels: windows are clipped, never shifted, and those wholly outside are flat.
TEST(SpectralMeasure, WindowsAreClippedToSmallImages) {
    struct Case {
        int rows, cols;
    };
    for (const Case c : {Case{1, 1}, Case{20, 20}, Case{40, 30}, Case{79, 79}, Case{100, 64}, Case{64, 100}}) {
        // A grating with a grey ramp, so every clipped window has its own variance.
        Frame fr = stest::grating(c.rows, c.cols, 7, 0.5);
        // Halving brings the grating to 14 .. 114, and the largest row number is 99, so the sum
        // stays at or below 213 and does not wrap in the byte.
        for (int r = 0; r < c.rows; ++r)
            for (int k = 0; k < c.cols; ++k)
                fr.px[std::size_t(r) * c.cols + k] = uint8_t(fr.px[std::size_t(r) * c.cols + k] / 2 + r);
        const Measured m = measure(fr);
        int outside = 0;
        for (int i = 0; i < 10; ++i)
            for (int j = 0; j < 10; ++j) {
                const qv::SpectralWindow& w = m.w[i * 10 + j];
                const Span s = window_origin(c.rows, c.cols, i, j);
                double sum = 0, sq = 0, n = 0;
                for (int r = std::max(s.r0, 0); r < std::min(s.r0 + 32, c.rows); ++r)
                    for (int k = std::max(s.c0, 0); k < std::min(s.c0 + 32, c.cols); ++k) {
                        const double p = fr.px[std::size_t(r) * c.cols + k];
                        sum += p;
                        sq += p * p;
                        ++n;
                    }
                const std::string where = std::to_string(c.rows) + "x" + std::to_string(c.cols) + " window " +
                                          std::to_string(i) + "," + std::to_string(j);
                if (n == 0) {
                    ++outside;
                    EXPECT_EQ(w.variance, 0u) << where;
                    EXPECT_EQ(w.energy, 0u) << where;
                    EXPECT_EQ(w.peaks, 0u) << where;
                    continue;
                }
                // Variance over the clipped pixels alone; the part of the window outside the image
                // does not count as zeros. n is not 0 here, because empty windows were skipped
                // above.
                const double var = sq / n - (sum / n) * (sum / n);
                EXPECT_NEAR(double(w.variance), var, 1.0 + var / 64) << where;
                EXPECT_EQ(w.unused, 0u) << where;
            }
        // With 30 columns the origins run from -37 to 35: the first window ends at column -6 and
        // the last begins past column 29, so both miss the image.
        if (c.rows < 40 || c.cols < 40) {
            EXPECT_GT(outside, 0) << c.rows << "x" << c.cols;
        }
        if (c.rows == 1) {
            EXPECT_EQ(m.f[5], 100) << "no window has a peak";
        }
    }
}

// The window analysis in double precision: direct DFT of the tapered window, the same
// bins, thresholds, peak order and selection, sub-bin moments and the doubled angle.
struct FloatWindow {
    bool selected = false;
    double wavelength = 0;   // 1/256 pixel, 0 when not measured
    double orientation = 0;  // 1/256 turn
};

FloatWindow float_window(const Frame& fr, int r0, int c0) {
    FloatWindow out;
    double sum = 0, sq = 0, n = 0;
    for (int r = std::max(r0, 0); r < std::min(r0 + 32, fr.rows); ++r)
        for (int c = std::max(c0, 0); c < std::min(c0 + 32, fr.cols); ++c) {
            const double p = fr.px[std::size_t(r) * fr.cols + c];
            sum += p;
            sq += p * p;
            ++n;
        }
    if (n == 0 || sq / n - (sum / n) * (sum / n) <= 31.5) return out;
    const double mean = std::round(sum / n);
    std::vector<double> x(32 * 32, 0.0);
    for (int r = std::max(r0, 0); r < std::min(r0 + 32, fr.rows); ++r)
        for (int c = std::max(c0, 0); c < std::min(c0 + 32, fr.cols); ++c)
            x[(r - r0) * 32 + (c - c0)] = spectral_measure_window[r - r0] * double(spectral_measure_window[c - c0]) *
                                          (fr.px[std::size_t(r) * fr.cols + c] - mean) / 16;
    // For a real window P(-v, -u) equals P(v, u), so the rows held for u = -1 and -2, -8 .. 9,
    // mirror the -9 .. 8 held for u >= 0. Other bins count as 0, which matters for the curvature
    // at u = -1, where u = -3 is read.
    auto available = [](int v, int u) {
        if (u >= 0 && u <= 8) return v >= -9 && v <= 8;
        if (u == -1 || u == -2) return v >= -8 && v <= 9;
        return false;
    };
    auto P = [&](int v, int u) {
        if (!available(v, u)) return 0.0;
        static const auto twiddle = [] {
            std::vector<std::complex<double>> t(32);
            for (int k = 0; k < 32; ++k) t[k] = std::polar(1.0, -2 * M_PI * k / 32.0);
            return t;
        }();
        std::complex<double> s = 0;
        // C++ remainders take the sign of the dividend, so 32 is added before the second one: v =
        // -9, r = 1, u = 0 gives index 23 instead of -9.
        for (int r = 0; r < 32; ++r)
            for (int c = 0; c < 32; ++c) s += x[r * 32 + c] * twiddle[((v * r + u * c) % 32 + 32) % 32];
        s /= 1024.0;
        return std::norm(s) / 1024.0;
    };
    double pm[19][12];
    for (int v = -9; v <= 9; ++v)
        for (int u = -3; u <= 8; ++u) pm[v + 9][u + 3] = P(v, u);
    auto p = [&](int v, int u) { return (v < -9 || v > 9 || u < -3 || u > 8) ? 0.0 : pm[v + 9][u + 3]; };
    // Total over half the plane, so that a conjugate pair counts once; for u = 0 that leaves v >=
    // 1. Zero frequency is left out, which keeps the remainder of the rounded mean out of the
    // threshold.
    double e = 0;
    for (int v = -8; v <= 8; ++v)
        for (int u = 1; u <= 8; ++u) e += p(v, u);
    for (int v = 1; v <= 8; ++v) e += p(v, 0);
    const double t = e / 128;
    // Peak sharpness. The weights add up to zero (16 - 4 * 2 - 4 - 4), so level surroundings give
    // 0 whatever their height. Bins at or below 1/128 of the energy also give 0, so they neither
    // become peaks nor suppress a neighbour.
    auto q = [&](int v, int u) {
        if (v < -6 || v > 6 || u < -1 || u > 6 || p(v, u) <= t) return 0.0;
        return 16 * p(v, u) - 2 * (p(v - 1, u) + p(v + 1, u) + p(v, u - 1) + p(v, u + 1)) -
               (p(v - 1, u - 1) + p(v - 1, u + 1) + p(v + 1, u - 1) + p(v + 1, u + 1)) -
               (p(v - 2, u) + p(v + 2, u) + p(v, u - 2) + p(v, u + 2));
    };
    double best = -1;
    // Takes a bin as a candidate when its sharpness is at least 1 and no neighbour's is greater;
    // equal neighbours both pass. The strongest candidate wins, and on equal power the one visited
    // later, so the loop order at the end of the function is part of the result.
    auto visit = [&](int v, int u) {
        const double here = q(v, u);
        if (here < 1) return;
        for (int dv = -1; dv <= 1; ++dv)
            for (int du = -1; du <= 1; ++du)
                if ((dv || du) && here < q(v + dv, u + du)) return;
        if (p(v, u) < best) return;
        best = p(v, u);
        // Centroid of the 3 x 3 bins as an offset from the middle one. With power 4 at u, 2 at u +
        // 1 and 0 elsewhere, s = 6 and mu = 2, so fu = u + 1/3. s is positive because the
        // candidate exceeded the threshold.
        double s = 0, mu = 0, mv = 0;
        for (int d = -1; d <= 1; ++d) {
            for (int k = -1; k <= 1; ++k) s += p(v + d, u + k);
            mu += p(v + d, u + 1) - p(v + d, u - 1);
            mv += p(v + 1, u + d) - p(v - 1, u + d);
        }
        const double fu = u + mu / s, fv = v + mv / s;
        const double radius = std::hypot(fu, fv);
        out.selected = true;
        out.wavelength = radius > 1.684 ? 32 * 256 / radius : 0;
        // Doubling the angle makes (fu, fv) and (-fu, -fv) the same orientation. fu = fv gives a
        // quarter turn, 64; fu = -fv gives -64, which adding 256 and fmod bring to 192.
        out.orientation = std::fmod(std::atan2(2 * fu * fv, fu * fu - fv * fv) / (2 * M_PI) * 256 + 256, 256);
    };
    for (int v = 6; v >= -6; --v) {
        for (int u = 6; u >= 1; --u) visit(v, u);
        if (v >= 1) visit(v, 0);
    }
    return out;
}

TEST(SpectralMeasure, SelectedPeaksAgreeWithAFloatingPointAnalysis) {
    struct Case {
        uint64_t finger, press;
        int rows, cols;
    };
    int compared = 0, agreed = 0;
    for (const Case c : {Case{23, 1, 160, 160}, Case{29, 2, 112, 88}, Case{37, 3, 100, 64}, Case{41, 0, 160, 160}}) {
        const Frame fr = stest::press(c.finger, c.press, c.rows, c.cols);
        const Measured m = measure(fr);
        double sum_l = 0;
        for (int i = 0; i < 10; ++i)
            for (int j = 0; j < 10; ++j) {
                const Span s = window_origin(c.rows, c.cols, i, j);
                const FloatWindow f = float_window(fr, s.r0, s.c0);
                const qv::SpectralWindow& w = m.w[i * 10 + j];
                // Added before windows without a peak are skipped, since the mean checked below is
                // over all 100. Halving turns 1/256 pixel into 1/128.
                sum_l += f.wavelength / 2;
                if (!f.selected || w.has_peak == 0) {
                    EXPECT_EQ(f.selected, w.has_peak != 0) << "finger " << c.finger << " window " << i << "," << j;
                    continue;
                }
                ++compared;
                const double l = double(w.wavelength_dominance >> 16);
                // Orientation is cyclic: 255 against 1 gives remainder(254, 256) = -2, a distance
                // of 2. The max() below gives an unmeasured wavelength of 0 a limit of 0.03, so
                // the record must be 0 too.
                const double turn = std::fabs(std::remainder(double(w.orientation) - f.orientation, 256.0));
                const bool close = turn <= 2.0 && std::fabs(l - f.wavelength) <= 0.03 * std::max(f.wavelength, 1.0);
                agreed += close;
                if (!close)
                    ADD_FAILURE() << "finger " << c.finger << " window " << i << "," << j << ": orientation "
                                  << w.orientation << " vs " << f.orientation << ", wavelength " << l << " vs "
                                  << f.wavelength;
            }
        // The mean ridge wavelength feature (1/128 pixel) within 3 per cent.
        EXPECT_NEAR(m.f[10], sum_l / 100, 0.03 * sum_l / 100) << "finger " << c.finger;
    }
    EXPECT_GE(compared, 300);
    EXPECT_EQ(agreed, compared);
}

// The 22 statistics recomputed from the window records with plain loops, slot by slot.
TEST(SpectralMeasure, StatisticsOfTheWindowRecords) {
    for (const Frame& fr :
         {stest::press(23, 1, 160, 160), stest::press(37, 3, 100, 64), stest::grating(120, 120, 8, 1.0)}) {
        const Measured m = measure(fr);
        const auto& w = m.w;
        auto sum_of = [&](auto get) {
            uint64_t s = 0, q = 0;
            for (const auto& x : w) {
                const uint64_t v = get(x);
                s += v;
                q += v * v;
            }
            return std::pair{s, q};
        };
        // Integer arithmetic with the truncated mean: fifty 1s and fifty 2s have sum 150, squares
        // 250 and mean 1, and (250 - 150) / 100 = 1, so sd = 1. The difference cannot be negative,
        // because mu * sum is at most sum * sum / 100, which is at most the sum of squares.
        auto mean_sd = [](std::pair<uint64_t, uint64_t> sq, uint16_t* mean, uint16_t* sd) {
            const uint64_t mu = sq.first / 100;
            *mean = uint16_t(std::min<uint64_t>(mu, 65535));
            *sd = uint16_t(std::floor(std::sqrt(double((sq.second - mu * sq.first) / 100))));
        };
        uint16_t want[22] = {};
        mean_sd(sum_of([](const qv::SpectralWindow& x) { return uint64_t(x.energy >> 12); }), &want[0], &want[1]);
        want[2] = uint16_t(sum_of([](const qv::SpectralWindow& x) { return uint64_t(x.peaks); }).first);
        want[3] = uint16_t(sum_of([](const qv::SpectralWindow& x) { return uint64_t(x.ridge_peaks); }).first);
        want[4] = uint16_t(sum_of([](const qv::SpectralWindow& x) { return uint64_t(x.sharp_peaks); }).first);
        // Slot 7 takes windows where at least three quarters of the peaks are ridge peaks: 4 and 3
        // give 12 <= 12. A window without peaks meets it too, so it counts in slots 5 and 7.
        for (const auto& x : w) {
            want[5] += x.peaks == 0;
            want[6] += x.peaks >= 1 && x.ridge_peaks == 0;
            want[7] += 3 * x.peaks <= 4 * x.ridge_peaks;
            want[8] += 2 * x.ridge_peaks < x.peaks;
        }
        // Mean and sd go to slots 10 and 9, the reverse of slots 0 and 1. The shift drops the low
        // half and one more bit, leaving 1/128 pixel.
        mean_sd(sum_of([](const qv::SpectralWindow& x) { return uint64_t(x.wavelength_dominance >> 17); }), &want[10],
                &want[9]);
        mean_sd(sum_of([](const qv::SpectralWindow& x) { return uint64_t(x.wavelength_dominance & 255); }), &want[16],
                &want[15]);
        // Neighbour differences of the 64 inner windows: orientation (as signed bytes) and wavelength.
        for (int kind = 0; kind < 2; ++kind) {
            uint64_t s = 0, q = 0;
            int still = 0, calm = 0;
            // Staying off the rim gives each window four neighbours without bounds checks, and 64
            // * 4 = 256 differences, so the division below is a shift by 8.
            for (int i = 1; i <= 8; ++i)
                for (int j = 1; j <= 8; ++j) {
                    uint64_t local = 0;
                    const int here = i * 10 + j;
                    for (int other : {here - 1, here + 1, here - 10, here + 10}) {
                        int64_t d;
                        if (kind == 0) {
                            // The byte subtraction wraps, giving the short way round: 250 - 4 =
                            // 246 reads as -10, a distance of 10.
                            d = int64_t(int8_t(uint8_t(w[here].orientation - w[other].orientation)));
                        } else {
                            d = int64_t(w[here].wavelength_dominance >> 16) -
                                int64_t(w[other].wavelength_dominance >> 16);
                        }
                        d = d < 0 ? -d : d;
                        s += uint64_t(d);
                        q += uint64_t(d * d);
                        local += uint64_t(d);
                    }
                    still += local == 0;
                    calm += local < (kind == 0 ? 30u : 700u);
                }
            const uint16_t mean = uint16_t(s >> 8),
                           sd = uint16_t(std::floor(std::sqrt(double((q - (s >> 8) * s) >> 8))));
            if (kind == 0) {
                want[12] = mean;
                want[11] = sd;
                want[18] = uint16_t(16 * still);
                want[20] = uint16_t(16 * calm);
            } else {
                want[14] = mean;
                want[13] = sd;
                want[17] = uint16_t(still);
                want[19] = uint16_t(calm);
            }
        }
        // The count is cumulative and not reset between classes: slot 21 is the first class of
        // width 32 by which 75 windows have been counted. Class 31 takes all larger variances, so
        // the count reaches 100 and the slot is set.
        int below = 0;
        for (int c = 0; c < 32; ++c) {
            for (const auto& x : w) below += std::min<uint32_t>(x.variance / 32, 31) == uint32_t(c);
            if (below >= 75) {
                want[21] = uint16_t(c);
                break;
            }
        }
        for (int k = 0; k < 22; ++k) EXPECT_EQ(m.f[k], want[k]) << "feature " << k + 3;
    }
}

}  // namespace
