// The stripe notches: which coefficients they touch, the adaptive power test,
// and their effect through the 64 x 64 block filter on a ridge image with
// column interference.
#include "qv_preproc_notch.h"
#include "bal_fftfilter.h"
#include "fxtest.h"
#include "ridge_images.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr uint32_t kN = 64, kW = kN / 2 + 1;
constexpr double kPi = 3.14159265358979323846;

struct Spectrum {
    std::vector<int32_t> re = std::vector<int32_t>(kN * kW), im = std::vector<int32_t>(kN * kW);
    Spectrum() {
        for (uint32_t i = 0; i < kN * kW; ++i) {
            re[i] = int32_t(i * 37 % 1001) - 500;
            im[i] = int32_t(i * 53 % 999) - 499;
        }
    }
};

TEST(PreprocNotch, AdaptiveReplacesOnlyLinesStrongerThanBothNeighbours) {
    // Row 0 of columns 8, 16, 24 against rows 1 and 63 of the same column.
    struct Case {
        int32_t centre_re, centre_im, up_re, down_re;  // up: row 1, down: row 63 (imaginary 0 there)
        bool replaced;
    } cases[] = {
        {40000, 30000, 1000, -2000, true},
        {40000, 0, 40000, 0, false},    // equal power above is enough to keep it
        {40000, 0, 0, -40000, false},   // equal power below (sign does not matter)
        {-40000, 0, 39990, 100, true},  // power is squared magnitude / 65536: 24414 vs 24402
        {0, 0, 0, 0, false},            // nothing strictly greater
        {300, 0, 0, 0, true},           // 300^2 / 65536 = 1 > 0
    };
    for (const auto& c : cases) {
        for (uint32_t col : {8u, 16u, 24u}) {
            Spectrum s;
            s.re[col] = c.centre_re;
            s.im[col] = c.centre_im;
            s.re[kW + col] = c.up_re;
            s.im[kW + col] = 0;
            s.re[(kN - 1) * kW + col] = c.down_re;
            s.im[(kN - 1) * kW + col] = 0;
            const Spectrum before = s;
            EXPECT_EQ(0, qv_preproc::filter_block(s.re.data(), s.im.data(), kN, nullptr, 0, nullptr));
            for (uint32_t i = 0; i < kN * kW; ++i) {
                if (i == col && c.replaced) {
                    EXPECT_EQ((c.down_re + c.up_re + 2 * c.centre_re) / 4, s.re[i]) << col;
                    EXPECT_EQ(2 * c.centre_im / 4, s.im[i]) << col;
                } else {
                    ASSERT_EQ(before.re[i], s.re[i]) << "col " << col << " i " << i;
                    ASSERT_EQ(before.im[i], s.im[i]) << "col " << col << " i " << i;
                }
            }
        }
    }
}

TEST(PreprocNotch, ScaledPowerThresholdIsTruncated) {
    // 255^2 / 65536 = 0 and 256^2 / 65536 = 1: the first is not above 0.
    for (int32_t v : {255, 256}) {
        Spectrum s;
        for (uint32_t col : {8u, 16u, 24u}) {
            s.re[col] = v;
            s.im[col] = 0;
            s.re[kW + col] = s.im[kW + col] = 0;
            s.re[(kN - 1) * kW + col] = s.im[(kN - 1) * kW + col] = 0;
        }
        qv_preproc::filter_block(s.re.data(), s.im.data(), kN, nullptr, 0, nullptr);
        EXPECT_EQ(v == 256 ? 128 : 255, s.re[8]) << v;
    }
}

TEST(PreprocNotch, NonAdaptiveAlwaysReplacesTheThreeLines) {
    Spectrum s;
    s.re[8] = 10, s.re[kW + 8] = 100000, s.re[(kN - 1) * kW + 8] = -7;  // weak centre, strong neighbour
    s.im[16] = -9, s.im[kW + 16] = -6, s.im[(kN - 1) * kW + 16] = 1;    // negative sum truncates toward zero
    const Spectrum before = s;
    EXPECT_EQ(0, qv_preproc::filter_block_non_adaptive(s.re.data(), s.im.data(), kN, nullptr, 0, nullptr));
    for (uint32_t col : {8u, 16u, 24u}) {
        const uint32_t up = kW + col, down = (kN - 1) * kW + col;
        EXPECT_EQ((before.re[down] + before.re[up] + 2 * before.re[col]) / 4, s.re[col]) << col;
        EXPECT_EQ((before.im[up] + 2 * before.im[col] + before.im[down]) / 4, s.im[col]) << col;
    }
    EXPECT_EQ((-6 - 18 + 1) / 4, s.im[16]);
    EXPECT_EQ(-5, s.im[16]) << "toward zero, not floor";
    for (uint32_t i = 0; i < kN * kW; ++i)
        if (i != 8 && i != 16 && i != 24) {
            ASSERT_EQ(before.re[i], s.re[i]) << i;
            ASSERT_EQ(before.im[i], s.im[i]) << i;
        }
}

TEST(PreprocNotch, BlockFilterHalvesColumnStripesAndKeepsRidges) {
    // Each block's line is replaced by roughly half of itself (its vertical
    // neighbours carry little), so the stripe amplitude halves: a quarter of
    // its energy remains. The ridges, away from the notched lines, pass.
    const uint32_t rows = 160, cols = 160;
    for (double period : {8.0, 4.0, 8.0 / 3.0}) {
        for (auto cb : {qv_preproc::filter_block, qv_preproc::filter_block_non_adaptive}) {
            std::vector<uint8_t> clean;
            const auto in = ridge_images::striped_ridges(rows, cols, 20, period, &clean);
            std::vector<uint8_t> out(in.size()), work(bal_filter_fft_worksize(64));
            ASSERT_EQ(0, bal_filter_fft64_blocks(out.data(), in.data(), rows, cols, 32, work.data(),
                                                 uint32_t(work.size()), cb, nullptr));
            const double before = ridge_images::stripe_amplitude(in.data(), rows, cols, period);
            const double after = ridge_images::stripe_amplitude(out.data(), rows, cols, period);
            EXPECT_NEAR(20, before, 1.0);
            EXPECT_NEAR(0.5, after / before, 0.03) << "period " << period;
            // What is left beside half the stripes is the ridge image.
            EXPECT_LT(ridge_images::residual(out.data(), clean, rows, cols, 20, period, 0.5), 1.5)
                << "period " << period;
        }
    }
}

TEST(PreprocNotch, AdaptiveNotchSparesRidgesNearTheLines) {
    // Ridges of period 8 px tilted by one cycle per block height put their
    // energy one row off the notched line: the adaptive notch sees a stronger
    // neighbour and keeps the block, the unconditional one damps it anyway.
    const uint32_t rows = 128, cols = 128;
    std::vector<uint8_t> in(rows * cols), a(in.size()), b(in.size()), work(bal_filter_fft_worksize(64));
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < cols; ++c)
            in[r * cols + c] = uint8_t(std::lround(128 + 70 * std::cos(2 * kPi * (c / 8.0 + r / 64.0))));
    ASSERT_EQ(0, bal_filter_fft64_blocks(a.data(), in.data(), rows, cols, 32, work.data(), uint32_t(work.size()),
                                         qv_preproc::filter_block, nullptr));
    ASSERT_EQ(0, bal_filter_fft64_blocks(b.data(), in.data(), rows, cols, 32, work.data(), uint32_t(work.size()),
                                         qv_preproc::filter_block_non_adaptive, nullptr));
    auto rms = [&](const std::vector<uint8_t>& o) {
        double sq = 0;
        for (std::size_t i = 0; i < in.size(); ++i) sq += double(o[i] - in[i]) * (o[i] - in[i]);
        return std::sqrt(sq / in.size());
    };
    EXPECT_LT(rms(a), 2.0) << "adaptive";
    EXPECT_GT(rms(b), 5.0) << "unconditional";
}

}  // namespace
