// Extraction of high-resolution spectral templates: plane waves give their
// direction and frequency in every valid cell, a turned print turns the
// orientations, contrast and validity follow the window, bad arguments and
// missing memory are refused cleanly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "alloc_fail.h"
#include "hr_fixtures.h"
#include "hr_images.h"

using namespace hr_fixture;

namespace {

// Feeds synthetic waves and generated fingers to the extractor and judges the cells that come back
// after its byte stream is decoded again. The tests mostly go through this helper, which copies
// and frees the library's buffer, decodes the copy and hands over an owned template, or null when
// extraction fails. A cell is seven bytes, with direction first, then frequency, coherence at 3,
// contrast at 5 and the valid flag at 6. Tests of cell values use kLossless, so their tolerances
// measure the extractor and not the coding.
TemplatePtr extract_decoded(const Image& img, const qv_spectral_hr_extract_params_t& p, uint32_t* rc,
                            Bytes* bytes = nullptr) {
    uint8_t* data = nullptr;
    uint16_t length = 0;
    // Starts non-zero so that the check for 0 proves the call wrote it, on refusals as well as on
    // success.
    uint16_t extra = 77;
    *rc = qv_spectral_hr_extract_template(img.px.data(), int16_t(img.rows), int16_t(img.cols), &data, &length, nullptr,
                                          &extra, &p);
    EXPECT_EQ(extra, 0);
    // A failed call must leave no buffer behind, since nothing is freed on this path. The null
    // return is what the refusal tests look for.
    if (*rc != 0) {
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(length, 0);
        return nullptr;
    }
    Bytes b(data, data + length);
    std::free(data);
    if (bytes) *bytes = b;
    uint32_t drc;
    TemplatePtr t = decode(b, &drc);
    EXPECT_EQ(drc, 0u);
    return t;
}

// Eight bits and factor 1 give every valid cell its own full-byte code. The defaults would cut
// components 4 and 5 to four bits and share one code among 3 x 3 cells, too coarse for the limits
// used below.
const qv_spectral_hr_extract_params_t kLossless = [] {
    auto p = qv_spectral_hr_get_default_extract_params();
    for (int i = 0; i < 6; ++i) p.max_bits[i] = 8, p.subsampling[i] = 1;
    return p;
}();

// Distance on a circle of 256 units. For 250 and 4 the difference 246 wraps to -10 as a signed
// byte, giving 10; the largest possible result is 128.
int circular(int a, int b) { return std::abs(int(int8_t(uint8_t(a - b)))); }

TEST(SpectralHrExtract, DefaultParameters) {
    const auto p = qv_spectral_hr_get_default_extract_params();
    EXPECT_EQ(p.cell_size, 4);
    EXPECT_EQ(p.speed_mode, 0);
    EXPECT_EQ(p.min_variance, 16);
    EXPECT_EQ(p.longest_wavelength, 4608);
    EXPECT_EQ(p.shortest_wavelength, 1208);
    EXPECT_EQ(p.upper_variance_clamp, 7000);
    EXPECT_EQ(p.lower_variance_clamp, 500);
    const uint8_t bits[6] = {8, 8, 6, 6, 4, 4}, factors[6] = {1, 1, 1, 2, 3, 3};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(p.max_bits[i], bits[i]);
        EXPECT_EQ(p.subsampling[i], factors[i]);
    }
}

// Every valid cell of a plane wave whose window lies inside the image
// carries its doubled direction and its frequency; at the rim the truncated
// window blurs the peak by a few units more. Every cell is valid.
TEST(SpectralHrExtract, PlaneWavesGiveDirectionAndFrequency) {
    struct Case {
        double wavelength, theta_deg;
        int size;
    } cases[] = {{8, 0, 96},   {8, 90, 96},    {9, 30, 160}, {5, 75, 96},     {12, 135, 96}, {17, 10, 96},
                 {17, 75, 96}, {6.5, 160, 96}, {10, 45, 96}, {7, 112.5, 160}, {4.8, 0, 96},  {14, 45, 96}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "wavelength " << k.wavelength << " theta " << k.theta_deg);
        const Image img = plane_wave(k.size, k.size, k.wavelength, k.theta_deg, 80);
        uint32_t rc;
        TemplatePtr t = extract_decoded(img, kLossless, &rc);
        ASSERT_EQ(rc, 0u);
        ASSERT_EQ(t->rows, k.size / 4);
        ASSERT_EQ(t->block_size, 4);
        // Doubling makes theta and theta + 180 the same direction, as they are for a wave. For 135
        // degrees: 270 / 360 x 256 = 192. The mask folds a rounded 256 back to 0.
        const int want_dir = int(std::lround(std::fmod(2 * k.theta_deg + 720, 360) / 360 * 256)) & 255;
        // Frequency is in 1/32 cycle per 32-pixel window: a wave of 8 pixels has 4 cycles, so 4 x
        // 32 = 128 = 1024 / 8.
        const int want_freq = int(std::lround(1024 / k.wavelength));
        int valid = 0;
        for (int r = 0; r < t->rows; ++r)
            for (int c = 0; c < t->cols; ++c) {
                const uint8_t* cl = cell(t.get(), r, c);
                if (!cl[6]) continue;
                ++valid;
                // Windows start 14 pixels before their 4-pixel cell.
                const bool inside = r >= 4 && c >= 4 && r < t->rows - 4 && c < t->cols - 4;
                // With 96 pixels there are 24 cells. Cell 4 has its window at 2..33 and cell 19 at
                // 62..93, both inside; cell 3 would start at -2 and cell 20 would end at 97.
                const int tolerance = inside ? 2 : 12;
                ASSERT_LE(circular(cl[0], want_dir), tolerance) << r << "," << c << ": " << int(cl[0]);
                ASSERT_LE(std::abs(cl[1] - want_freq), tolerance) << r << "," << c << ": " << int(cl[1]);
                ASSERT_GT(cl[2], 0) << r << "," << c;
            }
        // Invalid cells are skipped above, so without this floor a template with no valid cell
        // would pass.
        EXPECT_GE(valid, t->rows * t->cols * 9 / 10);
    }
}

// A wave of 32 pixels (one cycle per window) is too long to be a ridge.
TEST(SpectralHrExtract, WavesOutsideTheRangeAreInvalid) {
    for (double wl : {32.0, 24.0}) {
        const Image img = plane_wave(96, 96, wl, 20, 80);
        uint32_t rc;
        TemplatePtr t = extract_decoded(img, kLossless, &rc);
        ASSERT_EQ(rc, 0u);
        int valid = 0;
        // The flag is 0 or 1, so the sum counts valid cells; the limit allows 28 of 576.
        for (int i = 0; i < t->rows * t->cols; ++i) valid += t->cells[i * 7 + 6];
        EXPECT_LE(valid, t->rows * t->cols / 20) << wl;
    }
}

// Beneath a dominant wave of 32 pixels, a ridge wave of 8 pixels is taken
// when it carries an eighth of the band energy, and no wave at all when it
// does not.
TEST(SpectralHrExtract, LongWavePassesOverToTheNextPeak) {
    // Energy goes with the square of the amplitude. Against the long wave's 70, an amplitude of 35
    // holds 1225 / 6125 = 1/5 of the total, above an eighth; 15 holds 225 / 5125, about 1/23,
    // below it.
    struct Case {
        double ridge_amplitude;
        bool valid;
    } cases[] = {{35, true}, {15, false}};
    for (const Case& k : cases) {
        Image img = plane_wave(96, 96, 32, 0, 70);
        const Image ridges = plane_wave(96, 96, 8, 60, k.ridge_amplitude);
        // Both images are centred on 128, so one 128 is taken off. The sum stays within 128 +-
        // 105, or 23..233, and cannot wrap in a byte.
        for (size_t i = 0; i < img.px.size(); ++i) img.px[i] = uint8_t(img.px[i] + ridges.px[i] - 128);
        uint32_t rc;
        TemplatePtr t = extract_decoded(img, kLossless, &rc);
        ASSERT_EQ(rc, 0u);
        for (int r = 4; r < t->rows - 4; ++r)
            for (int c = 4; c < t->cols - 4; ++c) {
                const uint8_t* cl = cell(t.get(), r, c);
                ASSERT_EQ(cl[6], k.valid ? 1 : 0) << k.ridge_amplitude << ": " << r << "," << c;
                if (!k.valid) continue;
                // These are the ridge wave's values; the 32-pixel wave would give frequency 32 and
                // direction 0.
                EXPECT_LE(std::abs(cl[1] - 128), 2);
                EXPECT_LE(circular(cl[0], 85), 2);  // 2 x 60 degrees
            }
    }
}

// Turning a print by 90 degrees moves every cell and adds 128 to its
// doubled orientation.
TEST(SpectralHrExtract, TurnedPrintAddsAHalfTurn) {
    // 160 pixels make exactly 40 cells, so the turn carries whole cells onto whole cells. rotate90
    // also needs the image square.
    const Image img = finger_window(3, 160);
    const Image turned = rotate90(img);
    uint32_t rc;
    TemplatePtr a = extract_decoded(img, kLossless, &rc);
    ASSERT_EQ(rc, 0u);
    TemplatePtr b = extract_decoded(turned, kLossless, &rc);
    ASSERT_EQ(rc, 0u);
    const int n = a->rows;
    int both = 0, close = 0;
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) {
            // turned(r, c) = img(n - 1 - c, r) in cells as in pixels.
            const uint8_t* ca = cell(a.get(), n - 1 - c, r);
            const uint8_t* cb = cell(b.get(), r, c);
            if (!ca[6] || !cb[6]) continue;
            ++both;
            // 90 degrees doubled is 180, half of the 256 units. The sum may pass 255, as
            // circular() wraps it: 200 + 128 = 328 matches 72.
            close += circular(cb[0], ca[0] + 128) <= 2;
            EXPECT_LE(std::abs(cb[1] - ca[1]), 2);
        }
    // Requires enough shared cells for the percentage below to mean something: 800 of 1600.
    ASSERT_GE(both, n * n / 2);
    EXPECT_GE(close, both * 98 / 100);
}

// Contrast: the window variance clamped to 500..7000 and scaled to 0..255.
TEST(SpectralHrExtract, ContrastFollowsTheVariance) {
    // A wave of amplitude A has variance A x A / 2. So 25 gives 312, clamped to 0; 40 gives 800,
    // or 300 / 6500 x 255 = 12; 80 gives 3200, or 106; 125 gives 7812, clamped to 255. The ranges
    // leave room for windows that hold no whole number of cycles.
    struct Case {
        double amplitude;
        int lo, hi;  // expected component 5 in interior cells
    } cases[] = {{25, 0, 0}, {40, 0, 15}, {80, 95, 115}, {125, 255, 255}};
    for (const Case& k : cases) {
        const Image img = plane_wave(96, 96, 9, 60, k.amplitude);
        uint32_t rc;
        TemplatePtr t = extract_decoded(img, kLossless, &rc);
        ASSERT_EQ(rc, 0u);
        for (int r = 4; r < t->rows - 4; ++r)
            for (int c = 4; c < t->cols - 4; ++c) {
                const uint8_t* cl = cell(t.get(), r, c);
                // Low contrast alone does not make a cell invalid: amplitude 25 scores 0 here and
                // must still be valid.
                ASSERT_EQ(cl[6], 1) << k.amplitude;
                EXPECT_GE(cl[5], k.lo) << k.amplitude;
                EXPECT_LE(cl[5], k.hi) << k.amplitude;
            }
    }
}

// Flat images: nothing valid, coherence 0, all components 0.
TEST(SpectralHrExtract, FlatImageHasNoValidCell) {
    const Image img = flat_image(64, 80, 140);
    uint32_t rc;
    TemplatePtr t = extract_decoded(img, kLossless, &rc);
    ASSERT_EQ(rc, 0u);
    EXPECT_EQ(t->rows, 16);
    EXPECT_EQ(t->cols, 20);
    for (int i = 0; i < t->rows * t->cols * 7; ++i) ASSERT_EQ(t->cells[i], 0) << i;
}

// Speed mode changes the coherence only.
TEST(SpectralHrExtract, SpeedModeChangesOnlyCoherence) {
    const Image img = finger_window(5, 96);
    auto fast = kLossless;
    fast.speed_mode = 1;
    uint32_t rc;
    TemplatePtr a = extract_decoded(img, kLossless, &rc);
    ASSERT_EQ(rc, 0u);
    TemplatePtr b = extract_decoded(img, fast, &rc);
    ASSERT_EQ(rc, 0u);
    int differ = 0, coherent = 0;
    for (int i = 0; i < a->rows * a->cols; ++i) {
        // Leaves out index 3, the coherence, which the next two lines examine.
        for (int k : {0, 1, 2, 4, 5, 6}) ASSERT_EQ(a->cells[i * 7 + k], b->cells[i * 7 + k]) << i;
        differ += a->cells[i * 7 + 3] != b->cells[i * 7 + 3];
        coherent += b->cells[i * 7 + 3] > 0;
    }
    EXPECT_GT(differ, 0);
    // Rules out a fast mode that differs merely by leaving coherence at 0.
    EXPECT_GT(coherent, a->rows * a->cols / 2);
}

// The grid fits the image to whole cells and records where it starts.
TEST(SpectralHrExtract, GridAndOffsets) {
    // The cell count is rounded to nearest, halves up, and the offset is half of image minus grid.
    // For 98 pixels: 24.5 becomes 25 cells, 100 pixels, offset -1. For 90 pixels in cells of 8: 11
    // cells, 88 pixels, offset 1. A negative offset means the grid reaches past the image.
    struct Case {
        int rows, cols, cell;
        int grid_rows, grid_cols, row_offset, col_offset;
    } cases[] = {
        {96, 96, 4, 24, 24, 0, 0}, {97, 98, 4, 24, 25, 0, -1}, {100, 90, 8, 13, 11, -2, 1}, {60, 60, 5, 12, 12, 0, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.rows << "x" << k.cols << " cell " << k.cell);
        const Image img = plane_wave(k.rows, k.cols, 9, 30, 80);
        auto p = kLossless;
        p.cell_size = int16_t(k.cell);
        uint32_t rc;
        TemplatePtr t = extract_decoded(img, p, &rc);
        ASSERT_EQ(rc, 0u);
        EXPECT_EQ(t->rows, k.grid_rows);
        EXPECT_EQ(t->cols, k.grid_cols);
        // Read as a signed byte, so that 254 counts as -2.
        EXPECT_EQ(int8_t(t->row_offset), k.row_offset);
        EXPECT_EQ(int8_t(t->col_offset), k.col_offset);
        EXPECT_EQ(t->block_size, k.cell);
    }
}

TEST(SpectralHrExtract, RefusesBadArguments) {
    const Image img = plane_wave(96, 96, 9, 30, 80);
    struct Case {
        const char* what;
        void (*edit)(qv_spectral_hr_extract_params_t&);
    } cases[] = {
        {"cell 0", [](qv_spectral_hr_extract_params_t& p) { p.cell_size = 0; }},
        {"cell 33", [](qv_spectral_hr_extract_params_t& p) { p.cell_size = 33; }},
        {"cell -4", [](qv_spectral_hr_extract_params_t& p) { p.cell_size = -4; }},
        {"clamps equal", [](qv_spectral_hr_extract_params_t& p) { p.lower_variance_clamp = p.upper_variance_clamp; }},
        {"clamps crossed", [](qv_spectral_hr_extract_params_t& p) { p.lower_variance_clamp = 8000; }},
        {"wavelengths crossed", [](qv_spectral_hr_extract_params_t& p) { p.shortest_wavelength = 5000; }},
        {"factor 0", [](qv_spectral_hr_extract_params_t& p) { p.subsampling[2] = 0; }},
        {"factor 8", [](qv_spectral_hr_extract_params_t& p) { p.subsampling[5] = 8; }},
        {"speed mode, cell 1", [](qv_spectral_hr_extract_params_t& p) { p.speed_mode = 1, p.cell_size = 1; }},
    };
    // Each case spoils the defaults in one respect, so the refusal can be traced to it: 8000 lies
    // above the upper clamp of 7000, and 5000 above the longest wavelength of 4608. Factor 8 would
    // not fit the three bits the stream gives a factor.
    for (const Case& k : cases) {
        auto p = qv_spectral_hr_get_default_extract_params();
        k.edit(p);
        uint32_t rc;
        EXPECT_FALSE(extract_decoded(img, p, &rc)) << k.what;
        EXPECT_EQ(rc, 14u) << k.what;
    }
    const auto p = qv_spectral_hr_get_default_extract_params();
    uint8_t* data = nullptr;
    uint16_t length = 0;
    // The helper cannot pass null pointers, hence the direct calls. The other two null arguments
    // are not the cause of the refusal: AllocationFailures passes them as well and succeeds.
    EXPECT_EQ(qv_spectral_hr_extract_template(nullptr, 96, 96, &data, &length, nullptr, nullptr, &p), 14u);
    EXPECT_EQ(qv_spectral_hr_extract_template(img.px.data(), 96, 96, nullptr, &length, nullptr, nullptr, &p), 14u);
    EXPECT_EQ(qv_spectral_hr_extract_template(img.px.data(), 96, 96, &data, nullptr, nullptr, nullptr, &p), 14u);
    EXPECT_EQ(qv_spectral_hr_extract_template(img.px.data(), 96, 96, &data, &length, nullptr, nullptr, nullptr), 14u);
    // Under 3 cells a side, and over the 255 cells the template can hold.
    uint32_t rc;
    // Eleven rows are one pixel short of 3 x 4 = 12.
    EXPECT_FALSE(extract_decoded(plane_wave(11, 96, 9, 30, 80), p, &rc));
    EXPECT_EQ(rc, 14u);
    auto one = p;
    one.cell_size = 1;
    EXPECT_FALSE(extract_decoded(plane_wave(40, 256, 9, 30, 80), one, &rc));
    EXPECT_EQ(rc, 14u);
    // With cells of one pixel, 255 columns are the most the stream's one-byte column count can
    // hold; this passes where 256 was refused.
    EXPECT_TRUE(extract_decoded(plane_wave(40, 255, 9, 30, 80), one, &rc));
    EXPECT_EQ(rc, 0u);
}

TEST(SpectralHrExtract, AllocationFailures) {
    const Image img = finger_window(2, 64);
    for (int speed : {0, 1}) {
        auto p = qv_spectral_hr_get_default_extract_params();
        p.speed_mode = int16_t(speed);
        Bytes good;
        uint32_t rc;
        ASSERT_TRUE(extract_decoded(img, p, &rc, &good));
        fxtest::for_each_alloc_failure([&] {
            uint8_t* data = nullptr;
            uint16_t length = 0;
            // Called directly, because extract_decoded would bring the decoder's allocations into
            // the run as well.
            rc = qv_spectral_hr_extract_template(img.px.data(), int16_t(img.rows), int16_t(img.cols), &data, &length,
                                                 nullptr, nullptr, &p);
            if (fxtest::alloc_failed()) {
                // Lack of memory has its own code, 9, apart from the 14 of bad arguments.
                EXPECT_EQ(rc, 9u);
                EXPECT_EQ(data, nullptr);
                EXPECT_EQ(length, 0);
            } else {
                EXPECT_EQ(rc, 0u);
                EXPECT_EQ(Bytes(data, data + length), good);
            }
            // Serves both branches, since freeing null does nothing.
            std::free(data);
        });
    }
}

}  // namespace
