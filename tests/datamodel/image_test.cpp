// The image object: creation forms, counting, rendering, quality record,
// the memory-reference protocol, the image template and sensor classes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "alloc_steps.h"
#include "fx_alloc.h"
#include "qv_image.h"
#include "qv_template.h"

namespace {

// A renderer that paints pixel (r, c) = r * 16 + c and counts its calls.
struct Painter {
    int creates = 0, releases = 0, renders = 0;
    // A nonzero value makes painter_create return -1 before it writes the context or any size, so
    // the image gets nothing to work with.
    int fail_create = 0;
    // Rows and columns differ, so a swap of the two would show in the tests.
    uint16_t rows = 5, cols = 7;
};

// Hands the Painter itself back as the context, so the release and render callbacks count on the
// same object the test holds. The two resolutions, 500 and 508, differ so that a mix-up would be
// noticed.
int painter_create(void* arg1, uint32_t, uint32_t, void*, void** ctx, uint16_t* rows, uint16_t* cols, uint16_t* v,
                   uint16_t* h, qv_impression_type_t* imp) {
    auto* p = static_cast<Painter*>(arg1);
    ++p->creates;
    if (p->fail_create) return -1;
    *ctx = p;
    *rows = p->rows, *cols = p->cols, *v = 500, *h = 508, *imp = QV_IMPRESSION_TYPE_SWIPE;
    return 0;
}
void painter_release(void* ctx) { ++static_cast<Painter*>(ctx)->releases; }
// Paints a window starting at (row0, col0). The distance between rows in memory comes from stride
// and not from cols, so padded rows work as well. At origin 0, 0 the 5 x 7 image peaks at 4 * 16 +
// 6 = 70, so the cast to a byte loses nothing.
int painter_render(void* ctx, int32_t row0, int32_t col0, uint16_t rows, uint16_t cols, uint32_t stride, uint8_t* d) {
    ++static_cast<Painter*>(ctx)->renders;
    for (uint16_t r = 0; r < rows; ++r)
        for (uint16_t c = 0; c < cols; ++c) d[r * stride + c] = uint8_t((row0 + r) * 16 + col0 + c);
    return 0;
}
const qv_image_rendererI kPainter = {painter_create, painter_release, painter_render};

// Shared by the tests in this file, so it has to be set to 0 before a section that counts
// releases.
int g_released = 0;
// Ignores its pointer, which makes it fit for buffers owned by a vector and for a null context.
void count_release(void*) { ++g_released; }
void free_release(void* p) {
    ++g_released;
    std::free(p);
}

TEST(Image, OwnedReferencedAndCountedLifeCycle) {
    const std::vector<uint8_t> px = {1, 2, 3, 4, 5, 6};
    qv_image_t* img = qv_image_create(2, 3, 500, 250, px.data(), QV_IMPRESSION_TYPE_LIVE_SCAN_ROLLED);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(qv_image_get_rows(img), 2);
    EXPECT_EQ(qv_image_get_cols(img), 3);
    EXPECT_EQ(qv_image_get_vertical_resolution(img), 500);
    EXPECT_EQ(qv_image_get_horizontal_resolution(img), 250);
    EXPECT_EQ(qv_image_get_impression_type(img), QV_IMPRESSION_TYPE_LIVE_SCAN_ROLLED);
    EXPECT_EQ(qv_image_get_nbr_of_pixels(img), 6u);
    // A different address with equal bytes proves that creation copied the pixels, so the caller
    // may drop its own buffer.
    EXPECT_NE(qv_image_get_pixels(img), px.data());
    EXPECT_EQ(std::memcmp(qv_image_get_pixels(img), px.data(), 6), 0);
    EXPECT_EQ(qv_image_get_mr_const(img), 1);
    EXPECT_EQ(qv_image_get_mr_size(img), 6u);
    // Retain returns the same pointer and raises the count to 2, which is why two deletes follow.
    EXPECT_EQ(qv_image_retain(img), img);
    EXPECT_EQ(qv_image_get_num_refs(img), 2u);
    qv_image_delete(img);
    qv_image_delete(img);
    EXPECT_EQ(qv_image_retain(nullptr), nullptr);
    qv_image_delete(nullptr);

    std::vector<uint8_t> buf(12, 9);
    g_released = 0;
    // The stated memory size of 12 is larger than the 2 * 3 = 6 pixels need. The image accepts
    // this and reports the 12 it was given, not the 6 it uses.
    qv_image_t* ref =
        qv_image_create_mre(2, 3, 500, 500, buf.data(), QV_IMPRESSION_TYPE_UNKNOWN, 12, 0, count_release, nullptr);
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(qv_image_get_pixels(ref), buf.data());
    EXPECT_EQ(qv_image_get_mr_const(ref), 0);
    EXPECT_EQ(qv_image_get_mr_size(ref), 12u);
    qv_image_set_mr_const(ref, 1);
    EXPECT_EQ(qv_image_get_mr_const(ref), 1);
    qv_image_delete(ref);
    EXPECT_EQ(g_released, 1);  // the caller's buffer is not freed
    // 4 * 4 = 16 pixels do not fit in the stated 12 bytes, so no image is made.
    EXPECT_EQ(qv_image_create_mre(4, 4, 500, 500, buf.data(), QV_IMPRESSION_TYPE_UNKNOWN, 12, 0, nullptr, nullptr),
              nullptr);
    // A reference needs real memory, so null pixels are refused here, while qv_image_create takes
    // null as a request for a white image.
    EXPECT_EQ(qv_image_create_mr(2, 2, 500, 500, nullptr, QV_IMPRESSION_TYPE_UNKNOWN), nullptr);
    // Without a stated size, the memory size follows from the dimensions: 3 * 4 = 12.
    qv_image_t* mr = qv_image_create_mr(3, 4, 500, 500, buf.data(), QV_IMPRESSION_TYPE_UNKNOWN);
    ASSERT_NE(mr, nullptr);
    EXPECT_EQ(qv_image_get_mr_size(mr), 12u);
    qv_image_delete(mr);

    qv_image_t* white = qv_image_create(2, 2, 500, 500, nullptr, QV_IMPRESSION_TYPE_UNKNOWN);
    ASSERT_NE(white, nullptr);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(qv_image_get_pixels(white)[i], 255);
    qv_image_delete(white);
    fxtest::fail_each_allocation([] { return qv_image_create(4, 4, 500, 500, nullptr, QV_IMPRESSION_TYPE_UNKNOWN); },
                                 qv_image_delete);
}

// Creation asks the renderer for size and resolution only. Painting waits until the pixels are
// first asked for; the result is then kept and the renderer released at once, so a later delete
// must not release it again.
TEST(Image, RendererIsUsedOnceAndReleased) {
    Painter p;
    qv_image_t* img = qv_image_create_render(&kPainter, &p, 0, 0, nullptr);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(qv_image_get_rows(img), 5);
    EXPECT_EQ(qv_image_get_horizontal_resolution(img), 508);
    EXPECT_EQ(p.renders, 0);
    const uint8_t* px = qv_image_get_pixels(img);
    ASSERT_NE(px, nullptr);
    // Rows are packed without padding, so pixel (2, 3) sits at index 2 * 7 + 3 = 17 and holds 35.
    EXPECT_EQ(px[2 * 7 + 3], 2 * 16 + 3);
    EXPECT_EQ(qv_image_get_pixels(img), px);
    EXPECT_EQ(p.renders, 1);
    EXPECT_EQ(p.releases, 1);
    EXPECT_EQ(qv_image_get_mr_const(img), 1);
    qv_image_delete(img);
    EXPECT_EQ(p.releases, 1);

    // An image whose pixels were never asked for still owes its renderer one release, and delete
    // pays it.
    Painter never;
    qv_image_t* unused = qv_image_create_render(&kPainter, &never, 0, 0, nullptr);
    qv_image_delete(unused);
    EXPECT_EQ(never.releases, 1);

    Painter broken;
    broken.fail_create = 1;
    EXPECT_EQ(qv_image_create_render(&kPainter, &broken, 0, 0, nullptr), nullptr);

    Painter starved;
    qv_image_t* s = qv_image_create_render(&kPainter, &starved, 0, 0, nullptr);
    // Armed only after the image exists, so the failure hits the allocation made while fetching
    // the pixels and not the creation.
    fx_alloc_fail_at(1);
    EXPECT_EQ(qv_image_get_pixels(s), nullptr);
    fx_alloc_fail_at(0);
    EXPECT_EQ(starved.releases, 1);  // released and detached all the same
    // Memory is available again, yet the result stays null: the renderer is gone after the first
    // failure, so there is no second attempt.
    EXPECT_EQ(qv_image_get_pixels(s), nullptr);
    qv_image_delete(s);
    EXPECT_EQ(starved.releases, 1);
}

TEST(Image, CopyAndQualityRecord) {
    Painter p;
    qv_image_t* img = qv_image_create_render(&kPainter, &p, 0, 0, nullptr);
    qv_quality_t* q = qv_quality_create(77, 1234, 3);
    qv_image_set_quality_values(img, q);
    // After both calls the record has two holders, the test and the image. The retain in the next
    // check makes it three, and the two deletes after that leave the image as sole holder.
    qv_image_set_quality_values(img, q);  // the same record again is harmless
    EXPECT_EQ(qv_quality_retain(q)->num_refs, 3u);
    qv_quality_delete(q);
    qv_quality_delete(q);
    EXPECT_EQ(qv_image_get_quality(img), 77);
    EXPECT_EQ(qv_image_get_fingerprint_area(img), 1234);
    EXPECT_EQ(qv_image_get_fingerprint_condition(img), 3);
    qv_image_t* copy = qv_image_copy(img);
    ASSERT_NE(copy, nullptr);
    // The copy gets a quality record of its own, so clearing it on the copy leaves the source's
    // record alone.
    EXPECT_NE(qv_image_get_quality_values(copy), qv_image_get_quality_values(img));
    EXPECT_EQ(qv_image_get_quality(copy), 77);
    EXPECT_EQ(std::memcmp(qv_image_get_pixels(copy), qv_image_get_pixels(img), 35), 0);
    EXPECT_EQ(qv_image_get_impression_type(copy), QV_IMPRESSION_TYPE_SWIPE);
    qv_image_set_quality_values(copy, nullptr);
    EXPECT_EQ(qv_image_get_quality(copy), 0);
    qv_image_delete(copy);
    // The source still carries its quality record here, so the copying of that record is part of
    // the run.
    fxtest::fail_each_allocation([&] { return qv_image_copy(img); }, qv_image_delete);
    qv_image_delete(img);
}

// Pixels can leave an image only when it is weak, has a single holder and is given a fitting
// release function. With a matching function they pass to the caller; with null the image disposes
// of them itself. A return of 1 means they left, 0 that nothing changed.
TEST(ImageMemoryReference, StatesAndHandOver) {
    qv_image_t* img = qv_image_create(4, 4, 500, 500, nullptr, QV_IMPRESSION_TYPE_UNKNOWN);
    EXPECT_EQ(qv_image_mr_release(img, std::free), 0);  // hard
    qv_image_mr_weakify(img);
    EXPECT_EQ(qv_image_is_mr_weak(img), 0);  // weakify needs soft
    qv_image_mr_soft(img);
    qv_image_mr_weakify(img);
    EXPECT_EQ(qv_image_is_mr_weak(img), 1);
    qv_image_mr_soft(img);
    EXPECT_EQ(qv_image_is_mr_weak(img), 1);  // soft only from hard
    qv_image_retain(img);
    EXPECT_EQ(qv_image_mr_release(img, std::free), 0);  // two holders
    qv_image_delete(img);
    EXPECT_EQ(qv_image_mr_release(img, count_release), 0);  // owned pixels go with free only
    // The pointer has to be fetched before the release, since the image returns null afterwards
    // and the test must free the memory itself.
    uint8_t* px = qv_image_get_pixels(img);
    ASSERT_EQ(qv_image_mr_release(img, std::free), 1);
    EXPECT_EQ(qv_image_get_pixels(img), nullptr);
    EXPECT_EQ(qv_image_mr_release(img, nullptr), 0);  // nothing left to drop
    qv_image_delete(img);
    std::free(px);

    // a reference whose release context is its buffer can be handed over
    g_released = 0;
    auto* buf = static_cast<uint8_t*>(std::malloc(16));
    qv_image_t* ref = qv_image_create_mre(4, 4, 500, 500, buf, QV_IMPRESSION_TYPE_UNKNOWN, 0, 0, free_release, buf);
    qv_image_mr_weak(ref);
    // The function passed must be the one the reference was created with; std::free is refused
    // although free_release ends up calling it.
    EXPECT_EQ(qv_image_mr_release(ref, std::free), 0);
    ASSERT_EQ(qv_image_mr_release(ref, free_release), 1);
    qv_image_delete(ref);
    // After the hand-over the image no longer calls the release function, so the count is still 0
    // and the buffer is the test's to release.
    EXPECT_EQ(g_released, 0);
    free_release(buf);

    // dropping now: owned, referenced and rendered pixels
    qv_image_t* owned = qv_image_create(4, 4, 500, 500, nullptr, QV_IMPRESSION_TYPE_UNKNOWN);
    // Goes from hard to weak in one call, without the soft step that weakify needs.
    qv_image_mr_weak(owned);
    EXPECT_EQ(qv_image_mr_release(owned, nullptr), 1);
    EXPECT_EQ(qv_image_get_pixels(owned), nullptr);
    qv_image_delete(owned);
    std::vector<uint8_t> mine(16);
    qv_image_t* plain = qv_image_create_mr(4, 4, 500, 500, mine.data(), QV_IMPRESSION_TYPE_UNKNOWN);
    qv_image_mr_weak(plain);
    EXPECT_EQ(qv_image_mr_release(plain, nullptr), 0);  // no release function
    qv_image_delete(plain);
    g_released = 0;
    qv_image_t* counted =
        qv_image_create_mre(4, 4, 500, 500, mine.data(), QV_IMPRESSION_TYPE_UNKNOWN, 0, 0, count_release, nullptr);
    qv_image_mr_weak(counted);
    // The release function runs during this call, and the delete that follows does not run it
    // again, so the total is 1.
    EXPECT_EQ(qv_image_mr_release(counted, nullptr), 1);
    qv_image_delete(counted);
    EXPECT_EQ(g_released, 1);
    Painter p;
    qv_image_t* r = qv_image_create_render(&kPainter, &p, 0, 0, nullptr);
    qv_image_mr_weak(r);
    EXPECT_EQ(qv_image_mr_release(r, std::free), 0);  // a renderer's pixels cannot be handed over
    // Dropping releases the renderer even though no pixel was ever painted.
    EXPECT_EQ(qv_image_mr_release(r, nullptr), 1);
    EXPECT_EQ(p.releases, 1);
    qv_image_delete(r);
    EXPECT_EQ(p.releases, 1);
}

TEST(ImageTemplate, RoundTripAndRefusals) {
    std::vector<uint8_t> px(6 * 9);
    // Multiplying by 7 gives 54 different byte values even after wrapping at 256, so a misplaced
    // pixel cannot go unnoticed.
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 7);
    qv_image_t* img = qv_image_create(6, 9, 500, 363, px.data(), QV_IMPRESSION_TYPE_NONLIVE_SCAN_PLAIN);
    qv_template_t* t = nullptr;
    ASSERT_EQ(qv_image_encode(img, &t), QV_RC_OK);
    EXPECT_EQ(qv_template_get_type(t), QV_TEMPLATE_QV_IMAGE);
    // Starts as a nonsense pointer to show that decode overwrites it without reading it.
    qv_image_t* back = reinterpret_cast<qv_image_t*>(1);
    ASSERT_EQ(qv_image_decode(t, &back), QV_RC_OK);
    EXPECT_EQ(qv_image_get_rows(back), 6);
    EXPECT_EQ(qv_image_get_cols(back), 9);
    EXPECT_EQ(qv_image_get_vertical_resolution(back), 500);
    EXPECT_EQ(qv_image_get_horizontal_resolution(back), 363);
    EXPECT_EQ(qv_image_get_impression_type(back), QV_IMPRESSION_TYPE_NONLIVE_SCAN_PLAIN);
    EXPECT_EQ(std::memcmp(qv_image_get_pixels(back), px.data(), px.size()), 0);
    qv_image_delete(back);

    // Carries the same valid bytes under another type, so the refusal can come only from the type.
    // The output must be null afterwards, not the image deleted above.
    qv_template_t* other =
        qv_template_create(QV_TEMPLATE_QV_FUSION, qv_template_get_data(t), qv_template_get_data_size(t));
    EXPECT_EQ(qv_image_decode(other, &back), QV_RC_NOT_SUPPORTED);
    EXPECT_EQ(back, nullptr);
    // Only the first 5 bytes are kept, so the type matches but the content is too short.
    qv_template_t* cut = qv_template_create(QV_TEMPLATE_QV_IMAGE, qv_template_get_data(t), 5);
    EXPECT_EQ(qv_image_decode(cut, &back), QV_RC_WRONG_DATA_FORMAT);
    qv_template_delete(other);
    qv_template_delete(cut);
    qv_template_delete(t);
    qv_image_t* empty = qv_image_create(0, 9, 500, 500, nullptr, QV_IMPRESSION_TYPE_UNKNOWN);
    EXPECT_EQ(qv_image_encode(empty, &t), QV_RC_WRONG_DATA_FORMAT);
    qv_image_delete(empty);
    // Fails the first and then the second allocation inside encode; both have to surface as the
    // same error code.
    for (long n = 1; n <= 2; ++n) {
        fx_alloc_fail_at(n);
        const qv_rc_t rc = qv_image_encode(img, &t);
        fx_alloc_fail_at(0);
        EXPECT_EQ(rc, QV_RC_MEMORY_ALLOCATION_FAILED) << n;
    }
    qv_image_delete(img);
}

// Sizes are first brought to 500 dpi and the resulting area is then matched to the nearest known
// one. For 40 x 140, the area 5,600 lies 5,600 from an empty entry but 6,043 from 11,643, so the
// answer is 0. Zero rows or a zero resolution also give 0.
TEST(ImageSensorSize, NearestAreaOfItsShape) {
    struct Case {
        uint16_t rows, cols, vres, hres;
        uint32_t cls;
    } const cases[] = {
        {160, 160, 500, 500, 3},                          // 25,600: nearest square area 24,838
        {88, 88, 500, 500, 7},                            // 7,744
        {96, 96, 500, 500, 6},                            // 9,216 -> 9,702
        {128, 128, 500, 500, 4},                          // 16,384 -> 16,397
        {200, 200, 500, 500, 2},                          // 40,000 -> 38,809
        {400, 400, 500, 500, 1}, {80, 192, 500, 500, 8},  // rectangular 15,360 -> 15,524
        {64, 180, 500, 500, 9},                           // 11,520 -> 11,643
        {40, 140, 500, 500, 0},                           // 5,600: the empty entry wins
        {80, 80, 250, 250, 3},                            // 160 x 160 at 500 dpi
        {0, 100, 500, 500, 0},   {100, 100, 0, 500, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qv_image_size_to_sensor_size(c.rows, c.cols, c.vres, c.hres), c.cls) << c.rows << "x" << c.cols;
    }
    qv_image_t* img = qv_image_create(96, 96, 500, 500, nullptr, QV_IMPRESSION_TYPE_UNKNOWN);
    EXPECT_EQ(qv_image_get_sensor_size(img), 6u);
    qv_image_delete(img);
}

}  // namespace
