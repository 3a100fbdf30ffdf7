// The four image-score functions through the C interface: arguments and
// resolutions, the resampling rule, the rejection rules, the score mappings,
// the models' fixed records, and live generated fingers against the
// adapter's default skin and artificial gates.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fx_alloc.h"
#include "qv_image_scores_internal.h"
#include "qv_image_transforms.h"
#include "qv_session.h"
#include "qv_tarnex_compute_image_scores.h"
#include "score_images.h"

namespace {

using stest::Frame;
using stest::Image;

// The start values are marks: untouched() holds only while no output has changed. 0x7777 is 30583,
// above the 10000 that skin and artificial can reach. Equality includes rc, so two calls that fail
// alike compare equal and a test must check rc as well.
struct Scores {
    qv_rc_t rc = QV_RC_OK;
    uint8_t quality = 0x77, area = 0x77, condition = 0x77;
    uint16_t skin = 0x7777, artificial = 0x7777;
    bool untouched() const {
        return quality == 0x77 && area == 0x77 && condition == 0x77 && skin == 0x7777 && artificial == 0x7777;
    }
    bool operator==(const Scores&) const = default;
};

struct Session {
    qv_session_t* p = qv_session_create();
    ~Session() { qv_session_delete(p); }
};

// Scores one image in a session of its own, so no session state passes from one call to the next.
// Outputs that fn does not write keep their marks.
Scores score(QV_PTRFUN fn, qv_image_t* image) {
    Session s;
    Scores o;
    o.rc = fn(s.p, image, &o.quality, &o.area, &o.condition, &o.skin, &o.artificial);
    return o;
}

struct Function {
    const char* name;
    QV_PTRFUN fn;
};
// The argument, rejection and live-finger tests loop over this table, so a function added here is
// covered by all three.
const Function kFunctions[] = {
    {"sq_m", qv_tarnex_compute_image_scores_sq_m},
    {"sq_s", qv_tarnex_compute_image_scores_sq_s},
    {"sq_xs", qv_tarnex_compute_image_scores_sq_xs},
    {"re_m", qv_tarnex_compute_image_scores_re_m},
};

TEST(ImageScores, RefusesMissingArgumentsAndUnusableResolutions) {
    const Frame f = stest::grating(96, 96, 9, 0.3);
    const Image good(f, 500), zero(f, 0), unequal(f, 500, 508);
    for (const auto& fn : kFunctions) {
        Session s;
        Scores o;
        EXPECT_EQ(fn.fn(nullptr, good.p, &o.quality, &o.area, &o.condition, &o.skin, &o.artificial),
                  QV_RC_INVALID_PARAMETER)
            << fn.name;
        EXPECT_EQ(fn.fn(s.p, nullptr, &o.quality, &o.area, &o.condition, &o.skin, &o.artificial),
                  QV_RC_INVALID_PARAMETER)
            << fn.name;
        EXPECT_EQ(fn.fn(s.p, good.p, nullptr, &o.area, &o.condition, &o.skin, &o.artificial), QV_RC_INVALID_PARAMETER)
            << fn.name;
        EXPECT_EQ(fn.fn(s.p, zero.p, &o.quality, &o.area, &o.condition, &o.skin, &o.artificial), QV_RC_NOT_SUPPORTED)
            << fn.name;
        EXPECT_EQ(fn.fn(s.p, unequal.p, &o.quality, &o.area, &o.condition, &o.skin, &o.artificial), QV_RC_NOT_SUPPORTED)
            << fn.name;
        // One o serves all the calls above, so a write by any of them shows here.
        EXPECT_TRUE(o.untouched()) << fn.name;
    }
}

// Scores of the image after resampling it ourselves to the resolution the rule picks.
TEST(ImageScores, OtherResolutionsAreMeasuredAfterResampling) {
    struct Case {
        uint16_t dpi, measured_at;
    };
    // 1000 halves to 500, 1016 halves and 254 doubles to 508; 700 and 480 have no such ratio and
    // go to 500.
    const std::vector<Case> cases = {{1000, 500}, {254, 508}, {700, 500}, {1016, 508}, {480, 500}};
    const Frame tip = stest::press(7, 1, 160, 160);
    for (const auto& c : cases) {
        // The frame grows with the resolution so that it measures about 157 to 160 pixels a side
        // after resampling: at 1000 dpi, 160 x 1000 / 508 = 314, halved to 157.
        const Frame f = stest::press(7, 1, 160 * c.dpi / 508, 160 * c.dpi / 508);
        const Image at(f, c.dpi);
        const Image resampled(qv_image_scale_res(at.p, c.measured_at, c.measured_at));
        ASSERT_NE(resampled.p, nullptr);
        const Scores got = score(qv_tarnex_compute_image_scores_re_m, at.p);
        const Scores want = score(qv_tarnex_compute_image_scores_re_m, resampled.p);
        EXPECT_EQ(got.rc, QV_RC_OK) << c.dpi;
        EXPECT_EQ(got, want) << c.dpi;
    }
    // 492..508 dpi are measured as they are: the area alone tells the resolution.
    for (uint16_t dpi : {492, 500, 508}) {
        const Image at(tip, dpi);
        const Scores got = score(qv_tarnex_compute_image_scores_re_m, at.p);
        // Only the dpi changes, not the pixels. A function that resampled first could report
        // figures that differ from the features taken straight from these pixels.
        uint16_t f[qv::kScoreFeatures];
        ASSERT_EQ(qv::score_features(tip.px.data(), 160, 160, dpi, f), 0u);
        EXPECT_EQ(got.quality, f[0]) << dpi;
        EXPECT_EQ(got.area, f[1]) << dpi;
        EXPECT_EQ(got.condition, f[2]) << dpi;
    }
}

TEST(ImageScores, RejectionRules) {
    struct Case {
        std::string name;
        Frame frame;
        bool rejected;
    };
    const std::vector<Case> cases = {
        {"uniform", stest::flat(160, 160, 128), true},
        {"grating", stest::grating(160, 160, 9, 0.4), true},
        {"live press", stest::press(31, 2, 160, 160), false},
        {"small live press", stest::press(33, 3, 100, 64), false},
    };
    for (const auto& c : cases) {
        const Image img(c.frame, 508);
        uint16_t f[qv::kScoreFeatures];
        ASSERT_EQ(qv::score_features(c.frame.px.data(), uint32_t(c.frame.rows), uint32_t(c.frame.cols), 508, f), 0u);
        EXPECT_EQ(qv::rejected(f), c.rejected) << c.name;
        for (const auto& fn : kFunctions) {
            const Scores o = score(fn.fn, img.p);
            ASSERT_EQ(o.rc, QV_RC_OK) << c.name << " " << fn.name;
            // A rejected image still returns QV_RC_OK and reports area and condition; the other
            // three outputs are 0. For an accepted image this asks only that at least one of the
            // three is not 0.
            EXPECT_EQ(o.quality == 0 && o.skin == 0 && o.artificial == 0, c.rejected) << c.name << " " << fn.name;
            EXPECT_EQ(o.area, std::min<uint16_t>(f[1], 255)) << c.name << " " << fn.name;
            EXPECT_EQ(o.condition, f[2]) << c.name << " " << fn.name;
        }
        if (c.name == "uniform") {
            EXPECT_EQ(f[8], 100) << "every window without a peak";
            EXPECT_EQ(f[24], 0) << "every window in the lowest variance class";
        }
        // The raw quality is above 50 while the reported one is 0: rejection overrides the
        // measure.
        if (c.name == "grating") {
            EXPECT_GT(f[0], 50) << "a clean grating measures as good quality";
            EXPECT_EQ(f[14], 0) << "one orientation everywhere";
            EXPECT_LE(f[12], 30) << "one wavelength everywhere";
        }
    }
}

TEST(ImageScores, MappingsOfTheRawScore) {
    struct Case {
        int32_t raw;
        bool falling;
        int32_t skin, artificial;
    };
    const std::vector<Case> cases = {
        {0, true, 10000, 10000},      {7500, true, 6591, 5000},     {15000, true, 3182, 1},
        {22000, true, 1, 1},          {65535, true, 1, 1},          {0, false, 1, 1},
        {500, false, 1, 334},         {4096, false, 3785, 2731},    {10000, false, 10000, 6667},
        {15000, false, 10000, 10000}, {65535, false, 10000, 10000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qv::mapped_skin(c.raw, c.falling), c.skin) << c.raw << (c.falling ? " falling" : " rising");
        EXPECT_EQ(qv::mapped_artificial(c.raw, c.falling), c.artificial)
            << c.raw << (c.falling ? " falling" : " rising");
    }
}

bool same(const qv_ml_feature_model_t& a, const qv_ml_feature_model_t& b) {
    return a.min == b.min && a.max == b.max && a.mean == b.mean && a.scale == b.scale && a.w1 == b.w1 && a.w2 == b.w2;
}

TEST(ImageScoreModels, FixedRecordsAndSharedColumns) {
    // Adding 0.5 rounds to the nearest step: 29.21 x 65536 = 1914306.56 becomes 1914307, where
    // truncation would be one too low. This works only for values that are not negative.
    constexpr auto q16 = [](double v) { return uint32_t(v * 65536 + 0.5); };
    struct Fixed {
        const qv_ml_feature_model_t* model;
        int feature;
        qv_ml_feature_model_t want;
    };
    const std::vector<Fixed> fixed = {
        {other_model_sq_m, 0, {1, 100, q16(76.50), q16(65.70), -19172, -2480}},
        {other_model_sq_m, 24, {0, 31, q16(29.21), q16(16.16), -519, 7291}},
        {skin_model_sq_m, 13, {61, 1798, q16(1143.19), q16(537.20), 25788, -5914}},
        {skin_model_sq_m, 24, {0, 31, q16(27.81), q16(19.86), -3371, 1882}},
        {skin_model_re_m, 0, {0, 100, q16(65.19), q16(104.54), 26970, 256}},
    };
    for (const auto& f : fixed) EXPECT_TRUE(same(f.model[f.feature], f.want)) << "feature " << f.feature;
    // Each pair shares clamps, mean and scale per feature; the weights may differ and are not
    // compared.
    for (auto [a, b] : {std::pair{other_model_sq_s, other_model_sq_xs}, {skin_model_sq_s, skin_model_sq_xs}})
        for (int i = 0; i < 25; ++i) {
            EXPECT_EQ(a[i].min, b[i].min) << i;
            EXPECT_EQ(a[i].max, b[i].max) << i;
            EXPECT_EQ(a[i].mean, b[i].mean) << i;
            EXPECT_EQ(a[i].scale, b[i].scale) << i;
        }
    for (const auto* m : {other_model_sq_m, skin_model_sq_m, other_model_sq_s, skin_model_sq_s, other_model_sq_xs,
                          skin_model_sq_xs, other_model_re_m, skin_model_re_m})
        for (int i = 0; i < 25; ++i) {
            // Clamping raises to min and then lowers to max, so a reversed pair would turn every
            // input into max.
            EXPECT_LE(m[i].min, m[i].max) << i;
            // A feature with scale 0 adds nothing to the sum while its weight still counts, which
            // would shrink the share of the others.
            EXPECT_NE(m[i].scale, 0u) << i;
        }
}

// Live generated fingers (none of them among those the models were fitted on) clear the
// adapter's default gates, skin above 3220 and artificial above 2414, with room to spare.
TEST(ImageScores, LiveFingersPassTheDefaultGatesWithAMargin) {
    struct Size {
        int rows, cols;
    };
    int scored = 0;
    for (uint64_t finger : {23u, 29u, 37u})
        for (const Size s : {Size{160, 160}, Size{112, 88}, Size{100, 64}}) {
            const Frame f = stest::press(finger, 5, s.rows, s.cols);
            const Image img(f, 508);
            for (const auto& fn : kFunctions) {
                const Scores o = score(fn.fn, img.p);
                ASSERT_EQ(o.rc, QV_RC_OK);
                // Low-quality presses are not held to the gates; the count at the end keeps this
                // skip from emptying the test.
                if (o.quality <= 30) continue;
                ++scored;
                const std::string what = std::string(fn.name) + " finger " + std::to_string(finger) + " " +
                                         std::to_string(s.rows) + "x" + std::to_string(s.cols);
                EXPECT_GT(o.skin, 3220 + 500) << what;
                EXPECT_GT(o.artificial, 2414 + 300) << what;
                // Also catches a score left unwritten, since its mark 0x7777 passes both lower
                // bounds.
                EXPECT_LE(o.skin, 10000) << what;
                EXPECT_LE(o.artificial, 10000) << what;
            }
        }
    // Three fingers x three sizes x four functions give 36 scores, so at most six may be skipped.
    EXPECT_GE(scored, 30);
}

TEST(ImageScores, MissingMemoryWritesNothing) {
    const Frame f = stest::press(23, 1, 112, 88);
    // at500 is measured as it is, while at1000 is resampled first, so its sweep also reaches the
    // allocations of that step.
    const Image at500(f, 500), at1000(f, 1000);
    for (const Image* img : {&at500, &at1000}) {
        // Created before a failure is armed and shared by the whole sweep, so the last call must
        // succeed in a session that has been through the earlier failures.
        Session s;
        // Fails allocation 1, 2, 3 and so on until a call makes fewer than n, which means the
        // armed failure was not reached and the call had all its memory.
        for (long n = 1;; ++n) {
            Scores o;
            fx_alloc_fail_at(n);
            o.rc = qv_tarnex_compute_image_scores_sq_s(s.p, img->p, &o.quality, &o.area, &o.condition, &o.skin,
                                                       &o.artificial);
            const long made = fx_alloc_count();
            fx_alloc_fail_at(0);
            if (made < n) {
                EXPECT_EQ(o.rc, QV_RC_OK);
                break;
            }
            // A median without its row buffers has nothing to report and leaves its input as it was.
            if (o.rc == QV_RC_OK) continue;
            EXPECT_EQ(o.rc, QV_RC_MEMORY_ALLOCATION_FAILED) << "allocation " << n;
            EXPECT_TRUE(o.untouched()) << "allocation " << n;
            // A call still failing at attempt 2000 stops the test instead of looping on.
            ASSERT_LT(n, 2000);
        }
    }
}

}  // namespace
