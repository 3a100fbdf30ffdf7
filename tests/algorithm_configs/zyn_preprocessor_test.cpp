// The zyn preprocessor: the whole-image normalisation with the session's
// mean and deviation, a plain copy when switched off, refusals.
#include <vector>

#include "alloc_fail.h"
#include "bal_normalize.h"
#include "descriptors.h"
#include "fxtest.h"

namespace {

using cfgtest::Session;

// Holds one image and passes it to qv_image_delete at scope end, so a failed ASSERT that leaves
// the test early still releases it. Each pointer needs exactly one such holder.
struct Image {
    qv_image_t* p;
    explicit Image(qv_image_t* q) : p(q) {}
    ~Image() { qv_image_delete(p); }
};

// A low-contrast ramp with a ridge-like ripple, rows x cols.
std::vector<uint8_t> ramp(int rows, int cols) {
    std::vector<uint8_t> px(size_t(rows) * cols);
    // Values stay within 100 to 148, so the cast to uint8_t loses nothing. At row 1, column 4 the
    // pixel is 100 + 9 + 9 = 118.
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) px[size_t(r) * cols + c] = uint8_t(100 + (r + 2 * c) % 40 + ((c / 3) % 2) * 9);
    return px;
}

std::vector<uint8_t> pixels_of(qv_image_t* im) {
    const uint8_t* p = qv_image_get_pixels(im);
    return std::vector<uint8_t>(p, p + qv_image_get_nbr_of_pixels(im));
}

TEST(ZynPreprocessor, NormalisesWithTheSessionsMeanAndDeviation) {
    const int rows = 37, cols = 53;
    const auto px = ramp(rows, cols);
    struct Case {
        std::vector<std::pair<const char*, int>> settings;
        uint8_t mean;
        uint32_t deviation;
    };
    // Without settings the expected mean and deviation are 127 and 70. The second case sets both
    // keys and expects 90 and 30 to be used instead.
    const Case cases[] = {{{}, 127, 70}, {{{"qv.zyn.filter.mean", 90}, {"qv.zyn.filter.std", 30}}, 90, 30}};
    for (const Case& c : cases) {
        Session s;
        for (auto& [k, v] : c.settings) ASSERT_EQ(QV_RC_OK, qv_session_set_int(s.s, k, v));
        // Rows differ from columns and 508 from 492, so swapping either pair in the output would
        // be noticed below.
        Image in(qv_image_create(rows, cols, 508, 492, px.data(), QV_IMPRESSION_TYPE_LIVE_SCAN_PLAIN));
        qv_image_t* raw = nullptr;
        ASSERT_EQ(QV_RC_OK, zyn_preprocessor.enhance_image(s.s, in.p, &raw));
        Image out(raw);
        ASSERT_NE(in.p, out.p);
        std::vector<uint8_t> expected(px.size());
        bal_normalize_image_simple(px.data(), rows, cols, c.mean, c.deviation, expected.data());
        // Guards the comparison that follows: if normalising left the ramp as it was, a plain copy
        // would pass too.
        EXPECT_NE(px, expected);
        EXPECT_EQ(expected, pixels_of(out.p));
        EXPECT_EQ(px, pixels_of(in.p));
        EXPECT_EQ(rows, qv_image_get_rows(out.p));
        EXPECT_EQ(cols, qv_image_get_cols(out.p));
        EXPECT_EQ(508, qv_image_get_vertical_resolution(out.p));
        EXPECT_EQ(492, qv_image_get_horizontal_resolution(out.p));
        EXPECT_EQ(QV_IMPRESSION_TYPE_LIVE_SCAN_PLAIN, qv_image_get_impression_type(out.p));
    }
}

TEST(ZynPreprocessor, SwitchedOffGivesACopy) {
    const auto px = ramp(20, 30);
    Session s;
    ASSERT_EQ(QV_RC_OK, qv_session_set_int(s.s, "qv.zyn.filter.enable", 0));
    Image in(qv_image_create(20, 30, 500, 500, px.data(), QV_IMPRESSION_TYPE_LIVE_SCAN_PLAIN));
    qv_image_t* raw = nullptr;
    ASSERT_EQ(QV_RC_OK, zyn_preprocessor.enhance_image(s.s, in.p, &raw));
    Image out(raw);
    ASSERT_NE(in.p, out.p);
    EXPECT_EQ(px, pixels_of(out.p));
    // Equal pixels are not enough: the copy must have its own buffer.
    EXPECT_NE(qv_image_get_pixels(in.p), qv_image_get_pixels(out.p));
}

TEST(ZynPreprocessor, RefusesMissingArgumentsAndReportsMemory) {
    const auto px = ramp(16, 16);
    Image in(qv_image_create(16, 16, 500, 500, px.data(), QV_IMPRESSION_TYPE_LIVE_SCAN_PLAIN));
    qv_image_t* out = nullptr;
    EXPECT_EQ(QV_RC_INVALID_PARAMETER, zyn_preprocessor.enhance_image(nullptr, in.p, nullptr));
    EXPECT_EQ(QV_RC_INVALID_PARAMETER, zyn_preprocessor.enhance_image(nullptr, nullptr, &out));
    EXPECT_EQ(nullptr, out);
    // Both paths are run under failing allocations, the copy (0) and the normalisation (1).
    for (int enabled : {0, 1}) {
        Session s;
        ASSERT_EQ(QV_RC_OK, qv_session_set_int(s.s, "qv.zyn.filter.enable", enabled));
        fxtest::for_each_alloc_failure([&] {
            // The output starts as a recognisable non-null pointer, which shows that a failed call
            // leaves the caller's variable untouched. After success it holds a new image, which is
            // deleted here.
            qv_image_t* sentinel = in.p;
            qv_image_t* o = sentinel;
            const qv_rc_t rc = zyn_preprocessor.enhance_image(s.s, in.p, &o);
            if (fxtest::alloc_failed()) {
                EXPECT_EQ(QV_RC_MEMORY_ALLOCATION_FAILED, rc);
                EXPECT_EQ(sentinel, o);
            } else {
                ASSERT_EQ(QV_RC_OK, rc);
                qv_image_delete(o);
            }
        });
    }
}

}  // namespace
