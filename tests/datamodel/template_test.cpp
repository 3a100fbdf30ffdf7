/*
 * Exercises templates and the images they can carry, mainly who owns the bytes and when they are
 * released. A template either owns a copy of its data or refers to a caller's buffer, which it
 * hands back through a callback at the last delete. An attached image is shared by reference
 * count, so templates and their copies hold the same image. Types are stored as given, while the
 * getter folds versioned ones into their base type. The last test pins the product strings.
 */
#include <cstring>
#include <vector>

#include "alloc_steps.h"
#include "fxtest.h"
#include "qv_object_layout.h"
#include "qv_template.h"

namespace {

const uint8_t kBytes[] = {1, 2, 3, 4, 5};

int g_released = 0;
void* g_release_ctx = nullptr;
// Stands in for a buffer owner: it counts the calls and keeps the context for comparison. Tests
// using it reset g_released first, since the counter is shared.
void count_release(void* ctx) {
    ++g_released;
    g_release_ctx = ctx;
}

TEST(Template, OwnsACopyAndFoldsVersionedTypes) {
    std::vector<uint8_t> src(kBytes, kBytes + 5);
    qv_template_t* t = qv_template_create(QV_TEMPLATE_ISO_V2, src.data(), 5);
    ASSERT_NE(nullptr, t);
    // Changing the source must not reach the template. The altered bytes, 99 2 3 4 5, serve again
    // below as data of equal length but different content.
    src[0] = 99;
    EXPECT_NE(src.data(), qv_template_get_data(t));
    EXPECT_EQ(0, std::memcmp(kBytes, qv_template_get_data(t), 5));
    EXPECT_EQ(5u, qv_template_get_data_size(t));
    EXPECT_EQ(QV_TEMPLATE_ISO, qv_template_get_type(t));
    EXPECT_EQ(1, qv_template_get_mr_const(t));

    qv_template_t* c = qv_template_copy(t);
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(QV_TEMPLATE_ISO_V2, c->type);  // the copy keeps the stored type
    EXPECT_EQ(1, qv_template_is_copy(t, c));
    qv_template_t* folded = qv_template_create(QV_TEMPLATE_ISO, kBytes, 5);
    // The comparison uses the stored types, so equal bytes are not enough even though both
    // templates report QV_TEMPLATE_ISO.
    EXPECT_EQ(0, qv_template_is_copy(t, folded));  // 4 against 1
    // The four bytes match the start of t, so the size alone makes the difference.
    qv_template_t* shorter = qv_template_create(QV_TEMPLATE_ISO_V2, kBytes, 4);
    EXPECT_EQ(0, qv_template_is_copy(t, shorter));
    qv_template_t* other = qv_template_create(QV_TEMPLATE_ISO_V2, src.data(), 5);
    EXPECT_EQ(0, qv_template_is_copy(t, other));
    // The setter stores the type unfolded too; the getter does the folding when it is read.
    qv_template_set_type(other, QV_TEMPLATE_QV_EHM_HR);
    EXPECT_EQ(QV_TEMPLATE_QV_EHM, qv_template_get_type(other));
    for (auto* x : {t, c, folded, shorter, other}) qv_template_delete(x);

    struct {
        qv_template_type_t stored, reported;
    } fold[] = {
        {QV_TEMPLATE_ISO_V2, QV_TEMPLATE_ISO},       {QV_TEMPLATE_ISO_COMPACTCARD_V2, QV_TEMPLATE_ISO_COMPACTCARD},
        {QV_TEMPLATE_ANSI_V2, QV_TEMPLATE_ANSI},     {QV_TEMPLATE_QV_EHM_V1, QV_TEMPLATE_QV_EHM},
        {QV_TEMPLATE_QV_EHM_HR, QV_TEMPLATE_QV_EHM}, {QV_TEMPLATE_QV_FUSION, QV_TEMPLATE_QV_FUSION},
        {QV_TEMPLATE_UNKNOWN, QV_TEMPLATE_UNKNOWN},  {QV_TEMPLATE_EXTERNAL4, QV_TEMPLATE_EXTERNAL4},
    };
    for (auto f : fold) {
        // Null data is accepted together with size 0, which lets the table test types without any
        // bytes.
        qv_template_t* x = qv_template_create(f.stored, nullptr, 0);
        ASSERT_NE(nullptr, x);
        EXPECT_EQ(f.reported, qv_template_get_type(x)) << f.stored;
        qv_template_delete(x);
    }
}

TEST(Template, ReferenceReleasesOnceAtTheLastDelete) {
    uint8_t buffer[5];
    std::memcpy(buffer, kBytes, 5);
    g_released = 0;
    // The fourth argument becomes the mr_const flag, and the last two are the release callback and
    // its context.
    qv_template_t* r = qv_template_create_mre(QV_TEMPLATE_QV_MULTIPLE, buffer, 5, 0, count_release, buffer);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(buffer, qv_template_get_data(r));  // not copied
    EXPECT_EQ(0, qv_template_get_mr_const(r));
    EXPECT_EQ(r, qv_template_retain(r));
    EXPECT_EQ(2u, qv_template_get_num_refs(r));
    qv_template_delete(r);
    // One reference is left, so the buffer still belongs to the template and the callback must not
    // have run.
    EXPECT_EQ(0, g_released);
    qv_template_delete(r);  // a stack buffer: freeing it would trip the sanitizer
    EXPECT_EQ(1, g_released);
    EXPECT_EQ(buffer, g_release_ctx);

    // The callback is optional: without one, the last delete leaves the buffer to the caller.
    qv_template_t* k = qv_template_create_mre(QV_TEMPLATE_QV_EHM, buffer, 5, 1, nullptr, nullptr);
    EXPECT_EQ(1, qv_template_get_mr_const(k));
    qv_template_set_mr_const(k, 0);
    EXPECT_EQ(0, qv_template_get_mr_const(k));
    qv_template_t* copy = qv_template_copy(k);  // an owning copy of referenced bytes
    EXPECT_NE(buffer, qv_template_get_data(copy));
    // The flag was cleared on k, yet the copy reports 1, as an owning template made by
    // qv_template_create does.
    EXPECT_EQ(1, qv_template_get_mr_const(copy));
    qv_template_delete(k);
    qv_template_delete(copy);
    qv_template_t* plain = qv_template_create_mr(QV_TEMPLATE_ISO, buffer, 5);
    EXPECT_EQ(0, qv_template_get_mr_const(plain));
    qv_template_delete(plain);
}

// Follows the count of img: 1 when created, 2 once attached, 3 with the copied template, 2 after t
// takes img2, and 1 when the copy is deleted.
TEST(Template, AttachedImageIsCounted) {
    qv_image_t* img = qv_image_create(2, 3, 500, 500, nullptr, QV_IMPRESSION_TYPE_LIVE_SCAN_PLAIN);
    qv_image_t* img2 = qv_image_create(1, 1, 500, 500, nullptr, QV_IMPRESSION_TYPE_SWIPE);
    qv_template_t* t = qv_template_create(QV_TEMPLATE_ISO, kBytes, 5);
    qv_template_set_image(t, img);
    EXPECT_EQ(2u, qv_image_get_num_refs(img));
    // Attaching the same image again must leave the count at 2; a further reference would never be
    // given back.
    qv_template_set_image(t, img);
    EXPECT_EQ(2u, qv_image_get_num_refs(img));
    qv_template_t* c = qv_template_copy(t);
    EXPECT_EQ(img, qv_template_get_image(c));
    EXPECT_EQ(3u, qv_image_get_num_refs(img));
    qv_template_set_image(t, img2);
    EXPECT_EQ(2u, qv_image_get_num_refs(img));
    EXPECT_EQ(2u, qv_image_get_num_refs(img2));
    // Passing null detaches the image, leaving img2 with the reference held by this test.
    qv_template_set_image(t, nullptr);
    EXPECT_EQ(1u, qv_image_get_num_refs(img2));
    qv_template_delete(c);
    EXPECT_EQ(1u, qv_image_get_num_refs(img));
    qv_template_delete(t);
    qv_image_delete(img);
    qv_image_delete(img2);
}

TEST(Template, NullAndFusionTypes) {
    EXPECT_EQ(nullptr, qv_template_retain(nullptr));
    qv_template_delete(nullptr);
    EXPECT_EQ(0u, qv_template_get_num_refs(nullptr));
    // A size without data is refused, whereas null with size 0 below is a valid empty template.
    EXPECT_EQ(nullptr, qv_template_create(QV_TEMPLATE_ISO, nullptr, 3));
    qv_template_t* empty = qv_template_create(QV_TEMPLATE_ISO, nullptr, 0);
    ASSERT_NE(nullptr, empty);
    EXPECT_EQ(0u, qv_template_get_data_size(empty));
    qv_template_delete(empty);

    // The EHM types, plain and HR, pair up with fusion types in both directions. Types outside
    // these pairs, QV_TEMPLATE_QV_EHM_V1 among them, come back unchanged.
    struct {
        qv_template_type_t in, to, from;
        int is;
    } rows[] = {
        {QV_TEMPLATE_QV_EHM, QV_TEMPLATE_QV_FUSION, QV_TEMPLATE_QV_EHM, 0},
        {QV_TEMPLATE_QV_EHM_HR, QV_TEMPLATE_QV_FUSION_HR, QV_TEMPLATE_QV_EHM_HR, 0},
        {QV_TEMPLATE_QV_FUSION, QV_TEMPLATE_QV_FUSION, QV_TEMPLATE_QV_EHM, 1},
        {QV_TEMPLATE_QV_FUSION_HR, QV_TEMPLATE_QV_FUSION_HR, QV_TEMPLATE_QV_EHM_HR, 1},
        {QV_TEMPLATE_QV_EHM_V1, QV_TEMPLATE_QV_EHM_V1, QV_TEMPLATE_QV_EHM_V1, 0},
        {QV_TEMPLATE_ISO, QV_TEMPLATE_ISO, QV_TEMPLATE_ISO, 0},
    };
    for (auto r : rows) {
        EXPECT_EQ(r.to, qv_template_type_to_fusion(r.in)) << r.in;
        EXPECT_EQ(r.from, qv_template_type_from_fusion(r.in)) << r.in;
        EXPECT_EQ(r.is, qv_template_type_is_fusion(r.in)) << r.in;
    }
}

TEST(Template, AllocationFailure) {
    EXPECT_EQ(2, fxtest::fail_each_allocation([] { return qv_template_create(QV_TEMPLATE_ISO, kBytes, 5); },
                                              qv_template_delete));
    // A reference needs one allocation fewer than the owning form above, because the bytes are not
    // copied.
    EXPECT_EQ(1, fxtest::fail_each_allocation(
                     [] { return qv_template_create_mre(QV_TEMPLATE_ISO, kBytes, 5, 1, nullptr, nullptr); },
                     qv_template_delete));
    qv_image_t* img = qv_image_create(4, 4, 500, 500, nullptr, QV_IMPRESSION_TYPE_LIVE_SCAN_PLAIN);
    qv_template_t* t = qv_template_create(QV_TEMPLATE_ISO, kBytes, 5);
    qv_template_set_image(t, img);
    EXPECT_EQ(2, fxtest::fail_each_allocation([&] { return qv_template_copy(t); }, qv_template_delete));
    // The test and t hold one reference each. A higher count would mean that a copy, failed or
    // deleted, had kept its own.
    EXPECT_EQ(2u, qv_image_get_num_refs(img));
    qv_template_delete(t);
    qv_image_delete(img);
    EXPECT_EQ(2,
              fxtest::fail_each_allocation(
                  [] { return qv_image_create(1, 5, 500, 500, kBytes, QV_IMPRESSION_TYPE_UNKNOWN); }, qv_image_delete));
}

TEST(Image, CreateCopiesOrFillsAndDeleteReleasesQuality) {
    uint8_t px[6] = {0, 1, 2, 3, 4, 5};
    qv_image_t* a = qv_image_create(2, 3, 500, 250, px, QV_IMPRESSION_TYPE_SWIPE);
    ASSERT_NE(nullptr, a);
    EXPECT_NE(px, a->pixels);
    EXPECT_EQ(0, std::memcmp(px, a->pixels, 6));
    // Two times three gives six bytes, and the fourth argument, 250, is the horizontal resolution
    // checked below.
    EXPECT_EQ(6u, a->capacity);
    EXPECT_EQ(0u, a->not_const);
    EXPECT_EQ(QV_IMAGE_MR_HARD, a->mr_state);
    EXPECT_EQ(250, a->horizontal_resolution);
    EXPECT_EQ(QV_IMPRESSION_TYPE_SWIPE, a->impression_type);
    qv_image_t* b = qv_image_create(3, 2, 500, 500, nullptr, QV_IMPRESSION_TYPE_LIVE_SCAN_PLAIN);
    // Without source pixels the buffer is filled with 255 instead of being left undefined.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(255, b->pixels[i]);
    qv_quality_t* q = qv_quality_create(1, 2, 3);
    // The image takes over this extra reference and drops it when it is destroyed, which is why q
    // falls from 2 to 1 at the second image delete and not at the first.
    b->quality = qv_quality_retain(q);
    EXPECT_EQ(b, qv_image_retain(b));
    qv_image_delete(b);
    EXPECT_EQ(2u, q->num_refs);
    qv_image_delete(b);
    EXPECT_EQ(1u, q->num_refs);
    qv_quality_delete(q);
    qv_image_delete(a);
    EXPECT_EQ(nullptr, qv_image_retain(nullptr));
    qv_image_delete(nullptr);
    EXPECT_EQ(0u, qv_image_get_num_refs(nullptr));
}

int g_renderer_released = 0;
void renderer_release(void*) { ++g_renderer_released; }

TEST(Image, DestroyReleasesReferencesAndRenderer) {
    // A referenced buffer is handed back through its callback, never freed, and
    // a renderer still attached is released once.
    uint8_t caller_pixels[4] = {9, 9, 9, 9};
    // The image stores just the address of this object, so it has to outlive img.
    const qv_image_rendererI renderer = {nullptr, renderer_release, nullptr};
    qv_image_t* img = qv_image_create(2, 2, 500, 500, nullptr, QV_IMPRESSION_TYPE_LIVE_SCAN_PLAIN);
    ASSERT_NE(nullptr, img);
    // The image's own pixels must be freed before the pointer is overwritten. From then on
    // is_reference tells the destroy step to call the release callback instead of freeing the
    // buffer.
    fx_free(img->pixels);
    img->pixels = caller_pixels;
    img->is_reference = 1;
    img->release = count_release;
    img->release_context = caller_pixels;
    img->renderer = &renderer;
    g_released = 0;
    g_renderer_released = 0;
    // With two references, the first delete must trigger neither callback.
    qv_image_retain(img);
    qv_image_delete(img);
    EXPECT_EQ(0, g_released);
    qv_image_delete(img);
    EXPECT_EQ(1, g_released);
    EXPECT_EQ(caller_pixels, g_release_ctx);
    EXPECT_EQ(1, g_renderer_released);
}

TEST(ProductInfo, Strings) {
    EXPECT_STREQ("KRV8846203", qv_prod_number());
    EXPECT_STREQ("T3C41/187", qv_prod_revision());
    EXPECT_EQ(0x030229BBu, qv_prod_rev());
}

}  // namespace
