/*
 * Reads and writes the pieces that the minutiae record editions share: header recognition, single
 * minutiae, and the extended area behind them. To reach extended data, the position is worked out
 * from the minutia count, extended_area checks that the blocks fill the area and settles how their
 * lengths are counted, and next_block then steps through them. That order is required, since
 * next_block relies on the form found before it. The areas and blocks handed out point into the
 * record, which must outlive them.
 */
#include "qv_fmr.h"

#include "qv_returncodes.h"

#include <cstring>
#include <initializer_list>

namespace qv::fmr {

Edition edition_of(const uint8_t* record) {
    static constexpr uint8_t kFmr[4] = {'F', 'M', 'R', 0};
    static constexpr uint8_t kOlder[3] = {'2', '0', 0};
    static constexpr uint8_t kNewer[3] = {'3', '0', 0};
    if (record == nullptr || std::memcmp(record, kFmr, 4) != 0) return Edition::none;
    // Clearing bit 0x10 lets both a space (0x20) and the digit '0' (0x30) stand before the version
    // digits.
    if ((record[4] & 0xEF) != 0x20) return Edition::none;
    if (std::memcmp(record + 5, kOlder, 3) == 0) return Edition::v20;
    if (std::memcmp(record + 5, kNewer, 3) == 0) return Edition::v30;
    return Edition::none;
}

// Scales 256 steps a turn to 180 with rounding: 64 becomes 45, and 255 becomes 179, so the result
// stays below 180.
uint8_t angle_to_ansi(uint8_t angle) { return static_cast<uint8_t>((uint32_t{angle} * 180 + 128) >> 8); }

// Values of 180 and above are out of range; they wrap in eight bits.
uint8_t angle_from_ansi(uint8_t value) { return static_cast<uint8_t>((uint32_t{value} * 256 + 90) / 180); }

void put_minutia(uint8_t* p, const qv_minutia_t& m, bool ansi_angle) {
    const uint32_t x = static_cast<uint16_t>(m.col);
    const uint32_t y = static_cast<uint16_t>(m.row);
    p[0] = static_cast<uint8_t>(((m.type & 0x3u) << 6) | ((x >> 8) & 0x3Fu));
    p[1] = static_cast<uint8_t>(x);
    p[2] = static_cast<uint8_t>((y >> 8) & 0x3Fu);
    p[3] = static_cast<uint8_t>(y);
    p[4] = ansi_angle ? angle_to_ansi(m.angle) : m.angle;
    p[5] = m.quality;
}

// The sixth byte is not read, so quality stays 0, and the wavelength is a fixed default because
// the entry has none.
qv_minutia_t get_minutia(const uint8_t* p, bool ansi_angle) {
    qv_minutia_t m{};
    m.col = static_cast<int16_t>(((p[0] & 0x3F) << 8) | p[1]);
    m.row = static_cast<int16_t>(((p[2] & 0x3F) << 8) | p[3]);
    m.type = static_cast<uint8_t>(p[0] >> 6);
    m.angle = ansi_angle ? angle_from_ansi(p[4]) : p[4];
    m.wavelength = kWavelength;
    return m;
}

// Steps over the variable parts: five bytes per quality entry and, if certified, a count byte with
// three bytes per entry. Starting at 15 with one quality entry and no certification, fp is 15 + 19
// + 5 = 39. The output counts only when the result is true.
bool locate_finger_data(fx::Reader& r, uint64_t start, bool certified, FingerData& out) {
    r.seek(start + 18);
    const uint32_t qualities = r.u8();
    uint64_t fp = start + 19 + 5ull * qualities;
    if (certified) {
        r.seek(fp);
        fp += 1 + 3ull * r.u8();
    }
    r.seek(fp + 11);
    out.field_len = r.u8() >> 4;
    out.count = r.u8();
    out.fp = static_cast<uint32_t>(fp);
    out.ext = fp + 13 + uint64_t{out.count} * out.field_len;
    return r.ok();
}

bool locate_finger_data(fx::Reader& r, FingerData& out) {
    r.seek(14);
    const bool certified = r.u8() != 0;
    return locate_finger_data(r, 15, certified, out);
}

namespace {

bool tiles(const uint8_t* p, uint32_t length, BlockLengths form) {
    fx::Reader r(p, length);
    while (r.remaining() > 0) {
        r.skip(2);
        const uint32_t len = r.be16();
        if (form == BlockLengths::with_header) {
            if (len < kBlockHeader) return false;
            r.skip(len - kBlockHeader);
        } else {
            r.skip(len);
        }
        if (!r.ok()) return false;
    }
    return r.ok();
}

}  // namespace

// A length field of 10 fits a 14 byte area as data only, and a 10 byte area with the header
// included. Data only is tried first and wins if both fit, as with an empty area.
bool tile_blocks(const uint8_t* p, uint32_t length, BlockLengths& form) {
    for (const BlockLengths f : {BlockLengths::data_only, BlockLengths::with_header}) {
        if (tiles(p, length, f)) {
            form = f;
            return true;
        }
    }
    return false;
}

bool extended_area(const uint8_t* record, ExtendedArea& out) {
    uint32_t at = 0;
    if (iso19794_2_get_extended_data_reference(record, &at) != QVI_OK) return false;
    fx::Reader r(record, length32(record));
    r.seek(at);
    const uint32_t length = r.be16();
    const uint8_t* blocks = r.take(length);
    if (blocks == nullptr || !tile_blocks(blocks, length, out.form)) return false;
    out.blocks = blocks;
    out.length = length;
    return true;
}

// Start with at = 0; it moves past the block only on success.
bool next_block(const ExtendedArea& area, uint32_t& at, ExtBlock& out) {
    fx::Reader r(area.blocks, area.length);
    if (!r.seek(at) || !r.has(kBlockHeader)) return false;
    const uint16_t type = r.be16();
    uint32_t len = r.be16();
    if (area.form == BlockLengths::with_header) len = len >= kBlockHeader ? len - kBlockHeader : 0;
    const uint8_t* data = r.take(len);
    if (data == nullptr) return false;
    out = {type, data, len};
    at = static_cast<uint32_t>(r.pos());
    return true;
}

uint8_t* put_minutiae(uint8_t* p, const qv_minutiastruct_t* ms, bool ansi_angle) {
    for (uint32_t i = 0; i < ms->count; ++i, p += kMinutiaSize) put_minutia(p, ms->minutiae[i], ansi_angle);
    return p;
}

uint32_t check_writer_args(const qv_minutiastruct_t* ms, uint8_t** record) {
    if (ms == nullptr || record == nullptr) return QVI_INVALID_PARAMETER;
    if (ms->resolution != kResolution) return QVI_MALFORMED_ELEMENT;
    return QVI_OK;
}

}  // namespace qv::fmr

using namespace qv::fmr;

extern "C" uint32_t iso19794_2_get_extended_data_reference(const uint8_t* record, uint32_t* position) {
    if (record == nullptr || position == nullptr) return QVI_INVALID_PARAMETER;
    fx::Reader r(record, length32(record));
    uint64_t at = 0;
    if (edition_of(record) == Edition::v20) {
        r.seek(27);
        at = 28 + uint64_t{kMinutiaSize} * r.u8();
    } else {
        FingerData fd;
        if (!locate_finger_data(r, fd)) return QVI_MALFORMED;
        at = fd.ext;
    }
    // Success also promises that the area's two length bytes lie inside the record.
    if (!r.seek(at) || !r.has(2)) return QVI_MALFORMED;
    *position = static_cast<uint32_t>(at);
    return QVI_OK;
}

// Changes only the area's length field; the record's total length and the added bytes are left to
// the caller.
extern "C" uint32_t iso19794_2_increase_extended_data_block_length(uint8_t* record, uint32_t amount) {
    uint32_t at = 0;
    const uint32_t rc = iso19794_2_get_extended_data_reference(record, &at);
    if (rc != QVI_OK) return rc;
    fx::Reader r(record + at, 2);
    fx::put_be16(record + at, r.be16() + amount);
    return QVI_OK;
}
