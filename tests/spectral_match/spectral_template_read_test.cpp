/*
 * Checks the reader that validates a template and hands out pointers into it, and the orientation
 * histogram built from cells. A template is a 10-byte header, the cells, then an optional fine
 * grid, four reference bytes and a quality byte, with nothing but the length telling which of
 * these are present. The tests go from accepted lengths and delivered fields to the malformed
 * cases, the check word and a round trip through the writer.
 */
#include "qv_spectral_grid.h"
#include "spectral_fixtures.h"

#include <gtest/gtest.h>

using namespace spectral_fixture;
using qv::spectral::verify_unpack_template;

namespace {

// The starting values 99 and 77 are ones the tests never expect, so a field the reader leaves
// unset is noticed.
struct Read {
    uint32_t rc = 99;
    uint8_t cols = 0, rows = 0, block = 0, quality = 77;
    uint16_t dpi = 0;
    const uint8_t *cells = nullptr, *fine = nullptr, *ref = nullptr;
};

Read read(const Bytes& t, size_t length) {
    Read r;
    r.rc = verify_unpack_template(t.data(), static_cast<uint16_t>(length), &r.cols, &r.rows, &r.block, &r.dpi, &r.cells,
                                  &r.fine, &r.quality, &r.ref);
    return r;
}
Read read(const Bytes& t) { return read(t, t.size()); }

// 3 x 2 cells, so the fine grid is 108 bytes.
Bytes cells6() { return uniform_cells(3, 2, 40, 90); }

}  // namespace

TEST(SpectralTemplateRead, OptionalPartsFollowFromTheLength) {
    struct Case {
        size_t tail;
        uint32_t rc;
        bool fine, ref;
        uint8_t quality;
    };
    // Valid tails are the sums of any of 108 (fine grid), 4 (reference) and 1 (quality). For
    // example 113 holds all three, while 3 or 114 matches no combination and is refused.
    const Case cases[] = {
        {0, 0, false, false, 0},     {1, 0, false, false, 0xEE}, {2, 1, false, false, 0},    {3, 1, false, false, 0},
        {4, 0, false, true, 0},      {5, 0, false, true, 0xEE},  {6, 1, false, false, 0},    {108, 0, true, false, 0},
        {109, 0, true, false, 0xEE}, {112, 0, true, true, 0},    {113, 0, true, true, 0xEE}, {114, 1, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        Bytes tail(c.tail, 0);
        // The last byte is the quality only when the tail has one. With a tail of 4 it belongs to
        // the reference, and the quality must read as 0.
        if (c.tail) tail.back() = 0xEE;
        const Bytes t = raw_template(3, 2, 12, 500, cells6(), tail);
        const Read r = read(t);
        EXPECT_EQ(c.rc, r.rc);
        if (c.rc != 0) continue;
        EXPECT_EQ(c.fine, r.fine != nullptr);
        EXPECT_EQ(c.ref, r.ref != nullptr);
        EXPECT_EQ(c.quality, r.quality);
        if (r.fine) {
            // The fine grid starts after the 10 header bytes and 6 cells of 2 bytes, at offset 22.
            EXPECT_EQ(t.data() + 22, r.fine);
        }
        if (r.ref) {
            EXPECT_EQ(t.data() + 22 + (r.fine ? 108 : 0), r.ref);
        }
    }
}

TEST(SpectralTemplateRead, HeaderFieldsAreDelivered) {
    // The two bytes of 0x01F4 differ, so reading them in the wrong order would not give 500.
    const Bytes t = raw_template(3, 2, 9, 0x01F4, cells6());
    const Read r = read(t);
    ASSERT_EQ(0u, r.rc);
    EXPECT_EQ(3, r.cols);
    EXPECT_EQ(2, r.rows);
    EXPECT_EQ(9, r.block);
    EXPECT_EQ(500, r.dpi);
    EXPECT_EQ(t.data() + 10, r.cells);
    // An absent quality is reported as 0, which replaces the 77 set beforehand.
    EXPECT_EQ(0, r.quality);
}

TEST(SpectralTemplateRead, EachMalformedRuleGivesOne) {
    const Bytes good = raw_template(3, 2, 12, 500, cells6());
    struct Case {
        const char* what;
        Bytes bytes;
        size_t length;
    };
    // Changes one byte of a good template. Its check word is zero and so switched off, which
    // leaves the altered field as the reason for the refusal.
    auto with = [&](size_t at, uint8_t v) {
        Bytes b = good;
        b[at] = v;
        return b;
    };
    const Case cases[] = {
        {"shorter than the header", good, 9},
        {"wrong magic", with(1, 0xDB), good.size()},
        {"wrong version", with(2, 3), good.size()},
        {"block size 0", with(3, 0), good.size()},
        {"dpi 0",
         [&] {
             Bytes b = good;
             b[4] = 0;
             b[5] = 0;
             return b;
         }(),
         good.size()},
        {"cells past the length", good, good.size() - 1},
        {"cells past the length (large grid)", with(6, 200), good.size()},
        {"check word does not cancel", with(9, 0x01), good.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(1u, read(c.bytes, c.length).rc);
    }
}

TEST(SpectralTemplateRead, CheckWordIsTheExclusiveOrOfAllBytes) {
    Bytes t = raw_template(3, 2, 12, 500, cells6(), {33});
    uint8_t x = 0;
    for (uint8_t b : t) x ^= b;
    // The check bytes were zero when x was formed, so putting x into one of them brings the total
    // to 0. Flipping one bit of the quality byte afterwards breaks it.
    t[8] = x;  // every byte, the check word's included, now cancels out
    EXPECT_EQ(0u, read(t).rc);
    t.back() ^= 1;
    EXPECT_EQ(1u, read(t).rc);
    // Two zero bytes mean no check at all.
    Bytes unchecked = raw_template(3, 2, 12, 500, cells6(), {33});
    EXPECT_EQ(0u, read(unchecked).rc);
}

TEST(SpectralTemplateRead, EmptyGridPassesAndNullTemplateFails) {
    EXPECT_EQ(0u, read(raw_template(0, 7, 12, 500, {})).rc);
    Read r;
    // A length of 40 is well above the header size, so the null pointer is what gets refused.
    EXPECT_EQ(1u, verify_unpack_template(nullptr, 40, &r.cols, &r.rows, &r.block, &r.dpi, &r.cells, nullptr, &r.quality,
                                         nullptr));
}

TEST(SpectralTemplateRead, TemplateFromTheWriterReadsBack) {
    const Grid g = sample(Field{}, 5, 4, 12);
    const Grid fine = sample(Field{}, 5, 4, 12, 0, 0, 0, 3);
    const uint8_t q = 61, ref[4] = {1, 2, 3, 4};
    const Bytes t = make_template(g, 12, &fine, &q, ref);
    // Each of the 20 cells takes 2 bytes plus 9 fine cells of 2 bytes, 20 in all; the last 5 bytes
    // are the reference and the quality.
    ASSERT_EQ(10u + 20 * 20 + 5, t.size());
    const Read r = read(t);
    ASSERT_EQ(0u, r.rc);
    EXPECT_EQ(61, r.quality);
    ASSERT_NE(nullptr, r.fine);
    EXPECT_EQ(0, memcmp(fine.cells.data(), r.fine, fine.cells.size()));
    EXPECT_EQ(0, memcmp(ref, r.ref, 4));
}

TEST(SpectralHistogram, BinsAreCentredOnMultiplesOf21AndWrap) {
    struct Case {
        uint8_t orientation;
        uint32_t bin;
    };
    // The bin is (orientation + 10) / 21, with 12 wrapping to 0: 241 gives 251 / 21 = 11, and 242
    // gives 252 / 21 = 12, so bin 0.
    const Case cases[] = {{0, 0},    {10, 0},   {11, 1},  {31, 1},  {32, 2},
                          {221, 11}, {241, 11}, {242, 0}, {245, 0}, {255, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.orientation));
        const Bytes cells = {c.orientation, 80, 99, 0};  // the second cell has no data
        uint16_t h[12];
        // The return value counts only cells with data, so the second cell, with frequency 0, adds
        // neither to it nor to a bin.
        EXPECT_EQ(1, qv::spectral::hist_ori(cells.data(), 2, 1, h));
        for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(i == c.bin ? 1 : 0, h[i]) << i;
    }
}
