/*
 * Checks how blocks of extended data are appended to ISO 19794-2 minutiae records and read back,
 * for both record editions (newer = false or true). A test typically builds a Record, passes &r.p
 * to the extend functions, compares the raw bytes and then calls the matching reader. The extend
 * functions may replace the buffer, so the pointer has to be read from the Record again after each
 * success; on refusal, pointer and bytes must be unchanged. Malformed input is forged with
 * with_block() or by editing bytes. Readers of cell and block values allocate their result, which
 * the test frees.
 */
#include "fx_alloc.h"
#include "fxtest.h"
#include "qv_fmr.h"
#include "qv_iso_extended_data.h"
#include "qv_minutiae_record.h"
#include "qv_returncodes.h"
#include "records.h"

#include <functional>
#include <string>

using namespace isoansi;

namespace {

// A record as the writers hand it out, exactly sized, freed at the end.
struct Record {
    // Owned and released with std::free, so it must come from malloc. An extend call may put
    // another buffer here, and the destructor frees whichever is current.
    uint8_t* p = nullptr;
    // Holds two minutiae of 6 bytes each, which fixes the offsets the tests rely on. The check is
    // an EXPECT because GoogleTest's fatal assertions cannot be used in a constructor.
    explicit Record(bool newer, int cols = 256, int rows = 360) {
        const qv_minutiastruct_t ms = minutiae({{0x0123, 0x0456, 1, 128, 100}, {40, 50, 2, 3, 60}}, cols, rows);
        EXPECT_EQ(newer ? qv_minutiastruct_to_iso19794_2_v3(&ms, &p) : qv_minutiastruct_to_iso19794_2_v2(&ms, &p),
                  QVI_OK);
    }
    // The heap block is as long as the bytes given, with no slack, so a reader that runs past the
    // record leaves the allocation, where a memory checker can see it.
    explicit Record(const Bytes& b) : p(static_cast<uint8_t*>(std::malloc(b.size()))) {
        std::memcpy(p, b.data(), b.size());
    }
    ~Record() { std::free(p); }
    // A copy would free the same buffer twice.
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;
    // Taken from the record's header and not from the allocation, so bytes() grows with an
    // appended block. A forged record must therefore carry a matching length before bytes() is
    // used.
    uint32_t length() const { return qv_iso19794_2_get_length(p); }
    Bytes bytes() const { return Bytes(p, p + length()); }
};

// Reads the length of the extended data area, a 16-bit field right behind the minutiae. Their
// count is at byte 27 and they start at 28 in the older edition, at 51 and 52 in the newer. With
// two minutiae the field is at 28 + 12 = 40 or 52 + 12 = 64.
uint32_t ext_length(const Bytes& b, bool newer) {
    const size_t at = newer ? 52 + 6 * b[51] : 28 + 6 * b[27];
    return get_be(b, at, 2);
}

// Does not check the number of points, so callers must pass no more than the array in
// qv_ref_points_t holds.
qv_ref_points_t points(std::initializer_list<qv_ref_point_t> pts) {
    qv_ref_points_t r{};
    r.enabled = 1;
    for (const qv_ref_point_t& p : pts) r.points[r.count++] = p;
    return r;
}

// The field borrows the caller's vector: values is resized here and must outlive the result
// without being reallocated. Note that the column offset comes before the row offset.
qv_block_field_t field(uint8_t rows, uint8_t cols, std::vector<uint8_t>& values, int16_t col_off = 3,
                       int16_t row_off = 5) {
    qv_block_field_t f{};
    f.flags = QV_BLOCK_FIELD_WANTED;
    f.rows = rows;
    f.cols = cols;
    f.block_size = 12;
    f.col_offset = col_off;
    f.row_offset = row_off;
    values.resize(size_t(rows) * cols);
    f.values = values.data();
    return f;
}

// Appends a raw block to a record built in the test (lengths fixed up).
Bytes with_block(Bytes rec, bool newer, uint16_t type, const Bytes& data, int declared = -1) {
    // A block is type, length and data, with both numbers in two bytes, high byte first. A
    // declared length of 0 or more replaces the true one in the block header alone, while the area
    // and record lengths below still count the real bytes. The block goes to the end of the
    // record, so the area has to end there too.
    const size_t at = newer ? 52 + 6 * rec[51] : 28 + 6 * rec[27];
    Bytes blk;
    be(blk, type, 2);
    be(blk, declared < 0 ? data.size() : size_t(declared), 2);
    blk.insert(blk.end(), data.begin(), data.end());
    rec.insert(rec.end(), blk.begin(), blk.end());
    const uint32_t e = get_be(rec, at, 2) + uint32_t(blk.size());
    rec[at] = uint8_t(e >> 8);
    rec[at + 1] = uint8_t(e);
    const uint32_t len = uint32_t(rec.size());
    // The record length is four big-endian bytes from offset 8; the shifts are 24, 16, 8 and 0.
    for (int i = 0; i < 4; ++i) rec[8 + i] = uint8_t(len >> (24 - 8 * i));
    // The newer edition has a second length at offset 15 that counts the bytes from there to the
    // end.
    if (newer)
        for (int i = 0; i < 4; ++i) rec[15 + i] = uint8_t((len - 15) >> (24 - 8 * i));
    return rec;
}

}  // namespace

// Compares one core with an angle and one delta without. The 11 data bytes are a count, four for
// the core, its angle, a count and four for the delta; the block header makes 15. The column is
// written before the row, and the top two bits of its first byte tell whether angles follow:
// column 0x0123 with an angle becomes 41 23.
TEST(IsoExtendedData, CoreAndDeltaBlockBytesAndLengths) {
    for (bool newer : {false, true}) {
        Record r(newer);
        const Bytes before = r.bytes();
        const qv_ref_points_t cores = points({{0x0045, 0x0123, {0x33, 0, 0}, 1}});
        const qv_ref_points_t deltas = points({{0x3FFF, 0x0010, {1, 2, 3}, 0}});
        ASSERT_EQ(qv_iso19794_2_extend_ref_points(&r.p, &cores, &deltas), QVI_OK);
        const Bytes after = r.bytes();
        ASSERT_EQ(after.size(), before.size() + 15);
        // Skips the record length at 8 to 11 and the two bytes of the area length at the old end,
        // both of which change. The newer edition is exempt because its second length at offset 15
        // changes too.
        EXPECT_TRUE(std::equal(before.begin() + 12, before.end() - 2, after.begin() + 12) || newer);
        const Bytes block = {0x00, 0x02, 0x00, 0x0B, 0x01, 0x41, 0x23, 0x00, 0x45, 0x33, 0x01, 0x00, 0x10, 0x3F, 0xFF};
        EXPECT_EQ(Bytes(after.end() - 15, after.end()), block);
        EXPECT_EQ(ext_length(after, newer), 15u);
        if (newer) {
            EXPECT_EQ(get_be(after, 15, 4), get_be(before, 15, 4) + 15);
        }
        // The longer record must still validate and give its minutiae.
        EXPECT_EQ(qv_is_iso19794_2(r.p, r.length()), QVI_OK);
        qv_minutiastruct_t ms{};
        EXPECT_EQ(qv_iso19794_2_to_minutiastruct(r.p, &ms), QVI_OK);
        EXPECT_EQ(ms.count, 2);
    }
}

// An empty set and a null pointer mean the same: no block is written, not even one with two zero
// counts.
TEST(IsoExtendedData, NoPointsAppendsNothing) {
    Record r(true);
    const uint8_t* was = r.p;
    const Bytes before = r.bytes();
    const qv_ref_points_t none = points({});
    EXPECT_EQ(qv_iso19794_2_extend_ref_points(&r.p, &none, nullptr), QVI_OK);
    EXPECT_EQ(qv_iso19794_2_extend_ref_points(&r.p, nullptr, nullptr), QVI_OK);
    EXPECT_EQ(r.p, was);
    EXPECT_EQ(r.bytes(), before);
    // Both start with a count of 1, so the zeros below show that the reader resets its outputs
    // when there is no block.
    qv_ref_points_t c = points({{1, 1, {}, 0}}), d = c;
    EXPECT_EQ(qv_iso19794_2_to_ref_points(r.p, &c, &d), QVI_OK);
    EXPECT_EQ(c.count, 0u);
    EXPECT_EQ(d.count, 0u);
}

// Mixes points with and without angles so that entries of different size follow each other.
// Columns stay below 0x4000, as the two bits above are taken by the angle type.
TEST(IsoExtendedData, RefPointsRoundTripAtMostFourEach) {
    for (bool newer : {false, true}) {
        Record r(newer);
        qv_ref_points_t cores{}, deltas{};
        for (int i = 0; i < 4; ++i) {
            cores.points[i] = {int16_t(100 + i), int16_t(0x3F00 + i), {uint8_t(10 * i), 0, 0}, uint32_t(i % 2)};
            deltas.points[i] = {
                int16_t(7 * i), int16_t(300 - i), {uint8_t(i), uint8_t(i + 1), uint8_t(i + 2)}, uint32_t(i != 2)};
        }
        cores.count = 7;  // more than the record holds: the first four are written
        deltas.count = 4;
        ASSERT_EQ(qv_iso19794_2_extend_ref_points(&r.p, &cores, &deltas), QVI_OK);
        qv_ref_points_t c{}, d{};
        ASSERT_EQ(qv_iso19794_2_to_ref_points(r.p, &c, &d), QVI_OK);
        ASSERT_EQ(c.count, 4u);
        ASSERT_EQ(d.count, 4u);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(c.points[i].row, cores.points[i].row);
            EXPECT_EQ(c.points[i].col, cores.points[i].col);
            EXPECT_EQ(c.points[i].angle_valid != 0, cores.points[i].angle_valid != 0);
            // A core stores a single angle, a delta three. Without a valid angle nothing was
            // stored, so there is nothing to compare.
            if (cores.points[i].angle_valid) {
                EXPECT_EQ(c.points[i].angle[0], cores.points[i].angle[0]);
            }
            EXPECT_EQ(d.points[i].row, deltas.points[i].row);
            EXPECT_EQ(d.points[i].col, deltas.points[i].col);
            EXPECT_EQ(d.points[i].angle_valid != 0, deltas.points[i].angle_valid != 0);
            if (deltas.points[i].angle_valid) {
                for (int a = 0; a < 3; ++a) EXPECT_EQ(d.points[i].angle[a], deltas.points[i].angle[a]);
            }
        }
    }
}

// The reader keeps four cores but has to walk over all six, including the angle byte of the last,
// to find where the delta count starts.
TEST(IsoExtendedData, RefPointsReaderBoundsCountsByArraysAndBlock) {
    const Bytes base = Record(false).bytes();
    // Six cores (two with an angle, information type 1 and 3), then one delta.
    Bytes data = {6};
    for (int i = 0; i < 6; ++i) {
        // The type is in the top two bits: 0x40 is 1 and 0xC0 is 3. Either one brings an angle
        // byte.
        const int type = i == 1 ? 0x40 : i == 5 ? 0xC0 : 0;
        put(data, {type | 0x01, i, 0x00, 2 * i});
        if (type) data.push_back(uint8_t(0x70 + i));
    }
    put(data, {1, 0x40, 9, 0, 8, 1, 2, 3});
    {
        Record r(with_block(base, false, 2, data));
        qv_ref_points_t c{}, d{};
        ASSERT_EQ(qv_iso19794_2_to_ref_points(r.p, &c, &d), QVI_OK);
        ASSERT_EQ(c.count, 4u);
        // Entry 3 is 01 03 00 06: column 0x0103, row 6.
        EXPECT_EQ(c.points[3].col, 0x0103);
        EXPECT_EQ(c.points[3].row, 6);
        EXPECT_EQ(c.points[1].angle_valid, 1u);
        EXPECT_EQ(c.points[1].angle[0], 0x71);
        ASSERT_EQ(d.count, 1u);
        EXPECT_EQ(d.points[0].col, 9);
        EXPECT_EQ(d.points[0].angle[2], 3);
    }
    // The same block one byte short: the last delta angle lies outside it.
    struct Case {
        const char* what;
        Bytes data;
        int declared;
    };
    // All six cores can still be read here before the delta fails, yet both counts must come back
    // as 0: a malformed block gives no partial result.
    Bytes cut(data.begin(), data.end() - 1);
    Bytes fifteen = {0x0F, 0, 0, 0, 0};
    for (const Case& c :
         {Case{"entry past the block", cut, -1}, Case{"fifteen cores in five bytes", fifteen, -1},
          Case{"no delta count", Bytes{0}, -1}, Case{"data past the record", data, int(data.size()) + 1}}) {
        Bytes rec = with_block(base, false, 2, c.data, c.declared);
        if (c.declared >= 0) rec.resize(rec.size());  // the record stays as long as its header says
        Record r(rec);
        qv_ref_points_t cs{}, ds{};
        EXPECT_EQ(qv_iso19794_2_to_ref_points(r.p, &cs, &ds), QVI_MALFORMED) << c.what;
        EXPECT_EQ(cs.count, 0u) << c.what;
        EXPECT_EQ(ds.count, 0u) << c.what;
    }
}

// With two bits the levels are 1 to 3 in steps of 34, so 1 to 34 give 1, 35 to 68 give 2 and 69 to
// 100 give 3; 0 shares level 1. Packed from the lowest bit, 1 1 2 2 make 0xA5 and 3 3 make 0x0F.
TEST(IsoExtendedData, ZonalQualityTwoBitsPerCell) {
    const uint8_t cells[6] = {0, 34, 35, 68, 69, 100};
    for (bool newer : {false, true}) {
        Record r(newer, 30, 20);  // 3 x 2 cells of 10 x 10 pixels
        bal_quality_field_t q{1, const_cast<uint8_t*>(cells), 2, 3, 10, 10};
        ASSERT_EQ(qv_iso19794_2_extend_zonal_quality(&r.p, &q, 2), QVI_OK);
        const Bytes b = r.bytes();
        // Length 5 is a header of three bytes (cell width, cell height, bits per cell) and two
        // bytes of cells. The newer edition puts four bytes of identifiers in front, which makes
        // 9.
        Bytes want = {0x00, 0x03, 0x00, uint8_t(newer ? 9 : 5)};
        if (newer) put(want, {qv::fmr::kVendorId >> 8, qv::fmr::kVendorId & 0xFF, 0, 0});
        // Levels 1 1 2 2 3 3, least significant bits first.
        put(want, {10, 10, 2, 0xA5, 0x0F});
        EXPECT_EQ(Bytes(b.end() - want.size(), b.end()), want) << newer;
        EXPECT_EQ(ext_length(b, newer), want.size());
        bal_quality_field_t out{};
        ASSERT_EQ(qv_iso19794_2_to_quality_field(r.p, &out), QVI_OK);
        EXPECT_EQ(out.cell_rows, 2);
        EXPECT_EQ(out.cell_cols, 3);
        EXPECT_EQ(out.cell_width, 10);
        EXPECT_EQ(out.cell_height, 10);
        // Read back as level times 33, because 100 / 3 is cut to a whole number first; the best
        // level thus gives 99 and not 100.
        EXPECT_EQ(Bytes(out.values, out.values + 6), (Bytes{33, 33, 66, 66, 99, 99}));
        std::free(out.values);
    }
}

// Levels across byte boundaries, against a plain bit-by-bit reference.
TEST(IsoExtendedData, ZonalQualityEveryWidth) {
    // The fixed seed gives the same cells on each run, so a failure can be repeated.
    std::mt19937 rng(3);
    for (uint8_t bits = 1; bits <= 8; ++bits) {
        Record r(false, 77, 50);  // cells of 8 x 7 pixels: 10 x 8 cells, partial ones at the edges
        std::vector<uint8_t> v(80);
        for (auto& x : v) x = uint8_t(std::uniform_int_distribution<int>(0, 100)(rng));
        // Pins the best and the worst value to known cells for the two checks at the end of the
        // loop.
        v[0] = 100;
        v[1] = 0;
        bal_quality_field_t q{1, v.data(), 8, 10, 7, 8};
        ASSERT_EQ(qv_iso19794_2_extend_zonal_quality(&r.p, &q, bits), QVI_OK);
        const Bytes b = r.bytes();
        const size_t packed = (80 * bits + 7) / 8;
        // The block's length field lies five bytes before the cells: its own two and the three
        // header bytes. For two bits it holds 3 + 20 = 23.
        ASSERT_EQ(get_be(b, b.size() - packed - 5, 2), 3 + packed) << int(bits);
        const uint8_t* data = b.data() + b.size() - packed;
        const int top = (1 << bits) - 1;
        // This is 100 / top rounded up, so that 100 still fits the highest level: 34 for two bits,
        // 7 for four, 1 for seven and eight.
        const int step = (top + 99) / top;
        for (int i = 0; i < 80; ++i) {
            // Cell i starts at bit i * bits, lowest bit first. With three bits, cell 2 takes bits
            // 6 to 8 and so spans bytes 0 and 1.
            int level = 0;
            for (int k = 0; k < bits; ++k) {
                const int bit = i * bits + k;
                level |= ((data[bit / 8] >> (bit % 8)) & 1) << k;
            }
            // With four bits, 50 gives 49 / 7 + 1 = 8 and 100 gives 15. A value of 0 gets a level
            // of its own only when the step is 1; otherwise it falls into level 1.
            const int want = v[i] == 0 ? (step == 1 ? 0 : 1) : (v[i] - 1) / step + 1;
            EXPECT_EQ(level, want) << int(bits) << " cell " << i << " value " << int(v[i]);
        }
        for (size_t k = 80 * bits; k < packed * 8; ++k) EXPECT_EQ((data[k / 8] >> (k % 8)) & 1, 0) << "padding";
        bal_quality_field_t out{};
        ASSERT_EQ(qv_iso19794_2_to_quality_field(r.p, &out), QVI_OK);
        ASSERT_EQ(out.cell_cols, 10);
        ASSERT_EQ(out.cell_rows, 8);
        // Up to four bits the reading is within one level of the value, and
        // the best quality never reads below the worst.
        for (int i = 0; i < 80 && bits <= 4; ++i)
            EXPECT_LE(std::abs(int(out.values[i]) - int(v[i])), 100 / top + 1) << int(bits) << " cell " << i;
        EXPECT_GE(out.values[0], out.values[1]) << int(bits);
        EXPECT_GT(out.values[0], 0) << int(bits);
        std::free(out.values);
    }
}

// Writer and reader both accept 1 to 8 bits per cell. A refusal by the writer must leave pointer
// and bytes as they were.
TEST(IsoExtendedData, ZonalQualityRefusals) {
    std::vector<uint8_t> v(6, 50);
    bal_quality_field_t q{1, v.data(), 2, 3, 10, 10};
    for (uint8_t bits : {0, 9, 255}) {
        Record r(true, 30, 20);
        const uint8_t* was = r.p;
        const Bytes before = r.bytes();
        EXPECT_EQ(qv_iso19794_2_extend_zonal_quality(&r.p, &q, bits), QVI_INVALID_PARAMETER) << int(bits);
        EXPECT_EQ(r.p, was);
        EXPECT_EQ(r.bytes(), before);
    }
    // Blocks the reader refuses, with nothing allocated.
    struct Case {
        const char* what;
        bool newer;
        Bytes data;
    };
    // The nine-bit case carries all the bytes it needs (6 * 9 = 54 bits, 7 bytes), so only the
    // width can be at fault. The case short of its cells has one byte where 6 * 2 = 12 bits need
    // two.
    for (const Case& c : {Case{"zero bits per cell", false, {10, 10, 0, 0xFF}},
                          Case{"nine bits per cell", false, {10, 10, 9, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
                          Case{"shorter than its header", false, {10, 10}},
                          Case{"shorter than its identifiers and header", true, {0, 1, 0, 0, 10, 10}},
                          Case{"shorter than its cells", false, {10, 10, 2, 0xA5}},
                          Case{"more than 255 cell columns", false, {0x01, 10, 1, 0, 0, 0, 0, 0, 0, 0, 0}}}) {
        // A data size of 11 singles out the last case; its record is 300 pixels wide, and cells
        // one pixel wide then make 300 columns.
        Bytes rec = Record(c.newer, c.data.size() == 11 ? 300 : 30, 20).bytes();
        Record r(with_block(rec, c.newer, 3, c.data));
        bal_quality_field_t out{};
        EXPECT_EQ(qv_iso19794_2_to_quality_field(r.p, &out), QVI_MALFORMED_ELEMENT) << c.what;
        EXPECT_EQ(out.values, nullptr) << c.what;
    }
    // No block at all: no cells, but a buffer to free.
    Record r(false);
    bal_quality_field_t out{};
    ASSERT_EQ(qv_iso19794_2_to_quality_field(r.p, &out), QVI_OK);
    EXPECT_EQ(out.cell_rows * out.cell_cols, 0);
    EXPECT_NE(out.values, nullptr);
    std::free(out.values);
    // A cell size of 0 gives no cells.
    Record z(with_block(Record(false).bytes(), false, 3, {0, 10, 2}));
    ASSERT_EQ(qv_iso19794_2_to_quality_field(z.p, &out), QVI_OK);
    EXPECT_EQ(out.cell_cols, 0);
    EXPECT_EQ(out.cell_rows, 36);  // 360 rows in cells of 10
    std::free(out.values);
}

// Orientations from 64 to 191 survive the round trip, and everything outside comes back as 0,
// meaning no value. Frequencies above 32 are written as 32.
TEST(IsoExtendedData, OrientationAndFrequencyFields) {
    for (bool newer : {false, true}) {
        Record r(newer);
        std::vector<uint8_t> ov, fv;
        qv_block_field_t o = field(3, 4, ov, -7, 9);
        const uint8_t orient[12] = {64, 100, 191, 63, 192, 0, 1, 128, 127, 255, 190, 65};
        std::copy(orient, orient + 12, ov.begin());
        qv_block_field_t f = field(3, 4, fv, 3, -1);
        const uint8_t freq[12] = {0, 1, 31, 32, 33, 40, 255, 7, 8, 9, 10, 11};
        std::copy(freq, freq + 12, fv.begin());
        ASSERT_EQ(qv_iso19794_2_extend_orientation_field(&r.p, &o), QVI_OK);
        ASSERT_EQ(qv_iso19794_2_extend_frequency_field(&r.p, &f), QVI_OK);
        const Bytes b = r.bytes();
        // Each of the two blocks has 4 bytes of block header, 7 of field header and 12 values, 23
        // in all.
        EXPECT_EQ(ext_length(b, newer), 2u * (4 + 7 + 12));
        // The orientation block: header, then the field's own header.
        const size_t at = b.size() - 2 * 23;
        // After type and length (7 + 12 = 19) come the block size, the column and row offsets in
        // two bytes each, the columns and the rows. The column offset of -7 shows as 0.
        EXPECT_EQ(Bytes(b.begin() + at, b.begin() + at + 11), (Bytes{0xED, 0x0F, 0, 19, 12, 0, 0, 0, 9, 4, 3}));
        EXPECT_EQ(b[at + 11], 127);      // 64
        EXPECT_EQ(b[at + 11 + 5], 128);  // no value
        qv_block_field_t oo{}, ff{};
        ASSERT_EQ(qv_iso19794_2_to_orientation_field(r.p, &oo), QVI_OK);
        ASSERT_EQ(qv_iso19794_2_to_frequency_field(r.p, &ff), QVI_OK);
        EXPECT_EQ(oo.rows, 3);
        EXPECT_EQ(oo.cols, 4);
        EXPECT_EQ(oo.block_size, 12);
        EXPECT_EQ(oo.col_offset, 0);  // negative offsets are written as 0
        EXPECT_EQ(oo.row_offset, 9);
        EXPECT_EQ(ff.row_offset, 0);
        EXPECT_EQ(ff.col_offset, 3);
        EXPECT_EQ(Bytes(oo.values, oo.values + 12), (Bytes{64, 100, 191, 0, 0, 0, 0, 128, 127, 0, 190, 65}));
        EXPECT_EQ(Bytes(ff.values, ff.values + 12), (Bytes{0, 1, 31, 32, 32, 32, 32, 7, 8, 9, 10, 11}));
        std::free(oo.values);
        std::free(ff.values);
        EXPECT_EQ(qv_is_iso19794_2(r.p, r.length()), QVI_OK);
    }
}

// A missing block is an error for these readers, unlike the quality and reference point readers,
// which then report success with nothing in it. The short cases have six of seven header bytes,
// and three of the 2 * 2 = 4 values.
TEST(IsoExtendedData, FieldReadersRefuseMissingAndShortBlocks) {
    struct Case {
        const char* what;
        Bytes data;
    };
    for (const Case& c : {Case{"no block", {}}, Case{"shorter than its header", {12, 0, 0, 0, 0, 2}},
                          Case{"shorter than its blocks", {12, 0, 0, 0, 0, 2, 2, 1, 2, 3}}}) {
        Bytes rec = Record(true).bytes();
        if (!c.data.empty()) rec = with_block(rec, true, 0xED0F, c.data);
        Record r(rec);
        qv_block_field_t out{};
        // A pointer that is not null, so that a reader which fails without clearing it is noticed.
        out.values = reinterpret_cast<uint8_t*>(&out);
        EXPECT_EQ(qv_iso19794_2_to_orientation_field(r.p, &out), QVI_MALFORMED_ELEMENT) << c.what;
        EXPECT_EQ(out.values, nullptr) << c.what;
        EXPECT_EQ(qv_iso19794_2_to_frequency_field(r.p, &out), QVI_MALFORMED_ELEMENT) << c.what;
    }
}

// The blocks are read in another order than they were written, so a reader that relied on position
// would fail.
TEST(IsoExtendedData, AllBlocksTogetherAreFoundByType) {
    Record r(true, 30, 20);
    const qv_ref_points_t cores = points({{10, 20, {5, 0, 0}, 1}});
    std::vector<uint8_t> qv(6, 80), ov, fv;
    bal_quality_field_t q{1, qv.data(), 2, 3, 10, 10};
    qv_block_field_t o = field(2, 2, ov), f = field(2, 2, fv);
    // The fields already point into ov and fv. Four values fit the storage that field() made, so
    // the pointers hold; a longer list could move it.
    ov = {70, 80, 90, 100};
    fv = {5, 6, 7, 8};
    ASSERT_EQ(qv_iso19794_2_extend_ref_points(&r.p, &cores, nullptr), QVI_OK);
    ASSERT_EQ(qv_iso19794_2_extend_zonal_quality(&r.p, &q, 2), QVI_OK);
    ASSERT_EQ(qv_iso19794_2_extend_orientation_field(&r.p, &o), QVI_OK);
    ASSERT_EQ(qv_iso19794_2_extend_frequency_field(&r.p, &f), QVI_OK);
    EXPECT_EQ(qv_is_iso19794_2(r.p, r.length()), QVI_OK);
    qv_block_field_t ff{}, oo{};
    ASSERT_EQ(qv_iso19794_2_to_frequency_field(r.p, &ff), QVI_OK);
    ASSERT_EQ(qv_iso19794_2_to_orientation_field(r.p, &oo), QVI_OK);
    EXPECT_EQ(Bytes(ff.values, ff.values + 4), fv);
    EXPECT_EQ(Bytes(oo.values, oo.values + 4), ov);
    bal_quality_field_t qq{};
    ASSERT_EQ(qv_iso19794_2_to_quality_field(r.p, &qq), QVI_OK);
    // 80 falls into the top level at two bits, (80 - 1) / 34 + 1 = 3, and reads back as 3 * 33 =
    // 99.
    EXPECT_EQ(Bytes(qq.values, qq.values + 6), Bytes(6, 99));
    qv_ref_points_t c{}, d{};
    ASSERT_EQ(qv_iso19794_2_to_ref_points(r.p, &c, &d), QVI_OK);
    EXPECT_EQ(c.count, 1u);
    EXPECT_EQ(c.points[0].angle[0], 5);
    std::free(ff.values);
    std::free(oo.values);
    std::free(qq.values);
    qv_minutiastruct_t ms{};
    EXPECT_EQ(qv_iso19794_2_to_minutiastruct(r.p, &ms), QVI_OK);
}

// The area length has 16 bits, so a block is refused if the sum would pass 65535. The first field
// takes 65036 bytes and leaves 499: a block of 500 is turned down, one of 499 fills the area to
// the last byte.
TEST(IsoExtendedData, AreaNeverGrowsPast65535Bytes) {
    Record r(false);
    std::vector<uint8_t> big;
    qv_block_field_t f = field(255, 255, big);  // 4 + 7 + 65025 bytes
    ASSERT_EQ(qv_iso19794_2_extend_orientation_field(&r.p, &f), QVI_OK);
    EXPECT_EQ(ext_length(r.bytes(), false), 65036u);
    const uint8_t* was = r.p;
    const Bytes before = r.bytes();
    std::vector<uint8_t> v;
    qv_block_field_t over = field(3, 163, v);  // 4 + 7 + 489 = 500, one more than is left
    EXPECT_EQ(qv_iso19794_2_extend_frequency_field(&r.p, &over), QVI_INVALID_PARAMETER);
    EXPECT_EQ(r.p, was);
    EXPECT_EQ(r.bytes(), before);
    qv_block_field_t exact = field(8, 61, v);  // 4 + 7 + 488 = 499
    ASSERT_EQ(qv_iso19794_2_extend_frequency_field(&r.p, &exact), QVI_OK);
    EXPECT_EQ(ext_length(r.bytes(), false), 65535u);
    // Nothing is left now, so even the smallest block with a point in it is refused.
    const qv_ref_points_t one = points({{1, 1, {}, 0}});
    EXPECT_EQ(qv_iso19794_2_extend_ref_points(&r.p, &one, nullptr), QVI_INVALID_PARAMETER);
    // Finding this block means stepping over 65036 bytes, which also exercises a large block
    // length.
    qv_block_field_t f2{};
    ASSERT_EQ(qv_iso19794_2_to_frequency_field(r.p, &f2), QVI_OK);
    EXPECT_EQ(f2.cols, 61);
    std::free(f2.values);
}

// Each case breaks one of the nested lengths: block, area or record. The reference point reader
// reports QVI_MALFORMED, the others QVI_MALFORMED_ELEMENT.
TEST(IsoExtendedData, MalformedAreasAreRefusedWithinTheRecord) {
    struct Case {
        const char* what;
        std::function<Bytes()> make;
        bool area_ends_early;  // an appended block would land outside the area
    };
    const Bytes base = Record(false).bytes();
    const std::vector<Case> cases = {
        {"block header past the record",
         [&] {
             Bytes b = base;
             // The base record has no blocks, so its last two bytes are the area length, and this
             // sets the low one.
             b[b.size() - 1] = 4;  // area claims a block that is not there
             return b;
         },
         true},
        {"block data past the record",
         [&] {
             return with_block(base, false, 0x0002, {1, 0, 0, 0, 0, 0}, 7);
         },
         false},
        {"half a block header in the record",
         [&] {
             Bytes b = base;
             b[b.size() - 1] = 4;
             put(b, {0x00, 0x02});
             // The length must cover the two added bytes, or they would not belong to the record.
             // It fits in the lowest byte, 42 + 2 = 44.
             b[11] = uint8_t(b.size());
             return b;
         },
         true},
        {"area length cut by the record length",
         [&] {
             Bytes b = base;
             // Removes the second byte of the area length and shortens the record to match, so the
             // field is half outside.
             b.pop_back();
             b[11] = uint8_t(b.size());
             return b;
         },
         true},
    };
    for (const Case& c : cases) {
        Record r(c.make());
        qv_ref_points_t cs{}, ds{};
        EXPECT_EQ(qv_iso19794_2_to_ref_points(r.p, &cs, &ds), QVI_MALFORMED) << c.what;
        bal_quality_field_t q{};
        EXPECT_EQ(qv_iso19794_2_to_quality_field(r.p, &q), QVI_MALFORMED_ELEMENT) << c.what;
        qv_block_field_t f{};
        EXPECT_EQ(qv_iso19794_2_to_orientation_field(r.p, &f), QVI_MALFORMED_ELEMENT) << c.what;
        // Appending where the area does not end would lose the block: refused.
        if (!c.area_ends_early) continue;
        uint8_t* was = r.p;
        const qv_ref_points_t one = points({{1, 1, {}, 0}});
        EXPECT_EQ(qv_iso19794_2_extend_ref_points(&r.p, &one, nullptr), QVI_MALFORMED) << c.what;
        EXPECT_EQ(r.p, was);
    }
    // Blocks of other types before the wanted one are stepped over.
    Record two(with_block(with_block(base, false, 0x0001, {9, 9, 9}), false, 0x0002, {1, 0x40, 1, 0, 2, 7, 0}));
    qv_ref_points_t cs{}, ds{};
    ASSERT_EQ(qv_iso19794_2_to_ref_points(two.p, &cs, &ds), QVI_OK);
    EXPECT_EQ(cs.count, 1u);
    EXPECT_EQ(cs.points[0].angle[0], 7);
}

TEST(IsoExtendedData, NotAnIsoRecord) {
    Bytes b = Record(false).bytes();
    // Spoils the first byte of the format identifier. The quality reader now returns
    // QVI_MALFORMED, while for a bad block in a valid record it returns QVI_MALFORMED_ELEMENT.
    b[0] = 'G';
    Record r(b);
    const qv_ref_points_t one = points({{1, 1, {}, 0}});
    std::vector<uint8_t> v(6);
    bal_quality_field_t q{1, v.data(), 2, 3, 10, 10};
    EXPECT_EQ(qv_iso19794_2_extend_ref_points(&r.p, &one, nullptr), QVI_MALFORMED);
    EXPECT_EQ(qv_iso19794_2_extend_zonal_quality(&r.p, &q, 2), QVI_MALFORMED);
    qv_block_field_t f = field(2, 3, v);
    EXPECT_EQ(qv_iso19794_2_extend_orientation_field(&r.p, &f), QVI_MALFORMED);
    qv_ref_points_t cs{}, ds{};
    EXPECT_EQ(qv_iso19794_2_to_ref_points(r.p, &cs, &ds), QVI_MALFORMED);
    bal_quality_field_t out{};
    EXPECT_EQ(qv_iso19794_2_to_quality_field(r.p, &out), QVI_MALFORMED);
    uint8_t* none = nullptr;
    // A null record and a null pointer to it are caller errors and get a code different from that
    // for bad data.
    EXPECT_EQ(qv_iso19794_2_extend_ref_points(&none, &one, nullptr), QVI_INVALID_PARAMETER);
    EXPECT_EQ(qv_iso19794_2_extend_ref_points(nullptr, &one, nullptr), QVI_INVALID_PARAMETER);
}

// An extend call must not touch the record before its allocation has succeeded, or the failure
// would leave it half changed.
TEST(IsoExtendedData, AllocationFailuresLeaveTheRecord) {
    Record r(true, 30, 20);
    const Bytes before = r.bytes();
    uint8_t* was = r.p;
    const qv_ref_points_t one = points({{1, 1, {}, 0}});
    std::vector<uint8_t> v(6, 40);
    bal_quality_field_t q{1, v.data(), 2, 3, 10, 10};
    qv_block_field_t f = field(2, 3, v);
    const std::vector<std::function<uint32_t()>> extend = {
        [&] { return qv_iso19794_2_extend_ref_points(&r.p, &one, nullptr); },
        [&] { return qv_iso19794_2_extend_zonal_quality(&r.p, &q, 2); },
        [&] { return qv_iso19794_2_extend_orientation_field(&r.p, &f); },
        [&] { return qv_iso19794_2_extend_frequency_field(&r.p, &f); },
    };
    for (const auto& call : extend) {
        // 1 makes the next allocation fail and 0 switches the injection off, so that it cannot hit
        // a later step.
        fx_alloc_fail_at(1);
        EXPECT_EQ(call(), QVI_NO_MEMORY);
        fx_alloc_fail_at(0);
    }
    EXPECT_EQ(r.p, was);
    EXPECT_EQ(r.bytes(), before);
    // These must succeed, for the readers below need a block to get as far as allocating.
    ASSERT_EQ(qv_iso19794_2_extend_zonal_quality(&r.p, &q, 2), QVI_OK);
    ASSERT_EQ(qv_iso19794_2_extend_orientation_field(&r.p, &f), QVI_OK);
    bal_quality_field_t qq{};
    fx_alloc_fail_at(1);
    EXPECT_EQ(qv_iso19794_2_to_quality_field(r.p, &qq), QVI_NO_MEMORY);
    qv_block_field_t ff{};
    fx_alloc_fail_at(1);
    EXPECT_EQ(qv_iso19794_2_to_orientation_field(r.p, &ff), QVI_NO_MEMORY);
    fx_alloc_fail_at(0);
    EXPECT_EQ(ff.values, nullptr);
    EXPECT_EQ(qq.values, nullptr);
}

// These two helpers work on the length field alone. The increase neither adds bytes nor checks for
// overflow: from 0, adding 70000 leaves 70000 - 65536 = 4464.
TEST(IsoExtendedData, AreaLengthFieldOfBothEditions) {
    for (bool newer : {false, true}) {
        Record r(newer);
        uint32_t at = 0;
        ASSERT_EQ(iso19794_2_get_extended_data_reference(r.p, &at), QVI_OK);
        EXPECT_EQ(at, newer ? 52u + 12 : 28u + 12);
        // The field is 16 bits wide and wraps.
        ASSERT_EQ(iso19794_2_increase_extended_data_block_length(r.p, 70000), QVI_OK);
        EXPECT_EQ(ext_length(r.bytes(), newer), 70000u % 65536);
    }
    // A length field past the record length is not there.
    Bytes b = Record(false).bytes();
    // Leaves 41 bytes, so the field at 40 and 41 has only its first byte inside the record.
    b.pop_back();
    b[11] = uint8_t(b.size());
    Record cut(b);
    uint32_t at = 0;
    EXPECT_EQ(iso19794_2_get_extended_data_reference(cut.p, &at), QVI_MALFORMED);
    EXPECT_EQ(iso19794_2_increase_extended_data_block_length(cut.p, 1), QVI_MALFORMED);
}

// Without a limit, 255 would give level 254 / 34 + 1 = 8 and 200 would give 6, which need more
// than two bits and would spill into the next cell. The zeros beside the large values would show
// that.
TEST(IsoExtendedData, ZonalQualityValuesAbove100StayInTheirCell) {
    const uint8_t cells[6] = {255, 0, 101, 0, 200, 35};
    Record r(false, 30, 20);
    bal_quality_field_t q{1, const_cast<uint8_t*>(cells), 2, 3, 10, 10};
    ASSERT_EQ(qv_iso19794_2_extend_zonal_quality(&r.p, &q, 2), QVI_OK);
    bal_quality_field_t out{};
    ASSERT_EQ(qv_iso19794_2_to_quality_field(r.p, &out), QVI_OK);
    EXPECT_EQ(Bytes(out.values, out.values + 6), (Bytes{99, 33, 99, 33, 99, 66}));
    std::free(out.values);
}
