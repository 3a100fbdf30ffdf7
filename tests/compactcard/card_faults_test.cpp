// Malformed records and cards, allocation failures, the proprietary-data
// rewrite, the container normalisation and the template readers that reach
// the minutiae through a card.
#include "card_helpers.h"
#include "fx_alloc.h"
#include "fxtest.h"
#include "qv_compactcard.h"
#include "qv_fusion.h"
#include "qv_returncodes.h"
#include "qv_template_container.h"

#include <functional>

using namespace cardtest;
using isoansi::M;
using isoansi::minutiae;

namespace {

// Overwrites n bytes from offset at with v, most significant byte first, filling from the last
// byte backwards. With v = 27 and n = 4 the bytes become 0, 0, 0, 27. Bits of v above n bytes are
// dropped, and at() throws if an offset lies outside the record.
void set_be(Bytes& b, size_t at, uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i, v >>= 8) b.at(at + i) = uint8_t(v);
}

// Appends a raw block to a record whose extended data comes last.
Bytes with_block(Bytes rec, bool newer, uint16_t type, const Bytes& data) {
    // The last header byte counts the minutiae, which take six bytes each, and the extended data
    // follows them. With three minutiae it starts at 28 + 18 = 46 in the older layout and at 52 +
    // 18 = 70 in the newer one.
    const size_t ext = newer ? 52 + 6 * rec[51] : 28 + 6 * rec[27];
    const uint32_t size = 4 + uint32_t(data.size());
    // Each length that encloses the block grows by the block's full size, including its four bytes
    // of type and length. The block's own length field, appended below, counts the data alone.
    // Keeping these lengths consistent means a refusal comes from the block's content and not from
    // a wrong record length.
    set_be(rec, ext, isoansi::get_be(rec, ext, 2) + size, 2);
    set_be(rec, 8, uint32_t(rec.size()) + size, 4);
    if (newer) set_be(rec, 15, isoansi::get_be(rec, 15, 4) + size, 4);
    isoansi::be(rec, type, 2);
    isoansi::be(rec, data.size(), 2);
    rec.insert(rec.end(), data.begin(), data.end());
    return rec;
}

// The lengths 47 and 71 used in the malformed records below depend on there being exactly three
// minutiae here.
const qv_minutiastruct_t kThree = minutiae({{40, 50, 1, 64, 80}, {90, 100, 2, 128, 60}, {7, 9, 0, 3, 1}}, 96, 120);

Bytes to_card_checked(const Bytes& iso) {
    Heap h(iso);
    Out out;
    // A fatal gtest assertion needs a function returning void, so a failure is only recorded here
    // and the caller goes on.
    EXPECT_EQ(qv_convert_iso_standard_to_compactcard(h.p, 128, &out.p, &out.n), QVI_OK);
    return out.bytes();
}

// Returns the code of one conversion and checks that a failed one leaves the output pointer null,
// so a caller has nothing to free. The conversion is a parameter because some cases need the entry
// point that takes a single layout.
uint32_t iso_to_card_rc(const Bytes& iso, uint32_t (*fn)(const uint8_t*, int, uint8_t**, uint32_t*)) {
    Heap h(iso);
    Out out;
    const uint32_t rc = fn(h.p, 128, &out.p, &out.n);
    if (rc != QVI_OK) {
        EXPECT_EQ(out.p, nullptr);
    }
    return rc;
}

}  // namespace

// Each case breaks one rule in a record that is otherwise valid. The unedited records are
// converted as well, which shows that the refusals come from the edits and not from the base
// records.
TEST(CompactCardFaults, MalformedRecordsAreRefused) {
    const Bytes older = iso_record(false, kThree);
    const Bytes newer = iso_record(true, kThree);
    const qv_ref_points_t cores = points({{10, 10, {1, 0, 0}, 1}});
    const Bytes older_points = iso_record(false, kThree, &cores);
    const auto any = qv_convert_iso_standard_to_compactcard;
    struct Case {
        const char* rule;
        Bytes rec;
        uint32_t (*fn)(const uint8_t*, int, uint8_t**, uint32_t*);
    };
    // Takes the record by value, so the shared base records stay intact for the other cases.
    auto edit = [](Bytes b, const std::function<void(Bytes&)>& f) {
        f(b);
        return b;
    };
    // Several values sit just past a limit. An older record of three minutiae needs 28 + 18 + 2 =
    // 48 bytes including the extended-data length, so 47 is one short; the newer one needs 52 + 18
    // + 2 = 72, so 71 is one short. In the record with cores the extended data starts at 46, which
    // puts the block's type at 48, its length at 50 and the core count at 52.
    const Case cases[] = {
        {"format identifier", edit(older, [](Bytes& b) { b[1] = 'X'; }), any},
        {"older record length below its header", edit(older, [](Bytes& b) { set_be(b, 8, 27, 4); }), any},
        {"older record with two finger views", edit(older, [](Bytes& b) { b[22] = 2; }), any},
        {"older record length below its minutiae", edit(older, [](Bytes& b) { set_be(b, 8, 47, 4); }), any},
        {"newer record length below its header", edit(newer, [](Bytes& b) { set_be(b, 8, 48, 4); }), any},
        {"newer record length below its minutiae", edit(newer, [](Bytes& b) { set_be(b, 8, 71, 4); }), any},
        {"newer record with two representations", edit(newer, [](Bytes& b) { set_be(b, 12, 2, 2); }), any},
        {"newer minutia field too short for an angle", edit(newer, [](Bytes& b) { b[50] = 0x40; }), any},
        {"block passing the record length", edit(older_points, [](Bytes& b) { set_be(b, 50, 200, 2); }), any},
        {"cores running past their block", edit(older_points, [](Bytes& b) { b[52] = 3; }), any},
        {"points block without its deltas count", with_block(older, false, 2, {0}), any},
        {"zonal quality block without its fixed bytes", with_block(older, false, 3, {8, 8}), any},
        {"newer zonal quality block without its fixed bytes", with_block(newer, true, 3, {0xFE, 0x17, 0, 0, 8, 8}),
         any},
        {"newer record given to the older conversion", newer, qv_convert_iso_v2_standard_to_compactcard},
        {"older record given to the newer conversion", older, qv_convert_iso_v3_standard_to_compactcard},
    };
    // The unedited records convert.
    EXPECT_EQ(iso_to_card_rc(older, any), QVI_OK);
    EXPECT_EQ(iso_to_card_rc(newer, any), QVI_OK);
    EXPECT_EQ(iso_to_card_rc(older_points, any), QVI_OK);
    for (const Case& c : cases) EXPECT_EQ(iso_to_card_rc(c.rec, c.fn), QVI_MALFORMED) << c.rule;
}

// Runs each broken card through both record conversions and the minutiae reader, since all three
// have to refuse it. The record conversions must also leave the output pointer null.
TEST(CompactCardFaults, MalformedCardsAreRefused) {
    const Bytes mins = tlv(0x81, {10, 10, 0x40});
    const Bytes good = tlv(0x7F2E, mins);
    // 65533 bytes still fit a 16-bit count by themselves, but not together with the four bytes of
    // type and length that a record block adds: 65537 is above 65535.
    Bytes big_zonal = {246, 1, 1, 2};
    big_zonal.resize(65533, 0);
    struct Case {
        const char* rule;
        Bytes card;
        int64_t length;  // -1: the card's size
    };
    // A minutia takes three bytes here, so an element of 10 bytes cannot be divided into whole
    // minutiae, and 3 * 256 bytes hold one minutia more than a one-byte count can express.
    const Case cases[] = {
        {"root passing the given length", good, int64_t(good.size()) - 1},
        {"no bytes", {}, 0},
        {"root that is not a card", tlv(0x7F2F, mins), -1},
        {"no minutiae element", tlv(0x7F2E, tlv(0x92, {0})), -1},
        {"minutiae element of 10 bytes", tlv(0x7F2E, tlv(0x81, Bytes(10, 1))), -1},
        {"more minutiae than a record counts", tlv(0x7F2E, tlv(0x81, Bytes(3 * 256, 1))), -1},
        {"cores running past their element", tlv(0x7F2E, cat({mins, tlv(0x92, {2, 0, 1, 0, 1})})), -1},
        {"bytes after the cores", tlv(0x7F2E, cat({mins, tlv(0x92, {1, 0, 1, 0, 1, 7})})), -1},
        {"delta with angles cut short", tlv(0x7F2E, cat({mins, tlv(0x93, {1, 0x40, 1, 0, 1, 5, 6})})), -1},
        {"zonal quality without its fixed bytes", tlv(0x7F2E, cat({mins, tlv(0x94, {246, 1, 1})})), -1},
        {"zonal cell size over one byte", tlv(0x7F2E, cat({mins, tlv(0x94, {7, 1, 1, 2, 0})})), -1},
        {"extended data over its 16-bit length", tlv(0x7F2E, cat({mins, tlv(0x94, big_zonal)})), -1},
    };
    for (const Case& c : cases) {
        const uint32_t length = c.length < 0 ? uint32_t(c.card.size()) : uint32_t(c.length);
        Heap h(c.card);
        for (bool newer : {false, true}) {
            Out out;
            const uint32_t rc = newer ? qv_convert_iso_compactcard_to_standard_v3(h.p, length, &out.p)
                                      : qv_convert_iso_compactcard_to_standard(h.p, length, &out.p);
            EXPECT_EQ(rc, QVI_MALFORMED) << c.rule;
            EXPECT_EQ(out.p, nullptr) << c.rule;
        }
        qv_minutiastruct_t ms{};
        EXPECT_EQ(qv_convert_iso_compactcard_to_minutiastruct(h.p, length, &ms), QVI_MALFORMED) << c.rule;
    }
    // The base card has to convert, otherwise the refusals above would prove nothing.
    Heap h(good);
    Out out;
    EXPECT_EQ(qv_convert_iso_compactcard_to_standard(h.p, uint32_t(good.size()), &out.p), QVI_OK);
}

// Runs each conversion once without a failure to count its allocations, then once per allocation
// with that one refused. Each refusal must give QVI_NO_MEMORY and no output.
TEST(CompactCardFaults, AllocationFailureLeavesNothing) {
    const qv_ref_points_t cores = points({{30, 40, {1, 0, 0}, 1}});
    const qv_ref_points_t deltas = points({{60, 70, {1, 2, 3}, 1}});
    // 12 by 15 cells of size 8 span 96 by 120, the dimensions given to kThree.
    uint8_t cells[12 * 15] = {};
    const bal_quality_field_t zq{1, cells, 15, 12, 8, 8};
    const Bytes older = iso_record(false, kThree, &cores, &deltas, &zq);
    const Bytes newer = iso_record(true, kThree, &cores, &deltas, &zq);
    const Bytes card = to_card_checked(older);
    // The inputs are built before a failure is armed, so the runs start from complete records and
    // a complete card.
    Heap rec_old(older), rec_new(newer), hcard(card);
    const std::vector<std::pair<const char*, std::function<uint32_t(Out&)>>> runs = {
        {"older record to card",
         [&](Out& o) { return qv_convert_iso_standard_to_compactcard(rec_old.p, 128, &o.p, &o.n); }},
        {"newer record to card",
         [&](Out& o) { return qv_convert_iso_standard_to_compactcard(rec_new.p, 128, &o.p, &o.n); }},
        {"minutiae to card",
         [&](Out& o) { return qv_convert_minutiastruct_to_iso_compactcard_v3(&kThree, 128, &o.p, &o.n); }},
        {"card to older record",
         [&](Out& o) { return qv_convert_iso_compactcard_to_standard(hcard.p, uint32_t(card.size()), &o.p); }},
        {"card to newer record",
         [&](Out& o) { return qv_convert_iso_compactcard_to_standard_v3(hcard.p, uint32_t(card.size()), &o.p); }},
        {"card to minutiae",
         [&](Out&) {
             qv_minutiastruct_t ms{};
             return qv_convert_iso_compactcard_to_minutiastruct(hcard.p, uint32_t(card.size()), &ms);
         }},
        {"proprietary data",
         [&](Out& o) {
             // The rewrite replaces the buffer behind the pointer it is given, so each run needs
             // its own heap copy of the card.
             o.p = static_cast<uint8_t*>(std::malloc(card.size()));
             std::memcpy(o.p, card.data(), card.size());
             uint8_t* before = o.p;
             const uint32_t rc = qv_iso_compactcard_extend_proprietary_data(&o.p, &kThree, &o.n);
             if (rc != QVI_OK) {
                 // The holder keeps its card.
                 EXPECT_EQ(o.p, before);
                 EXPECT_EQ(Bytes(o.p, o.p + card.size()), card);
                 // The card is still the holder's after a failure. Freeing it and clearing the
                 // pointer here lets the common null check in the loop below serve this case too.
                 std::free(o.p);
                 o.p = nullptr;
             }
             return rc;
         }},
    };
    for (const auto& [name, run] : runs) {
        // Zero arms no failure and restarts the count, so the clean run alone determines the
        // total.
        fx_alloc_fail_at(0);
        {
            Out out;
            ASSERT_EQ(run(out), QVI_OK) << name;
        }
        const long total = fx_alloc_count();
        // With a total of zero the loop below would pass without testing a thing.
        ASSERT_GT(total, 0) << name;
        for (long nth = 1; nth <= total; ++nth) {
            fx_alloc_fail_at(nth);
            Out out;
            const uint32_t rc = run(out);
            fx_alloc_fail_at(0);
            EXPECT_EQ(rc, QVI_NO_MEMORY) << name << " allocation " << nth;
            EXPECT_EQ(out.p, nullptr) << name << " allocation " << nth;
        }
    }
}

// Rewrites cards of several layouts and compares the resulting nesting of tags, written as a shape
// string. A lone minutiae element stays directly under the root, while minutiae with further
// elements are grouped under A1 in ascending tag order. The new 82 element follows them and
// replaces an earlier one, so repeated rewrites do not pile up.
TEST(CompactCardProprietary, RewriteGroupsTheCardTagsAndAddsOneBytePerMinutia) {
    const Bytes mins81 = tlv(0x81, {1, 2, 3, 4, 5, 6}), mins90 = tlv(0x90, {1, 2, 3});
    const Bytes cores = tlv(0x92, {0});
    const struct {
        const char* what;
        Bytes card;
        const char* shape;
    } cases[] = {
        {"newer card, minutiae only", tlv(0x7F2E, mins81), "7F2E{81,82}"},
        {"newer card with cores", tlv(0x7F2E, cat({mins81, cores})), "7F2E{A1{81,92},82}"},
        {"older card", tlv(0x7F2E, tlv(0xA1, mins90)), "7F2E{A1{90},82}"},
        {"old proprietary data dropped", tlv(0x7F2E, cat({mins81, tlv(0x82, {9, 9})})), "7F2E{81,82}"},
        {"tags the library never writes carried along",
         tlv(0x7F2E, cat({tlv(0xA1, cat({tlv(0x95, {5}), mins90, tlv(0x91, {1})})), cores})),
         "7F2E{A1{90,91,92,95},82}"},
    };
    // The last four expected bytes of element 82 belong to these minutiae, quality level in the
    // high half and wavelength in the low half. Quality 50 gives 50 * 16 / 100 = 8 and, with
    // wavelength 7, the byte 0x87. Quality 93 gives 14.88, rounded down to 14, and with wavelength
    // 0 the byte 0xE0.
    qv_minutiastruct_t ms = minutiae({{1, 1, 1, 0, 50}, {2, 2, 1, 0, 100}, {3, 3, 1, 0, 0}, {4, 4, 1, 0, 93}});
    // 0x1F needs five bits but only four are available, so the expected byte for the third minutia
    // is 0x0F.
    const uint8_t wavelengths[] = {7, 3, 0x1F, 0};
    for (int i = 0; i < 4; ++i) ms.minutiae[i].wavelength = wavelengths[i];
    for (const auto& c : cases) {
        Out o;
        o.p = static_cast<uint8_t*>(std::malloc(c.card.size()));
        std::memcpy(o.p, c.card.data(), c.card.size());
        ASSERT_EQ(qv_iso_compactcard_extend_proprietary_data(&o.p, &ms, &o.n), QVI_OK) << c.what;
        const Bytes out = o.bytes();
        EXPECT_EQ(shape(out), c.shape) << c.what;
        // Quality 100 takes the top level 15 instead of wrapping to 0.
        EXPECT_EQ(value_of(out, 0x82), Bytes({0x98, 0xEC, 0x15, 0xE1, 0x87, 0xF3, 0x0F, 0xE0})) << c.what;
        EXPECT_EQ(value_of(out, 0x92).size(), value_of(c.card, 0x92).size());
        // The length read from the card's own header must agree with the one the rewrite reports.
        EXPECT_EQ(qv_iso19794_2_compact_card_get_length(o.p), o.n);
    }
    // Not a card: the holder keeps its buffer.
    const Bytes not_card = tlv(0x7F2F, mins81);
    Out o;
    o.p = static_cast<uint8_t*>(std::malloc(not_card.size()));
    std::memcpy(o.p, not_card.data(), not_card.size());
    uint8_t* before = o.p;
    EXPECT_EQ(qv_iso_compactcard_extend_proprietary_data(&o.p, &ms, &o.n), QVI_MALFORMED);
    EXPECT_EQ(o.p, before);
}

namespace {

// A container with heap block fields, as extraction leaves it.
struct Container {
    qv_template_container_t* tc = qv_template_container_alloc();
    ~Container() { qv_template_container_free(tc); }
    // Numbers the cells in row order, modulo 256, so a test can tell from a value which source
    // cell ended up in a place. The offsets are nonzero to show whether a crop carries them over.
    static void field(qv_block_field_t& f, int rows, int cols, int block) {
        f.rows = uint8_t(rows);
        f.cols = uint8_t(cols);
        f.block_size = uint8_t(block);
        f.row_offset = 5;
        f.col_offset = -3;
        f.values = static_cast<uint8_t*>(std::malloc(size_t(rows) * cols));
        for (int i = 0; i < rows * cols; ++i) f.values[i] = uint8_t(i);
    }
    // Sets the image size and fills the list from the start; the count is both the write position
    // and the final number of entries.
    void minutiae_at(std::initializer_list<std::pair<int, int>> rc, int rows, int cols) {
        tc->minutiae.rows = int16_t(rows);
        tc->minutiae.cols = int16_t(cols);
        tc->minutiae.count = 0;
        for (auto [r, c] : rc) tc->minutiae.minutiae[tc->minutiae.count++] = {int16_t(r), int16_t(c), 0, 1, 50, 5};
    }
};

}  // namespace

// The largest row, 580, has to come down by 89 to land on 491, and rounding up to whole blocks of
// 16 makes that 96, or six block rows. Row 120 therefore becomes 24 and the height 600 becomes
// 504. The largest column, 280, already fits, so columns and field widths stay as they are.
TEST(CompactCardNormalize, ShiftsByWholeBlocksAndCropsTheFields) {
    Container c;
    c.minutiae_at({{120, 20}, {580, 280}, {300, 150}}, 600, 300);
    Container::field(c.tc->orientation, 38, 19, 16);
    Container::field(c.tc->frequency, 36, 18, 16);
    c.tc->cores.count = 1;
    c.tc->cores.points[0] = {200, 100, {0, 0, 0}, 0};
    c.tc->deltas.count = 1;
    c.tc->deltas.points[0] = {50, 60, {0, 0, 0}, 0};  // lies above the shift
    qv_normalize_for_isocc(c.tc);
    const qv_minutiastruct_t& ms = c.tc->minutiae;
    EXPECT_EQ(ms.minutiae[0].row, 24);
    EXPECT_EQ(ms.minutiae[1].row, 484);
    EXPECT_EQ(ms.minutiae[2].row, 204);
    EXPECT_EQ(ms.minutiae[1].col, 280);
    EXPECT_EQ(ms.rows, 504);
    EXPECT_EQ(ms.cols, 300);
    EXPECT_EQ(c.tc->cores.points[0].row, 104);
    // 50 - 96 would be -46, so the row is held at 0 and the point is kept.
    EXPECT_EQ(c.tc->deltas.points[0].row, 0);
    const qv_block_field_t& o = c.tc->orientation;
    EXPECT_EQ(o.rows, 32);
    EXPECT_EQ(o.cols, 19);
    // Block row 6 of the source has become row 0, so the first cell holds 6 * 19 = 114.
    EXPECT_EQ(o.values[0], uint8_t(6 * 19));
    // The last cell is still the source's last one: 37 * 19 + 18 = 721, which is 209 in eight
    // bits.
    EXPECT_EQ(o.values[31 * 19 + 18], uint8_t(37 * 19 + 18));
    EXPECT_EQ(o.block_size, 16);
    EXPECT_EQ(o.row_offset, 5);
    const qv_block_field_t& f = c.tc->frequency;
    EXPECT_EQ(f.rows, 30);
    EXPECT_EQ(f.cols, 18);
    EXPECT_EQ(f.values[0], uint8_t(6 * 18));
}

TEST(CompactCardNormalize, FineFieldsAreCutWithTheirBlocks) {
    Container c;
    c.minutiae_at({{120, 20}, {580, 280}}, 600, 300);
    Container::field(c.tc->orientation, 38, 19, 16);
    // Each sub-block holds its block row and column, so a misaligned crop shows.
    qv_block_field_t& o = c.tc->orientation;
    // The fine array holds three by three sub-blocks for each block, hence the factor of nine.
    o.fine = static_cast<uint8_t*>(std::malloc(size_t(9) * 38 * 19));
    for (int r = 0; r < 3 * 38; ++r)
        for (int col = 0; col < 3 * 19; ++col) o.fine[r * 3 * 19 + col] = uint8_t(r / 3 * 4 + col / 3 % 4);
    qv_normalize_for_isocc(c.tc);
    // The loops below take their bounds from the cropped field, so a wrong row count has to end
    // the test here.
    ASSERT_EQ(o.rows, 32);  // six block rows cut
    ASSERT_NE(nullptr, o.fine);
    // Dividing a fine row by three gives its block row, and adding the six rows cut gives the
    // block row it came from.
    for (int r = 0; r < 3 * o.rows; ++r)
        for (int col = 0; col < 3 * o.cols; ++col)
            ASSERT_EQ(o.fine[r * 3 * o.cols + col], uint8_t((r / 3 + 6) * 4 + col / 3 % 4)) << r << "," << col;
}

TEST(CompactCardNormalize, ShiftLargerThanTheFieldLeavesItEmpty) {
    // Six block rows of shift on a field of four: the crop has nothing left
    // instead of a count that wraps round eight bits.
    Container c;
    // Row 580 again asks for six block rows. Column 500 has to come down by 9 to reach 491, which
    // rounds up to one block of 16.
    c.minutiae_at({{120, 20}, {580, 500}}, 600, 600);
    Container::field(c.tc->orientation, 4, 3, 16);
    Container::field(c.tc->frequency, 40, 1, 16);
    qv_normalize_for_isocc(c.tc);
    EXPECT_EQ(c.tc->orientation.rows, 0);
    EXPECT_EQ(c.tc->orientation.cols, 0);
    EXPECT_EQ(c.tc->orientation.values, nullptr);
    EXPECT_EQ(c.tc->frequency.rows, 0);  // the column shift of one block takes its only column
    // The minutiae are shifted by the full amount even though both fields end up empty.
    EXPECT_EQ(c.tc->minutiae.minutiae[1].row, 580 - 96);
    EXPECT_EQ(c.tc->minutiae.minutiae[1].col, 500 - 16);
}

// No field means no block size to round to, so the shift is exactly what the largest row needs:
// 600 - 109 = 491.
TEST(CompactCardNormalize, WithoutAFieldTheShiftIsInPixels) {
    Container c;
    c.minutiae_at({{200, 10}, {600, 20}}, 700, 100);
    qv_normalize_for_isocc(c.tc);
    EXPECT_EQ(c.tc->minutiae.minutiae[1].row, 600 - 109);
    EXPECT_EQ(c.tc->minutiae.rows, 700 - 109);
}

// Covers inputs that need no shift and inputs no shift can help. A coordinate of 492 still counts
// as in range. Rows 0 to 493 are too far apart, since lowering 493 would push row 0 below zero. In
// the last case the rows are fine and the columns alone are too wide, and the container must still
// stay untouched.
TEST(CompactCardNormalize, CasesThatLeaveTheContainerAlone) {
    const struct {
        const char* what;
        std::initializer_list<std::pair<int, int>> minutiae;
        int rows, cols;
    } cases[] = {
        {"no minutiae", {}, 600, 600},
        {"small image", {{480, 480}}, 492, 492},
        {"minutiae already in range", {{10, 10}, {492, 492}}, 600, 600},
        {"row span too wide", {{0, 10}, {493, 20}}, 600, 600},
        {"col span too wide", {{10, 5}, {20, 600}}, 600, 700},
    };
    for (const auto& k : cases) {
        Container c;
        c.minutiae_at(k.minutiae, k.rows, k.cols);
        Container::field(c.tc->orientation, 38, 38, 16);
        // Comparing the pointer later also detects a field that was replaced by an identical copy.
        const uint8_t* values = c.tc->orientation.values;
        const qv_minutiastruct_t before = c.tc->minutiae;
        qv_normalize_for_isocc(c.tc);
        EXPECT_EQ(std::memcmp(&before, &c.tc->minutiae, sizeof before), 0) << k.what;
        EXPECT_EQ(c.tc->orientation.values, values) << k.what;
        EXPECT_EQ(c.tc->orientation.rows, 38) << k.what;
    }
    // A null container has to be accepted without a crash.
    qv_normalize_for_isocc(nullptr);
}

// Both fields need a new buffer, so either of the first two allocations may be the one refused.
// When the second is refused, the first field already has its replacement, yet neither field nor
// the minutiae may change. A change to the normalisation therefore has to obtain both buffers
// before it alters the container.
TEST(CompactCardNormalize, AllocationFailureLeavesTheContainerAlone) {
    for (long nth : {1, 2}) {
        Container c;
        c.minutiae_at({{120, 20}, {580, 280}}, 600, 300);
        Container::field(c.tc->orientation, 38, 19, 16);
        Container::field(c.tc->frequency, 38, 19, 16);
        const qv_minutiastruct_t before = c.tc->minutiae;
        const uint8_t *o = c.tc->orientation.values, *f = c.tc->frequency.values;
        fx_alloc_fail_at(nth);
        qv_normalize_for_isocc(c.tc);
        fx_alloc_fail_at(0);
        EXPECT_EQ(std::memcmp(&before, &c.tc->minutiae, sizeof before), 0) << nth;
        EXPECT_EQ(c.tc->orientation.values, o);
        EXPECT_EQ(c.tc->frequency.values, f);
        EXPECT_EQ(c.tc->orientation.rows, 38);
    }
}

// Builds a fusion and an ehm template from one card and checks that the minutiae read from either
// equal those read from the card directly.
TEST(CompactCardTemplates, EhmAndFusionMinutiaeComeThroughTheCard) {
    const qv_minutiastruct_t ms = minutiae({{40, 50, 1, 64, 80}, {90, 100, 2, 128, 60}});
    const qv_ref_points_t cores = points({{30, 40, {1, 0, 0}, 1}});
    const Bytes card = to_card_checked(iso_record(true, ms, &cores));
    // The reference is read back from the card instead of using ms, because a card spends only
    // three bytes on a minutia and cannot carry all its fields.
    qv_minutiastruct_t want{};
    ASSERT_EQ(qv_convert_iso_compactcard_to_minutiastruct(card.data(), uint32_t(card.size()), &want), QVI_OK);
    // Six pixels, matching the 2 and 3 passed as image dimensions below.
    const Bytes px(6, 128);
    Out fusion, ehm1;
    ASSERT_EQ(qv_iso_compactcard_to_iso_fusion(card.data(), uint32_t(card.size()), nullptr, nullptr, px.data(), 2, 3, 0,
                                               50, &fusion.p, &fusion.n),
              QVI_OK);
    uint8_t orient[4] = {1, 2, 3, 4}, freq[4] = {9, 9, 9, 9};
    // The values are arrays on the stack, so the conversion must not free them or take them over.
    qv_block_field_t o{1, orient, 2, 2, 12, 0, 0, nullptr}, f{1, freq, 2, 2, 12, 0, 0, nullptr};
    ASSERT_EQ(qv_iso_compactcard_to_ehm(card.data(), uint32_t(card.size()), &o, &f, &ehm1.p, &ehm1.n), QVI_OK);
    for (const Out* t : {&fusion, &ehm1}) {
        const Bytes b = t->bytes();
        Heap h(b);
        // Both readers run on both templates, so each of them has to accept either kind.
        for (auto fn : {qv_fusion_to_minutiastruct, qv_ehm_to_minutiastruct}) {
            qv_minutiastruct_t got{};
            ASSERT_EQ(fn(h.p, uint32_t(b.size()), &got), QVI_OK);
            // Compares the whole struct, including unused entries; both structs start zeroed so
            // that those can match.
            EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0);
        }
        // A template one byte short is not one complete element.
        qv_minutiastruct_t got{};
        EXPECT_EQ(qv_fusion_to_minutiastruct(h.p, uint32_t(b.size()) - 1, &got), QVI_MALFORMED_ELEMENT);
    }
    // Without this check the comparisons above would also pass if each reader returned an empty
    // list.
    EXPECT_EQ(want.count, 2);
}
