// The front end on generated fingers: every output format read back by the
// library's own readers, request checks, the origin probe, the hand-over of
// the pixel buffer on every path, and the minimum-minutiae refusal.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "extract_truth.h"
#include "fx_alloc.h"
#include "qv_compactcard.h"
#include "qv_fusion.h"
#include "qv_minutiae_record.h"
#include "qv_moc.h"

namespace {

// Format 2 takes these two together: with both it yields an EHM, with the orientation alone a
// plain card.
constexpr uint16_t kFields = QV_TC_ORIENTATION | QV_TC_FREQUENCY;
constexpr uint16_t kAll = QV_TC_CORES | QV_TC_DELTAS | QV_TC_ZONAL_QUALITY | kFields;

// Owns one extraction result and releases it at the end of the scope, also when an ASSERT leaves
// the test early. The format decides which release function fits the pointer, so it must be set to
// the requested one. Copies would release the same pointer twice.
struct Out {
    uint8_t* p = nullptr;
    uint32_t n = 0;
    uint8_t format = 0;
    ~Out() {
        if (format == BAL_TEMPLATE_CONTAINER) qv_template_container_free(reinterpret_cast<qv_template_container_t*>(p));
        else bal_free_template(p);
    }
};

// Extracts from a copy of the image, because the front end takes a writable buffer.
// QV_TC_OWNS_PIXELS must not be passed here: the copy belongs to a vector, which would release it
// again.
uint32_t make(const fxfinger::GreyImage& img, uint16_t flags, uint8_t format, Out& out, uint8_t min_minutiae = 0,
              uint8_t max_minutiae = 60) {
    std::vector<uint8_t> px(img.pixels);
    // Set before the extraction, so that the destructor of out picks the right release function
    // however the call ends.
    out.format = format;
    return bal_extract_template(px.data(), uint16_t(img.height), uint16_t(img.width), 1, 0, 0, min_minutiae,
                                max_minutiae, 2, flags, format, &out.p, &out.n);
}

void expect_inside(const qv_minutiastruct_t& ms, int rows, int cols, const char* what) {
    for (uint32_t i = 0; i < ms.count; ++i) {
        EXPECT_GE(ms.minutiae[i].row, 0) << what;
        EXPECT_GE(ms.minutiae[i].col, 0) << what;
        EXPECT_LT(ms.minutiae[i].row, rows) << what;
        EXPECT_LT(ms.minutiae[i].col, cols) << what;
    }
}

TEST(ExtractTemplate, EveryFormatReadsBackWithTheContainersMinutiae) {
    // 150 x 130 is not a whole number of blocks: offsets and the grown border.
    for (int size : {160, 96}) {
        auto p = xtest::press(2024, 3, size, 4);
        ASSERT_TRUE(p);
        fxfinger::GreyImage img = p->imp.image;
        if (size == 160) {
            fxfinger::GreyImage cut;
            cut.width = 130;
            cut.height = 150;
            for (int y = 0; y < 150; ++y)
                for (int x = 0; x < 130; ++x) cut.pixels.push_back(img.at(x + 5, y + 3));
            img = cut;
        }
        Out box;
        ASSERT_EQ(make(img, kAll, BAL_TEMPLATE_CONTAINER, box), 0u);
        // The reported length has to be that of the struct before the output is read as one below.
        ASSERT_EQ(box.n, sizeof(qv_template_container_t));
        const auto* c = reinterpret_cast<const qv_template_container_t*>(box.p);
        const qv_minutiastruct_t& want = c->minutiae;
        // Guards the comparisons further down, which would pass without testing anything on an
        // empty list.
        ASSERT_GT(want.count, 3u);
        EXPECT_EQ(want.rows, img.height);
        EXPECT_EQ(want.cols, img.width);
        expect_inside(want, img.height, img.width, "container");

        struct Case {
            const char* name;
            uint16_t flags;
            uint8_t format;
            // One signature for all readers. The ISO and ANSI readers take no length, so lambdas
            // without captures drop it and still convert to a plain function pointer.
            uint32_t (*read)(const uint8_t*, uint32_t, qv_minutiastruct_t*);
            bool card;  // card coordinates are shifted to fit a byte
        };
        // Format numbers alone do not name the output: with format 2 the flags choose between
        // card, EHM and fusion, and with 1 and 3 QV_TC_NEW_EDITIONS chooses the edition.
        static const Case cases[] = {
            {"iso 2005", kAll, 1,
             [](const uint8_t* d, uint32_t, qv_minutiastruct_t* m) { return qv_iso19794_2_to_minutiastruct(d, m); },
             false},
            {"iso 2011", kAll | QV_TC_NEW_EDITIONS, 1,
             [](const uint8_t* d, uint32_t, qv_minutiastruct_t* m) { return qv_iso19794_2_to_minutiastruct(d, m); },
             false},
            {"ansi 2004", 0, 3,
             [](const uint8_t* d, uint32_t, qv_minutiastruct_t* m) { return qv_ansi378_to_minutiastruct(d, m); },
             false},
            {"ansi 2009", QV_TC_NEW_EDITIONS, 3,
             [](const uint8_t* d, uint32_t, qv_minutiastruct_t* m) { return qv_ansi378_to_minutiastruct(d, m); },
             false},
            {"card", QV_TC_CARD_PROPRIETARY, 2, qv_convert_iso_compactcard_to_minutiastruct, true},
            {"ehm", kFields | QV_TC_RIDGE_CURVATURE, 2, qv_ehm_to_minutiastruct, true},
            {"fusion", kFields | QV_TC_FUSION_IMAGE, 2, qv_fusion_to_minutiastruct, true},
            {"ehm v1", 0, 4, qv_ehm_to_minutiastruct, true},
        };
        for (const Case& k : cases) {
            Out out;
            ASSERT_EQ(make(img, k.flags, k.format, out), 0u) << k.name;
            ASSERT_NE(out.p, nullptr) << k.name;
            ASSERT_GT(out.n, 0u) << k.name;
            qv_minutiastruct_t got{};
            // The reader must accept the data before its contents mean anything. The count is
            // compared for every format, the positions and types just for those that keep image
            // coordinates.
            ASSERT_EQ(k.read(out.p, out.n, &got), 0u) << k.name;
            ASSERT_EQ(got.count, want.count) << k.name;
            if (!k.card) {
                for (uint32_t i = 0; i < want.count; ++i) {
                    // Order matters as well: minutia i of the record is compared with minutia i of
                    // the container. Angles and qualities are not compared here.
                    EXPECT_EQ(got.minutiae[i].row, want.minutiae[i].row) << k.name << " " << i;
                    EXPECT_EQ(got.minutiae[i].col, want.minutiae[i].col) << k.name << " " << i;
                    EXPECT_EQ(got.minutiae[i].type, want.minutiae[i].type) << k.name << " " << i;
                }
                expect_inside(got, img.height, img.width, k.name);
            }
        }
        // A fusion template carries the caller's image; an EHM does not.
        Out fusion, ehm;
        ASSERT_EQ(make(img, kFields | QV_TC_FUSION_IMAGE, 2, fusion), 0u);
        ASSERT_EQ(make(img, kFields, 2, ehm), 0u);
        tlv_element_t card{}, fields{}, image{}, idim{};
        ASSERT_EQ(qv_fusion_to_parts(fusion.p, fusion.n, &card, &fields, &image, &idim), 0u);
        // The image element is longer than width x height, so it holds more than the bare pixels.
        EXPECT_GT(image.length, uint32_t(img.width * img.height));
        // The elements are reused from the fusion template, where image.length was large. A length
        // of 0 therefore shows that the parser resets it when there is no image.
        ASSERT_EQ(qv_fusion_to_parts(ehm.p, ehm.n, &card, &fields, &image, &idim), 0u);
        EXPECT_EQ(image.length, 0u);
        EXPECT_GT(fields.length, 0u);
    }
}

TEST(ExtractTemplate, FormatTwoWithOnlyTheOrientationFieldIsAPlainCard) {
    auto p = xtest::press(7, 1, 160, 4);
    ASSERT_TRUE(p);
    Out card, oriented;
    ASSERT_EQ(make(p->imp.image, 0, 2, card), 0u);
    ASSERT_EQ(make(p->imp.image, QV_TC_ORIENTATION, 2, oriented), 0u);
    // The sizes must agree first, because memcmp reads card.n bytes from both buffers.
    ASSERT_EQ(card.n, oriented.n);
    EXPECT_EQ(std::memcmp(card.p, oriented.p, card.n), 0);
}

TEST(ExtractTemplate, RequestChecks) {
    auto p = xtest::press(7, 1, 160, 4);
    ASSERT_TRUE(p);
    std::vector<uint8_t> px(p->imp.image.pixels);
    // Accepted and rejected values stand side by side: position 10 passes and 11 fails, impression
    // 29 passes with order 0x15 but fails with order 0. Formats 2, 3 and 4 need the length
    // pointer, while 1 and 8 work without it.
    struct Case {
        uint8_t position, impression, order, format;
        bool length;
        uint32_t rc;
    } cases[] = {
        {11, 0, 2, 1, true, 14u}, {1, 4, 2, 1, true, 14u},  {1, 29, 0, 1, true, 14u},     {1, 0, 0x22, 1, true, 14u},
        {1, 0, 6, 1, true, 14u},  {1, 0, 2, 2, false, 14u}, {1, 0, 2, 3, false, 14u},     {1, 0, 2, 4, false, 14u},
        {1, 0, 2, 7, true, 14u},  {1, 0, 2, 1, false, 0u},  {10, 29, 0x15, 8, false, 0u},
    };
    for (const Case& k : cases) {
        // Neither start value is a plausible result. A null pointer and a length of 0 after a
        // refused request therefore show that the outputs were cleared and not merely left alone.
        uint8_t* out = reinterpret_cast<uint8_t*>(1);
        uint32_t n = 99;
        const uint32_t rc = bal_extract_template(px.data(), 160, 160, k.position, k.impression, 0, 0, 60, k.order, 0,
                                                 k.format, &out, k.length ? &n : nullptr);
        EXPECT_EQ(rc, k.rc) << int(k.position) << " " << int(k.impression) << " " << int(k.order) << " "
                            << int(k.format);
        if (rc != 0) {
            EXPECT_EQ(out, nullptr);
            if (k.length) {
                EXPECT_EQ(n, 0u);
            }
        }
        // The container has its own release function. After a refusal out is null and goes to
        // bal_free_template.
        if (k.format == 8 && rc == 0) qv_template_container_free(reinterpret_cast<qv_template_container_t*>(out));
        else bal_free_template(out);
    }
}

TEST(ExtractTemplate, TooFewMinutiaeGives24AndNoOutput) {
    auto p = xtest::press(7, 1, 160, 4);
    ASSERT_TRUE(p);
    Out box;
    ASSERT_EQ(make(p->imp.image, 0, 8, box), 0u);
    // The real count serves as the limit, so the test does not depend on how many minutiae this
    // finger yields.
    const uint8_t found = reinterpret_cast<qv_template_container_t*>(box.p)->minutiae.count;
    Out enough, short_by_one;
    EXPECT_EQ(make(p->imp.image, 0, 1, enough, found), 0u);
    // The limit is inclusive: exactly found minutiae are enough, and asking for one more is
    // refused.
    EXPECT_EQ(make(p->imp.image, 0, 1, short_by_one, uint8_t(found + 1)), 24u);
    EXPECT_EQ(short_by_one.p, nullptr);
    EXPECT_EQ(short_by_one.n, 0u);
}

TEST(ExtractTemplate, KeptMinutiaeAreTheBestByQualityInTheRequestedOrder) {
    auto p = xtest::press(11, 2, 160, 4);
    ASSERT_TRUE(p);
    Out all, few;
    std::vector<uint8_t> a(p->imp.image.pixels), b(p->imp.image.pixels);
    // The two calls differ just in the maximum, 255 against 8. Order 0x15 sorts by falling
    // quality, so the first eight of the long list are the ones the short list should hold.
    ASSERT_EQ(bal_extract_template(a.data(), 160, 160, 0, 0, 0, 0, 255, 0x15, 0, 8, &all.p, &all.n), 0u);
    ASSERT_EQ(bal_extract_template(b.data(), 160, 160, 0, 0, 0, 0, 8, 0x15, 0, 8, &few.p, &few.n), 0u);
    // These calls bypass make(), so the format that the destructors rely on is set by hand.
    all.format = few.format = 8;
    const auto& ma = reinterpret_cast<qv_template_container_t*>(all.p)->minutiae;
    const auto& mf = reinterpret_cast<qv_template_container_t*>(few.p)->minutiae;
    ASSERT_GT(ma.count, 8u);
    ASSERT_EQ(mf.count, 8u);
    for (uint32_t i = 1; i < ma.count; ++i) EXPECT_GE(ma.minutiae[i - 1].quality, ma.minutiae[i].quality);
    // Only qualities are compared, since minutiae of equal quality at the cut may be chosen or
    // ordered either way.
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(mf.minutiae[i].quality, ma.minutiae[i].quality);
}

TEST(ExtractTemplate, OriginProbe) {
    // The probe image is recognised by its bytes; find it as the only 16 x 16
    // image for which the front end answers 5.
    std::vector<uint8_t> probe(256);
    // State of a 32-bit xorshift generator, which gives the same bytes in each run. The three
    // shifts must keep their order and each pixel takes the top 8 bits, or the probe would no
    // longer be recognised.
    uint32_t x = 0x9E3779B9u;
    for (auto& v : probe) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v = uint8_t(x >> 24);
    }
    ASSERT_EQ(bal_origin_is_dummy(probe.data(), 16, 16), 1u);
    // The same bytes with another size are not the probe, so the dimensions count as well as the
    // contents.
    EXPECT_EQ(bal_origin_is_dummy(probe.data(), 16, 15), 0u);
    // One column more makes 272 bytes, with the probe at the front and zeros behind it. A matching
    // beginning is not enough.
    std::vector<uint8_t> wider(16 * 17, 0);
    std::memcpy(wider.data(), probe.data(), 256);
    EXPECT_EQ(bal_origin_is_dummy(wider.data(), 16, 17), 0u);
    // A single changed bit must defeat the match. Applying the same XOR again below restores the
    // probe for the rest of the test.
    probe[100] ^= 1;
    EXPECT_EQ(bal_origin_is_dummy(probe.data(), 16, 16), 0u);
    probe[100] ^= 1;

    uint8_t* out = nullptr;
    uint32_t n = 0;
    // Code 5 comes with an output, unlike the refusals, so a caller has to release it. That output
    // is itself recognised by lc_origin_is_dummy.
    EXPECT_EQ(bal_extract_template(probe.data(), 16, 16, 0, 0, 0, 0, 64, 21, 0x40, 2, &out, &n), 5u);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(lc_origin_is_dummy(out, uint16_t(n)), 1);
    bal_free_template(out);
    // Position 12 is invalid, and the answer is 14 instead of 5: the request checks take
    // precedence over the probe. out and n still hold values from the previous call, so the checks
    // below show that both are cleared.
    EXPECT_EQ(bal_extract_template(probe.data(), 16, 16, 12, 0, 0, 0, 64, 21, 0x40, 2, &out, &n), 14u);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(n, 0u);
}

// Every allocation of an extraction fails in turn, with the pixel buffer
// handed over: the buffer must come back exactly once whatever the path.
// Large blocks are mapped one by one, so the mapped bytes in use return to
// where they were only when every large buffer, the pixels among them, was
// released; a second release aborts. (The sanitizer build checks the same
// with its own heap.)
TEST(ExtractTemplate, HandedOverPixelsAreReleasedOnceOnEveryPath) {
    auto p = xtest::press(5, 1, 96, 4);
    ASSERT_TRUE(p);
    // The 96 x 96 pixels are 9216 bytes, just above this threshold, so the buffer gets its own
    // mapping and appears in hblkhd. Setting the threshold also stops glibc from adjusting it
    // while blocks are freed.
    mallopt(M_MMAP_THRESHOLD, 8192);
    // The cases take different ways through the extraction: a plain ISO record, a fusion template
    // with both fields and the image, the fast frequency at half resolution, and the container.
    struct Case {
        uint16_t flags;
        uint8_t format;
    } cases[] = {{QV_TC_OWNS_PIXELS, 1},
                 {QV_TC_OWNS_PIXELS | kFields | QV_TC_FUSION_IMAGE, 2},
                 {QV_TC_OWNS_PIXELS | QV_TC_FAST_FREQUENCY | QV_TC_HALF_RESOLUTION, 1},
                 {QV_TC_OWNS_PIXELS | QV_TC_FAST_FREQUENCY, 8}};
    for (const Case& k : cases) {
        long total = 0;
        {
            // The buffer comes from malloc because the extraction releases it. After the call px
            // must not be touched or freed here, whatever the result.
            auto* px = static_cast<uint8_t*>(std::malloc(p->imp.image.pixels.size()));
            std::memcpy(px, p->imp.image.pixels.data(), p->imp.image.pixels.size());
            uint8_t* out = nullptr;
            uint32_t len = 0;
            // 0 means that no allocation fails. This first run just counts the allocations, which
            // sets the range for the loop below.
            fx_alloc_fail_at(0);
            const uint32_t rc = bal_extract_template(px, 96, 96, 0, 0, 0, 0, 60, 2, k.flags, k.format, &out, &len);
            total = fx_alloc_count();
            if (rc == 0 && k.format == 8) qv_template_container_free(reinterpret_cast<qv_template_container_t*>(out));
            else bal_free_template(out);
        }
        for (long n = 1; n <= total; ++n) {
            // Read before the pixels are allocated, so a buffer that is not released leaves the
            // later reading higher than this one.
            const size_t before = mallinfo2().hblkhd;
            auto* px = static_cast<uint8_t*>(std::malloc(p->imp.image.pixels.size()));
            std::memcpy(px, p->imp.image.pixels.data(), p->imp.image.pixels.size());
            uint8_t* out = nullptr;
            uint32_t len = 0;
            fx_alloc_fail_at(n);
            const uint32_t rc = bal_extract_template(px, 96, 96, 0, 0, 0, 0, 60, 2, k.flags, k.format, &out, &len);
            // Switched off before the cleanup and the checks, so a failure can only hit an
            // allocation made by the extraction.
            fx_alloc_fail_at(0);
            if (rc == 0 && k.format == 8) qv_template_container_free(reinterpret_cast<qv_template_container_t*>(out));
            else bal_free_template(out);
            EXPECT_EQ(mallinfo2().hblkhd, before) << "flags " << k.flags << " allocation " << n << " rc " << rc;
            if (rc == 13) break;
            // A failed allocation gives 9, or 0 when the extraction can finish without that block.
            EXPECT_TRUE(rc == 0 || rc == 9) << rc;
        }
    }
}

}  // namespace
