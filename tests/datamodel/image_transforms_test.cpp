// Image transforms: flips, resampling labels, the crop shortcut, blending,
// drawing, rotation, inversion and masking.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "alloc_steps.h"
#include "fx_alloc.h"
#include "qv_image.h"
#include "qv_image_transforms.h"

namespace {

// Copies the pixels out, so the result can be compared by value and stays valid after the image is
// deleted. The image must have pixels.
std::vector<uint8_t> pixels_of(qv_image_t* img) {
    const uint8_t* p = qv_image_get_pixels(img);
    return std::vector<uint8_t>(p, p + qv_image_get_nbr_of_pixels(img));
}

// Stands for one reference to an image and gives it back at the end of the scope, also when a
// failed ASSERT leaves the test early.
struct Owned {
    qv_image_t* p;
    explicit Owned(qv_image_t* i) : p(i) {}
    ~Owned() { qv_image_delete(p); }
};

// The source rows are abc and def. Mode 1 mirrors each row, 2 swaps the rows and 3 does both. Mode
// 4 is a quarter turn clockwise, giving da, eb, fc, and 5 is one counter-clockwise, giving cf, be,
// ad. Mode 7 leaves the pixels as they are, like 0.
TEST(ImageFlip, MirrorsAndQuarterTurns) {
    const std::vector<uint8_t> px = {'a', 'b', 'c', 'd', 'e', 'f'};  // 2 x 3
    struct Case {
        uint32_t mode;
        uint16_t rows, cols;
        std::string want;
    } const cases[] = {{0, 2, 3, "abcdef"}, {1, 2, 3, "cbafed"}, {2, 2, 3, "defabc"}, {3, 2, 3, "fedcba"},
                       {4, 3, 2, "daebfc"}, {5, 3, 2, "cfbead"}, {7, 2, 3, "abcdef"}};
    for (const Case& c : cases) {
        Owned img(qv_image_create_flip(2, 3, 500, 250, px.data(), QV_IMPRESSION_TYPE_SWIPE, c.mode));
        ASSERT_NE(img.p, nullptr);
        EXPECT_EQ(qv_image_get_rows(img.p), c.rows);
        EXPECT_EQ(qv_image_get_vertical_resolution(img.p), 500);  // unchanged even when turned
        const auto got = pixels_of(img.p);
        EXPECT_EQ(std::string(got.begin(), got.end()), c.want) << c.mode;
    }
    // Null pixels mean white here too, and the turn still yields 6 pixels.
    Owned white(qv_image_create_flip(2, 3, 500, 500, nullptr, QV_IMPRESSION_TYPE_SWIPE, 4));
    EXPECT_EQ(pixels_of(white.p), std::vector<uint8_t>(6, 255));
    Owned src(qv_image_create(2, 3, 500, 500, px.data(), QV_IMPRESSION_TYPE_UNKNOWN));
    Owned f(qv_image_flip(src.p, 1));
    EXPECT_EQ(pixels_of(f.p)[0], 'c');
}

TEST(ImageScale, LabelsFollowTheNewSize) {
    Owned img(qv_image_create(100, 100, 500, 500, nullptr, QV_IMPRESSION_TYPE_UNKNOWN));
    // A new resolution sets the size: 100 * 250 / 500 = 50 rows.
    Owned half(qv_image_scale_res(img.p, 250, 250));
    EXPECT_EQ(qv_image_get_rows(half.p), 50);
    EXPECT_EQ(qv_image_get_horizontal_resolution(half.p), 250);
    // A new size sets the resolution: 500 * 200 / 100 = 1000. Resampling an all-white image must
    // also leave it all white.
    Owned twice(qv_image_scale_size(img.p, 200, 200));
    EXPECT_EQ(qv_image_get_vertical_resolution(twice.p), 1000);
    EXPECT_EQ(pixels_of(twice.p), std::vector<uint8_t>(40000, 255));
    // With both given, the resolutions are taken as plain labels and need not agree with the
    // change in size.
    Owned both(qv_image_scale_size_res(img.p, 30, 40, 7, 9));
    EXPECT_EQ(qv_image_get_cols(both.p), 40);
    EXPECT_EQ(qv_image_get_horizontal_resolution(both.p), 9);
    // Without a vertical resolution there is no ratio to scale by, so the result has no rows.
    Owned nores(qv_image_create(10, 10, 0, 500, nullptr, QV_IMPRESSION_TYPE_UNKNOWN));
    Owned z(qv_image_scale_res(nores.p, 500, 500));
    EXPECT_EQ(qv_image_get_rows(z.p), 0);
}

TEST(ImageCrop, FullWidthStripOfAReferenceSharesMemory) {
    std::vector<uint8_t> buf(100 * 80);
    // Each pixel holds its row number, so one read tells which source row a strip starts at.
    for (std::size_t i = 0; i < buf.size(); ++i) buf[i] = uint8_t(i / 80);
    qv_image_t* src = qv_image_create_mr(100, 80, 500, 500, buf.data(), QV_IMPRESSION_TYPE_UNKNOWN);
    // The strip spans the full width, so its rows lie together in memory and it can point straight
    // into the source, 10 * 80 = 800 bytes in. It holds a reference to the source for as long as
    // it lives.
    qv_image_t* strip = qv_image_crop(src, 50, 80, 10, 0);
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(qv_image_get_pixels(strip), buf.data() + 10 * 80);
    EXPECT_EQ(qv_image_get_num_refs(src), 2u);
    EXPECT_EQ(qv_image_get_mr_const(strip), 1);
    qv_image_delete(src);  // the strip keeps the source alive
    EXPECT_EQ(qv_image_get_pixels(strip)[0], 10);
    qv_image_delete(strip);

    // The same window of an image that owns its pixels is copied instead, and the source's count
    // stays at 1.
    qv_image_t* owned = qv_image_create(100, 80, 500, 500, buf.data(), QV_IMPRESSION_TYPE_UNKNOWN);
    Owned copy(qv_image_crop(owned, 50, 80, 10, 0));
    EXPECT_NE(qv_image_get_pixels(copy.p), qv_image_get_pixels(owned) + 800);
    EXPECT_EQ(qv_image_get_pixels(copy.p)[0], 10);
    EXPECT_EQ(qv_image_get_num_refs(owned), 1u);
    qv_image_delete(owned);

    qv_image_t* again = qv_image_create_mr(100, 80, 500, 500, buf.data(), QV_IMPRESSION_TYPE_UNKNOWN);
    fx_alloc_fail_at(1);
    EXPECT_EQ(qv_image_crop(again, 50, 80, 10, 0), nullptr);
    fx_alloc_fail_at(0);
    // The failed crop must not leave behind a reference to the source, or the source would never
    // be freed.
    EXPECT_EQ(qv_image_get_num_refs(again), 1u);
    qv_image_delete(again);
}

TEST(ImageCrop, WindowsReachingPastTheSource) {
    std::vector<uint8_t> px(5 * 5);
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i);
    Owned src(qv_image_create(5, 5, 500, 500, px.data(), QV_IMPRESSION_TYPE_UNKNOWN));
    // An offset of -5 puts source pixel (0, 0) at (5, 5) of the window. Only 3 x 3 source pixels
    // fit, up to value 12 at (7, 7), and the rest is white.
    Owned off(qv_image_crop(src.p, 8, 8, -5, -5));
    const auto o = pixels_of(off.p);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) EXPECT_EQ(o[r * 8 + c], (r >= 5 && c >= 5) ? px[(r - 5) * 5 + c - 5] : 255);
    // The offset is (5 - 8) / 2, cut towards zero to -1, so the white border is one pixel wide
    // before the source and two after it.
    Owned centred(qv_image_crop_centered(src.p, 8, 8));
    const auto cc = pixels_of(centred.p);
    EXPECT_EQ(cc[0], 255);
    EXPECT_EQ(cc[1 * 8 + 1], 0);  // offset -1: one white row and column before
    EXPECT_EQ(cc[5 * 8 + 5], 24);
    EXPECT_EQ(cc[6 * 8 + 6], 255);
    Owned none(qv_image_crop(src.p, 3, 3, 10, 10));
    EXPECT_EQ(pixels_of(none.p), std::vector<uint8_t>(9, 255));
}

TEST(ImageBlendDraw, MixingRules) {
    const std::vector<uint8_t> base = {255, 201, 10, 40};
    const std::vector<uint8_t> over = {100, 100, 255, 100};
    Owned b(qv_image_create(2, 2, 500, 500, base.data(), QV_IMPRESSION_TYPE_UNKNOWN));
    Owned o(qv_image_create(2, 2, 500, 500, over.data(), QV_IMPRESSION_TYPE_UNKNOWN));
    // Where one side is 255 the other is taken unchanged; otherwise the two are averaged and
    // rounded down, as in (201 + 100) / 2 = 150.
    Owned mixed(qv_image_blend(b.p, o.p, 0, 0));
    EXPECT_EQ(pixels_of(mixed.p), (std::vector<uint8_t>{100, 150, 10, 70}));
    // Only the overlay's first pixel still lands on the base, at (1, 1): (40 + 100) / 2 = 70.
    Owned shifted(qv_image_blend(b.p, o.p, 1, 1));
    EXPECT_EQ(pixels_of(shifted.p), (std::vector<uint8_t>{255, 201, 10, 70}));
    // The first offset moves along the columns, so the overlay's right column lands on the base's
    // left one. Drawing replaces instead of averaging: 10 becomes 100.
    Owned drawn(qv_image_draw(b.p, o.p, -1, 0));
    EXPECT_EQ(pixels_of(drawn.p), (std::vector<uint8_t>{100, 201, 100, 40}));
    EXPECT_EQ(pixels_of(b.p), base);  // inputs unchanged
}

TEST(ImageRotateInvertMask, ThroughTheImageLibrary) {
    std::vector<uint8_t> px(4 * 6);
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(10 * i);
    Owned src(qv_image_create(4, 6, 500, 400, px.data(), QV_IMPRESSION_TYPE_UNKNOWN));
    // Starting values that the rotation must overwrite.
    uint32_t co = 99, ro = 99;
    // Angles count 256 to a turn, so 64 is a quarter turn. The 4 x 6 source comes back as 7 x 5,
    // and the resolutions are not exchanged.
    Owned turned(qv_image_rotate(src.p, 64, &co, &ro));
    ASSERT_NE(turned.p, nullptr);
    EXPECT_EQ(qv_image_get_rows(turned.p), 7);
    EXPECT_EQ(qv_image_get_cols(turned.p), 5);
    EXPECT_EQ(co, 4u);
    EXPECT_EQ(ro, 0u);
    EXPECT_EQ(qv_image_get_horizontal_resolution(turned.p), 400);
    // Both offset outputs may be null.
    Owned zero(qv_image_rotate(src.p, 0, nullptr, nullptr));
    EXPECT_EQ(pixels_of(zero.p)[1], px[1]);
    fx_alloc_fail_at(1);
    EXPECT_EQ(qv_image_rotate(src.p, 64, &co, &ro), nullptr);
    fx_alloc_fail_at(0);

    Owned inv(qv_image_invert(src.p));
    EXPECT_EQ(pixels_of(inv.p)[3], 255 - 30);

    // no pixel equals 255: masking with 255 is a copy
    Owned masked(qv_image_mask(src.p, 255));
    EXPECT_EQ(pixels_of(masked.p), px);
    // a flat finger on white: the background takes the finger's grey
    std::vector<uint8_t> finger(24 * 24, 255);
    for (int r = 6; r < 18; ++r)
        for (int c = 6; c < 18; ++c) finger[r * 24 + c] = 80;
    Owned f(qv_image_create(24, 24, 500, 500, finger.data(), QV_IMPRESSION_TYPE_UNKNOWN));
    Owned filled(qv_image_mask(f.p, 255));
    EXPECT_EQ(pixels_of(filled.p), std::vector<uint8_t>(24 * 24, 80));
    // A null mask leaves the pixels as they are, while the all-zero mask below turns them to 0,
    // not to white.
    Owned asis(qv_image_create_mask(24, 24, 500, 500, finger.data(), QV_IMPRESSION_TYPE_UNKNOWN, nullptr));
    EXPECT_EQ(pixels_of(asis.p), finger);
    std::vector<uint8_t> zeros(24 * 24, 0);
    Owned blank(qv_image_create_mask(24, 24, 500, 500, finger.data(), QV_IMPRESSION_TYPE_UNKNOWN, zeros.data()));
    EXPECT_EQ(pixels_of(blank.p), std::vector<uint8_t>(24 * 24, 0));
    fxtest::fail_each_allocation([&] { return qv_image_mask(f.p, 255); }, qv_image_delete);
}

}  // namespace
