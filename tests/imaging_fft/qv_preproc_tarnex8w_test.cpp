// The maker preprocessor through its object: accepted images, the stripes it
// removes, what it keeps, the notch selection setting and failures.
#include "bal_fftfilter.h"
#include "fx_alloc.h"
#include "fxtest.h"
#include "qv_image.h"
#include "qv_preproc_notch.h"
#include "qv_preprocessor.h"
#include "qv_session.h"
#include "ridge_images.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Drives enhance_image of the preprocessor object and judges the images it returns. make builds an
// input from a pixel vector; the result is either measured with the ridge_images helpers or
// compared byte for byte with filtered, which runs the same block filter directly. Image owns one
// qv_image_t and deletes it at the end of its scope; copying is disabled because two owners would
// delete it twice. Settings stored under a null session, the armed allocation failure and
// g_rendered outlive a single call, so the tests that use them set or reset them around it.
struct Image {
    qv_image_t* p;
    explicit Image(qv_image_t* image) : p(image) {}
    ~Image() { qv_image_delete(p); }
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
};

qv_image_t* make(const std::vector<uint8_t>& px, uint16_t rows, uint16_t cols, uint16_t vres = 500, uint16_t hres = 500,
                 qv_impression_type_t type = QV_IMPRESSION_TYPE_LIVE_SCAN_PLAIN) {
    return qv_image_create(rows, cols, vres, hres, px.data(), type);
}

std::vector<uint8_t> pixels_of(const qv_image_t* image) {
    return std::vector<uint8_t>(image->pixels, image->pixels + std::size_t{image->rows} * image->cols);
}

// The block filter run directly with one notch, for comparison.
std::vector<uint8_t> filtered(const std::vector<uint8_t>& in, uint32_t rows, uint32_t cols,
                              bal_filter_fft_block_fn notch) {
    std::vector<uint8_t> out(in.size()), work(bal_filter_fft_worksize(64));
    // EXPECT rather than ASSERT, because ASSERT returns without a value and would not compile in a
    // function that returns a vector.
    EXPECT_EQ(0, bal_filter_fft64_blocks(out.data(), in.data(), rows, cols, 32, work.data(), uint32_t(work.size()),
                                         notch, nullptr));
    return out;
}

TEST(Tarnex8wPreprocessor, AcceptsOnlyAbout500Dpi) {
    const std::vector<uint8_t> px(64 * 64, 180);
    struct Case {
        uint16_t vres;
        qv_rc_t want;
    } cases[] = {{489, QV_RC_INVALID_PARAMETER},
                 {490, QV_RC_OK},
                 {500, QV_RC_OK},
                 {510, QV_RC_OK},
                 {511, QV_RC_INVALID_PARAMETER},
                 {0, QV_RC_INVALID_PARAMETER}};
    for (const auto& c : cases) {
        // Only the vertical resolution varies; 490 and 510 are the accepted ends. The image has
        // the smallest accepted size, so a refusal comes from the resolution alone.
        Image in(make(px, 64, 64, c.vres, 500));
        qv_image_t* out = nullptr;
        EXPECT_EQ(c.want, tarnex8w_preprocessor.enhance_image(nullptr, in.p, &out)) << c.vres;
        EXPECT_EQ(c.want == QV_RC_OK, out != nullptr) << c.vres;
        qv_image_delete(out);
    }
}

TEST(Tarnex8wPreprocessor, RefusesImagesSmallerThanOneBlock) {
    for (auto [rows, cols] : {std::pair<uint16_t, uint16_t>{63, 100}, {100, 63}, {0, 0}}) {
        // The extra byte keeps px.data() pointing at real storage in the 0 x 0 case.
        const std::vector<uint8_t> px(std::size_t{rows} * cols + 1, 100);
        Image in(make(px, rows, cols));
        // Lives on the stack, so it must not be passed to qv_image_delete; the test compares its
        // address and nothing else.
        qv_image_t sentinel{};
        qv_image_t* out = &sentinel;  // must stay untouched
        qv_image_t* const before = out;
        EXPECT_EQ(QV_RC_INVALID_PARAMETER, tarnex8w_preprocessor.enhance_image(nullptr, in.p, &out))
            << rows << "x" << cols;
        EXPECT_EQ(before, out);
    }
    qv_image_t* out = nullptr;
    EXPECT_EQ(QV_RC_INVALID_PARAMETER, tarnex8w_preprocessor.enhance_image(nullptr, nullptr, &out));
    // Size and resolution are acceptable here, so the null result pointer alone explains the
    // refusal.
    Image in(make(std::vector<uint8_t>(64 * 64, 1), 64, 64));
    EXPECT_EQ(QV_RC_INVALID_PARAMETER, tarnex8w_preprocessor.enhance_image(nullptr, in.p, nullptr));
}

TEST(Tarnex8wPreprocessor, RemovesColumnInterferenceAndKeepsRidges) {
    // Every block's stripe line is replaced by about half of itself, so the
    // stripe amplitude halves and its energy drops to a quarter; the ridges
    // pass through.
    const uint16_t rows = 160, cols = 160;
    // In a block 64 wide these periods fall on columns 8, 16 and 24 of the spectrum, the three the
    // notches treat.
    for (double period : {8.0, 4.0, 8.0 / 3.0}) {
        std::vector<uint8_t> clean;
        const auto px = ridge_images::striped_ridges(rows, cols, 24, period, &clean);
        Image in(make(px, rows, cols));
        qv_image_t* raw = nullptr;
        ASSERT_EQ(QV_RC_OK, tarnex8w_preprocessor.enhance_image(nullptr, in.p, &raw));
        Image out(raw);
        EXPECT_EQ(px, pixels_of(in.p)) << "input changed";
        const double before = ridge_images::stripe_amplitude(px.data(), rows, cols, period);
        const double after = ridge_images::stripe_amplitude(out.p->pixels, rows, cols, period);
        const double energy_ratio = (after * after) / (before * before);
        EXPECT_NEAR(0.25, energy_ratio, 0.03) << "period " << period;
        EXPECT_LT(ridge_images::residual(out.p->pixels, clean, rows, cols, 24, period, 0.5), 1.5) << period;
    }
}

TEST(Tarnex8wPreprocessor, LabelsResultWithTheVerticalResolution) {
    const auto px = ridge_images::striped_ridges(96, 80, 10, 8, nullptr);
    Image in(make(px, 96, 80, 495, 250, QV_IMPRESSION_TYPE_SWIPE));
    qv_image_t* raw = nullptr;
    ASSERT_EQ(QV_RC_OK, tarnex8w_preprocessor.enhance_image(nullptr, in.p, &raw));
    Image out(raw);
    EXPECT_EQ(96, out.p->rows);
    EXPECT_EQ(80, out.p->cols);
    EXPECT_EQ(495, out.p->vertical_resolution);
    // The horizontal 250 of the input is not carried over: the result takes 495 for both
    // directions.
    EXPECT_EQ(495, out.p->horizontal_resolution);
    EXPECT_EQ(QV_IMPRESSION_TYPE_SWIPE, out.p->impression_type);
    EXPECT_EQ(1u, qv_image_get_num_refs(out.p));
    EXPECT_NE(in.p->pixels, out.p->pixels);
}

TEST(Tarnex8wPreprocessor, SettingSelectsTheNotch) {
    // Ridges one row off the notched line tell the two notches apart.
    const uint32_t rows = 128, cols = 128;
    std::vector<uint8_t> px(rows * cols);
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < cols; ++c)
            px[r * cols + c] = uint8_t(std::lround(128 + 70 * std::cos(2 * ridge_images::kPi * (c / 8.0 + r / 64.0))));
    const auto adaptive = filtered(px, rows, cols, qv_preproc::filter_block);
    const auto always = filtered(px, rows, cols, qv_preproc::filter_block_non_adaptive);
    // If the two notches gave the same pixels, the comparisons below would pass whichever one the
    // setting selected.
    ASSERT_NE(adaptive, always);
    Image in(make(px, rows, cols));

    struct Case {
        bool session;  // the setting on a session, else process-wide
        int value;     // 0 for no setting at all
        bool adaptive;
    } cases[] = {{false, 0, true}, {false, 1, true}, {false, 2, false},
                 {true, 0, false}, {true, 1, true},  {false, -5, false}};
    // No setting and the value 1 select the adaptive notch; an explicit 0, 2 and -5 select the
    // unconditional one.
    for (const auto& c : cases) {
        // A null session addresses the process-wide settings; without clearing them the value of
        // one case would still hold in the next.
        qv_session_clear_properties(nullptr);
        qv_session_t* s = c.session ? qv_session_create() : nullptr;
        // A session case stores its value even when it is 0, which tells an explicit 0 from a
        // missing setting; a process-wide 0 is not stored.
        if (c.session || c.value != 0) {
            ASSERT_EQ(QV_RC_OK, qv_session_set_int(s, "qv.tarnex.preprocessor.type", c.value));
        }
        qv_image_t* raw = nullptr;
        ASSERT_EQ(QV_RC_OK, tarnex8w_preprocessor.enhance_image(s, in.p, &raw));
        Image out(raw);
        EXPECT_EQ(c.adaptive ? adaptive : always, pixels_of(out.p)) << "session " << c.session << " value " << c.value;
        qv_session_delete(s);
    }
    // The last case leaves -5 process-wide, which would otherwise reach later tests.
    qv_session_clear_properties(nullptr);
}

TEST(Tarnex8wPreprocessor, SingleBlockAndFlatImages) {
    const std::vector<uint8_t> flat(64 * 64, 77);
    Image in(make(flat, 64, 64));
    qv_image_t* raw = nullptr;
    ASSERT_EQ(QV_RC_OK, tarnex8w_preprocessor.enhance_image(nullptr, in.p, &raw));
    Image out(raw);
    // The integer transforms round, so a flat block may come back a few grey levels off.
    for (uint8_t p : pixels_of(out.p)) ASSERT_LE(std::abs(int(p) - 77), 3);

    const auto stripes = ridge_images::striped_ridges(64, 64, 20, 8, nullptr);
    Image in2(make(stripes, 64, 64));
    qv_image_t* raw2 = nullptr;
    ASSERT_EQ(QV_RC_OK, tarnex8w_preprocessor.enhance_image(nullptr, in2.p, &raw2));
    Image out2(raw2);
    EXPECT_EQ(filtered(stripes, 64, 64, qv_preproc::filter_block), pixels_of(out2.p)) << "one block, no blending";
}

TEST(Tarnex8wPreprocessor, EveryAllocationFailureIsReportedAndReleased) {
    const auto px = ridge_images::striped_ridges(100, 90, 10, 4, nullptr);
    Image in(make(px, 100, 90));
    // Fails the first allocation, then the second, and so on. If a full run makes three, nth = 1
    // to 3 must report the failure; at nth = 4 the count of 3 is below 4, so the armed failure was
    // not reached, the run succeeds and the loop ends. The input image is made before arming, so
    // its allocations are not among those failed.
    for (long nth = 1; nth <= 16; ++nth) {
        qv_image_t* out = nullptr;
        fx_alloc_fail_at(nth);
        const qv_rc_t rc = tarnex8w_preprocessor.enhance_image(nullptr, in.p, &out);
        const long used = fx_alloc_count();
        // Disarmed before the checks, so that their own allocations cannot be the ones to fail.
        fx_alloc_fail_at(0);
        if (used < nth) {
            EXPECT_EQ(QV_RC_OK, rc);
            qv_image_delete(out);
            break;
        }
        EXPECT_EQ(QV_RC_MEMORY_ALLOCATION_FAILED, rc) << "allocation " << nth;
        EXPECT_EQ(nullptr, out) << "allocation " << nth;
    }
}

// A renderer-backed image is rendered first and enhanced like its pixels.
std::vector<uint8_t> g_rendered;
// The reported 64 x 80 has to agree with the image in g_rendered, since stripes_render copies rows
// * cols bytes out of it.
int stripes_create(void*, uint32_t, uint32_t, void*, void** ctx, uint16_t* rows, uint16_t* cols, uint16_t* v,
                   uint16_t* h, qv_impression_type_t* imp) {
    *ctx = nullptr, *rows = 64, *cols = 80, *v = 500, *h = 500, *imp = QV_IMPRESSION_TYPE_LIVE_SCAN_PLAIN;
    return 0;
}
void stripes_release(void*) {}
int stripes_render(void*, int32_t, int32_t, uint16_t rows, uint16_t cols, uint32_t stride, uint8_t* d) {
    // Source rows are packed at cols bytes while target rows lie stride bytes apart, so they are
    // copied one at a time.
    for (uint16_t r = 0; r < rows; ++r) std::memcpy(d + r * stride, g_rendered.data() + r * cols, cols);
    return 0;
}
const qv_image_rendererI kStripes = {stripes_create, stripes_release, stripes_render};

TEST(Tarnex8wPreprocessor, RendererBackedImageIsRendered) {
    g_rendered = ridge_images::striped_ridges(64, 80, 10, 4, nullptr);
    Image owned(make(g_rendered, 64, 80));
    Image lazy(qv_image_create_render(&kStripes, nullptr, 0, 0, nullptr));
    // Shows that nothing has been rendered yet, so the pixels must come from the enhance_image
    // call.
    ASSERT_EQ(lazy.p->pixels, nullptr);
    qv_image_t* a = nullptr;
    qv_image_t* b = nullptr;
    ASSERT_EQ(QV_RC_OK, tarnex8w_preprocessor.enhance_image(nullptr, owned.p, &a));
    ASSERT_EQ(QV_RC_OK, tarnex8w_preprocessor.enhance_image(nullptr, lazy.p, &b));
    Image ra(a), rb(b);
    EXPECT_EQ(pixels_of(ra.p), pixels_of(rb.p));
}

TEST(Tarnex8wPreprocessor, ImageWithoutPixelsIsRefused) {
    Image in(make(std::vector<uint8_t>(64 * 64, 9), 64, 64));
    uint8_t* keep = in.p->pixels;
    // The checks below are EXPECT, not ASSERT, so even after a failure control reaches the line
    // that puts the pointer back before the destructor runs.
    in.p->pixels = nullptr;  // released, no renderer
    qv_image_t* out = nullptr;
    EXPECT_EQ(QV_RC_MEMORY_ALLOCATION_FAILED, tarnex8w_preprocessor.enhance_image(nullptr, in.p, &out));
    EXPECT_EQ(nullptr, out);
    in.p->pixels = keep;
}

}  // namespace
