/*
 * Tests the conversion between ISO minutiae records and compact cards in both directions, and from
 * a minutiae structure to a card. A card is a 7F2E element with three bytes per minutia: x, y,
 * then the type in the top two bits and the angle in the low six. The newer layout keeps them in
 * 0x81, the older in 0x90 under 0xA1. The helpers take and return byte vectors, so a test can
 * chain conversions and compare the result by value. Random tests use fixed seeds, so a failing
 * round can be repeated on the same build.
 */
#include "card_helpers.h"
#include "fx_alloc.h"
#include "fxtest.h"
#include "qv_compactcard.h"
#include "qv_returncodes.h"

#include <random>

using namespace cardtest;
using isoansi::M;
using isoansi::minutiae;

namespace {

// EXPECT rather than ASSERT, because a fatal assertion returns without a value and so needs a void
// function. If the conversion fails and leaves out untouched, the result is an empty vector.
Bytes to_card(const Bytes& iso, int max_count = 128) {
    Heap h(iso);
    Out out;
    EXPECT_EQ(qv_convert_iso_standard_to_compactcard(h.p, max_count, &out.p, &out.n), QVI_OK);
    return out.bytes();
}

// The converters give no length, so record() takes it from the new record itself. That needs a
// record, hence the null test after a failed conversion.
Bytes to_iso(const Bytes& card, bool newer) {
    Heap h(card);
    Out out;
    const uint32_t rc = newer ? qv_convert_iso_compactcard_to_standard_v3(h.p, uint32_t(card.size()), &out.p)
                              : qv_convert_iso_compactcard_to_standard_v2(h.p, uint32_t(card.size()), &out.p);
    EXPECT_EQ(rc, QVI_OK);
    return out.p ? out.record() : Bytes{};
}

qv_minutiastruct_t read_iso(const Bytes& iso) {
    Heap h(iso);
    qv_minutiastruct_t ms{};
    EXPECT_EQ(qv_iso19794_2_to_minutiastruct(h.p, &ms), QVI_OK);
    return ms;
}

}  // namespace

TEST(CompactCardUnits, PixelsAndAnglesToCardAndBack) {
    // The span 0..503 is too wide for a shift, so each value converts alone.
    const int px[] = {0, 1, 100, 492, 493, 502, 503};
    // A unit is px * 100 / 197 rounded to nearest: 100 gives 50.8, so 51, while 492 and 493 both
    // give 250. 503 gives 255.3 and is the last pixel that fits a byte.
    const int units[] = {0, 1, 51, 250, 250, 255, 255};
    const int angles[] = {0, 1, 2, 253, 254, 0, 0};
    // 256 angle steps become 64, rounded to nearest: 253 is closest to 63 * 4 = 252, but 254
    // rounds up to 64, which wraps to 0.
    const int card_angles[] = {0, 0, 1, 63, 0, 0, 0};
    for (bool newer : {false, true}) {
        qv_minutiastruct_t ms = minutiae({}, 600, 600);
        for (int i = 0; i < 7; ++i)
            ms.minutiae[ms.count++] = {int16_t(px[i]), int16_t(px[i]), uint8_t(angles[i]), 1, 50, 5};
        const Bytes mv = value_of(to_card(iso_record(newer, ms)), newer ? 0x81 : 0x90);
        ASSERT_EQ(mv.size(), 21u);
        for (int i = 0; i < 7; ++i) {
            EXPECT_EQ(mv[3 * i], units[i]) << px[i];
            EXPECT_EQ(mv[3 * i + 1], units[i]) << px[i];
            EXPECT_EQ(mv[3 * i + 2], 0x40 | card_angles[i]) << angles[i];
        }
    }
    // And back: units 1, 51, 250, 255 are pixels 2, 100, 493, 502; angle 63 is 252.
    const Bytes card = tlv(0x7F2E, tlv(0x81, {1, 1, 0x80, 51, 51, 0xBF, 250, 250, 0x3F, 255, 255, 0x01}));
    // 0xBF and 0x3F share angle 63 and differ in type, 2 against 0, so a type bit leaking into the
    // angle would show. Quality reads as 0 because a card minutia has no room for it.
    const qv_minutiastruct_t ms = read_iso(to_iso(card, false));
    const int back[] = {2, 100, 493, 502};
    const int types[] = {2, 2, 0, 0};
    const int back_angles[] = {0, 252, 252, 4};
    ASSERT_EQ(ms.count, 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(ms.minutiae[i].col, back[i]);
        EXPECT_EQ(ms.minutiae[i].row, back[i]);
        EXPECT_EQ(ms.minutiae[i].type, types[i]);
        EXPECT_EQ(ms.minutiae[i].angle, back_angles[i]);
        EXPECT_EQ(ms.minutiae[i].quality, 0);
    }
    // The image is the smallest even size above the largest coordinate.
    EXPECT_EQ(ms.cols, 504);
    EXPECT_EQ(ms.rows, 504);
}

TEST(CompactCardUnits, ShiftBringsANarrowSpreadIntoRange) {
    // x from 100 to 560 (span 460) moves by 68: 560 lands on unit 250.
    const qv_minutiastruct_t ms = minutiae({{100, 10, 1, 0, 50}, {560, 20, 1, 0, 50}}, 600, 600);
    // A point's first field is its row and the second its column, so this core is at x 60, y 30.
    // 60 - 68 is negative and becomes 0, while y stays 30 and gives unit 15.
    const qv_ref_points_t cores = points({{30, 60, {0, 0, 0}, 0}});  // below the shift: kept at 0
    const Bytes card = to_card(iso_record(true, ms, &cores));
    const Bytes mv = value_of(card, 0x81);
    ASSERT_EQ(mv.size(), 6u);
    // 100 - 68 = 32 pixels. The formula counts eighths of a unit, 32 * 800 / 197 = 129, and adds 4
    // to round: 133 >> 3 = 16.
    EXPECT_EQ(mv[0], (32 * 800 / 197 + 4) >> 3);
    EXPECT_EQ(mv[3], 250);
    EXPECT_EQ(mv[1], (10 * 800 / 197 + 4) >> 3);  // y not shifted
    EXPECT_EQ(value_of(card, 0x92), Bytes({1, 0, 0, 0, (30 * 800 / 197 + 4) >> 3}));
}

TEST(CompactCardLayout, MaximumCountAndEmptyMinutiae) {
    std::mt19937 rng(7);
    qv_minutiastruct_t ms = isoansi::random_minutiae(rng, 150);
    // A limit of 200 gives no more than 128 does: 384 bytes are 128 minutiae of three bytes. Zero
    // and negative limits leave the minutiae element in place but empty.
    const struct {
        int max_count;
        size_t bytes;
    } cases[] = {{200, 384}, {128, 384}, {40, 120}, {0, 0}, {-3, 0}};
    for (const auto& c : cases) {
        const Bytes card = to_card(iso_record(false, ms), c.max_count);
        EXPECT_EQ(shape(card), "7F2E{A1{90}}") << c.max_count;
        EXPECT_EQ(value_of(card, 0x90).size(), c.bytes) << c.max_count;
    }
}

TEST(CompactCardLayout, ExtendedDataBecomesCardTags) {
    const qv_minutiastruct_t ms = minutiae({{40, 50, 1, 64, 80}, {90, 100, 2, 128, 60}}, 96, 120);
    const qv_ref_points_t cores = points({{100, 40, {9, 0, 0}, 1}});
    const qv_ref_points_t deltas = points({{60, 20, {1, 2, 3}, 1}, {80, 90, {0, 0, 0}, 0}});
    // 12 x 15 cells of 8 pixels cover the 96 x 120 image exactly. At 2 bits a cell, the 180 cells
    // take 45 bytes after a 4-byte header, whose first byte is 1970 / 8 = 246.
    uint8_t cells[12 * 15] = {};
    for (int i = 0; i < 12 * 15; ++i) cells[i] = uint8_t(i % 101);
    const bal_quality_field_t zq{1, cells, 15, 12, 8, 8};
    const int u40 = (40 * 800 / 197 + 4) >> 3, u100 = (100 * 800 / 197 + 4) >> 3;
    for (bool newer : {false, true}) {
        const Bytes card = to_card(iso_record(newer, ms, &cores, &deltas, &zq));
        EXPECT_EQ(shape(card), newer ? "7F2E{81,92,93,94}" : "7F2E{A1{90,92,93,94}}");
        EXPECT_EQ(value_of(card, 0x92), Bytes({1, 0x40, uint8_t(u40), 0, uint8_t(u100), 9}));
        const Bytes d = value_of(card, 0x93);
        // After the count byte, a delta takes 4 bytes, plus 3 angle bytes when its flag is set: 7
        // for the first and 4 for the second.
        ASSERT_EQ(d.size(), 1u + 7 + 4);
        EXPECT_EQ(d[0], 2);
        EXPECT_EQ(Bytes(d.begin() + 5, d.begin() + 8), Bytes({1, 2, 3}));
        const Bytes z = value_of(card, 0x94);
        ASSERT_EQ(z.size(), 4u + (180 * 2 + 7) / 8);
        EXPECT_EQ(Bytes(z.begin(), z.begin() + 4), Bytes({246, 12, 15, 2}));
    }
    // Points blocks whose counts are zero leave their tags out.
    const qv_ref_points_t none = points({});
    EXPECT_EQ(shape(to_card(iso_record(true, ms, &cores, &none))), "7F2E{81,92}");
    EXPECT_EQ(shape(to_card(iso_record(true, ms, &none, &deltas))), "7F2E{81,93}");
}

TEST(CompactCardLayout, ZonalQualityCardToRecord) {
    // 246 is 8-pixel cells: the record's grid is 12 x 15 cells of 8 x 8.
    Bytes zq = {246, 12, 15, 2};
    zq.resize(4 + 45, 0xA5);
    for (bool newer : {false, true}) {
        // The lone minutia at unit 10 is pixel 20 and needs only a small image, so the 96 x 120
        // expected below has to come from the zonal grid.
        const Bytes iso = to_iso(tlv(0x7F2E, cat({tlv(0x81, {10, 10, 0x40}), tlv(0x94, zq)})), newer);
        const qv_minutiastruct_t ms = read_iso(iso);
        EXPECT_EQ(ms.cols, 96);
        EXPECT_EQ(ms.rows, 120);
        Heap h(iso);
        bal_quality_field_t q{};
        ASSERT_EQ(qv_iso19794_2_to_quality_field(h.p, &q), QVI_OK);
        EXPECT_EQ(q.cell_width, 8);
        EXPECT_EQ(q.cell_height, 8);
        EXPECT_EQ(q.cell_cols, 12);
        EXPECT_EQ(q.cell_rows, 15);
        EXPECT_EQ(q.values[0], 33);  // level 1 of 0xA5's low bits
        std::free(q.values);
    }
}

TEST(CompactCardRoundTrip, CardsSurviveARecordExactly) {
    std::mt19937 rng(11);
    auto u = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int round = 0; round < 40; ++round) {
        const bool newer = round % 2;
        Bytes mv;
        // Units up to 249 stay below the shift threshold on the way back.
        for (int i = u(0, 128); i > 0; --i) isoansi::put(mv, {u(0, 249), u(0, 249), u(0, 255)});
        std::vector<Bytes> tags = {tlv(newer ? 0x81 : 0x90, mv)};
        if (u(0, 1)) {
            // Point coordinates have 10 bits: the low two bits of their first byte are the top
            // ones, so they reach 3 * 256 + 255 = 1023, where a minutia stops at 255. The 0x40
            // marks the angle byte at the end.
            tags.push_back(tlv(0x92, {1, uint8_t(0x40 | u(0, 3)), uint8_t(u(0, 255)), uint8_t(u(0, 3)),
                                      uint8_t(u(0, 255)), uint8_t(u(0, 255))}));
            tags.push_back(tlv(0x93, {2, 0, 0, 0, 9, 0x40, 1, 0, 7, 1, 2, 3}));
        }
        if (u(0, 1)) {
            const int cell[] = {8, 10, 12};
            const int cs = cell[u(0, 2)];
            const int cols = u(1, 20), rows = u(1, 20);
            // The first byte is 246, 197 or 164 for cells of 8, 10 or 12 pixels, and the integer
            // quotient 1970 / byte leads back to the same cell size.
            Bytes z = {uint8_t(1970 / cs), uint8_t(cols), uint8_t(rows), 2};
            for (int i = (cols * rows * 2 + 7) / 8; i > 0; --i) z.push_back(uint8_t(u(0, 255)));
            tags.push_back(tlv(0x94, z));
        }
        Bytes inner;
        for (const Bytes& t : tags) inner = cat({inner, t});
        const Bytes card = tlv(0x7F2E, newer ? inner : tlv(0xA1, inner));
        const Bytes iso = to_iso(card, newer);
        // The comparison is byte for byte, so the order of tags and minutiae must survive too. The
        // tags above are therefore built in ascending order.
        EXPECT_EQ(to_card(iso), card) << round;
    }
}

TEST(CompactCardRoundTrip, RecordToCardAndBackKeepsWhatTheCardKeeps) {
    std::mt19937 rng(5);
    auto u = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int round = 0; round < 20; ++round) {
        const bool newer = round % 2;
        qv_minutiastruct_t ms = minutiae({}, 480, 480);
        // At most 60 minutiae stay under the limit of 128 in to_card, so none is dropped and index
        // i names the same minutia on both sides.
        ms.count = uint8_t(u(1, 60));
        for (int i = 0; i < ms.count; ++i)
            ms.minutiae[i] = {int16_t(u(0, 479)), int16_t(u(0, 479)), uint8_t(u(0, 255)), uint8_t(u(0, 2)), 70, 5};
        const qv_ref_points_t cores = points({{int16_t(u(0, 400)), int16_t(u(0, 400)), {uint8_t(u(0, 255)), 0, 0}, 1}});
        const Bytes card = to_card(iso_record(newer, ms, &cores));
        for (bool back_newer : {false, true}) {
            const Bytes iso = to_iso(card, back_newer);
            const qv_minutiastruct_t got = read_iso(iso);
            ASSERT_EQ(got.count, ms.count);
            for (int i = 0; i < ms.count; ++i) {
                const qv_minutia_t &a = ms.minutiae[i], &b = got.minutiae[i];
                // One card unit is 1.97 pixels; an angle step is 4.
                EXPECT_LE(std::abs(a.col - b.col), 1) << i;
                EXPECT_LE(std::abs(a.row - b.row), 1) << i;
                // The cast takes the difference around the circle: 254 comes back as 0, and 254
                // read as a signed byte is -2, within the limit.
                EXPECT_LE(std::abs(int8_t(uint8_t(a.angle - b.angle))), 2) << i;
                EXPECT_EQ(a.type, b.type);
            }
            Heap h(iso);
            qv_ref_points_t c{}, d{};
            ASSERT_EQ(qv_iso19794_2_to_ref_points(h.p, &c, &d), QVI_OK);
            ASSERT_EQ(c.count, 1u);
            EXPECT_EQ(d.count, 0u);
            EXPECT_LE(std::abs(c.points[0].col - cores.points[0].col), 1);
            EXPECT_LE(std::abs(c.points[0].row - cores.points[0].row), 1);
            // A core angle has a whole byte on the card, so unlike a minutia angle it returns
            // exactly.
            EXPECT_EQ(c.points[0].angle[0], cores.points[0].angle[0]);
        }
    }
}

TEST(CompactCardRoundTrip, BothCardLayoutsReadToTheSameMinutiae) {
    const qv_minutiastruct_t ms = minutiae({{40, 50, 1, 64, 80}, {490, 100, 2, 200, 60}, {3, 7, 0, 1, 1}});
    Out a, b;
    ASSERT_EQ(qv_convert_minutiastruct_to_iso_compactcard(&ms, 128, &a.p, &a.n), QVI_OK);
    ASSERT_EQ(qv_convert_minutiastruct_to_iso_compactcard_v3(&ms, 128, &b.p, &b.n), QVI_OK);
    EXPECT_EQ(shape(a.bytes()), "7F2E{A1{90}}");
    EXPECT_EQ(shape(b.bytes()), "7F2E{81}");
    qv_minutiastruct_t ra{}, rb{};
    ASSERT_EQ(qv_convert_iso_compactcard_to_minutiastruct(a.p, a.n, &ra), QVI_OK);
    ASSERT_EQ(qv_convert_iso_compactcard_to_minutiastruct(b.p, b.n, &rb), QVI_OK);
    EXPECT_EQ(std::memcmp(&ra, &rb, sizeof ra), 0);
    EXPECT_EQ(ra.count, 3);
    // The card stores neither resolution nor wavelength, so the reader supplies 197 and 5.
    EXPECT_EQ(ra.resolution, 197);
    EXPECT_EQ(ra.minutiae[0].wavelength, 5);
    EXPECT_EQ(qv_iso19794_2_compact_card_get_length(a.p), a.n);
    EXPECT_EQ(qv_iso19794_2_compact_card_get_length(b.p), b.n);
    // A resolution the record writer refuses passes its code on.
    qv_minutiastruct_t bad = ms;
    bad.resolution = 250;
    Out c;
    EXPECT_EQ(qv_convert_minutiastruct_to_iso_compactcard_v2(&bad, 128, &c.p, &c.n), QVI_MALFORMED_ELEMENT);
    EXPECT_EQ(c.p, nullptr);
}

TEST(CompactCardLookups, MinutiaeElementAndLength) {
    const Bytes newer = tlv(0x7F2E, cat({tlv(0xA1, tlv(0x90, {1, 2, 3})), tlv(0x81, {4, 5, 6})}));
    tlv_element_t e{};
    ASSERT_EQ(qv_cc_read_minutiae_data(newer.data(), &e), QVI_OK);
    EXPECT_EQ(e.tag, 0x81);  // 0x81 wins over 0x90
    const Bytes older = tlv(0x7F2E, tlv(0xA1, tlv(0x90, {1, 2, 3})));
    ASSERT_EQ(qv_cc_read_minutiae_data(older.data(), &e), QVI_OK);
    EXPECT_EQ(e.tag, 0x90);
    EXPECT_EQ(qv_cc_read_minutiae_data(tlv(0x7F2E, tlv(0x92, {0})).data(), &e), QVI_MALFORMED);
    EXPECT_EQ(qv_iso19794_2_compact_card_get_length(older.data()), older.size());
    EXPECT_EQ(qv_iso19794_2_compact_card_get_length(tlv(0x7F2F, {}).data()), 0u);
    EXPECT_EQ(qv_iso19794_2_compact_card_get_length(nullptr), 0u);
}

TEST(CompactCardLayout, NewerRecordMinutiaFieldsOfFiveBytes) {
    // Five-byte fields (no quality): the conversion steps by the field length.
    const qv_minutiastruct_t ms = minutiae({{40, 50, 1, 64, 80}, {90, 100, 2, 128, 60}, {7, 9, 0, 3, 1}});
    const Bytes six = iso_record(true, ms);
    // The first 52 bytes run up to the first minutia. Each six-byte field then loses its last
    // byte, the quality, and two zero bytes end the record with empty extended data.
    Bytes five(six.begin(), six.begin() + 52);
    for (int i = 0; i < 3; ++i) five.insert(five.end(), six.begin() + 52 + 6 * i, six.begin() + 57 + 6 * i);
    isoansi::put(five, {0, 0});
    five[50] = 0x50;
    const uint32_t size = uint32_t(five.size());
    // Both big-endian lengths must follow the shorter data: 52 + 15 + 2 = 69 bytes for the whole
    // record, and 69 - 15 = 54 for the part from offset 15 on.
    for (int k = 0; k < 4; ++k) five[8 + k] = uint8_t(size >> (24 - 8 * k));
    for (int k = 0; k < 4; ++k) five[15 + k] = uint8_t((size - 15) >> (24 - 8 * k));
    EXPECT_EQ(value_of(to_card(five), 0x81), value_of(to_card(six), 0x81));
}
