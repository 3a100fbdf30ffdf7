// The extractor objects: preferred geometry, refusals, the pixel hand-over,
// and no leak on any allocation failure.
#include <gtest/gtest.h>

#include <cstring>

#include "alloc_fail.h"
#include "qv_template_convert.h"
#include "verifier_fixtures.h"

using namespace vtest;

namespace {

// The fields stand in the order in which the pref functions take and return them. The defaulted
// comparison covers all four, so a case fails if any one differs.
struct Geometry {
    uint16_t vres, hres, rows, cols;
    bool operator==(const Geometry&) const = default;
};

// When an image is resampled, its resolution and its size change by the same factor, so the
// physical size stays: 120 rows at 400 dpi become 156 at 520, both times 1.3. The wide image goes
// from 100 x 200 to 132 x 264 at 528, both times 1.32. A resolution of zero gives no factor and
// passes through unchanged.
TEST(Extractor, PreferredGeometry) {
    struct {
        const char* what;
        void (*pref)(qv_session_t*, uint16_t, uint16_t, uint16_t, uint16_t, uint16_t*, uint16_t*, uint16_t*, uint16_t*);
        int sensor_size;
        const char* setting;
        Geometry in, want;
    } cases[] = {
        {"508 dpi is close enough", embedded_pref_idim, 2, nullptr, {508, 508, 160, 160}, {508, 508, 160, 160}},
        {"400 dpi resampled", embedded_pref_idim, 2, nullptr, {400, 400, 120, 120}, {520, 520, 156, 156}},
        {"650-dpi sensor", embedded_pref_idim, 6, nullptr, {500, 500, 120, 120}, {650, 650, 156, 156}},
        {"scaling ignored",
         embedded_pref_idim,
         6,
         "qv.embedded_extractor.ignore_scaling",
         {500, 500, 120, 120},
         {500, 500, 120, 120}},
        {"other family's setting",
         embedded_pref_idim,
         6,
         "qv.spectral_hr.ignore_scaling",
         {500, 500, 120, 120},
         {650, 650, 156, 156}},
        {"spectral HR on 650", spectral_hr_extractor.pref_idim, 6, nullptr, {500, 500, 120, 120}, {650, 650, 156, 156}},
        {"spectral HR ignores",
         spectral_hr_extractor.pref_idim,
         6,
         "qv.spectral_hr.ignore_scaling",
         {500, 500, 120, 120},
         {500, 500, 120, 120}},
        {"half resolution", embedded_pref_idim_speedmem, 2, nullptr, {500, 500, 120, 120}, {250, 250, 60, 60}},
        {"wide image keeps its aspect", embedded_pref_idim, 2, nullptr, {400, 400, 100, 200}, {528, 528, 132, 264}},
        {"tall image", embedded_pref_idim, 2, nullptr, {400, 400, 200, 100}, {528, 528, 264, 132}},
        {"zero resolution kept", embedded_pref_idim, 2, nullptr, {0, 0, 100, 100}, {0, 0, 100, 100}},
        {"tavro keeps all", tavro_pref_idim, 6, nullptr, {400, 300, 77, 99}, {400, 300, 77, 99}},
    };
    for (const auto& c : cases) {
        // A new session for each case, so that an ignore_scaling setting from one row cannot reach
        // the next.
        Session s(c.sensor_size);
        if (c.setting) qv_session_set_int(s.s, c.setting, 1);
        Geometry got{};
        c.pref(s.s, c.in.vres, c.in.hres, c.in.rows, c.in.cols, &got.vres, &got.hres, &got.rows, &got.cols);
        EXPECT_EQ(c.want, got) << c.what << ": " << got.vres << " " << got.hres << " " << got.rows << " " << got.cols;
    }
}

TEST(Extractor, Refusals) {
    Session s;
    // The finger is a raw pointer and is deleted by hand at the end; it serves all the extractions
    // in the test.
    qv_finger_t* finger = qv_finger_create(1, nullptr);
    // A usable image, so that the first two refusals can come only from the requested type.
    Image img = press(3, 0);
    qv_template_t* out = nullptr;
    EXPECT_EQ(QV_RC_NOT_SUPPORTED,
              embedded_extractor.extract_template(s.s, img.p, finger, qv_template_type_t(9), &out));
    EXPECT_EQ(QV_RC_NOT_SUPPORTED,
              spectral_hr_extractor.extract_template(s.s, img.p, finger, QV_TEMPLATE_QV_EHM, &out));
    // `out` is shared by the calls and checked twice, so a refusal that stored a template would
    // show.
    EXPECT_EQ(nullptr, out);
    // No resolution to scale from: refused, nothing divided by zero.
    Image flat(qv_image_create(100, 100, 0, 0, nullptr, QV_IMPRESSION_TYPE_LIVE_SCAN_PLAIN));
    EXPECT_EQ(QV_RC_NOT_SUPPORTED, embedded_extractor.extract_template(s.s, flat.p, finger, QV_TEMPLATE_ISO, &out));
    EXPECT_EQ(QV_RC_NOT_SUPPORTED,
              spectral_hr_extractor.extract_template(s.s, flat.p, finger, QV_TEMPLATE_QV_SPECTRAL_HR, &out));
    // A blank image has no keypoint.
    Image blank(qv_image_create(120, 120, 500, 500, nullptr, QV_IMPRESSION_TYPE_LIVE_SCAN_PLAIN));
    EXPECT_EQ(QV_RC_FATAL, tavro_extractor.extract_template(s.s, blank.p, finger, QV_TEMPLATE_QV_TAVRO, &out));
    EXPECT_EQ(nullptr, out);
    // The image and type are good here; the missing place for the result is what gets refused.
    EXPECT_EQ(QV_RC_NOT_SUPPORTED, tavro_extractor.extract_template(s.s, img.p, finger, QV_TEMPLATE_QV_TAVRO, nullptr));
    qv_finger_delete(finger);
}

// Every kind the embedded table lists is produced and stored under its kind;
// the tavro extractor ignores the requested type.
TEST(Extractor, StoredTypes) {
    Session s;
    qv_finger_t* finger = qv_finger_create(2, nullptr);
    Image img = press(4, 0);
    // The _V2 and _V1 kinds are requests: the template is stored under the kind without the
    // version, so callers must not expect to read back what they asked for.
    struct {
        const qv_extractorI* x;
        qv_template_type_t asked, stored;
    } cases[] = {
        {&embedded_extractor, QV_TEMPLATE_ISO, QV_TEMPLATE_ISO},
        {&embedded_extractor, QV_TEMPLATE_ISO_V2, QV_TEMPLATE_ISO},
        {&embedded_extractor, QV_TEMPLATE_ISO_COMPACTCARD_V2, QV_TEMPLATE_ISO_COMPACTCARD},
        {&embedded_extractor, QV_TEMPLATE_ANSI_V2, QV_TEMPLATE_ANSI},
        {&embedded_extractor, QV_TEMPLATE_QV_EHM_V1, QV_TEMPLATE_QV_EHM},
        {&embedded_extractor, QV_TEMPLATE_QV_FUSION, QV_TEMPLATE_QV_FUSION},
        {&embedded_speed_extractor, QV_TEMPLATE_QV_EHM, QV_TEMPLATE_QV_EHM},
        {&embedded_speedmem_extractor, QV_TEMPLATE_QV_EHM, QV_TEMPLATE_QV_EHM},
        {&spectral_hr_speed_extractor, QV_TEMPLATE_QV_SPECTRAL_HR, QV_TEMPLATE_QV_SPECTRAL_HR},
        {&tavro_extractor, QV_TEMPLATE_ISO, QV_TEMPLATE_QV_TAVRO},
    };
    for (const auto& c : cases) {
        // A fresh holder in each round, so the type and size read below belong to this extraction.
        Tmpl t;
        ASSERT_EQ(QV_RC_OK, c.x->extract_template(s.s, img.p, finger, c.asked, &t.p)) << int(c.asked);
        EXPECT_EQ(c.stored, qv_template_get_type(t.p)) << int(c.asked);
        EXPECT_GT(qv_template_get_data_size(t.p), 0u);
    }
    qv_finger_delete(finger);
}

// A weak, non-const image hands its pixels over once; a const one keeps
// them. Either way the template is the same.
TEST(Extractor, PixelHandOver) {
    Session s;
    qv_finger_t* finger = qv_finger_create(1, nullptr);
    struct {
        bool is_const;
        uint16_t res;  // 500 extracts in place, 400 through a resampled copy
    } cases[] = {{false, 500}, {true, 500}, {false, 400}, {true, 400}};
    for (const auto& c : cases) {
        Image src = press(5, 0);
        Image img(
            qv_image_create(192, 192, c.res, c.res, qv_image_get_pixels(src.p), QV_IMPRESSION_TYPE_LIVE_SCAN_PLAIN));
        // The reference has the same pixels and resolution but is const and is not made weak, so
        // it shows what extraction gives when the pixels are left alone.
        Image ref(
            qv_image_create(192, 192, c.res, c.res, qv_image_get_pixels(src.p), QV_IMPRESSION_TYPE_LIVE_SCAN_PLAIN));
        qv_image_set_mr_const(ref.p, 1);
        qv_image_set_mr_const(img.p, c.is_const ? 1 : 0);
        // Weak alone is not enough: with the const mark set the image must keep its pixels, as the
        // rows with is_const true show.
        qv_image_mr_weak(img.p);
        Tmpl a, b;
        ASSERT_EQ(QV_RC_OK, embedded_extractor.extract_template(s.s, img.p, finger, QV_TEMPLATE_QV_EHM, &a.p));
        ASSERT_EQ(QV_RC_OK, embedded_extractor.extract_template(s.s, ref.p, finger, QV_TEMPLATE_QV_EHM, &b.p));
        // Checked first and fatal, because the comparison below reads a's size from both buffers.
        ASSERT_EQ(qv_template_get_data_size(a.p), qv_template_get_data_size(b.p));
        EXPECT_EQ(0, std::memcmp(qv_template_get_data(a.p), qv_template_get_data(b.p), qv_template_get_data_size(a.p)));
        // The pixels must be gone exactly when the image was not const. This holds at 400 as well,
        // where the extractor works on a resampled copy and has no need of the original
        // afterwards.
        EXPECT_EQ(c.is_const, img.p->pixels != nullptr) << c.res;
        EXPECT_NE(nullptr, ref.p->pixels);
    }
    qv_finger_delete(finger);
}

// A swipe image of several windows stitches into one record whose minutiae
// sit where the whole image's do: its card matches the embedded extraction of
// the same image far better than another finger's.
TEST(SliceExtractor, StitchedWindowsMatchTheWholeImage) {
    Session s;
    qv_finger_t* finger = qv_finger_create(1, nullptr);
    // Neighbouring windows share 36 rows (96 - 60), so a ridge ending there can be found twice and
    // has to land in the same place in both.
    Image swipe = press(12, 0, 160, 200);  // 3 windows of 96 rows, 60 apart
    Image other = press(13, 0, 160, 200);
    Tmpl sliced, whole, foreign;
    ASSERT_EQ(QV_RC_OK, slice_extractor.extract_template(s.s, swipe.p, finger, QV_TEMPLATE_QV_EHM, &sliced.p));
    ASSERT_EQ(QV_RC_OK, embedded_extractor.extract_template(s.s, swipe.p, finger, QV_TEMPLATE_QV_EHM, &whole.p));
    ASSERT_EQ(QV_RC_OK, embedded_extractor.extract_template(s.s, other.p, finger, QV_TEMPLATE_QV_EHM, &foreign.p));
    EXPECT_EQ(QV_TEMPLATE_QV_EHM, qv_template_get_type(sliced.p));
    const Vector same = extract(ehm_verifier, s.s, whole.p, sliced.p);
    const Vector diff = extract(ehm_verifier, s.s, foreign.p, sliced.p);
    ASSERT_EQ(QV_RC_OK, same.rc);
    ASSERT_EQ(QV_RC_OK, diff.rc);
    // The whole image against itself sets the scale for the scores: the stitched card must reach
    // more than half of it. With a self score of 40, 21 passes and 20 does not.
    const Vector self = extract(ehm_verifier, s.s, whole.p, whole.p);
    ASSERT_EQ(QV_RC_OK, self.rc);
    // Misplaced windows lose most of the pairs.
    EXPECT_GT(2 * same.v[0], self.v[0]);
    // Ten times the foreign score, so that the match cannot rest on chance pairs. If the foreign
    // score is 0, any score above 0 is enough.
    EXPECT_GT(same.v[0], 10 * diff.v[0]);
    uint16_t r = 0, c = 0;
    uint8_t q = 0;
    // The stored size must be that of the whole swipe, 200 rows by 160 columns, and not that of a
    // single window of 96 rows.
    ASSERT_EQ(QV_RC_OK, qv_ehm_get_image_quality(sliced.p, &r, &c, &q));
    EXPECT_EQ(200, r);
    EXPECT_EQ(160, c);
    EXPECT_GT(q, 0);
    qv_finger_delete(finger);
}

TEST(SliceExtractor, OutputsAndRefusals) {
    Session s;
    qv_finger_t* finger = qv_finger_create(1, nullptr);
    Image swipe = press(14, 0, 160, 160);
    // As with the embedded extractor, versioned requests are stored under the plain kind. The
    // speed variant is used here, while the other slice test covers the normal one.
    struct {
        qv_template_type_t asked, stored;
    } kinds[] = {{QV_TEMPLATE_ISO, QV_TEMPLATE_ISO},
                 {QV_TEMPLATE_ISO_V2, QV_TEMPLATE_ISO},
                 {QV_TEMPLATE_ANSI, QV_TEMPLATE_ANSI},
                 {QV_TEMPLATE_ANSI_V2, QV_TEMPLATE_ANSI},
                 {QV_TEMPLATE_ISO_COMPACTCARD, QV_TEMPLATE_ISO_COMPACTCARD},
                 {QV_TEMPLATE_ISO_COMPACTCARD_V2, QV_TEMPLATE_ISO_COMPACTCARD},
                 {QV_TEMPLATE_QV_EHM_V1, QV_TEMPLATE_QV_EHM}};
    for (const auto& k : kinds) {
        Tmpl t;
        ASSERT_EQ(QV_RC_OK, slice_speed_extractor.extract_template(s.s, swipe.p, finger, k.asked, &t.p)) << k.asked;
        EXPECT_EQ(k.stored, qv_template_get_type(t.p)) << k.asked;
    }
    qv_template_t* out = nullptr;
    EXPECT_EQ(QV_RC_NOT_SUPPORTED, slice_extractor.extract_template(s.s, swipe.p, finger, qv_template_type_t(9), &out));
    // Too few rows are an invalid parameter, whereas the resolutions refused below count as not
    // supported. The resolution here is a normal 500, so the height alone decides.
    Image shallow(qv_image_create(20, 160, 500, 500, nullptr, QV_IMPRESSION_TYPE_LIVE_SCAN_PLAIN));
    EXPECT_EQ(QV_RC_INVALID_PARAMETER, slice_extractor.extract_template(s.s, shallow.p, finger, QV_TEMPLATE_ISO, &out));
    // The two directions differ, 500 by 400, and this extractor refuses that instead of scaling
    // each direction by itself.
    Image uneven(qv_image_create(100, 100, 500, 400, nullptr, QV_IMPRESSION_TYPE_LIVE_SCAN_PLAIN));
    EXPECT_EQ(QV_RC_NOT_SUPPORTED, slice_extractor.extract_template(s.s, uneven.p, finger, QV_TEMPLATE_ISO, &out));
    Image nores(qv_image_create(100, 100, 0, 0, nullptr, QV_IMPRESSION_TYPE_LIVE_SCAN_PLAIN));
    EXPECT_EQ(QV_RC_NOT_SUPPORTED, slice_extractor.extract_template(s.s, nores.p, finger, QV_TEMPLATE_ISO, &out));
    // One check for all four refusals: none of them may have stored a template.
    EXPECT_EQ(nullptr, out);

    // The target is 500, or 250 for the speedmem variant, and a resolution close to it is kept:
    // 508 and 253 stay as they are. Otherwise the size follows the resolution, so 100 x 80 at 400
    // becomes 125 x 100 and at 1000 becomes 50 x 40. Unlike the embedded extractor, which turns
    // 400 into 520 or 528, this one lands exactly on its target.
    struct {
        void (*pref)(qv_session_t*, uint16_t, uint16_t, uint16_t, uint16_t, uint16_t*, uint16_t*, uint16_t*, uint16_t*);
        Geometry in, want;
    } prefs[] = {
        {slice_extract_pref_idim, {508, 508, 100, 80}, {508, 508, 100, 80}},
        {slice_extract_pref_idim, {1000, 1000, 100, 80}, {500, 500, 50, 40}},
        {slice_extract_pref_idim_speed, {250, 250, 100, 80}, {500, 500, 200, 160}},
        {slice_extract_pref_idim, {400, 400, 100, 80}, {500, 500, 125, 100}},
        {slice_extract_pref_idim_speedmem, {500, 500, 100, 80}, {250, 250, 50, 40}},
        {slice_extract_pref_idim_speedmem, {253, 253, 100, 80}, {253, 253, 100, 80}},
    };
    for (const auto& p : prefs) {
        Geometry got{};
        p.pref(s.s, p.in.vres, p.in.hres, p.in.rows, p.in.cols, &got.vres, &got.hres, &got.rows, &got.cols);
        EXPECT_EQ(p.want, got) << p.in.vres;
    }
    qv_finger_delete(finger);
}

TEST(Extractor, AllocationFailuresLeakNothing) {
    Session s;
    qv_finger_t* finger = qv_finger_create(1, nullptr);
    // Made outside the function under test, so its own allocations are not among those that are
    // made to fail.
    Image src = press(6, 0, 128);
    // Where res is 400 the image is resampled first, which brings the allocations of that stage
    // into the run as well.
    struct {
        const qv_extractorI* x;
        qv_template_type_t type;
        uint16_t res;
    } cases[] = {{&embedded_extractor, QV_TEMPLATE_QV_EHM, 500},
                 {&embedded_extractor, QV_TEMPLATE_ISO, 400},
                 {&spectral_hr_extractor, QV_TEMPLATE_QV_SPECTRAL_HR, 500},
                 {&spectral_hr_extractor, QV_TEMPLATE_QV_SPECTRAL_HR, 400},
                 {&tavro_extractor, QV_TEMPLATE_QV_TAVRO, 500},
                 {&slice_extractor, QV_TEMPLATE_QV_EHM, 500},
                 {&slice_speedmem_extractor, QV_TEMPLATE_ISO, 400}};
    for (const auto& c : cases) {
        fxtest::for_each_alloc_failure([&] {
            qv_image_t* img =
                qv_image_create(128, 128, c.res, c.res, src.p->pixels, QV_IMPRESSION_TYPE_LIVE_SCAN_PLAIN);
            // The creation itself can be the allocation that fails. There is then nothing to
            // extract from and nothing to free.
            if (img == nullptr) return;
            // Weak and not marked const, so the extractor may take the pixels over. A failure
            // after that point must neither leak them nor free them a second time with the image.
            qv_image_mr_weak(img);
            qv_template_t* out = nullptr;
            const qv_rc_t rc = c.x->extract_template(s.s, img, finger, c.type, &out);
            // Some stages of the layers below do without what they could
            // not allocate; a template comes back exactly on success.
            if (!fxtest::alloc_failed()) {
                // In a round where no allocation failed, the extraction has to succeed. Without
                // this check an extractor that refused every request would pass the test.
                EXPECT_EQ(QV_RC_OK, rc);
            }
            // Holds in each round: an error together with a template would leak in callers that
            // look at rc alone, and success without one would have them read a null pointer.
            EXPECT_EQ(rc == QV_RC_OK, out != nullptr) << rc;
            // Both are released whatever rc says, and `out` is null here after a failed
            // extraction. What still counts as leaked then belongs to the extractor.
            qv_template_delete(out);
            qv_image_delete(img);
        });
    }
    qv_finger_delete(finger);
}

}  // namespace
