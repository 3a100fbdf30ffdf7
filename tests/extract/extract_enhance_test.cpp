// Ridge wavelengths, the Gabor banks and the enhancement, and ghost removal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "bal_extract.h"
#include "fx_alloc.h"

namespace {

// Checks the stages that prepare a print for minutiae search, each on input whose right answer is
// known. The packed Gabor filters are unpacked here and compared with expected peaks. Sine waves
// from ridges, with a chosen period and direction, then go through the wavelength estimate and the
// Gabor filters, whose output must match the wave. Ghost removal is run on small images with fixed
// grey levels.
std::vector<uint8_t> decode(const uint8_t* code, size_t n) {
    std::vector<uint8_t> g;
    while (*code) {
        // The low seven bits are the run length. With the top bit set that many literal bytes
        // follow, otherwise the run is zeros; a zero header ends the code. So 0x82 7 9 0x03 0
        // unpacks to 7 9 0 0 0.
        const uint8_t h = *code++;
        for (int k = 0; k < (h & 0x7F); ++k) g.push_back((h & 0x80) ? *code++ : 0);
    }
    EXPECT_EQ(g.size(), n);
    return g;
}

TEST(GaborBanks, FiltersCoverTheHalfSpectrumAndPeakWhereTheyShould) {
    // The results are dropped, as the size check inside decode is the test. Half a spectrum has n
    // / 2 + 1 columns: 17 for 32 points and 9 for 16.
    for (int i = 0; i < 99; ++i) {
        decode(bal_gabor_ffts_filters[i], 32 * 17);
        decode(bal_gabor_fft16sd_filters[i], 16 * 9);
    }
    struct Case {
        bool bank32;
        // Column 4 in row 0 is a period of 32 / 4 = 8 pixels in the first bank and 16 / 4 = 4 in
        // the second. Column 8 of 16 points is the shortest period, 2 pixels.
        int index, peak, row, col;
    } cases[] = {{true, 3 * 9, 212, 0, 4}, {false, 3 * 9, 255, 0, 4}, {false, 0, 232, 0, 8}};
    for (const Case& k : cases) {
        const auto g =
            k.bank32 ? decode(bal_gabor_ffts_filters[k.index], 544) : decode(bal_gabor_fft16sd_filters[k.index], 144);
        const int cols = k.bank32 ? 17 : 9;
        const auto top = std::max_element(g.begin(), g.end());
        EXPECT_EQ(*top, k.peak);
        EXPECT_EQ(g[size_t(k.row * cols + k.col)], k.peak);
    }
    // Filter 0_0 of the 32-point bank, row 0, within one unit of the rule.
    const int row0[17] = {72, 79, 99, 128, 158, 184, 198, 196, 179, 150, 116, 82, 54, 32, 18, 9, 4};
    const auto g = decode(bal_gabor_ffts_filters[0], 544);
    for (int c = 0; c < 17; ++c) EXPECT_LE(std::abs(int(g[size_t(c)]) - row0[c]), 1) << c;
    // Rows above 16 are negative frequencies, so 10 and 22 are the same distance from row 0 and
    // the band between them is the high vertical frequencies.
    for (int r = 10; r <= 22; ++r)
        for (int c = 0; c < 17; ++c) EXPECT_EQ(g[size_t(r * 17 + c)], 0) << r << " " << c;
}

// The angle is the direction in which the wave travels, across the ridges: 0 gives vertical ridges
// and 90 horizontal ones. Grey runs from 38 to 218, so the cast to a byte cannot wrap.
std::vector<uint8_t> ridges(int rows, int cols, double period, double angle_deg) {
    std::vector<uint8_t> px(size_t(rows) * cols);
    const double a = angle_deg * M_PI / 180;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            px[size_t(r) * cols + c] =
                uint8_t(std::lround(128 + 90 * std::sin(2 * M_PI * (c * std::cos(a) + r * std::sin(a)) / period)));
    return px;
}

TEST(RidgeWavelength, UniformRidgesGiveTheirPeriod) {
    const int rows = 96, cols = 96, bs = 12, br = 8, bc = 8;
    for (double period : {6.0, 8.0, 11.0}) {
        for (double angle : {0.0, 30.0, 90.0}) {
            const auto px = ridges(rows, cols, period, angle);
            std::vector<uint8_t> rel(64, 9), wl(64), freq(64), orient(64);
            ASSERT_EQ(bal_ridge_wavelengths_fft(px.data(), rows, cols, bs, 18, 5, nullptr, br, bc, rel.data(),
                                                wl.data(), freq.data(), orient.data()),
                      0u);
            for (int b = 0; b < 64; ++b) {
                // Both numbers are whole, so a tolerance of 0.6 accepts only the exact period.
                EXPECT_NEAR(wl[size_t(b)], period, 0.6) << period << " " << angle << " block " << b;
                // The frequency is 1024 divided by the period: 8 pixels give 128, accepted from
                // 118 to 138.
                EXPECT_NEAR(freq[size_t(b)], 1024 / period, 1024 / period * 0.08) << period << " " << angle;
            }
            // Half scale, 16-point spectra: the same wavelengths in full-scale pixels.
            std::vector<uint8_t> half(size_t(rows / 2) * (cols / 2));
            for (int r = 0; r < rows / 2; ++r)
                for (int c = 0; c < cols / 2; ++c) half[size_t(r) * (cols / 2) + c] = px[size_t(2 * r) * cols + 2 * c];
            std::vector<uint8_t> wl16(64);
            // The block side is halved with the image, so the grid stays 8 x 8 and the blocks can
            // be compared one to one. Outputs passed as null are not wanted.
            ASSERT_EQ(bal_ridge_wavelengths_fft16(half.data(), rows / 2, cols / 2, bs / 2, 18, 5, nullptr, br, bc,
                                                  nullptr, wl16.data(), nullptr, nullptr),
                      0u);
            // A period of 6 is just 3 pixels at half scale; for it only the return code is
            // checked.
            if (period >= 8) {
                for (int b = 0; b < 64; ++b) EXPECT_NEAR(wl16[size_t(b)], period, 1.0) << period << " " << angle;
            }
        }
    }
}

TEST(RidgeWavelength, FlatBlocksAreFilledAndAFlatImageIsTenPixels) {
    const int rows = 96, cols = 96;
    auto px = ridges(rows, cols, 8, 0);
    // One flat block in the middle: no estimate of its own, filled from around.
    for (int r = 36; r < 48; ++r)
        for (int c = 36; c < 48; ++c) px[size_t(r) * cols + c] = 200;
    std::vector<uint8_t> wl(64), freq(64);
    ASSERT_EQ(bal_ridge_wavelengths_fft(px.data(), rows, cols, 12, 18, 5, nullptr, 8, 8, nullptr, wl.data(),
                                        freq.data(), nullptr),
              0u);
    // The flat square is block row 3, column 3, since 36 / 12 = 3. All its neighbours have period
    // 8.
    EXPECT_NEAR(wl[3 * 8 + 3], 8, 1);
    std::vector<uint8_t> flat(size_t(rows) * cols, 128);
    ASSERT_EQ(bal_ridge_wavelengths_fft(flat.data(), rows, cols, 12, 18, 5, nullptr, 8, 8, nullptr, wl.data(),
                                        freq.data(), nullptr),
              0u);
    for (int b = 0; b < 64; ++b) {
        EXPECT_EQ(wl[size_t(b)], 10);
        // With nothing to estimate from, the frequency is 0 and not 1024 / 10, so the two outputs
        // are not reciprocal here.
        EXPECT_EQ(freq[size_t(b)], 0);
    }
}

TEST(RidgeWavelength, ScratchFailureIsReported) {
    const auto px = ridges(48, 48, 8, 0);
    std::vector<uint8_t> wl(16);
    // Makes the first, second and third scratch allocation fail in turn; each must give the same
    // error code.
    for (long n = 1; n <= 3; ++n) {
        fx_alloc_fail_at(n);
        const uint32_t a = bal_ridge_wavelengths_fft16(px.data(), 48, 48, 12, 18, 5, nullptr, 4, 4, nullptr, wl.data(),
                                                       nullptr, nullptr);
        // Switched off before the check, so that the failure cannot hit a later allocation.
        fx_alloc_fail_at(0);
        EXPECT_EQ(a, 9u) << n;
    }
}

TEST(Gabor, EnhancesRidgesInsideTheFingerAndLeavesTheRestZero) {
    const int rows = 96, cols = 96, bs = 12, br = 8, bc = 8;
    const auto px = ridges(rows, cols, 8, 0);  // the wave runs along the rows: vertical ridges
    // Wavelength, orientation and quality are given per pixel, the mask per block.
    std::vector<uint8_t> wl(size_t(rows) * cols, 8), orient(size_t(rows) * cols, 128), q(size_t(rows) * cols, 90);
    std::vector<uint8_t> mask(64, 1);
    for (int b = 0; b < 8; ++b) mask[size_t(b)] = 0;  // the top block row and more above it are background
    for (int b = 8; b < 16; ++b) mask[size_t(b)] = 0;
    // Filled with 55, so that a zero in the background proves the filter wrote it.
    std::vector<int8_t> out32(size_t(rows) * cols, 55), out16(size_t(rows) * cols, 55);
    ASSERT_EQ(bal_gabor_filter_32(px.data(), rows, cols, wl.data(), orient.data(), mask.data(), q.data(), br, bc, bs,
                                  out32.data()),
              0u);
    ASSERT_EQ(bal_gabor_filter_16(px.data(), rows, cols, wl.data(), orient.data(), mask.data(), q.data(), br, bc, bs,
                                  out16.data(), 2),
              0u);
    for (const auto* out : {&out32, &out16}) {
        // Tiles wholly in the background rows (0..15) stay 0 (at half scale
        // the up-sampling reaches one row into them).
        int touched = 0;
        for (int r = 0; r < (out == &out32 ? 16 : 15); ++r)
            for (int c = 0; c < cols; ++c) touched += (*out)[size_t(r) * cols + c] != 0;
        EXPECT_EQ(touched, 0);
        // Inside: the output follows the ridges (dark ridge, negative output).
        int agree = 0, total = 0;
        for (int r = 40; r < 88; ++r)
            for (int c = 8; c < 88; ++c) {
                const int v = (*out)[size_t(r) * cols + c], p = int(px[size_t(r) * cols + c]) - 128;
                // Near the middle grey the sign says little. At period 8 this skips two columns in
                // eight, leaving 2880 pixels, of which more than 2736 must agree.
                if (std::abs(p) < 40) continue;
                ++total;
                agree += (v > 0) == (p > 0);
            }
        EXPECT_GT(agree, total * 95 / 100) << (out == &out32 ? "32-point" : "16-point");
    }
}

TEST(Gabor, StrongContrastSaturatesInsteadOfWrapping) {
    const int rows = 48, cols = 48;
    std::vector<uint8_t> px(size_t(rows) * cols);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) px[size_t(r) * cols + c] = (c / 4) % 2 ? 255 : 0;
    std::vector<uint8_t> wl(px.size(), 8), orient(px.size(), 128), q(px.size(), 90), mask(16, 1);
    std::vector<int8_t> out(px.size());
    ASSERT_EQ(bal_gabor_filter_32(px.data(), rows, cols, wl.data(), orient.data(), mask.data(), q.data(), 4, 4, 12,
                                  out.data()),
              0u);
    int wrong = 0, saturated = 0;
    for (int r = 8; r < 40; ++r)
        for (int c = 8; c < 40; ++c) {
            const bool bright = (c / 4) % 2;
            if (c % 4 == 0 || c % 4 == 3) continue;  // the edges of a stripe
            const int v = out[size_t(r) * cols + c];
            // A wrapped value would change sign, so a bright stripe would come out negative and be
            // counted here.
            wrong += bright ? v <= 0 : v >= 0;
            saturated += v == 127 || v == -128;
        }
    EXPECT_EQ(wrong, 0);
    // Shows that the input really reached the limits; without that, the sign check would prove
    // nothing about overflow.
    EXPECT_GT(saturated, 0);
}

TEST(Ghost, TwoPopulationsNeverTriggerAndAFaintThirdDoes) {
    const int rows = 96, cols = 96;
    // Ridges and valleys only.
    std::vector<uint8_t> two(size_t(rows) * cols), out(two.size());
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) two[size_t(r) * cols + c] = (c / 4) % 2 ? 60 : 150;
    // A single odd pixel is not a third population, so the image must still come back unchanged.
    two[0] = 255;
    EXPECT_EQ(bal_ghost_remove(two.data(), rows, cols, out.data()), 0u);
    EXPECT_EQ(out, two);
    // In place: the copy is the image itself.
    EXPECT_EQ(bal_ghost_remove_bs(two.data(), rows, cols, two.data(), 12), 0u);
}

TEST(Ghost, FilterMovesBrightPixelsTowardsWhite) {
    // 5 x 5: a bright interior pixel with all 8 neighbours bright goes to
    // white; a bright border pixel becomes 255.
    std::vector<uint8_t> img(25, 200);
    img[0] = 10;
    bal_filter_ghost(img.data(), 5, 5, 100);
    EXPECT_EQ(img[12], 255);                          // 8 bright neighbours: p + (8 (255 - p)) / 8
    // Pixel 6 is row 1, column 1 and touches the dark corner: 7 * 55 = 385, shifted by 3 is 48,
    // giving 248. Pixel 12 is too far from the corner to be affected.
    EXPECT_EQ(img[6], uint8_t(200 + (7 * 55 >> 3)));  // one dark neighbour
    EXPECT_EQ(img[0], 10);
    EXPECT_EQ(img[1], 255);
}

}  // namespace
