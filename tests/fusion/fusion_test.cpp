/*
 * Builds EHM and fusion templates from small cards and synthetic block fields, then checks them
 * byte by byte, by their tags, or by splitting them again. Field supplies the orientation and
 * frequency style inputs, Out receives and frees each result, and children() lists the tags inside
 * one group. Later tests feed the output of one call into the next, so writers and readers are
 * checked against each other. The last test repeats a build while making each allocation fail in
 * turn, which relies on a counter shared by the process.
 */
#include "fx_alloc.h"
#include "fxtest.h"
#include "qv_fusion.h"
#include "qv_returncodes.h"
#include "qv_spectral_template.h"

#include <cstdlib>
#include <vector>

using Bytes = std::vector<uint8_t>;

namespace {

// A card as written from a 2011 record: 0x81 minutiae and 0x92 cores under the root.
const Bytes kCard2011 = {0x7F, 0x2E, 0x0C, 0x81, 0x03, 0x10, 0x20, 0x45, 0x92, 0x05, 0x01, 0x40, 0x10, 0x00, 0x20};
// From a 2005 record: the card tags grouped in 0xA1, proprietary data beside it.
const Bytes kCard2005 = {0x7F, 0x2E, 0x0F, 0xA1, 0x05, 0x90, 0x03, 0x01, 0x02,
                         0x03, 0x82, 0x06, 0x98, 0xEC, 0x15, 0xE1, 0x55, 0x66};

// Owns the buffers that f points into, so a Field has to outlive each use of its f, and a copy
// would still point at the buffers of the original.
struct Field {
    Bytes values, fine;
    qv_block_field_t f{};
    Field(uint8_t rows, uint8_t cols, uint8_t base, int16_t row_off = 3, int16_t col_off = -2) {
        values.resize(rows * cols);
        // Values count up from base, so each cell can be recognised in the output: Field(2, 3, 10)
        // holds 10..15.
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = uint8_t(base + i);
        f.flags = 1;
        f.values = values.data();
        f.rows = rows;
        f.cols = cols;
        f.block_size = 12;
        f.row_offset = row_off;
        f.col_offset = col_off;
    }
    // Every block becomes 3 x 3 cells in a grid with 3 * cols cells per row. With three columns,
    // the centre of block (0, 1) lands at 1 * 9 + 3 + 1 = 13. Each cell is the block's value plus
    // its delta.
    void with_fine(const std::vector<int>& deltas) {  // one delta list for every block, centre included
        fine.resize(9 * f.rows * f.cols);
        unsigned fc = 3u * f.cols;
        for (unsigned r = 0; r < f.rows; ++r)
            for (unsigned c = 0; c < f.cols; ++c)
                for (unsigned i = 0; i < 3; ++i)
                    for (unsigned j = 0; j < 3; ++j)
                        fine[(3 * r + i) * fc + 3 * c + j] = uint8_t(values[r * f.cols + c] + deltas[i * 3 + j]);
        f.fine = fine.data();
        f.flags |= 2;
    }
};

// Takes ownership of a buffer that is released with free(). One object may serve several calls
// only while they fail and leave p null, since a second success would lose the first buffer.
struct Out {
    uint8_t* p = nullptr;
    uint32_t n = 0;
    ~Out() { std::free(p); }
    Bytes bytes() const { return Bytes(p, p + n); }
};

// Lists only the direct children of the group, in stored order. A missing group and an empty one
// both give an empty list. The tree is released before returning, so the tags are copied out.
std::vector<uint16_t> children(const Bytes& tmpl, uint16_t group) {
    tlv_node_t* root = nullptr;
    EXPECT_EQ(0u, tlv_parse_buffer(tmpl.data(), tmpl.size(), &root));
    std::vector<uint16_t> tags;
    if (tlv_node_t* g = tlv_find_tag_in_tree(root, group))
        for (tlv_node_t* c = g->first_child; c; c = c->next) tags.push_back(c->tag);
    tlv_delete(root);
    return tags;
}

}  // namespace

TEST(Fusion, LayoutOfEhmAndFusionTemplates) {
    Field o(2, 3, 10), f(2, 3, 50);
    const Bytes pixels(6, 0x80);
    // A null pixel pointer drops the image part 0xC2. Zero rows drop 0xC3 as well, while the
    // fields in 0xC1 remain in all three cases.
    struct {
        const uint8_t* px;
        uint32_t rows, cols;
        std::vector<uint16_t> parts;
    } cases[] = {
        {pixels.data(), 2, 3, {0xC1, 0xC2, 0xC3}},
        {nullptr, 2, 3, {0xC1, 0xC3}},
        {pixels.data(), 0, 3, {0xC1}},
    };
    for (auto& c : cases) {
        Out out;
        ASSERT_EQ(0u, qv_iso_compactcard_to_iso_fusion(kCard2011.data(), kCard2011.size(), &o.f, &f.f, c.px, c.rows,
                                                       c.cols, 3, 77, &out.p, &out.n));
        Bytes t = out.bytes();
        EXPECT_EQ((std::vector<uint16_t>{0x81, 0x92}), children(t, 0xA1));
        EXPECT_EQ(c.parts, children(t, 0xA2));
    }
    // Proprietary data comes along in front of the parts; a broken card gives no card tags.
    Out out;
    ASSERT_EQ(0u,
              qv_iso_compactcard_to_iso_ehm(kCard2005.data(), kCard2005.size(), &o.f, &f.f, 2, 3, 9, &out.p, &out.n));
    EXPECT_EQ((std::vector<uint16_t>{0x90}), children(out.bytes(), 0xA1));
    EXPECT_EQ((std::vector<uint16_t>{0x82, 0xC1, 0xC3}), children(out.bytes(), 0xA2));
    // The card is one byte shorter than its length field says. The call still succeeds and still
    // writes a template, only without card tags.
    Out broken;
    ASSERT_EQ(0u, qv_iso_compactcard_to_iso_ehm(kCard2005.data(), kCard2005.size() - 1, &o.f, &f.f, 2, 3, 9, &broken.p,
                                                &broken.n));
    EXPECT_TRUE(children(broken.bytes(), 0xA1).empty());
    // Mismatched grids: no fields part.
    Field other(3, 3, 0);
    Out nofields;
    ASSERT_EQ(0u, qv_iso_compactcard_to_iso_ehm(kCard2011.data(), kCard2011.size(), &o.f, &other.f, 2, 3, 9,
                                                &nofields.p, &nofields.n));
    EXPECT_EQ((std::vector<uint16_t>{0xC3}), children(nofields.bytes(), 0xA2));
}

TEST(Fusion, PartsSplitBackOutOfTheTemplate) {
    Field o(2, 3, 10, 300, -20), f(2, 3, 50);
    const Bytes pixels = {1, 2, 3, 4, 5, 6};
    Out out;
    ASSERT_EQ(0u, qv_iso_compactcard_to_iso_fusion(kCard2011.data(), kCard2011.size(), &o.f, &f.f, pixels.data(), 2, 3,
                                                   3, 77, &out.p, &out.n));
    tlv_element_t card, fields, image, idim;
    ASSERT_EQ(0u, qv_fusion_to_parts(out.p, out.n, &card, &fields, &image, &idim));
    // The card element is the whole template here, because the parts sit inside the same 7F2E
    // root.
    EXPECT_EQ(out.p, card.value);
    EXPECT_EQ(out.n, card.length);
    // Block size 12, then row offset and rows, column offset and columns, then the values of both
    // fields in turns. Offsets take one byte: 300 is 0x012C and leaves 0x2C = 44, and -20 becomes
    // 0xEC.
    const Bytes want_fields = {12, 44, 2, 0xEC, 3, 10, 50, 11, 51, 12, 52, 13, 53, 14, 54, 15, 55};
    EXPECT_EQ(want_fields, Bytes(fields.value, fields.value + fields.length));
    int32_t ro = 0, co = 0;
    uint16_t rows = 0, cols = 0;
    // Null outputs and a capacity of 0 are accepted, so the dimensions can be read before buffers
    // are provided.
    EXPECT_EQ(0u, qv_fusion_spectral_to_matcher(fields.value, fields.length, nullptr, nullptr, &ro, &co, &rows, &cols,
                                                0, nullptr, nullptr));
    EXPECT_EQ(44, ro);  // 300 keeps its low byte
    EXPECT_EQ(-20, co);
    EXPECT_EQ(2, rows);
    EXPECT_EQ(3, cols);

    const uint8_t* px = nullptr;
    uint16_t ir = 0, ic = 0, hres = 0, vres = 0;
    uint8_t imp = 0;
    ASSERT_EQ(0u, qv_fusion_qvimage_to_parts(image.value, image.length, &px, &ir, &ic, &hres, &vres, &imp));
    EXPECT_EQ(pixels, Bytes(px, px + 6));
    // No resolution was passed when the template was built, so 500 is filled in by the writer. The
    // 3 below is the value given in the call.
    EXPECT_EQ(500, hres);
    EXPECT_EQ(3, imp);
    uint8_t q = 0;
    ASSERT_EQ(0u, qv_fusion_idim_to_parts(idim.value, idim.length, &ir, &ic, &q));
    EXPECT_EQ(2, ir);
    EXPECT_EQ(3, ic);
    EXPECT_EQ(77, q);

    // Without the image it is the same EHM template as one written without pixels.
    Out ehm, direct;
    ASSERT_EQ(0u, qv_fusion_to_ehm(out.p, out.n, &ehm.p, &ehm.n));
    ASSERT_EQ(0u, qv_iso_compactcard_to_iso_fusion(kCard2011.data(), kCard2011.size(), &o.f, &f.f, nullptr, 2, 3, 3, 77,
                                                   &direct.p, &direct.n));
    EXPECT_EQ(direct.bytes(), ehm.bytes());
    Out again;
    // The image is already gone, so removing it again is an error and not a plain copy.
    EXPECT_EQ(5u, qv_fusion_to_ehm(ehm.p, ehm.n, &again.p, &again.n));
    EXPECT_EQ(nullptr, again.p);

    // One byte short or one too many is not one complete element.
    EXPECT_EQ(5u, qv_fusion_to_parts(out.p, out.n - 1, &card, &fields, nullptr, nullptr));
    // Both elements still held results from the earlier call, so tag 0 shows that a failure clears
    // them.
    EXPECT_EQ(0, card.tag);
    EXPECT_EQ(0, fields.tag);
}

TEST(Fusion, VersionOneTemplate) {
    Field o(1, 2, 7), f(1, 2, 9);
    Out out;
    ASSERT_EQ(0u, qv_iso_compactcard_to_ehm(kCard2005.data(), kCard2005.size(), &o.f, &f.f, &out.p, &out.n));
    // 0x1D is 29: the 18 bytes of the card, copied whole, plus the 11 bytes of the fields element.
    Bytes want = {0xE1, 0x1D};
    want.insert(want.end(), kCard2005.begin(), kCard2005.end());
    // Nine bytes of content: block size, row offset 3, one row, column offset -2 as 0xFE, two
    // columns, then the pairs 7, 9 and 8, 10.
    want.insert(want.end(), {0xC1, 0x09, 12, 3, 1, 0xFE, 2, 7, 9, 8, 10});
    EXPECT_EQ(want, out.bytes());
    tlv_element_t card, fields;
    ASSERT_EQ(0u, qv_fusion_to_parts(out.p, out.n, &card, &fields, nullptr, nullptr));
    EXPECT_EQ(kCard2005, Bytes(card.value, card.value + card.length));
    EXPECT_EQ(0xC1, fields.tag);

    Out bad;
    EXPECT_EQ(5u, qv_iso_compactcard_to_ehm(kCard2005.data(), 5, &o.f, &f.f, &bad.p, &bad.n));
    // An empty grid is refused here with 3, a different code from the 5 for a card that is cut
    // short.
    Field empty(0, 0, 0);
    EXPECT_EQ(3u, qv_iso_compactcard_to_ehm(kCard2005.data(), kCard2005.size(), &empty.f, &f.f, &bad.p, &bad.n));
    EXPECT_EQ(nullptr, bad.p);
    // The outer element is complete, but its first child is 0x90 and not a 7F2E card.
    const Bytes not_card = {0xE1, 0x03, 0x90, 0x01, 0x00};
    EXPECT_EQ(5u, qv_fusion_to_parts(not_card.data(), not_card.size(), &card, nullptr, nullptr, nullptr));
}

TEST(Fusion, PackedFineDeltas) {
    // Differences -7..7 quantise to the five symbols.
    Field o(1, 1, 100), f(1, 1, 100);
    // Differences up to 1 become 0, those from 2 to 5 become 1, and 6 or 7 become 2, each with its
    // sign.
    o.with_fine({0, 1, -2, 2, 0, -6, 6, 5, -5});  // centre (index 4) carries no delta
    f.with_fine({-1, 0, 0, 0, 0, 0, 0, 0, 7});
    Out out;
    ASSERT_EQ(0u,
              qv_iso_compactcard_to_iso_ehm(kCard2011.data(), kCard2011.size(), &o.f, &f.f, 1, 1, 0, &out.p, &out.n));
    tlv_element_t fields;
    ASSERT_EQ(0u, qv_fusion_to_parts(out.p, out.n, nullptr, &fields, nullptr, nullptr));
    // o: 0 0 -1 1 -2 2 1 -1 -> 00 00 11 01 100 101 01 11; f: seven zeros, then 2 -> 101
    const Bytes want = {0x00, 0x00, 0x00, 0x07, 12,   3,    1,    0xFE, 1,    100,  100,  0x02,
                        0x00, 0x0A, 0x00, 0x03, 0x0D, 0x95, 0xC0, 0x00, 0x03, 0x00, 0x02, 0x80};
    EXPECT_EQ(want, Bytes(fields.value, fields.value + fields.length));
}

TEST(Fusion, SmallReaders) {
    // A leading 1, then rows and columns with the low byte first: 0x012C = 300 and 0x00C8 = 200.
    // The last byte, 0x4D = 77, is the quality.
    const Bytes idim = {0x01, 0x2C, 0x01, 0xC8, 0x00, 0x4D};
    uint16_t rows = 0, cols = 0;
    uint8_t q = 9;
    ASSERT_EQ(0u, qv_fusion_idim_to_parts(idim.data(), 6, &rows, &cols, &q));
    EXPECT_EQ(300, rows);
    EXPECT_EQ(200, cols);
    EXPECT_EQ(77, q);
    // The quality byte may be missing and then reads as 0. q still holds 77 from the call above,
    // so the reset is visible.
    ASSERT_EQ(0u, qv_fusion_idim_to_parts(idim.data(), 5, &rows, &cols, &q));
    EXPECT_EQ(0, q);
    EXPECT_EQ(5u, qv_fusion_idim_to_parts(idim.data(), 4, &rows, &cols, &q));
    const Bytes v2 = {0x02, 0x2C, 0x01, 0xC8, 0x00};
    EXPECT_EQ(5u, qv_fusion_idim_to_parts(v2.data(), 5, &rows, &cols, nullptr));

    const Bytes px = {1, 2, 3, 4, 5, 6};
    Out img;
    ASSERT_EQ(0u, qv_fusion_qvimage_encode(px.data(), 2, 3, 500, 400, 8, &img.p, &img.n));
    // Unlike the dimensions record above, numbers here have the high byte first. The two
    // resolutions are stored in the reverse order of the arguments, 0x0190 = 400 before 0x01F4 =
    // 500. The header takes 15 bytes and the six pixels follow.
    const Bytes want = {'Q', 'V', 'I', 'T', 0, 1, 0, 2, 0, 3, 0x01, 0x90, 0x01, 0xF4, 8, 1, 2, 3, 4, 5, 6};
    EXPECT_EQ(want, img.bytes());
    // One byte short: dimensions delivered, then refused.
    auto* shorty = static_cast<uint8_t*>(std::malloc(20));
    std::copy(want.begin(), want.begin() + 20, shorty);
    const uint8_t* pixels = reinterpret_cast<const uint8_t*>(1);
    EXPECT_EQ(5u, qv_fusion_qvimage_to_parts(shorty, 20, &pixels, &rows, &cols, nullptr, nullptr, nullptr));
    EXPECT_EQ(nullptr, pixels);
    EXPECT_EQ(2, rows);
    EXPECT_EQ(3, cols);
    // 14 bytes cannot hold even the 15-byte header.
    EXPECT_EQ(5u, qv_fusion_qvimage_to_parts(shorty, 14, &pixels, &rows, &cols, nullptr, nullptr, nullptr));
    std::free(shorty);
}

TEST(Fusion, InsertAppendsToTheParts) {
    Field o(1, 1, 1), f(1, 1, 2);
    Out ehm;
    ASSERT_EQ(0u,
              qv_iso_compactcard_to_iso_ehm(kCard2011.data(), kCard2011.size(), &o.f, &f.f, 1, 1, 0, &ehm.p, &ehm.n));
    const uint8_t curv[4] = {1, 2, 3, 4};
    Out out;
    ASSERT_EQ(0u, qv_iso_fusion_insert(ehm.p, ehm.n, 0xC8, curv, 4, &out.p, &out.n));
    // The new part goes behind the existing ones, and the parts already there keep their order.
    EXPECT_EQ((std::vector<uint16_t>{0xC1, 0xC3, 0xC8}), children(out.bytes(), 0xA2));
    const Bytes no_parts = {0x7F, 0x2E, 0x02, 0xA1, 0x00};
    Out none;
    // A template without an 0xA2 group has nowhere to put the part and gives 14, while an
    // incomplete template gives 5.
    EXPECT_EQ(14u, qv_iso_fusion_insert(no_parts.data(), no_parts.size(), 0xC8, curv, 4, &none.p, &none.n));
    EXPECT_EQ(5u, qv_iso_fusion_insert(ehm.p, ehm.n - 1, 0xC8, curv, 4, &none.p, &none.n));
    EXPECT_EQ(nullptr, none.p);
}

TEST(Fusion, AllocationFailureLeavesOutputsEmpty) {
    Field o(2, 2, 1), f(2, 2, 2);
    const Bytes px(4, 9);
    // Each run uses identical inputs, so the allocations come in the same order and the nth one is
    // the same each time.
    auto run = [&](Out& out) {
        return qv_iso_compactcard_to_iso_fusion(kCard2011.data(), kCard2011.size(), &o.f, &f.f, px.data(), 2, 2, 0, 0,
                                                &out.p, &out.n);
    };
    // A first run without a forced failure counts the allocations. Its result is freed at the end
    // of the inner block.
    fx_alloc_fail_at(0);
    {
        Out out;
        ASSERT_EQ(0u, run(out));
    }
    const long total = fx_alloc_count();
    ASSERT_GT(total, 3);
    // Makes each counted allocation fail once, so every exit on the way is taken.
    for (long nth = 1; nth <= total; ++nth) {
        fx_alloc_fail_at(nth);
        Out out;
        uint32_t rc = run(out);
        // The forced failure is switched off before the checks, so that it cannot affect anything
        // they allocate themselves.
        fx_alloc_fail_at(0);
        // A failed image encoding only leaves the image part out.
        if (rc == 0) {
            EXPECT_NE(nullptr, out.p);
        } else {
            // Any other failed allocation must give 9 and leave no partly built template behind.
            EXPECT_EQ(9u, rc) << nth;
            EXPECT_EQ(nullptr, out.p);
        }
    }
}
