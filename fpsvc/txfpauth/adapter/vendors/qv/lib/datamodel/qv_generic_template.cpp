/*
 * Packs several typed byte parts, each with its own CRC, into one template and edits such
 * templates. Operations read the directory into a PartTable, change that table and serialise it as
 * a new template; the input's bytes are not edited. Table entries only borrow their data, so
 * source templates and caller buffers must live until serialize_template has copied them. Reading
 * checks the structure alone, and CRCs are compared only by the integrity check.
 */
#include "qv_generic_template.h"

#include "fx_alloc.h"
#include "fx_reader.h"
#include "qv_crc32.h"

#include <cstring>

namespace {

constexpr uint8_t kMagic[8] = {'K', 'A', 'L', 'V', 'O', 'R', 'N', 0};
constexpr uint8_t kTrailer[4] = {'F', 'O', 'O', 'F'};
// Magic 8, version 1, count 1 and header CRC 4.
constexpr uint32_t kHeaderSize = 14;
// Type 2, length 4 and CRC 4, followed by the data.
constexpr uint32_t kPartHeaderSize = 10;
// Has to hold 2 + 10 * QV_GENERIC_MAX_PARTS bytes, because header_crc writes without a bound
// check. The CRC covers the full size, so another value here would change the CRC of every
// template.
constexpr uint32_t kSummarySize = 114;

// data is borrowed from a template or a caller, and crc is the stored value, not yet compared with
// the data.
struct Part {
    uint16_t type;
    uint32_t length;
    const uint8_t* data;
    uint32_t crc;
};

struct PartTable {
    uint8_t version = 0;
    uint8_t count = 0;
    uint32_t header_crc = 0;
    Part parts[QV_GENERIC_MAX_PARTS] = {};
};

bool is_generic(qv_template_t* t) { return qv_template_get_type(t) == QV_TEMPLATE_QV_GENERIC; }

// Reads the part directory; the version and the CRCs are checked elsewhere.
bool deserialize_template(qv_template_t* t, PartTable& table) {
    table = PartTable{};
    if (!t || !qv_template_get_data(t) || qv_template_get_data_size(t) == 0) return true;
    const uint8_t* data = qv_template_get_data(t);
    fx::Reader r(data, qv_template_get_data_size(t));
    const uint8_t* magic = r.take(sizeof kMagic);
    if (!magic || std::memcmp(magic, kMagic, sizeof kMagic) != 0) return false;
    table.version = r.u8();
    table.count = r.u8();
    table.header_crc = r.be32();
    // The count has to be bounded before the loop, since parts is a fixed array.
    if (!r.ok() || table.count > QV_GENERIC_MAX_PARTS) return false;
    for (unsigned i = 0; i < table.count; ++i) {
        Part& p = table.parts[i];
        p.type = r.be16();
        p.length = r.be32();
        p.crc = r.be32();
        p.data = r.take(p.length);
        // Type 0 is refused here as it is in insert; a length that runs past the data fails the
        // reader.
        if (!r.ok() || p.type == 0) return false;
    }
    const uint8_t* tail = r.take(sizeof kTrailer);
    return tail && r.remaining() == 0 && std::memcmp(tail, kTrailer, sizeof kTrailer) == 0;
}

// A readable generic template (a NULL one reads as empty).
bool read_generic(qv_template_t* t, PartTable& table) {
    if (t && !is_generic(t)) return false;
    if (!deserialize_template(t, table)) return false;
    // serialize_template writes version 1 only, so an empty table is given that version and a
    // first part can be inserted. Other versions can be read but not written back.
    if (table.count == 0 && table.version == 0) table.version = 1;
    return true;
}

// Hashes version, count and the type, length and CRC of each part, then zeros up to the full size.
// Two parts use 22 bytes and leave 92 zero. Part data counts only through its own CRC.
uint32_t header_crc(const PartTable& table) {
    uint8_t summary[kSummarySize] = {};
    summary[0] = table.version;
    summary[1] = table.count;
    uint8_t* p = summary + 2;
    for (unsigned i = 0; i < table.count; ++i) {
        p = fx::put_be16(p, table.parts[i].type);
        p = fx::put_be32(p, table.parts[i].length);
        p = fx::put_be32(p, table.parts[i].crc);
    }
    return qv_crc32(summary, kSummarySize);
}

qv_template_t* serialize_template(const PartTable& table, qv_image_t* image) {
    if (table.version != 1 || table.count > QV_GENERIC_MAX_PARTS) return nullptr;
    // Summed in 64 bits so that large lengths cannot wrap before the limit check. A table without
    // parts takes 14 + 4 = 18 bytes.
    uint64_t size = kHeaderSize + sizeof kTrailer;
    for (unsigned i = 0; i < table.count; ++i) size += kPartHeaderSize + static_cast<uint64_t>(table.parts[i].length);
    if (size > 0xFFFFFFFFull) return nullptr;
    auto* buf = static_cast<uint8_t*>(fx_malloc(static_cast<std::size_t>(size)));
    if (!buf) return nullptr;
    std::memcpy(buf, kMagic, sizeof kMagic);
    buf[8] = table.version;
    buf[9] = table.count;
    uint8_t* p = fx::put_be32(buf + 10, header_crc(table));
    for (unsigned i = 0; i < table.count; ++i) {
        const Part& part = table.parts[i];
        p = fx::put_be16(p, part.type);
        p = fx::put_be32(p, part.length);
        p = fx::put_be32(p, part.crc);
        if (part.length) std::memcpy(p, part.data, part.length);
        p += part.length;
    }
    std::memcpy(p, kTrailer, sizeof kTrailer);
    qv_template_t* t = qv_template_create(QV_TEMPLATE_QV_GENERIC, buf, static_cast<uint32_t>(size));
    // buf stays owned here and is freed whether or not the template was created.
    fx_free(buf);
    if (t && image) qv_template_set_image(t, image);
    return t;
}

// A template's parts: its own when generic, else itself as one part.
bool parts_of(qv_template_t* t, PartTable& table) {
    if (is_generic(t)) return deserialize_template(t, table);
    table = PartTable{};
    table.count = 1;
    Part& p = table.parts[0];
    // A template that is not generic becomes a part whose type is the template type and whose CRC
    // is computed on the spot.
    p.type = static_cast<uint16_t>(qv_template_get_type(t));
    p.length = qv_template_get_data_size(t);
    p.data = qv_template_get_data(t);
    p.crc = qv_crc32(p.data, p.length);
    return true;
}

int find_part(const PartTable& table, uint16_t type) {
    for (unsigned i = 0; i < table.count; ++i)
        if (table.parts[i].type == type) return static_cast<int>(i);
    return -1;
}

}  // namespace

extern "C" {

// With one input null the other is returned with an extra reference, not as a new template. When
// both hold a type, a's part is kept: types 1, 2 merged with 2, 3 give 1 and 2 from a and 3 from
// b.
qv_template_t* qv_template_merge(qv_template_t* a, qv_template_t* b) {
    if (!a && !b) return nullptr;
    if (!a) return qv_template_retain(b);
    if (!b) return qv_template_retain(a);
    PartTable ta, tb;
    if (!parts_of(a, ta) || !parts_of(b, tb)) return nullptr;
    PartTable out;
    out.version = 1;
    for (unsigned i = 0; i < ta.count; ++i) out.parts[out.count++] = ta.parts[i];
    for (unsigned i = 0; i < tb.count; ++i) {
        if (find_part(ta, tb.parts[i].type) >= 0) continue;
        // a's parts always fit, so only those added from b can exceed the limit.
        if (out.count == QV_GENERIC_MAX_PARTS) return nullptr;
        out.parts[out.count++] = tb.parts[i];
    }
    // Here b takes precedence, the reverse of the rule for parts; a's image is used only when b
    // has none.
    qv_image_t* image = qv_template_get_image(b) ? qv_template_get_image(b) : qv_template_get_image(a);
    return serialize_template(out, image);
}

// A null tmpl starts a new template. A part of the same type is replaced in its slot, and an empty
// part may come with null data.
qv_template_t* qv_template_generic_insert(qv_template_t* tmpl, uint16_t type, const uint8_t* data, uint32_t length) {
    PartTable table;
    if (type == 0 || (length && !data) || !read_generic(tmpl, table)) return nullptr;
    // Keeps parts[table.count++] below inside the array.
    if (table.count >= QV_GENERIC_MAX_PARTS) return nullptr;
    int at = find_part(table, type);
    Part& p = at >= 0 ? table.parts[at] : table.parts[table.count++];
    p = Part{type, length, data, qv_crc32(data, length)};
    return serialize_template(table, tmpl ? qv_template_get_image(tmpl) : nullptr);
}

// The pointer handed out refers to the template's own bytes, so it is good only as long as they
// are. The part's CRC is not compared.
qv_rc_t qv_template_generic_extract(qv_template_t* tmpl, uint16_t type, const uint8_t** data, uint32_t* length) {
    if (data) *data = nullptr;
    if (length) *length = 0;
    if (!tmpl) return QV_RC_NOT_FOUND;
    PartTable table;
    if (!read_generic(tmpl, table)) return QV_RC_WRONG_DATA_FORMAT;
    int at = find_part(table, type);
    if (at < 0) return QV_RC_NOT_FOUND;
    if (data) *data = table.parts[at].data;
    if (length) *length = table.parts[at].length;
    return QV_RC_OK;
}

qv_template_t* qv_template_generic_remove(qv_template_t* tmpl, uint16_t type, const uint8_t** data, uint32_t* length) {
    PartTable table;
    if (!tmpl || !read_generic(tmpl, table) || table.count == 0) return nullptr;
    int at = find_part(table, type);
    if (at < 0) return nullptr;
    const Part removed = table.parts[at];
    // The last part fills the gap, so the order can change: removing A from A, B, C leaves C, B.
    // The copy above is needed because this overwrites the slot.
    table.parts[at] = table.parts[table.count - 1];
    --table.count;
    qv_template_t* out = serialize_template(table, qv_template_get_image(tmpl));
    if (out) {
        // The removed bytes still lie in tmpl, not in the new template, so tmpl must outlive their
        // use. On failure both outputs are left untouched.
        if (data) *data = removed.data;
        if (length) *length = removed.length;
    }
    return out;
}

qv_template_t* qv_template_remove_data_of_type(qv_template_t* tmpl, uint16_t type) {
    if (!tmpl || !is_generic(tmpl)) return nullptr;
    return qv_template_generic_remove(tmpl, type, nullptr, nullptr);
}

int qv_template_generic_has_data(qv_template_t* tmpl, uint16_t type) {
    PartTable table;
    return tmpl && read_generic(tmpl, table) && find_part(table, type) >= 0 ? 1 : 0;
}

// Null and unreadable templates also count as empty, so a result of 1 does not mean the template
// is well formed.
int qv_template_generic_is_empty(qv_template_t* tmpl) {
    PartTable table;
    return tmpl && read_generic(tmpl, table) && table.count > 0 ? 0 : 1;
}

// Level 0 compares only the magic and the trailer. A negative level also parses the directory,
// level 1 adds the header CRC, and 2 or more adds the CRC of each part.
int qv_template_generic_verify_integrity(qv_template_t* tmpl, int level) {
    if (!tmpl) return 0;
    const uint8_t* d = qv_template_get_data(tmpl);
    uint32_t n = qv_template_get_data_size(tmpl);
    // At least 8 bytes are needed for both compares to stay inside the data.
    if (!d || n < 8 || std::memcmp(d, kMagic, sizeof kMagic) != 0 || std::memcmp(d + n - 4, kTrailer, 4) != 0) return 0;
    if (level == 0) return 1;
    PartTable table;
    if (!deserialize_template(tmpl, table)) return 0;
    if (level < 0) return 1;
    if (header_crc(table) != table.header_crc) return 0;
    if (level >= 2)
        for (unsigned i = 0; i < table.count; ++i)
            if (qv_crc32(table.parts[i].data, table.parts[i].length) != table.parts[i].crc) return 0;
    return 1;
}

}  // extern "C"
