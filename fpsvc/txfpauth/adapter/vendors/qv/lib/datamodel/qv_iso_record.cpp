// ISO finger minutiae records, the 2005 and 2011 editions.
#include "fx_alloc.h"
#include "fx_reader.h"
#include "qv_fmr.h"
#include "qv_minutiae_record.h"
#include "qv_returncodes.h"

#include <cstring>

using namespace qv::fmr;

namespace {

constexpr uint8_t k2005Id[8] = {'F', 'M', 'R', 0, ' ', '2', '0', 0};
constexpr uint8_t k2011Id[8] = {'F', 'M', 'R', 0, '0', '3', '0', 0};
constexpr uint32_t k2005Fixed = 30;
constexpr uint32_t k2011Fixed = 54;
constexpr uint32_t kGeneralHeader = 15;

// The size is known up front: 28 bytes of header and view fields, the minutiae, then 2 bytes of
// extended data length, which makes k2005Fixed 30. The caller owns the buffer, and *record is set
// just once the whole record is written, so a failure leaves it as it was.
uint32_t write_2005(const qv_minutiastruct_t* ms, uint8_t** record) {
    if (const uint32_t rc = check_writer_args(ms, record)) return rc;
    const uint32_t size = k2005Fixed + kMinutiaSize * ms->count;
    auto* buf = static_cast<uint8_t*>(fx_calloc(size, 1));
    if (buf == nullptr) return QVI_NO_MEMORY;
    std::memcpy(buf, k2005Id, sizeof k2005Id);
    uint8_t* p = fx::put_be32(buf + 8, size);
    p = fx::put_be16(p, 0);
    p = fx::put_be16(p, static_cast<uint16_t>(ms->cols));
    p = fx::put_be16(p, static_cast<uint16_t>(ms->rows));
    p = fx::put_be16(p, kResolution);
    p = fx::put_be16(p, kResolution);
    *p++ = 1;
    *p++ = 0;
    *p++ = ms->finger_position;
    *p++ = ms->impression_type & 0x0F;
    *p++ = ms->finger_quality;
    *p++ = ms->count;
    p = put_minutiae(p, ms, false);
    // A zero length says that no extended data follows. area_whole reads these two bytes, so they
    // belong to the record even when empty.
    fx::put_be16(p, 0);
    *record = buf;
    return QVI_OK;
}

// The layout is a 15-byte general header followed by one representation. With no minutiae that
// representation takes 39 bytes, giving the 54 of k2011Fixed. The finger position lands at offset
// 39 and the minutiae at offset 52.
uint32_t write_2011(const qv_minutiastruct_t* ms, uint8_t** record) {
    if (const uint32_t rc = check_writer_args(ms, record)) return rc;
    const uint32_t size = k2011Fixed + kMinutiaSize * ms->count;
    auto* buf = static_cast<uint8_t*>(fx_calloc(size, 1));
    if (buf == nullptr) return QVI_NO_MEMORY;
    std::memcpy(buf, k2011Id, sizeof k2011Id);
    uint8_t* p = fx::put_be32(buf + 8, size);
    p = fx::put_be16(p, 1);
    *p++ = 0;
    // The representation length counts its own four bytes but not the general header.
    // qv_is_iso19794_2 starts at 15 and adds this value, so it must land exactly on the record
    // length.
    p = fx::put_be32(p, size - kGeneralHeader);
    std::memset(p, 0xFF, 9);  // capture date and time not given
    p += 9;
    *p++ = 0;
    // The two halves go out high part first, so read_2011 gets the id back with a single 32-bit
    // read at offset 29.
    p = fx::put_be16(p, ms->product_id >> 16);
    p = fx::put_be16(p, ms->product_id & 0xFFFF);
    *p++ = 1;
    *p++ = ms->finger_quality;
    p = fx::put_be16(p, kVendorId);
    p = fx::put_be16(p, 0);
    *p++ = ms->finger_position;
    *p++ = 0;
    p = fx::put_be16(p, kResolution);
    p = fx::put_be16(p, kResolution);
    *p++ = ms->impression_type;
    p = fx::put_be16(p, static_cast<uint16_t>(ms->cols));
    p = fx::put_be16(p, static_cast<uint16_t>(ms->rows));
    *p++ = kMinutiaSize << 4;
    *p++ = ms->count;
    p = put_minutiae(p, ms, false);
    fx::put_be16(p, 0);
    *record = buf;
    return QVI_OK;
}

// Coordinates are not rescaled, so a record at another resolution, or with unequal axes, is
// refused as unsupported and not as malformed.
uint32_t check_resolution(uint32_t horizontal, uint32_t vertical) {
    return horizontal == vertical && horizontal == uint32_t(kResolution) ? QVI_OK : QVI_NOT_SUPPORTED;
}

// The length comes from the record itself, so the caller must hold at least that many bytes;
// qv_is_iso19794_2 compares the two. Some fields of ms are stored before the later checks, so its
// content counts only after QVI_OK.
uint32_t read_2005(const uint8_t* record, qv_minutiastruct_t* ms) {
    if (record == nullptr || ms == nullptr) return QVI_INVALID_PARAMETER;
    if (edition_of(record) != Edition::v20) return QVI_MALFORMED;
    const uint32_t length = length32(record);
    // The minutia count is the byte at offset 27, so 28 bytes are enough to read the fixed fields.
    if (length < 28) return QVI_MALFORMED;
    fx::Reader r(record, length);
    r.seek(14);
    ms->cols = static_cast<int16_t>(r.be16());
    ms->rows = static_cast<int16_t>(r.be16());
    const uint32_t h = r.be16();
    const uint32_t v = r.be16();
    if (const uint32_t rc = check_resolution(h, v)) return rc;
    ms->resolution = kResolution;
    r.seek(24);
    const uint8_t position = r.u8();
    const uint8_t impression = r.u8();
    const uint8_t quality = r.u8();
    const uint8_t count = r.u8();
    // This has to pass before the loop takes the minutiae. With a count of 0 it still asks for 30
    // bytes, so a record of 28 or 29 bytes gets past the first length check and stops here.
    if (!r.ok() || length < k2005Fixed + uint64_t{kMinutiaSize} * count) return QVI_MALFORMED;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* f = r.take(kMinutiaSize);
        ms->minutiae[i] = get_minutia(f, false);
        ms->minutiae[i].quality = f[5];
    }
    ms->count = count;
    ms->finger_position = position;
    ms->impression_type = impression & 0x0F;
    ms->finger_quality = quality;
    // write_2005 stores no product id, so a round trip through this edition replaces the caller's
    // value with the default.
    ms->product_id = kDefaultProductId;
    return QVI_OK;
}

// Offsets within the finger data are relative to fd.fp, while the score and product id sit at
// fixed offsets of the first representation. ms is filled along the way, so its content counts
// only after QVI_OK.
uint32_t read_2011(const uint8_t* record, qv_minutiastruct_t* ms) {
    if (record == nullptr || ms == nullptr) return QVI_INVALID_PARAMETER;
    if (edition_of(record) != Edition::v30) return QVI_MALFORMED;
    const uint32_t length = length32(record);
    if (length < 49) return QVI_MALFORMED;
    fx::Reader r(record, length);
    FingerData fd;
    // The 2 added bytes are the length field of the extended data, which must fit even when that
    // data is empty.
    if (!locate_finger_data(r, fd) || length < fd.ext + 2) return QVI_MALFORMED;
    // A field too short for coordinates and angle holds no minutia.
    if (fd.count > 0 && fd.field_len < kMinutiaSize - 1) return QVI_MALFORMED;
    // In a record from write_2011 fd.fp is 39, so the image size is read at 46, the resolution at
    // 41 and the minutiae from 52.
    r.seek(fd.fp + 7);
    ms->cols = static_cast<int16_t>(r.be16());
    ms->rows = static_cast<int16_t>(r.be16());
    r.seek(fd.fp + 2);
    const uint32_t h = r.be16();
    const uint32_t v = r.be16();
    if (const uint32_t rc = check_resolution(h, v)) return rc;
    ms->resolution = kResolution;
    r.seek(fd.fp + 13);
    for (uint32_t i = 0; i < fd.count; ++i) {
        const uint8_t* f = r.take(fd.field_len);
        ms->minutiae[i] = get_minutia(f, false);
        // The width is tested first, because in a shorter field f[5] would lie beyond that
        // minutia. A value above 100 is not a usable quality: 254 becomes 0, while 80 is kept.
        ms->minutiae[i].quality = (fd.field_len == kMinutiaSize && f[5] <= 100) ? f[5] : 0;
    }
    ms->count = static_cast<uint8_t>(fd.count);
    r.seek(fd.fp);
    ms->finger_position = r.u8();
    r.seek(fd.fp + 6);
    ms->impression_type = r.u8();
    r.seek(33);
    const uint8_t qualities = r.u8();
    const uint8_t score = r.u8();
    // With no quality entries the byte at offset 34 belongs to another field, so the count must be
    // at least 1 before it is used as a score.
    ms->finger_quality = (qualities >= 1 && score <= 100) ? score : 0;
    r.seek(29);
    ms->product_id = r.be32();
    return r.ok() ? QVI_OK : QVI_MALFORMED;
}

// The extended data area at offset at must lie inside the first end bytes
// and its blocks must tile it.
bool area_whole(const uint8_t* buffer, uint64_t at, uint64_t end) {
    fx::Reader r(buffer, end);
    if (!r.seek(at)) return false;
    const uint32_t length = r.be16();
    const uint8_t* blocks = r.take(length);
    BlockLengths form;
    return blocks != nullptr && tile_blocks(blocks, length, form);
}

// What the older-edition reader and the block readers take: one finger view,
// its minutiae and its extended data inside the record.
bool view_2005_whole(const uint8_t* buffer, uint32_t length) {
    fx::Reader r(buffer, length);
    r.seek(22);
    const uint8_t views = r.u8();
    r.seek(27);
    const uint32_t count = r.u8();
    if (!r.ok() || views != 1) return false;
    // The area begins at 28 plus the minutiae. The sum is 64-bit and area_whole checks it against
    // the record length.
    return area_whole(buffer, k2005Fixed - 2 + uint64_t{kMinutiaSize} * count, length);
}

// The same for a representation of the newer edition: its finger data,
// minutiae and extended data inside its own length.
bool representation_whole(const uint8_t* buffer, uint64_t start, uint64_t end, bool certified) {
    // Ending the reader at this representation keeps its finger data from running on into the next
    // one.
    fx::Reader r(buffer, end);
    FingerData fd;
    if (!locate_finger_data(r, start, certified, fd)) return false;
    // A field too short for coordinates and angle holds no minutia.
    if (fd.count > 0 && fd.field_len < kMinutiaSize - 1) return false;
    return area_whole(buffer, fd.ext, end);
}

}  // namespace

extern "C" {

uint32_t qv_minutiastruct_to_iso19794_2_v2(const qv_minutiastruct_t* ms, uint8_t** record) {
    return write_2005(ms, record);
}
// The name without a version writes the 2005 edition, whereas its reading counterpart accepts both
// editions.
uint32_t qv_minutiastruct_to_iso19794_2(const qv_minutiastruct_t* ms, uint8_t** record) {
    return write_2005(ms, record);
}
uint32_t qv_minutiastruct_to_iso19794_2_v3(const qv_minutiastruct_t* ms, uint8_t** record) {
    return write_2011(ms, record);
}

uint32_t qv_iso19794_2_v2_to_minutiastruct(const uint8_t* record, qv_minutiastruct_t* ms) {
    return read_2005(record, ms);
}
uint32_t qv_iso19794_2_v3_to_minutiastruct(const uint8_t* record, qv_minutiastruct_t* ms) {
    return read_2011(record, ms);
}
uint32_t qv_iso19794_2_to_minutiastruct(const uint8_t* record, qv_minutiastruct_t* ms) {
    if (record == nullptr || ms == nullptr) return QVI_INVALID_PARAMETER;
    switch (edition_of(record)) {
        case Edition::v20: return read_2005(record, ms);
        case Edition::v30: return read_2011(record, ms);
        default: return QVI_MALFORMED;
    }
}

// This returns the stored length without comparing it with a buffer size, and 0 for an unknown
// edition.
uint32_t qv_iso19794_2_get_length(const uint8_t* record) {
    if (edition_of(record) == Edition::none) return 0;
    return length32(record);
}

uint32_t qv_is_iso19794_2(const uint8_t* buffer, uint32_t length) {
    if (buffer == nullptr || length < 12) return QVI_MALFORMED;
    // An unknown edition fails here too, since its length of 0 cannot equal a length of 12 or
    // more.
    if (qv_iso19794_2_get_length(buffer) != length) return QVI_MALFORMED;
    if (edition_of(buffer) == Edition::v20) return view_2005_whole(buffer, length) ? QVI_OK : QVI_MALFORMED;
    if (length < 47) return QVI_MALFORMED;
    fx::Reader r(buffer, length);
    r.seek(12);
    const uint32_t representations = r.be16();
    const bool certified = r.u8() != 0;
    if (representations < 1 || representations > 8192) return QVI_MALFORMED;
    uint64_t at = kGeneralHeader;
    for (uint32_t i = 0; i < representations; ++i) {
        if (!r.seek(at)) return QVI_MALFORMED;
        const uint32_t size = r.be32();
        if (!r.ok() || size < 34) return QVI_MALFORMED;
        // The sum is 64-bit, so a huge size cannot wrap round and pass the comparison.
        if (at + size > length || !representation_whole(buffer, at, at + size, certified)) return QVI_MALFORMED;
        at += size;
    }
    // The representations must fill the record exactly; bytes left after the last one make it
    // malformed.
    return at == length ? QVI_OK : QVI_MALFORMED;
}

}  // extern "C"
