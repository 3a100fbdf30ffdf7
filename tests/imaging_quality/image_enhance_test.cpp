// The image object's two enhancements: size and labels kept, the white or
// near-white answer without a finger, no 255 in a local enhancement, NULL
// and nothing leaked when memory runs out.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "fingertip.h"
#include "fx_alloc.h"
#include "qv_image.h"
#include "qv_image_transforms.h"

namespace {

using Op = qv_image_t* (*)(qv_image_t*);

// The two resolutions differ, 508 vertical and 500 horizontal, so a copy that swapped them would
// fail the label checks.
qv_image_t* make(const std::vector<uint8_t>& px, uint16_t rows, uint16_t cols) {
    return qv_image_create(rows, cols, 508, 500, px.data(), qv_impression_type_t(0));
}

// An image of no pixels would pass for every value, so callers check the size as well.
bool all_of(qv_image_t* img, uint8_t v) {
    const uint8_t* p = qv_image_get_pixels(img);
    return std::all_of(p, p + qv_image_get_nbr_of_pixels(img), [v](uint8_t x) { return x == v; });
}

TEST(ImageEnhance, WithoutFingerWhiteOr254AndLabelsKept) {
    const struct {
        const char* name;
        Op op;
        // The one value every pixel must take when no finger is found.
        uint8_t fill;
    } ops[] = {{"display", qv_image_enhance_quality, 255}, {"local", qv_image_enhance_quality_advanced, 254}};
    // A uniform 70 holds no ridges, so both operations must take their answer for a missing
    // finger.
    const auto px = qtest::flat(130, 100, 70);
    qv_image_t* src = make(px, 130, 100);
    ASSERT_NE(src, nullptr);
    for (const auto& o : ops) {
        qv_image_t* e = o.op(src);
        ASSERT_NE(e, nullptr) << o.name;
        EXPECT_EQ(qv_image_get_rows(e), 130) << o.name;
        EXPECT_EQ(qv_image_get_cols(e), 100) << o.name;
        EXPECT_EQ(qv_image_get_vertical_resolution(e), 508) << o.name;
        EXPECT_EQ(qv_image_get_horizontal_resolution(e), 500) << o.name;
        // The result must be an image of its own with a single reference, not the source handed
        // back with its count raised.
        EXPECT_EQ(qv_image_get_num_refs(e), 1u) << o.name;
        EXPECT_TRUE(all_of(e, o.fill)) << o.name;
        qv_image_delete(e);
    }
    // Checked after the loop, so one look covers both operations, which ran on the same source.
    EXPECT_TRUE(all_of(src, 70)) << "the source is not changed";
    qv_image_delete(src);
}

TEST(ImageEnhance, FingertipKeepsSizeAndLocalResultNeverWhite) {
    const auto t = qtest::fingertip(3, 250, 301);  // sides not multiples of 8 or 12
    ASSERT_FALSE(t.px.empty());
    qv_image_t* src = make(t.px, uint16_t(t.rows), uint16_t(t.cols));
    ASSERT_NE(src, nullptr);
    for (Op op : {qv_image_enhance_quality, qv_image_enhance_quality_advanced}) {
        qv_image_t* e = op(src);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(qv_image_get_rows(e), t.rows);
        EXPECT_EQ(qv_image_get_cols(e), t.cols);
        const uint8_t* p = qv_image_get_pixels(e);
        const auto [lo, hi] = std::minmax_element(p, p + qv_image_get_nbr_of_pixels(e));
        // A blank answer has a spread of 0, so this shows that the finger was found and its ridges
        // kept.
        EXPECT_GT(int(*hi) - int(*lo), 100);
        // Only the local enhancement is held to 254; the display enhancement may use the whole
        // range.
        if (op == qv_image_enhance_quality_advanced) {
            EXPECT_LE(*hi, 254);
        }
        qv_image_delete(e);
    }
    EXPECT_TRUE(std::equal(t.px.begin(), t.px.end(), qv_image_get_pixels(src)));
    qv_image_delete(src);
}

TEST(ImageEnhance, DisplayEnhancementOfATooSmallImageIsNull) {
    // Eleven rows are one short of a 12-pixel block, while the 40 columns are enough, so the rows
    // alone cause the refusal.
    const auto px = qtest::ridges(11, 40);
    qv_image_t* src = make(px, 11, 40);
    ASSERT_NE(src, nullptr);
    EXPECT_EQ(qv_image_enhance_quality(src), nullptr);
    qv_image_delete(src);
}

TEST(ImageEnhance, MissingMemoryGivesNullAndLeaksNothing) {
    const auto t = qtest::fingertip(40, 200, 240);
    ASSERT_FALSE(t.px.empty());
    qv_image_t* src = make(t.px, uint16_t(t.rows), uint16_t(t.cols));
    ASSERT_NE(src, nullptr);
    for (Op op : {qv_image_enhance_quality, qv_image_enhance_quality_advanced}) {
        int nulls = 0;
        // Fails the first allocation, then the second, and so on. If an operation makes five, runs
        // 1 to 5 each lose one, and run 6 counts five, sees 5 < 6 and must succeed.
        for (long n = 1;; ++n) {
            fx_alloc_fail_at(n);
            qv_image_t* e = op(src);
            const long made = fx_alloc_count();
            fx_alloc_fail_at(0);
            if (made < n) {
                EXPECT_NE(e, nullptr);
                qv_image_delete(e);
                break;
            }
            // Not every lost allocation has to end in NULL, so the NULL answers are counted; only
            // the loss of the first must give one.
            nulls += e == nullptr;
            if (n == 1) {
                EXPECT_EQ(e, nullptr);
            }
            // Reached with NULL as well, at the latest for n = 1, so the delete has to accept it.
            qv_image_delete(e);
            // Ends the test if the run without a failure is never reached.
            ASSERT_LT(n, 1000);
        }
        EXPECT_GT(nulls, 2);
    }
    qv_image_delete(src);
}

}  // namespace
