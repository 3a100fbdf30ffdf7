// The spectral peak search: window statistics and taper against direct
// computation, the power map against a double-precision DFT, and the peak of
// plane waves found where the wave is.
#include "bal_fft.h"
#include "bal_spectral_peak.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

using namespace bal;

namespace {

// Checks each stage of a 32-pixel spectral analysis separately, then the stages chained together.
// Most expectations are recomputed with plain loops or double arithmetic; the others are
// hand-worked integers. A synthetic wave goes through window, transform, power map and measure,
// and the resulting list entry indexes back into the power map for refinement. Map cells are
// addressed by row 16 - ky and column 16 - kx, so positions read from the map have the opposite
// sign to the wave vector. Random inputs use fixed seeds, so failures repeat.
constexpr double kPi = 3.14159265358979323846;

int at(int r, int c) { return r * kPeakMapCols + c; }

// Plane wave of f cycles per 32 pixels whose wave vector points at theta
// (radians, from +x towards +y).
std::vector<uint8_t> plane_wave(int rows, int cols, double f, double theta, double amp = 80) {
    std::vector<uint8_t> px(size_t(rows) * cols);
    // Radians per pixel: f = 4 at theta 0 gives wx = pi / 4, a period of 8 pixels along a row.
    const double wx = 2 * kPi * f / 32 * std::cos(theta), wy = 2 * kPi * f / 32 * std::sin(theta);
    // The default amplitude keeps values within 48 to 208. An amplitude above 127 could leave the
    // byte range and wrap in the cast, which would distort the wave.
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            px[size_t(r) * cols + c] = uint8_t(std::lround(128 + amp * std::cos(wx * c + wy * r)));
    return px;
}

// Owns the output of every stage for one 32 x 32 window. The transform of real input needs only kx
// = 0 to 16, hence 17 columns per row in re and im; the other half follows by symmetry.
struct Spectrum {
    std::vector<int32_t> window = std::vector<int32_t>(32 * 32);
    std::vector<int32_t> re = std::vector<int32_t>(32 * 17), im = std::vector<int32_t>(32 * 17);
    std::vector<int32_t> map = std::vector<int32_t>(kPeakMapSize);
    std::vector<int64_t> measure = std::vector<int64_t>(kPeakMapSize);
    int64_t energy = 0;
};

// Runs the stages in their required order: the taper needs the mean, the transform needs the
// tapered window, and the measure needs the band energy of the finished map. neg_cols is the
// number of columns with negative kx that the map fills.
Spectrum analyse(const std::vector<uint8_t>& px, int rows, int cols, int row0, int col0, int neg_cols = 2) {
    Spectrum s;
    const WindowStats st = spectral_window_stats(px.data(), rows, cols, row0, col0, 32);
    spectral_taper_window(px.data(), rows, cols, row0, col0, 32, spectral_window_mean(st), s.window.data());
    qv_fftn2d32(s.window.data(), s.re.data(), s.im.data());
    spectral_power_map(s.re.data(), s.im.data(), 32, neg_cols, s.map.data());
    s.energy = spectral_band_energy(s.map.data(), ZeroColumnHalf::kPositiveKy);
    spectral_peak_measure(s.map.data(), s.energy >> 7, PeakStencil::kWide, s.measure.data());
    return s;
}

// The cases cover a window fully inside, windows cut at either corner, and the extremes: (-31, 35)
// overlaps the image in the single pixel of row 0, column 35, and (-40, 0) misses it entirely, so
// n is 0.
TEST(SpectralPeakWindow, StatisticsAndTaperOfClippedWindows) {
    const int rows = 40, cols = 36;
    std::mt19937 rng(7);
    std::vector<uint8_t> px(rows * cols);
    for (auto& p : px) p = uint8_t(rng());
    struct Case {
        int row0, col0, size;
    } cases[] = {{4, 2, 32}, {-14, -14, 32}, {20, 20, 32}, {-31, 35, 32}, {-40, 0, 32}, {3, -5, 16}, {30, 30, 16}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.row0 << "," << k.col0 << " size " << k.size);
        uint64_t n = 0, sum = 0, sq = 0;
        for (int y = 0; y < k.size; ++y)
            for (int x = 0; x < k.size; ++x) {
                const int r = k.row0 + y, c = k.col0 + x;
                if (r < 0 || r >= rows || c < 0 || c >= cols) continue;
                const uint64_t p = px[r * cols + c];
                ++n, sum += p, sq += p * p;
            }
        const WindowStats st = spectral_window_stats(px.data(), rows, cols, k.row0, k.col0, k.size);
        // Fatal on mismatch, because n chooses the empty branch and is the divisor below.
        ASSERT_EQ(st.n, n);
        EXPECT_EQ(st.sum, sum);
        EXPECT_EQ(st.sum_sq, sq);
        if (n == 0) {
            EXPECT_EQ(spectral_window_mean(st), 0);
            EXPECT_EQ(spectral_window_variance16(st), 0u);
            continue;
        }
        const double var = double(sq) / n - double(sum) * sum / (double(n) * n);
        const int mean = spectral_window_mean(st);
        // 16 sum / n is truncated first: up to one mean too high.
        const double v16 = double(spectral_window_variance16(st));
        // Integer truncation may lose up to one unit here, while the upper bound also has to admit
        // the extra mean.
        EXPECT_GE(v16, 16 * var - 1);
        EXPECT_LE(v16, 16 * var + mean + 1);
        // The mean rounds halves up: sum 10 over n = 4 gives (10 + 2) / 4 = 3.
        EXPECT_EQ(mean, int((sum + n / 2) / n));

        // Prefilled with a nonzero value so that a cell the taper fails to write shows up,
        // including cells outside the image, which must become 0.
        std::vector<int32_t> out(k.size * k.size, 12345);
        spectral_taper_window(px.data(), rows, cols, k.row0, k.col0, k.size, mean, out.data());
        const uint8_t* w = k.size == 16 ? kSpectralTaper16 : kSpectralTaper32;
        for (int y = 0; y < k.size; ++y)
            for (int x = 0; x < k.size; ++x) {
                const int r = k.row0 + y, c = k.col0 + x;
                const bool in = r >= 0 && r < rows && c >= 0 && c < cols;
                // The division comes last and truncates towards zero: a product of -24 gives -1,
                // where a right shift by 4 would give -2. The product stays below 255 * 248 * 248,
                // about 15.7 million, so it fits 32 bits.
                const int32_t want = in ? (px[r * cols + c] - mean) * w[x] * w[y] / 16 : 0;
                ASSERT_EQ(out[y * k.size + x], want) << y << "," << x;
            }
    }
}

TEST(SpectralPeakWindow, TapersAreSymmetricTriangles) {
    for (int i = 0; i < 16; ++i) {
        // The ramp runs from 0 at the edge to 248 at index 15, and mirroring repeats the top at
        // index 16. Index 1 is 16.53 rounded to 17.
        EXPECT_EQ(kSpectralTaper32[i], std::lround(248.0 * i / 15)) << i;
        EXPECT_EQ(kSpectralTaper32[31 - i], kSpectralTaper32[i]) << i;
    }
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(kSpectralTaper16[i], std::lround(239.0 * i / 7)) << i;
        EXPECT_EQ(kSpectralTaper16[15 - i], kSpectralTaper16[i]) << i;
    }
}

// The map holds |DFT / N^2|^2 >> 10 at (16 - ky, 16 - kx), the negative
// columns completed by symmetry, nothing else.
TEST(SpectralPeakMap, MatchesDirectPowerSpectrum) {
    std::mt19937 rng(3);
    std::vector<int32_t> block(32 * 32);
    for (auto& v : block) v = int32_t(rng() % 200001) - 100000;
    std::vector<int32_t> re(32 * 17), im(32 * 17);
    qv_fftn2d32(block.data(), re.data(), im.data());
    for (int neg : {2, 3}) {
        // Starts at -1 because cells outside the filled region must be written as 0, not left
        // alone.
        std::vector<int32_t> map(kPeakMapSize, -1);
        spectral_power_map(re.data(), im.data(), 32, neg, map.data());
        for (int r = 0; r < kPeakMapRows; ++r)
            for (int c = 0; c < kPeakMapCols; ++c) {
                const int ky = 16 - r, kx = 16 - c;
                // Negative columns are mirrored from (-kx, -ky). For ky = -9 the mirror would be
                // ky = 9, a row outside the filled range, so those cells stay 0.
                const bool filled = ky >= -9 && ky <= 8 && kx <= 8 && kx >= -neg && !(kx < 0 && ky == -9);
                if (!filled) {
                    ASSERT_EQ(map[at(r, c)], 0) << "row " << r << " col " << c << " neg " << neg;
                    continue;
                }
                double a = 0, b = 0;
                for (int y = 0; y < 32; ++y)
                    for (int x = 0; x < 32; ++x) {
                        const double ph = -2 * kPi * (kx * x + ky * y) / 32;
                        a += block[y * 32 + x] * std::cos(ph);
                        b += block[y * 32 + x] * std::sin(ph);
                    }
                a /= 1024, b /= 1024;
                const double want = (a * a + b * b) / 1024;
                // With amplitude A, the power is A^2 / 1024, so an amplitude error e shifts it by
                // 2 A e / 1024, which is 2 sqrt(want) / 32 * e. The bound allows e = 20 plus 2
                // units for rounding; a power of 10000 may be off by 127.
                EXPECT_NEAR(map[at(r, c)], want, 2 * std::sqrt(want) / 32 * 20 + 2) << "kx " << kx << " ky " << ky;
            }
    }
}

// A plane wave's strongest peak sits at its frequency; the centroid refines
// it between bins, and direction and wavelength follow from it.
TEST(SpectralPeakSearch, PlaneWavesPeakAtTheirFrequency) {
    struct Case {
        double f, theta_deg;
    } cases[] = {{4, 0}, {4, 90}, {5.5, 30}, {3.2, 135}, {6, 170}, {2.5, 60}, {4.7, -45}, {3.6, 100}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "f " << k.f << " theta " << k.theta_deg);
        const double th = k.theta_deg * kPi / 180;
        const auto px = plane_wave(64, 64, k.f, th);
        Spectrum s = analyse(px, 64, 64, 16, 16);
        SpectralPeak list[kPeakListSize];
        // Fatal if the list is empty, since its first entry is refined below.
        ASSERT_GE(spectral_best_peaks(s.measure.data(), false, list), 1);
        for (int i = 1; i < kPeakListSize; ++i) EXPECT_LE(list[i].value, list[i - 1].value);
        RefinedPeak rp;
        // Refinement reads the power map, not the measure that ranked the peak. The 12 asks for
        // 4096 units per frequency bin.
        ASSERT_TRUE(spectral_refine_peak(s.map.data(), list[0].row, list[0].col, 12, &rp));
        EXPECT_GE(rp.sum9, s.energy >> 3);
        // (x, y) is minus the wave vector, up to the sign of the half plane.
        double fx = -rp.x / 4096.0, fy = -rp.y / 4096.0;
        const double tx = k.f * std::cos(th), ty = k.f * std::sin(th);
        // A real wave has equal power at k and -k, so the peak may be found at either; a negative
        // dot product means the opposite one was found.
        if (fx * tx + fy * ty < 0) fx = -fx, fy = -fy;
        EXPECT_NEAR(fx, tx, 0.35);
        EXPECT_NEAR(fy, ty, 0.35);
        EXPECT_EQ(rp.r2, uint32_t(int64_t{rp.x} * rp.x + int64_t{rp.y} * rp.y));
        const int dir = spectral_doubled_direction(rp.x, rp.y, rp.r2);
        // Doubling the angle makes opposite directions equal, and 256 units span 180 degrees of
        // orientation: 30 degrees becomes 42.7. Adding 512 keeps the fmod argument positive: -45
        // degrees gives -64 + 512 = 448, then 192.
        const double want_dir = std::fmod(2 * k.theta_deg / 360 * 256 + 512, 256);
        // The remainder measures across the wrap, so 255 against 0 differs by 1, not 255.
        const double dd = std::fabs(std::remainder(dir - want_dir, 256.0));
        EXPECT_LE(dd, 4.0) << dir << " vs " << want_dir;
        const double wl = spectral_wavelength_q8(rp.r2) / 256.0;
        EXPECT_NEAR(wl, 32 / k.f, 32 / k.f * 0.08);
    }
}

TEST(SpectralPeakSearch, DirectionOfExactVectors) {
    struct Case {
        int x, y;
        int dir;
    } cases[] = {{4096, 0, 0},     {0, 4096, 128},     {-4096, 0, 0},
                 {4096, 4096, 64}, {-4096, 4096, 192}, {20000, -20000, 192}};
    for (const Case& k : cases) {
        const uint32_t r2 = uint32_t(int64_t{k.x} * k.x + int64_t{k.y} * k.y);
        const int got = spectral_doubled_direction(k.x, k.y, r2);
        // Narrowing to a signed byte does the same wrap for integers: 255 against 0 becomes -1.
        EXPECT_LE(std::abs(int8_t(uint8_t(got - k.dir))), 1) << k.x << "," << k.y << " gave " << got;
    }
    EXPECT_EQ(spectral_doubled_direction(0, 0, 0), 0);
}

// Hand-made measure maps: local maxima only, the fifth best as the bar, ties
// behind the earlier position, and the neighbourhood the caller chose.
TEST(SpectralPeakSearch, BestFiveListOrderAndNeighbourhood) {
    std::vector<int64_t> m(kPeakMapSize, 0);
    m[at(10, 10)] = 500;
    m[at(12, 12)] = 700;
    m[at(12, 13)] = 699;  // beside a larger value: not a peak
    m[at(14, 16)] = 500;  // equal to an earlier one: behind it
    m[at(18, 11)] = 900;
    m[at(18, 16)] = 5000;  // kx = 0, ky < 0: outside the candidates
    m[at(20, 10)] = 300;
    m[at(20, 14)] = 100;  // not above the fifth best by then
    m[at(22, 15)] = 50;
    SpectralPeak list[kPeakListSize];
    // In row order the list fills with 500, 700, 500, 900 and 300. The bar is then 300, so the
    // later 100 and 50 are turned away although both are local maxima.
    ASSERT_EQ(spectral_best_peaks(m.data(), false, list), 5);
    const int want[5][3] = {{900, 18, 11}, {700, 12, 12}, {500, 10, 10}, {500, 14, 16}, {300, 20, 10}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(list[i].value, want[i][0]) << i;
        EXPECT_EQ(list[i].row, want[i][1]) << i;
        EXPECT_EQ(list[i].col, want[i][2]) << i;
    }
    // (12, 16) next to (13, 17) diagonally: rejected with 8 neighbours, kept
    // when only the axes count.
    std::vector<int64_t> d(kPeakMapSize, 0);
    d[at(12, 16)] = 400;
    d[at(13, 17)] = 800;
    // The 800 lies at kx = -1 and is not a candidate itself, yet it still suppresses its diagonal
    // neighbour, so nothing is listed.
    EXPECT_EQ(spectral_best_peaks(d.data(), false, list), 0);
    // The list still held 900 from the call above, so a search without peaks must clear the old
    // entries.
    EXPECT_EQ(list[0].value, 0);
    ASSERT_EQ(spectral_best_peaks(d.data(), true, list), 1);
    EXPECT_EQ(list[0].row, 12);
    EXPECT_EQ(list[0].col, 16);
    // A plateau: every equal position is a peak, the first scanned first.
    std::vector<int64_t> p(kPeakMapSize, 0);
    p[at(15, 12)] = p[at(15, 13)] = 40;
    // Only a strictly larger neighbour disqualifies a position, so equal neighbours both survive.
    ASSERT_EQ(spectral_best_peaks(p.data(), false, list), 2);
    EXPECT_EQ(list[0].col, 12);
    EXPECT_EQ(list[1].col, 13);
}

TEST(SpectralPeakSearch, DominanceOverTheNextEntry) {
    SpectralPeak list[kPeakListSize] = {{256 * 100, 0, 0}, {256 * 40, 0, 0}, {255, 0, 0}};
    // Values are compared after dropping 8 bits: 100 against 40 gives 255 * 60 / 100 = 153.
    EXPECT_EQ(spectral_peak_dominance(list, 0), 255u * 60 / 100);
    EXPECT_EQ(spectral_peak_dominance(list, 1), 255u);  // next one's measure >> 8 is 0
    EXPECT_EQ(spectral_peak_dominance(list, 2), 0u);    // own measure >> 8 is 0
    SpectralPeak full[kPeakListSize] = {{5000, 0, 0}, {4000, 0, 0}, {3000, 0, 0}, {2600, 0, 0}, {2560, 0, 0}};
    EXPECT_EQ(spectral_peak_dominance(full, 4), 255u);  // nothing after the fifth
    // 2600 and 2560 both become 10 after the shift, so the fourth entry has no lead at all.
    EXPECT_EQ(spectral_peak_dominance(full, 3), 0u);
}

// The centroid is 4096 gx / S up to dropped bits, also for sums beyond 32
// bits; a 3 x 3 block without power gives the plain position.
TEST(SpectralPeakSearch, CentroidOfSmallAndHugePowers) {
    struct Case {
        int32_t block[9];
    } cases[] = {{{0, 0, 0, 0, 100, 0, 0, 0, 0}},
                 {{0, 0, 0, 10, 100, 30, 0, 0, 0}},
                 {{1, 2, 3, 4, 5, 6, 7, 8, 9}},
                 {{0, 500, 0, 0, 1000, 0, 0, 2000, 0}},
                 {{2000000000, 2000000000, 2000000000, 2000000000, 2000000000, 0, 2000000000, 0, 0}},
                 {{7, 0, 0, 0, 0, 0, 0, 0, 1}}};
    for (const Case& k : cases) {
        std::vector<int32_t> map(kPeakMapSize, 0);
        int64_t s = 0, gx = 0, gy = 0;
        for (int i = 0; i < 9; ++i) {
            // The block is centred on row 14, column 12, the position handed to the refinement,
            // which is kx = 4, ky = 2.
            map[at(13 + i / 3, 11 + i % 3)] = k.block[i];
            s += k.block[i];
            gx += (i % 3 - 1) * int64_t{k.block[i]};
            gy += (i / 3 - 1) * int64_t{k.block[i]};
        }
        for (int q : {12, 11}) {
            RefinedPeak rp;
            ASSERT_TRUE(spectral_refine_peak(map.data(), 14, 12, q, &rp));
            EXPECT_EQ(rp.sum9, s);
            // For the row 10, 100, 30, S is 140 and gx is 20, so at q = 12 x is -16384 + 585.1 =
            // -15798.9. The fifth block sums to 12 billion, which needs 64-bit sums.
            const double ex = (12 - 16) * double(1 << q) + double(gx) * (1 << q) / double(s);
            const double ey = (14 - 16) * double(1 << q) + double(gy) * (1 << q) / double(s);
            EXPECT_NEAR(rp.x, ex, 2.0) << "q " << q;
            EXPECT_NEAR(rp.y, ey, 2.0) << "q " << q;
        }
    }
    std::vector<int32_t> zero(kPeakMapSize, 0);
    RefinedPeak rp;
    // The call reports failure but still fills in x and y, so the position is usable without
    // dividing by a zero sum.
    EXPECT_FALSE(spectral_refine_peak(zero.data(), 12, 13, 12, &rp));
    EXPECT_EQ(rp.x, -3 * 4096);
    EXPECT_EQ(rp.y, -4 * 4096);
}

TEST(SpectralPeakSearch, WavelengthAndFrequencyByte) {
    // The wavelength in 1/256 pixel is 2^25 / sqrt(r2): a radius of 16384 is 4 bins, thus 8 pixels
    // or 2048. A zero radius gives 0 instead of a division.
    struct Case {
        uint32_t r2;
        uint32_t wl;
    } wl_cases[] = {{16384u * 16384u, 2048}, {4096u * 4096u, 8192}, {0, 0}, {47586034u, 4864}};
    for (const auto& k : wl_cases) EXPECT_EQ(spectral_wavelength_q8(k.r2), k.wl) << k.r2;
    // The byte is 2^18 / wl, rounded and capped at 255, with 0 kept as 0. 4608 gives 56.9, so 57;
    // 1024 would give 256 and is capped; 1030 gives 254.51, so 255, while 1031 gives 254.26, so
    // 254.
    struct F {
        uint32_t wl, f;
    } f_cases[] = {{2048, 128}, {1208, 217}, {4608, 57},  {256 * 4, 255}, {0, 0},
                   {1000, 255}, {1029, 255}, {1030, 255}, {1031, 254}};
    for (const auto& k : f_cases) EXPECT_EQ(spectral_frequency_byte(k.wl), k.f) << k.wl;
}

// A flat window has no band energy and no peak; the band energy counts the
// chosen half of the zero column.
TEST(SpectralPeakSearch, EnergyHalvesAndFlatWindow) {
    std::vector<int32_t> map(kPeakMapSize, 0);
    // The 1000 at the zero frequency must not be counted; it would swamp both expected sums.
    for (int r = 0; r < kPeakMapRows; ++r)
        for (int c = 0; c < kPeakMapCols; ++c) map[at(r, c)] = 1 + (r == 16 && c == 16 ? 1000 : 0);
    map[at(12, 16)] = 100;  // kx = 0, ky = 4
    map[at(20, 16)] = 10;   // kx = 0, ky = -4
    // The sum is 143 cells of 1 plus the marked cell of the chosen half: 243 here and 153 for the
    // other half.
    EXPECT_EQ(spectral_band_energy(map.data(), ZeroColumnHalf::kPositiveKy), 136 + 7 + 100);
    EXPECT_EQ(spectral_band_energy(map.data(), ZeroColumnHalf::kNegativeKy), 136 + 7 + 10);

    const std::vector<uint8_t> flat(48 * 48, 90);
    // Every pixel equals the mean, so the tapered window and all later stages are zero. The empty
    // list then shows that a zero measure is no peak, even though it ties with all its neighbours.
    Spectrum s = analyse(flat, 48, 48, 8, 8);
    EXPECT_EQ(s.energy, 0);
    SpectralPeak list[kPeakListSize];
    EXPECT_EQ(spectral_best_peaks(s.measure.data(), false, list), 0);
}

}  // namespace
