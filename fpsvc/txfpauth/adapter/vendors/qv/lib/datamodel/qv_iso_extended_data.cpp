// Blocks of the extended data area of ISO minutiae records. The library
// writes a block's length without its header and reads blocks whose length
// counts the header as well, when only that form fits the area. Appended
// blocks go at the end of the record, which for the library's records (one
// finger view, extended data last) is the end of the area.
#include "qv_iso_extended_data.h"
#include "fx_alloc.h"
#include "fx_reader.h"
#include "qv_fmr.h"
#include "qv_returncodes.h"

#include <algorithm>
#include <cstring>

using namespace qv::fmr;

namespace {

// The area's length is stored in 16 bits.
constexpr uint32_t kAreaMax = 0xFFFF;
// Block size 1, two offsets of 2 each, cols 1 and rows 1.
constexpr uint32_t kFieldHeader = 7;
constexpr uint32_t kMaxPoints = 4;
// Offset of a 32-bit length in v30 records, which has to grow together with the record length.
constexpr uint32_t kRepresentationLengthAt = 15;

// ---- finding a block ----

enum class Find { found, absent, malformed };

// A view into the record, so it lives no longer than the record does.
struct Block {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
};

// The first block of the type; an area whose blocks do not tile it, or that
// passes the record length, makes the record malformed.
Find find_block(const uint8_t* record, uint16_t type, Block& out) {
    ExtendedArea area;
    if (!extended_area(record, area)) return Find::malformed;
    ExtBlock b;
    // The loop has no step of its own; next_block moves at forward.
    for (uint32_t at = 0; next_block(area, at, b);) {
        if (b.type == type) {
            out = {b.data, b.length};
            return Find::found;
        }
    }
    return Find::absent;
}

// Image width and height of a record whose identifier is known to be right.
bool image_size(const uint8_t* record, uint32_t& width, uint32_t& height) {
    fx::Reader r(record, length32(record));
    if (edition_of(record) == Edition::v20) {
        r.seek(14);
    } else {
        FingerData fd;
        if (!locate_finger_data(r, fd)) return false;
        r.seek(fd.fp + 7);
    }
    width = r.be16();
    height = r.be16();
    return r.ok();
}

// ---- appending a block ----

// Grows the record by one block of data_len bytes that fill() writes; the old
// record is freed only once the new one is complete.
template <class Fill>
uint32_t append_block(uint8_t** holder, uint16_t type, uint64_t data_len, Fill fill) {
    if (holder == nullptr || *holder == nullptr) return QVI_INVALID_PARAMETER;
    const uint8_t* old = *holder;
    const Edition edition = edition_of(old);
    if (edition == Edition::none) return QVI_MALFORMED;
    uint32_t at = 0;
    if (iso19794_2_get_extended_data_reference(old, &at) != QVI_OK) return QVI_MALFORMED;
    const uint32_t length = length32(old);
    fx::Reader r(old, length);
    r.seek(at);
    const uint32_t area = r.be16();
    // A block written at the end must land inside the area, or readers that
    // walk the area would never see it.
    if (uint64_t{at} + 2 + area != length) return QVI_MALFORMED;
    // A block of the library's form after blocks that count their header
    // would leave an area that no form tiles.
    ExtendedArea found;
    if (extended_area(old, found) && found.form != BlockLengths::data_only) return QVI_NOT_SUPPORTED;
    const uint64_t size = kBlockHeader + data_len;
    // The enlarged area has to fit its 16-bit length field, which also guarantees that data_len
    // fits the block's own.
    if (area + size > kAreaMax) return QVI_INVALID_PARAMETER;
    if (edition == Edition::v30) {
        // Reads the field once to make sure it lies inside the record, because the copy is patched
        // below without a check.
        r.seek(kRepresentationLengthAt);
        r.be32();
        if (!r.ok()) return QVI_MALFORMED;
    }
    // The memory must be zeroed: pack_levels only sets bits in the new block.
    auto* grown = static_cast<uint8_t*>(fx_calloc(length + size, 1));
    if (grown == nullptr) return QVI_NO_MEMORY;
    std::memcpy(grown, old, length);
    // The record length, the representation length of a v30 record and the area length must all
    // grow by the same size, or the new block falls outside one of them.
    fx::put_be32(grown + 8, static_cast<uint32_t>(length + size));
    if (edition == Edition::v30) {
        uint8_t* rep = grown + kRepresentationLengthAt;
        fx::put_be32(rep, fx::Reader(rep, 4).be32() + static_cast<uint32_t>(size));
    }
    fx::put_be16(grown + at, static_cast<uint32_t>(area + size));
    uint8_t* p = fx::put_be16(grown + length, type);
    p = fx::put_be16(p, static_cast<uint32_t>(data_len));
    fill(p, edition);
    fx_free(*holder);
    *holder = grown;
    return QVI_OK;
}

// ---- cores and deltas ----

uint32_t points_of(const qv_ref_points_t* pts) { return pts ? std::min(pts->count, kMaxPoints) : 0; }

// Writes a count byte, then four bytes per point, plus the angles when they are valid. Coordinates
// keep 14 bits, and bit 0x40 of the first byte announces angles: column 300 (0x012C) with an angle
// begins 0x41, 0x2C.
uint8_t* put_points(uint8_t* p, const qv_ref_points_t* pts, uint32_t angles) {
    const uint32_t n = points_of(pts);
    *p++ = static_cast<uint8_t>(n);
    for (uint32_t i = 0; i < n; ++i) {
        const qv_ref_point_t& pt = pts->points[i];
        const uint32_t x = static_cast<uint16_t>(pt.col);
        const uint32_t y = static_cast<uint16_t>(pt.row);
        *p++ = static_cast<uint8_t>((pt.angle_valid ? 0x40 : 0) | ((x >> 8) & 0x3F));
        *p++ = static_cast<uint8_t>(x);
        *p++ = static_cast<uint8_t>((y >> 8) & 0x3F);
        *p++ = static_cast<uint8_t>(y);
        if (pt.angle_valid)
            for (uint32_t a = 0; a < angles; ++a) *p++ = pt.angle[a];
    }
    return p;
}

// Must match put_points byte for byte, since the block is allocated from this size. One core with
// its angle takes 1 + 4 + 1 = 6 bytes, and an empty list takes 1.
uint32_t points_size(const qv_ref_points_t* pts, uint32_t angles) {
    uint32_t size = 1;
    for (uint32_t i = 0; i < points_of(pts); ++i) size += 4 + (pts->points[i].angle_valid ? angles : 0);
    return size;
}

// Reads every announced point inside the block, keeping the first four.
bool get_points(fx::Reader& r, qv_ref_points_t& out, uint32_t angles) {
    // The count can reach 15. Points past the fourth are still read, because the deltas start
    // right after the last core.
    const uint32_t n = r.u8() & 0x0F;
    for (uint32_t i = 0; i < n && r.ok(); ++i) {
        qv_ref_point_t pt{};
        const uint8_t b0 = r.u8();
        pt.col = static_cast<int16_t>(((b0 & 0x3F) << 8) | r.u8());
        const uint8_t b2 = r.u8();
        pt.row = static_cast<int16_t>(((b2 & 0x3F) << 8) | r.u8());
        // Any nonzero value in the two top bits means angles follow; the writer uses 1.
        pt.angle_valid = b0 >> 6;
        if (pt.angle_valid)
            for (uint32_t a = 0; a < angles; ++a) pt.angle[a] = r.u8();
        if (r.ok() && out.count < kMaxPoints) out.points[out.count++] = pt;
    }
    return r.ok();
}

// ---- zonal quality ----

uint32_t levels_size(uint64_t cells, uint32_t bits) { return static_cast<uint32_t>((cells * bits + 7) / 8); }

// step is 100 / top rounded up, which keeps the highest level within top. With 4 bits top is 15
// and step 7, so quality 100 gives 99 / 7 + 1 = 15.
uint8_t quality_to_level(uint8_t value, uint32_t bits) {
    const int32_t top = (1 << bits) - 1;
    const int32_t step = (top + 99) / top;
    // Values above 100 would give levels that spill into the next cell.
    const int32_t v = std::min<int32_t>(value, 100);
    return static_cast<uint8_t>((v - 1) / step + 1);
}

// Scales in sixteenths with integer division, so a round trip may lose a little: with 4 bits the
// factor is 106, and level 15 comes back as 1590 >> 4 = 99.
uint8_t level_to_quality(uint32_t level, uint32_t bits) {
    const uint32_t top = (1u << bits) - 1;
    const uint32_t q = (level * (1600 / top)) >> 4;
    return q > 100 ? 0 : static_cast<uint8_t>(q);
}

// Least significant bits first; a level may continue in the next byte.
void pack_levels(uint8_t* out, const uint8_t* values, uint32_t cells, uint32_t bits) {
    for (uint32_t i = 0; i < cells; ++i) {
        const uint32_t level = quality_to_level(values[i], bits);
        const uint32_t bit = i * bits;
        const uint32_t shift = bit % 8;
        // Only sets bits, so out must start as zeros.
        out[bit / 8] |= static_cast<uint8_t>(level << shift);
        // With 3 bits, cell 2 starts at bit 6. Level 5 puts its low two bits at the top of this
        // byte (0x40), and 5 >> 2 = 1 goes into the next.
        if (shift + bits > 8) out[bit / 8 + 1] |= static_cast<uint8_t>(level >> (8 - shift));
    }
}

void unpack_levels(const uint8_t* in, uint8_t* values, uint32_t cells, uint32_t bits) {
    const uint32_t mask = (1u << bits) - 1;
    for (uint32_t i = 0; i < cells; ++i) {
        const uint32_t bit = i * bits;
        const uint32_t shift = bit % 8;
        uint32_t word = in[bit / 8] >> shift;
        // The next byte is read only when the level really continues there, so the last cell does
        // not reach past levels_size.
        if (shift + bits > 8) word |= uint32_t{in[bit / 8 + 1]} << (8 - shift);
        values[i] = level_to_quality(word & mask, bits);
    }
}

// A divisor of 0 gives 0, so a cell size of zero in a record leads to an empty map and not to a
// division by zero. 500 pixels in cells of 32 give 16.
uint32_t ceil_div(uint32_t a, uint32_t b) { return b == 0 ? 0 : (a + b - 1) / b; }

// ---- block fields ----

uint32_t extend_field(uint8_t** holder, const qv_block_field_t* field, uint16_t type, uint8_t (*map)(uint8_t)) {
    if (field == nullptr) return QVI_INVALID_PARAMETER;
    const uint32_t cells = uint32_t{field->rows} * field->cols;
    if (cells > 0 && field->values == nullptr) return QVI_INVALID_PARAMETER;
    return append_block(holder, type, kFieldHeader + cells, [&](uint8_t* p, Edition) {
        *p++ = field->block_size;
        // Negative offsets are stored as 0.
        p = fx::put_be16(p, static_cast<uint16_t>(std::max<int16_t>(field->col_offset, 0)));
        p = fx::put_be16(p, static_cast<uint16_t>(std::max<int16_t>(field->row_offset, 0)));
        *p++ = field->cols;
        *p++ = field->rows;
        for (uint32_t i = 0; i < cells; ++i) p[i] = map(field->values[i]);
    });
}

// On success the caller owns field->values, and field->fine is not written. An absent block is an
// error here, unlike in the reference point and quality readers.
uint32_t read_field(const uint8_t* record, qv_block_field_t* field, uint16_t type, uint8_t (*map)(uint8_t)) {
    if (record == nullptr || field == nullptr) return QVI_INVALID_PARAMETER;
    // Cleared first so that a failed call leaves no stale pointer; the other members change only
    // on success.
    field->values = nullptr;
    Block b;
    if (find_block(record, type, b) != Find::found || b.length < kFieldHeader) return QVI_MALFORMED_ELEMENT;
    fx::Reader r(b.data, b.length);
    const uint8_t block_size = r.u8();
    const int16_t col_offset = static_cast<int16_t>(r.be16());
    const int16_t row_offset = static_cast<int16_t>(r.be16());
    const uint8_t cols = r.u8();
    const uint8_t rows = r.u8();
    const uint32_t cells = uint32_t{rows} * cols;
    const uint8_t* in = r.take(cells);
    if (in == nullptr) return QVI_MALFORMED_ELEMENT;
    // At least one byte is requested, so a null result means a lack of memory even for a field
    // with no cells.
    auto* values = static_cast<uint8_t*>(fx_malloc(std::max<uint32_t>(cells, 1)));
    if (values == nullptr) return QVI_NO_MEMORY;
    for (uint32_t i = 0; i < cells; ++i) values[i] = map(in[i]);
    field->block_size = block_size;
    field->col_offset = col_offset;
    field->row_offset = row_offset;
    field->cols = cols;
    field->rows = rows;
    field->values = values;
    return QVI_OK;
}

// 0 marks a block without a value.
uint8_t orientation_out(uint8_t v) { return v == 0 ? 128 : static_cast<uint8_t>(191 - v); }
// Stored 0 to 127 become 191 down to 64, and everything from 128 up reads as 0. A value of 100 is
// written as 91 and comes back as 100.
uint8_t orientation_in(uint8_t b) { return b < 128 ? static_cast<uint8_t>(191 - b) : 0; }
uint8_t frequency_out(uint8_t v) { return std::min<uint8_t>(v, 32); }
uint8_t frequency_in(uint8_t b) { return b; }

}  // namespace

extern "C" {

// With no points in either list this succeeds without looking at the record. Otherwise both lists
// are written, an empty one as a single zero count, because the reader expects cores and then
// deltas. A core carries one angle and a delta three.
uint32_t qv_iso19794_2_extend_ref_points(uint8_t** record, const qv_ref_points_t* cores,
                                         const qv_ref_points_t* deltas) {
    if (points_of(cores) == 0 && points_of(deltas) == 0) return QVI_OK;
    const uint32_t len = points_size(cores, 1) + points_size(deltas, 3);
    return append_block(record, QV_ISO_BLOCK_REF_POINTS, len, [&](uint8_t* p, Edition) {
        p = put_points(p, cores, 1);
        put_points(p, deltas, 3);
    });
}

// The numbers of rows and columns are not stored. The reader derives them from the image size and
// the cell size, so the field must cover the image with exactly that many cells to be read back.
uint32_t qv_iso19794_2_extend_zonal_quality(uint8_t** record, const bal_quality_field_t* field, uint8_t bits) {
    if (bits < 1 || bits > 8) return QVI_INVALID_PARAMETER;
    if (field == nullptr) return QVI_INVALID_PARAMETER;
    const uint32_t cells = uint32_t{field->cell_rows} * field->cell_cols;
    if (cells > 0 && field->values == nullptr) return QVI_INVALID_PARAMETER;
    // Checked here as well as in append_block, because the edition is needed before the block size
    // is known.
    if (record == nullptr || *record == nullptr) return QVI_INVALID_PARAMETER;
    // A v30 block starts with two 16-bit values ahead of the cell size. For other editions a 10 by
    // 10 map at 4 bits takes 3 + 50 = 53 bytes.
    const uint32_t ids = edition_of(*record) == Edition::v30 ? 4 : 0;
    return append_block(record, QV_ISO_BLOCK_ZONAL_QUALITY, ids + 3 + levels_size(cells, bits),
                        [&](uint8_t* p, Edition) {
                            if (ids) {
                                p = fx::put_be16(p, kVendorId);
                                p = fx::put_be16(p, 0);
                            }
                            *p++ = field->cell_width;
                            *p++ = field->cell_height;
                            *p++ = bits;
                            pack_levels(p, field->values, cells, bits);
                        });
}

uint32_t qv_iso19794_2_extend_orientation_field(uint8_t** record, const qv_block_field_t* field) {
    return extend_field(record, field, QV_ISO_BLOCK_ORIENTATION, orientation_out);
}

uint32_t qv_iso19794_2_extend_frequency_field(uint8_t** record, const qv_block_field_t* field) {
    return extend_field(record, field, QV_ISO_BLOCK_FREQUENCY, frequency_out);
}

// A record without the block is not an error: both counts are 0 and the call returns QVI_OK.
uint32_t qv_iso19794_2_to_ref_points(const uint8_t* record, qv_ref_points_t* cores, qv_ref_points_t* deltas) {
    if (record == nullptr || cores == nullptr || deltas == nullptr) return QVI_INVALID_PARAMETER;
    cores->count = 0;
    deltas->count = 0;
    if (edition_of(record) == Edition::none) return QVI_MALFORMED;
    Block b;
    switch (find_block(record, QV_ISO_BLOCK_REF_POINTS, b)) {
        case Find::absent: return QVI_OK;
        case Find::malformed: return QVI_MALFORMED;
        case Find::found: break;
    }
    // Both lists are decoded into locals first, so a damaged delta list does not leave cores
    // filled in on their own.
    qv_ref_points_t c{}, d{};
    fx::Reader r(b.data, b.length);
    if (!get_points(r, c, 1) || !get_points(r, d, 3)) return QVI_MALFORMED;
    std::memcpy(cores->points, c.points, sizeof c.points);
    std::memcpy(deltas->points, d.points, sizeof d.points);
    cores->count = c.count;
    deltas->count = d.count;
    return QVI_OK;
}

// Without the block the result is an empty map with QVI_OK. The caller owns field->values, and
// field is written only on success, so after an error it still holds what it held before.
uint32_t qv_iso19794_2_to_quality_field(const uint8_t* record, bal_quality_field_t* field) {
    if (record == nullptr || field == nullptr) return QVI_INVALID_PARAMETER;
    const Edition edition = edition_of(record);
    if (edition == Edition::none) return QVI_MALFORMED;
    Block b;
    const Find found = find_block(record, QV_ISO_BLOCK_ZONAL_QUALITY, b);
    if (found == Find::malformed) return QVI_MALFORMED_ELEMENT;
    uint32_t cell_rows = 0, cell_cols = 0, bits = 0;
    const uint8_t* levels = nullptr;
    uint8_t cell_width = 0, cell_height = 0;
    if (found == Find::found) {
        // v30 blocks have four bytes ahead of the cell size; they are skipped without being
        // compared.
        const uint32_t minimum = edition == Edition::v30 ? 7 : 3;
        if (b.length < minimum) return QVI_MALFORMED_ELEMENT;
        fx::Reader r(b.data, b.length);
        r.skip(minimum - 3);
        cell_width = r.u8();
        cell_height = r.u8();
        bits = r.u8();
        // No level fits 0 bits, and more than 8 do not fit the cell values.
        if (bits < 1 || bits > 8) return QVI_MALFORMED_ELEMENT;
        uint32_t width = 0, height = 0;
        if (!image_size(record, width, height)) return QVI_MALFORMED_ELEMENT;
        // A width of 500 with cells 32 wide gives 16 columns, the last one only partly covered.
        cell_cols = ceil_div(width, cell_width);
        cell_rows = ceil_div(height, cell_height);
        // The map counts its cells in eight bits.
        if (cell_cols > 0xFF || cell_rows > 0xFF) return QVI_MALFORMED_ELEMENT;
        levels = r.take(levels_size(uint64_t{cell_rows} * cell_cols, bits));
        if (levels == nullptr) return QVI_MALFORMED_ELEMENT;
    }
    const uint32_t cells = cell_rows * cell_cols;
    // Never asks for zero bytes, so even an empty map has a non-null values pointer for the caller
    // to free.
    auto* values = static_cast<uint8_t*>(fx_calloc(std::max<uint32_t>(cells, 1), 1));
    if (values == nullptr) return QVI_NO_MEMORY;
    // levels is still null when the block was absent, and cells is then 0.
    if (cells > 0) unpack_levels(levels, values, cells, bits);
    field->values = values;
    field->cell_rows = static_cast<uint8_t>(cell_rows);
    field->cell_cols = static_cast<uint8_t>(cell_cols);
    field->cell_width = cell_width;
    field->cell_height = cell_height;
    return QVI_OK;
}

uint32_t qv_iso19794_2_to_orientation_field(const uint8_t* record, qv_block_field_t* field) {
    return read_field(record, field, QV_ISO_BLOCK_ORIENTATION, orientation_in);
}

// The byte is passed through as stored, so a value above the 32 the writer allows is not cut on
// reading.
uint32_t qv_iso19794_2_to_frequency_field(const uint8_t* record, qv_block_field_t* field) {
    return read_field(record, field, QV_ISO_BLOCK_FREQUENCY, frequency_in);
}

}  // extern "C"
