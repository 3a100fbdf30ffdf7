// Records laid out by hand the way other writers produce them: extended data
// blocks whose length counts the 4-byte block header, vendor blocks of types
// the library does not know, and lengths that fit no form.
#include "fxtest.h"
#include "qv_compactcard.h"
#include "qv_iso_extended_data.h"
#include "qv_minutiae_record.h"
#include "qv_returncodes.h"
#include "records.h"

#include <string>

using namespace isoansi;

namespace {

// Builds two-minutia records byte by byte in both editions, gives each a chosen area of extended
// data blocks, and runs the library's validator, readers and card converter over it. block() and
// cat() assemble the area, older() and newer() wrap it in a record, and read() gathers return
// codes and decoded values into one Read for the tests to compare. The tests expect an area to be
// accepted when one reading of the block lengths, with or without the header, holds from its first
// byte to its last, and refused otherwise.
constexpr int kWidth = 400, kHeight = 500;

// A count byte, then six bytes per minutia: the type in the top two bits above a 14-bit column,
// two bytes of row, angle and quality. In the second one 0x01, 0x2C under the type bits gives
// column 0x12C = 300.
void minutiae_of(Bytes& b) {
    put(b, {2});
    put(b, {0x40 | 0x00, 100, 0x00, 200, 64, 80});   // ending at (100, 200)
    put(b, {0x80 | 0x01, 0x2C, 0x00, 150, 10, 60});  // bifurcation at (300, 150)
}

// Overwrites bytes already in b, so the caller must have reserved them; n may be at most 4, since
// v has 32 bits.
void set_be(Bytes& b, size_t at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b[at + i] = uint8_t(v >> (8 * (n - 1 - i)));
}

// Older edition: general header, one finger view, the area.
Bytes older(const Bytes& blocks) {
    Bytes b = {'F', 'M', 'R', 0, ' ', '2', '0', 0};
    // Holds the place of the total length at offset 8, which is known only once the area is in.
    be(b, 0, 4);
    be(b, 0, 2);  // capture equipment
    be(b, kWidth, 2);
    be(b, kHeight, 2);
    be(b, 197, 2);
    be(b, 197, 2);
    put(b, {1, 0, 3, 0x01, 70});  // views, reserved, finger position, view 0 / impression 1, quality
    minutiae_of(b);
    // The area's length counts the blocks alone, not its own two bytes, and is 0 for an empty
    // area.
    be(b, blocks.size(), 2);
    b.insert(b.end(), blocks.begin(), blocks.end());
    set_be(b, 8, uint32_t(b.size()), 4);
    return b;
}

// Newer edition: general header, one representation, the area.
Bytes newer(const Bytes& blocks) {
    Bytes b = {'F', 'M', 'R', 0, '0', '3', '0', 0};
    be(b, 0, 4);
    put(b, {0, 1, 0});  // one representation, no certification blocks
    be(b, 0, 4);        // representation length
    b.insert(b.end(), 9, 0xFF);
    put(b, {0});
    be(b, 0x1234, 2);
    be(b, 0x5678, 2);
    put(b, {1, 70, 0x01, 0x02, 0, 0});  // one quality block: score, vendor, algorithm
    put(b, {3, 0});
    be(b, 197, 2);
    be(b, 197, 2);
    put(b, {1});
    be(b, kWidth, 2);
    be(b, kHeight, 2);
    put(b, {0x60});
    minutiae_of(b);
    be(b, blocks.size(), 2);
    b.insert(b.end(), blocks.begin(), blocks.end());
    set_be(b, 8, uint32_t(b.size()), 4);
    // The representation starts at offset 15 with this very field, so the length includes its own
    // four bytes: a record without blocks has 66 bytes and stores 51 here.
    set_be(b, 15, uint32_t(b.size() - 15), 4);
    return b;
}

// extra bends the stored length without touching the data. For the 11 bytes of kPoints the length
// is 11 in the library's form, 15 with the header counted, and 14 with the header counted and
// extra -1.
Bytes block(uint16_t type, const Bytes& data, bool header_counted, int extra = 0) {
    Bytes b;
    be(b, type, 2);
    be(b, data.size() + (header_counted ? 4 : 0) + extra, 2);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}

// One core at (100, 120) with angle 30; one delta at (300, 80) without angles.
const Bytes kPoints = {1, 0x40, 100, 0, 120, 30, 1, 0x01, 0x2C, 0, 80};
// 100 x 125 pixel cells, 2 bits: a 4 x 4 grid in four bytes.
const Bytes kCells = {100, 125, 2, 0x1B, 0xE4, 0xFF, 0x00};
// Cells fill each byte from its lowest bits up, in steps of 33: 0x1B holds 3, 2, 1, 0 in that
// order, hence 99, 66, 33, 0.
const Bytes kCellValues = {99, 66, 33, 0, 0, 33, 66, 99, 99, 99, 99, 99, 0, 0, 0, 0};

// The newer edition puts four bytes before the cells, the same vendor and algorithm values that
// newer() writes in its quality block.
Bytes zonal(bool is_newer) { return is_newer ? cat({{0x01, 0x02, 0, 0}, kCells}) : kCells; }

// A 2005 writer's vendor block: length 5, one data byte.
Bytes vendor_one_byte() { return {0x01, 0x44, 0x00, 0x05, 0x7A}; }

struct Read {
    uint32_t points_rc = 0, quality_rc = 0, card_rc = 0, valid_rc = 0;
    qv_ref_points_t cores{}, deltas{};
    Bytes cells;
    Bytes card;
};

// Runs every reader on one exactly sized copy and moves the results into vectors, so that they
// outlive the buffers freed here. A failed call leaves its vector empty.
Read read(const Bytes& rec) {
    Read out;
    Heap h(rec);
    out.valid_rc = qv_is_iso19794_2(h.p, uint32_t(rec.size()));
    out.points_rc = qv_iso19794_2_to_ref_points(h.p, &out.cores, &out.deltas);
    bal_quality_field_t q{};
    out.quality_rc = qv_iso19794_2_to_quality_field(h.p, &q);
    if (out.quality_rc == QVI_OK) out.cells = Bytes(q.values, q.values + q.cell_rows * q.cell_cols);
    // q starts zeroed, so this is a harmless free of null if the reader set no values.
    std::free(q.values);
    uint8_t* card = nullptr;
    uint32_t n = 0;
    out.card_rc = qv_convert_iso_standard_to_compactcard(h.p, 128, &card, &n);
    if (out.card_rc == QVI_OK) out.card = Bytes(card, card + n);
    std::free(card);
    return out;
}

}  // namespace

TEST(OtherWriters, BlockLengthsWithOrWithoutTheirHeader) {
    struct Case {
        const char* what;
        // A plain function pointer takes only lambdas without captures, so the edition comes in as
        // an argument.
        Bytes (*blocks)(bool is_newer);
        bool points, cells;
    };
    const Case cases[] = {
        {"own form",
         [](bool n) {
             return cat({block(2, kPoints, false), block(3, zonal(n), false)});
         },
         true, true},
        {"header counted",
         [](bool n) {
             return cat({block(2, kPoints, true), block(3, zonal(n), true)});
         },
         true, true},
        {"header counted, one block", [](bool) { return block(2, kPoints, true); }, true, false},
        {"vendor block first, header counted",
         [](bool n) {
             // Without the header counted, the vendor block's length 5 would take its one data
             // byte and the four header bytes of the next block. Points also come after cells
             // here, yet the card must equal the one built in the usual order.
             return cat({vendor_one_byte(), block(3, zonal(n), true), block(2, kPoints, true)});
         },
         true, true},
        {"vendor block alone, header counted", [](bool) { return vendor_one_byte(); }, false, false},
        {"unknown block between, own form",
         [](bool n) {
             return cat({block(2, kPoints, false), block(0xEB01, {9, 9, 9}, false), block(3, zonal(n), false)});
         },
         true, true},
        {"unknown block between, header counted",
         [](bool n) {
             return cat({block(2, kPoints, true), block(0xEB01, {9, 9, 9}, true), block(3, zonal(n), true)});
         },
         true, true},
        {"orientation block the card cannot carry",
         [](bool) {
             return cat({block(0xED0F, {16, 0, 0, 0, 0, 1, 1, 100}, true), block(2, kPoints, true)});
         },
         true, false},
    };
    for (const bool is_newer : {false, true}) {
        // The card of the record in the library's own form with the same blocks.
        const Read own =
            read((is_newer ? newer : older)(cat({block(2, kPoints, false), block(3, zonal(is_newer), false)})));
        ASSERT_EQ(own.card_rc, QVI_OK);
        for (const Case& c : cases) {
            const std::string what = std::string(c.what) + (is_newer ? ", newer" : ", older");
            const Read r = read((is_newer ? newer : older)(c.blocks(is_newer)));
            EXPECT_EQ(r.valid_rc, QVI_OK) << what;
            ASSERT_EQ(r.points_rc, QVI_OK) << what;
            ASSERT_EQ(r.quality_rc, QVI_OK) << what;
            ASSERT_EQ(r.card_rc, QVI_OK) << what;
            if (c.points) {
                // The count is asserted before points[0] is looked at; a record without such a
                // block still reads as QVI_OK, with counts of 0.
                ASSERT_EQ(r.cores.count, 1u) << what;
                EXPECT_EQ(r.cores.points[0].col, 100) << what;
                EXPECT_EQ(r.cores.points[0].row, 120) << what;
                EXPECT_EQ(r.cores.points[0].angle[0], 30) << what;
                ASSERT_EQ(r.deltas.count, 1u) << what;
                EXPECT_EQ(r.deltas.points[0].col, 300) << what;
                EXPECT_EQ(r.deltas.points[0].row, 80) << what;
                EXPECT_EQ(r.deltas.points[0].angle_valid, 0u) << what;
            } else {
                EXPECT_EQ(r.cores.count + r.deltas.count, 0u) << what;
            }
            EXPECT_EQ(r.cells, c.cells ? kCellValues : Bytes{}) << what;
            tlv_element_t e;
            // Comparing the two truth values checks both ways: the element is there when the block
            // was, and absent when it was not.
            EXPECT_EQ(qv_cc_read_extended_data(r.card.data(), 1, 0x92, &e) == QVI_OK, c.points) << what;
            EXPECT_EQ(qv_cc_read_extended_data(r.card.data(), 1, 0x94, &e) == QVI_OK, c.cells) << what;
            // The reference card holds points and cells, so only cases with both can match it byte
            // for byte. That match also shows that unknown blocks leave no trace in the card.
            if (c.points && c.cells) {
                EXPECT_EQ(r.card, own.card) << what;
            }
        }
        // The card's cores: the block's entry in card units, angle kept.
        tlv_element_t e;
        ASSERT_EQ(qv_cc_read_extended_data(own.card.data(), 1, 0x92, &e), QVI_OK);
        // At 197 pixels per centimetre, 100 * 100 / 197 = 50.8 becomes 51 and 120 * 100 / 197 =
        // 60.9 becomes 61.
        EXPECT_EQ(Bytes(e.value, e.value + e.length), (Bytes{1, 0x40, 51, 0, 61, 30}));
        ASSERT_EQ(qv_cc_read_extended_data(own.card.data(), 1, 0x94, &e), QVI_OK);
        // The packed cells arrive unchanged, and the newer edition's four leading bytes are gone,
        // so one expectation serves both editions.
        EXPECT_EQ(Bytes(e.value, e.value + e.length), (Bytes{19, 4, 4, 2, 0x1B, 0xE4, 0xFF, 0x00}));
    }
}

TEST(OtherWriters, LengthsThatFitNoFormAreRefused) {
    struct Case {
        const char* what;
        Bytes (*blocks)(bool is_newer);
    };
    // Each area fails under both readings. With 11 data bytes and length 13, the block needs 17 of
    // the 15 bytes if the header is extra, and leaves 2 over if it is counted.
    const Case cases[] = {
        {"two bytes more than the data", [](bool) { return block(2, kPoints, false, 2); }},
        {"one byte less than data and header", [](bool) { return block(2, kPoints, true, -1); }},
        {"header counted, then own form",
         [](bool n) {
             // Counting headers, the older edition's second block has length 7 and ends four bytes
             // early; the leftover 0x1B, 0xE4, 0xFF, 0x00 then claims a length of 0xFF00.
             return cat({block(2, kPoints, true), block(3, zonal(n), false)});
         }},
        {"length 3 over two data bytes", [](bool) { return Bytes{0x01, 0x44, 0x00, 0x03, 0x00, 0x00}; }},
        {"area ends inside a block header",
         [](bool) {
             return cat({block(2, kPoints, false), {0x00, 0x03}});
         }},
    };
    for (const bool is_newer : {false, true}) {
        for (const Case& c : cases) {
            const std::string what = std::string(c.what) + (is_newer ? ", newer" : ", older");
            const Bytes rec = (is_newer ? newer : older)(c.blocks(is_newer));
            const Read r = read(rec);
            EXPECT_EQ(r.valid_rc, QVI_MALFORMED) << what;
            EXPECT_EQ(r.points_rc, QVI_MALFORMED) << what;
            // The quality reader reports the same bad area under a code of its own.
            EXPECT_EQ(r.quality_rc, QVI_MALFORMED_ELEMENT) << what;
            EXPECT_EQ(r.card_rc, QVI_MALFORMED) << what;
            // The minutiae themselves stay readable.
            Heap h(rec);
            qv_minutiastruct_t ms{};
            ASSERT_EQ(qv_iso19794_2_to_minutiastruct(h.p, &ms), QVI_OK) << what;
            EXPECT_EQ(ms.count, 2) << what;
            EXPECT_EQ(ms.minutiae[1].col, 300) << what;
        }
    }
}

TEST(OtherWriters, AppendingKeepsTheLibrarysFormAndRefusesMixing) {
    // The block expected below stores the column first, so this point is row 7, column 8, with no
    // valid angle.
    const qv_ref_points_t one = {1, {{7, 8, {0, 0, 0}, 0}}, 1};
    for (const bool is_newer : {false, true}) {
        // An area in the other form would no longer tile once a block of the
        // library's form follows it.
        const Bytes foreign = (is_newer ? newer : older)(vendor_one_byte());
        Heap h(foreign);
        // A refusal must leave the caller's pointer as it was, since Heap still frees it.
        uint8_t* was = h.p;
        EXPECT_EQ(qv_iso19794_2_extend_ref_points(&h.p, &one, nullptr), QVI_NOT_SUPPORTED);
        EXPECT_EQ(h.p, was);
        // An empty area and one in the library's form take the library's form.
        for (const Bytes& blocks : {Bytes{}, block(0xEB01, {1, 2, 3}, false)}) {
            // The call may replace the buffer through &g.p, and Heap then frees the new one.
            Heap g((is_newer ? newer : older)(blocks));
            ASSERT_EQ(qv_iso19794_2_extend_ref_points(&g.p, &one, nullptr), QVI_OK);
            const uint32_t len = qv_iso19794_2_get_length(g.p);
            const Bytes got = bytes(g.p, len);
            // The new block is the record's tail: type 2, length 6 without the header, one core,
            // and a delta count of 0 for the null argument.
            EXPECT_EQ(Bytes(got.end() - 10, got.end()), (Bytes{0, 2, 0, 6, 1, 0, 8, 0, 7, 0}));
            EXPECT_EQ(qv_is_iso19794_2(g.p, len), QVI_OK);
        }
    }
}
