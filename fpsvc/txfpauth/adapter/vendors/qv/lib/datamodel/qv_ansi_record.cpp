// ANSI finger minutiae records, the 2004 and 2009 editions, and
// their conversion to ISO records. Angles are stored in units of 2 degrees.
#include "fx_alloc.h"
#include "fx_reader.h"
#include "qv_fmr.h"
#include "qv_minutiae_record.h"
#include "qv_returncodes.h"

#include <cstring>

using namespace qv::fmr;

namespace {

constexpr uint8_t k2004Id[8] = {'F', 'M', 'R', 0, ' ', '2', '0', 0};
constexpr uint8_t k2009Id[8] = {'F', 'M', 'R', 0, '0', '3', '0', 0};
// 30 bytes up to and including the minutia count, plus the 2-byte length of the extended data
// after the minutiae.
constexpr uint32_t k2004Fixed = 32;
// Split the same way: 38 bytes through the count and 2 after the minutiae.
constexpr uint32_t k2009Fixed = 40;

// Allocates the record and passes it to the caller. The output pointers are set only at the end,
// so a failure leaves them untouched; size_out may be null.
uint32_t write_2004(const qv_minutiastruct_t* ms, uint8_t** record, uint32_t* size_out) {
    if (const uint32_t rc = check_writer_args(ms, record)) return rc;
    const uint32_t size = k2004Fixed + kMinutiaSize * ms->count;
    // Zeroed memory matters in both writers, as bytes that are skipped must read as 0.
    auto* buf = static_cast<uint8_t*>(fx_calloc(size, 1));
    if (buf == nullptr) return QVI_NO_MEMORY;
    std::memcpy(buf, k2004Id, sizeof k2004Id);
    // The length takes 16 bits in this edition and 32 in the 2009 one, which shifts all later
    // fields.
    uint8_t* p = fx::put_be16(buf + 8, size);
    p = fx::put_be32(p, ms->product_id);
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
    // The last argument must match the one read_body gives get_minutia, or written angles would
    // not read back.
    p = put_minutiae(p, ms, true);
    // No extended data follows; these are the last two of the fixed bytes.
    fx::put_be16(p, 0);
    *record = buf;
    if (size_out) *size_out = size;
    return QVI_OK;
}

// Same contract as write_2004, but the finger data comes before the image size, and the count
// stands alone at offset 37.
uint32_t write_2009(const qv_minutiastruct_t* ms, uint8_t** record, uint32_t* size_out) {
    if (const uint32_t rc = check_writer_args(ms, record)) return rc;
    const uint32_t size = k2009Fixed + kMinutiaSize * ms->count;
    auto* buf = static_cast<uint8_t*>(fx_calloc(size, 1));
    if (buf == nullptr) return QVI_NO_MEMORY;
    std::memcpy(buf, k2009Id, sizeof k2009Id);
    uint8_t* p = fx::put_be32(buf + 8, size);
    p = fx::put_be32(p, ms->product_id);
    p += 3;  // capture equipment: not given
    *p++ = 1;
    *p++ = 0;
    *p++ = ms->finger_position;
    *p++ = 0;
    *p++ = ms->impression_type;
    *p++ = ms->finger_quality;
    p = fx::put_be16(p, kVendorId);
    p = fx::put_be16(p, 0);
    p = fx::put_be16(p, static_cast<uint16_t>(ms->cols));
    p = fx::put_be16(p, static_cast<uint16_t>(ms->rows));
    p = fx::put_be16(p, kResolution);
    p = fx::put_be16(p, kResolution);
    *p++ = ms->count;
    p = put_minutiae(p, ms, true);
    fx::put_be16(p, 0);
    *record = buf;
    if (size_out) *size_out = size;
    return QVI_OK;
}

// Reads the common tail of both editions: resolutions, then count and
// minutiae bounded by the record length.
struct Layout {
    uint32_t fixed;    // record size without minutiae
    uint32_t size_at;  // image width, height, then both resolutions
    uint32_t count_at;
    bool cap_quality;  // qualities above 100 read as 0
};

// Expects a reader bounded by the record's length and an edition's offsets. The sides are stored
// before the checks, so after a failure ms may be partly overwritten.
uint32_t read_body(fx::Reader& r, uint32_t length, const Layout& l, qv_minutiastruct_t* ms) {
    r.seek(l.size_at);
    ms->cols = static_cast<int16_t>(r.be16());
    ms->rows = static_cast<int16_t>(r.be16());
    const uint32_t h = r.be16();
    const uint32_t v = r.be16();
    // Only one resolution, equal in both directions, is accepted; nothing is rescaled.
    if (h != v || h != uint32_t(kResolution)) return QVI_NOT_SUPPORTED;
    ms->resolution = kResolution;
    r.seek(l.count_at);
    const uint8_t count = r.u8();
    // Proves that all minutiae lie inside the record before the loop, so take cannot run short
    // there. With the 2004 layout and 10 minutiae the length must be at least 32 + 10 minutia
    // sizes.
    if (!r.ok() || length < l.fixed + uint64_t{kMinutiaSize} * count) return QVI_MALFORMED;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* f = r.take(kMinutiaSize);
        ms->minutiae[i] = get_minutia(f, true);
        // Byte 5 of a minutia is its quality, taken raw for 2004 and capped for 2009.
        ms->minutiae[i].quality = (l.cap_quality && f[5] > 100) ? 0 : f[5];
    }
    ms->count = count;
    return QVI_OK;
}

// Out-of-range qualities become 0, not 100: 100 stays, 101 gives 0.
uint8_t capped(uint8_t v) { return v <= 100 ? v : 0; }

// No buffer size is passed in, so the caller must make sure the memory holds as many bytes as the
// record declares.
uint32_t read_2004(const uint8_t* record, qv_minutiastruct_t* ms) {
    if (record == nullptr || ms == nullptr) return QVI_INVALID_PARAMETER;
    if (edition_of(record) != Edition::v20) return QVI_MALFORMED;
    // The long form (16-bit length 0 and a 32-bit one after it) is refused here.
    const uint32_t length = fx::Reader(record + 8, 2).be16();
    // 30 bytes reach through the count at offset 29; read_body then asks for the full 32 and the
    // minutiae.
    if (length < 30) return QVI_MALFORMED;
    fx::Reader r(record, length);
    r.seek(10);
    const uint32_t product = r.be32();
    // The image size is at 16 and the count at 29, as write_2004 lays them out.
    if (const uint32_t rc = read_body(r, length, {k2004Fixed, 16, 29, false}, ms)) return rc;
    ms->product_id = product;
    // Goes back, since these three bytes precede the count that read_body has already passed.
    r.seek(26);
    ms->finger_position = r.u8();
    ms->impression_type = r.u8() & 0x0F;
    ms->finger_quality = r.u8();
    return r.ok() ? QVI_OK : QVI_MALFORMED;
}

uint32_t read_2009(const uint8_t* record, qv_minutiastruct_t* ms) {
    if (record == nullptr || ms == nullptr) return QVI_INVALID_PARAMETER;
    if (edition_of(record) != Edition::v30) return QVI_MALFORMED;
    const uint32_t length = length32(record);
    if (length < 38) return QVI_MALFORMED;
    fx::Reader r(record, length);
    r.seek(12);
    const uint32_t product = r.be32();
    // The image size is at 29 and the count at 37, matching write_2009. The product number waits
    // in a local until the body is accepted.
    if (const uint32_t rc = read_body(r, length, {k2009Fixed, 29, 37, true}, ms)) return rc;
    ms->product_id = product;
    r.seek(21);
    ms->finger_position = r.u8();
    // Steps over byte 22, which write_2009 sets to 0.
    r.seek(23);
    ms->impression_type = r.u8() & 0x0F;
    ms->finger_quality = capped(r.u8());
    return r.ok() ? QVI_OK : QVI_MALFORMED;
}

// Goes through a temporary minutia struct: either ANSI edition is read, and newer picks the ISO
// edition that is written.
uint32_t convert(const uint8_t* ansi, int max_count, uint8_t** iso, bool newer) {
    if (ansi == nullptr || iso == nullptr) return QVI_INVALID_PARAMETER;
    auto* ms = static_cast<qv_minutiastruct_t*>(fx_malloc(sizeof(qv_minutiastruct_t)));
    if (ms == nullptr) return QVI_NO_MEMORY;
    uint32_t rc = qv_ansi378_to_minutiastruct(ansi, ms);
    if (rc == QVI_OK) {
        const int keep = max_count < 0 ? 0 : max_count;
        // Keeps the first minutiae in record order, without ranking them: 60 with a limit of 40
        // leaves the first 40, and a negative limit leaves none. The cast is exact because keep is
        // below an 8-bit count here.
        if (ms->count > keep) ms->count = static_cast<uint8_t>(keep);
        rc = newer ? qv_minutiastruct_to_iso19794_2_v3(ms, iso) : qv_minutiastruct_to_iso19794_2_v2(ms, iso);
    }
    fx_free(ms);
    return rc;
}

}  // namespace

extern "C" {

uint32_t qv_minutiastruct_to_ansi378_v2(const qv_minutiastruct_t* ms, uint8_t** record, uint32_t* size) {
    return write_2004(ms, record, size);
}
// The name without a version writes the 2004 edition, the same as v2.
uint32_t qv_minutiastruct_to_ansi378(const qv_minutiastruct_t* ms, uint8_t** record, uint32_t* size) {
    return write_2004(ms, record, size);
}
uint32_t qv_minutiastruct_to_ansi378_v3(const qv_minutiastruct_t* ms, uint8_t** record, uint32_t* size) {
    return write_2009(ms, record, size);
}

uint32_t qv_ansi378_v2_to_minutiastruct(const uint8_t* record, qv_minutiastruct_t* ms) {
    return read_2004(record, ms);
}
uint32_t qv_ansi378_v3_to_minutiastruct(const uint8_t* record, qv_minutiastruct_t* ms) {
    return read_2009(record, ms);
}
// Picks the reader by the edition found in the record, so callers need not know it; the two
// versioned readers refuse the other edition as malformed.
uint32_t qv_ansi378_to_minutiastruct(const uint8_t* record, qv_minutiastruct_t* ms) {
    if (record == nullptr || ms == nullptr) return QVI_INVALID_PARAMETER;
    switch (edition_of(record)) {
        case Edition::v20: return read_2004(record, ms);
        case Edition::v30: return read_2009(record, ms);
        default: return QVI_MALFORMED;
    }
}

uint32_t qv_convert_ansi378_to_iso19794_2_v2(const uint8_t* ansi, int max_count, uint8_t** iso) {
    return convert(ansi, max_count, iso, false);
}
// Without a version the output is the v2 ISO record; only the v3 function below yields the newer
// one.
uint32_t qv_convert_ansi378_to_iso19794_2(const uint8_t* ansi, int max_count, uint8_t** iso) {
    return convert(ansi, max_count, iso, false);
}
uint32_t qv_convert_ansi378_to_iso19794_2_v3(const uint8_t* ansi, int max_count, uint8_t** iso) {
    return convert(ansi, max_count, iso, true);
}

}  // extern "C"
