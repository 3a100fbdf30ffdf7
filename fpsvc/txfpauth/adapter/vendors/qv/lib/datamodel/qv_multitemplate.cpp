/*
 * Keeps a set of tagged templates with typed metadata and converts it to and from the "QVMT" byte
 * format. A container owns two linked lists, its instances and its own metadata, and an instance
 * in turn holds a template reference and a metadata list. Callers address entries by tag and type,
 * with kContainer standing for the container itself. Encoding measures and checks the lists first,
 * then writes them in list order into a buffer handed to a new template. Decoding accepts versions
 * 1 to 3, rebuilds the lists, and deletes the partly built container on failure.
 */
#include "qv_multitemplate.h"

#include "fx_alloc.h"
#include "fx_reader.h"

#include <cstring>

namespace {

constexpr uint32_t kContainer = QV_MULTITEMPLATE_CONTAINER_TAG;
// In version 3 a tag field with this value ends the instances. A real instance with this tag is
// therefore written as kContainer, a tag no instance can hold, and decoding swaps it back.
constexpr uint32_t kEndMarker = 0xFFFFFFFFu;
// What one metadata list may hold so that other readers, which count its
// bytes in 16 bits and its entries in one byte, read it back whole.
constexpr uint32_t kMaxMetadataEntries = 255;
constexpr uint32_t kMaxMetadataBytes = 65535;

using Meta = qv_multitemplate_metadata_t;
using Inst = qv_multitemplate_instance_t;

// Frees the whole chain from m onwards. To free a single entry, take it out with unlink_metadata
// first, which clears its next pointer.
void free_metadata(Meta* m) {
    while (m) {
        Meta* next = m->next;
        fx_free(m->data);
        fx_free(m);
        m = next;
    }
}

void free_instance(Inst* in) {
    qv_template_delete(in->tmpl);
    free_metadata(in->metadata);
    fx_free(in);
}

Inst* find_instance(const qv_multitemplate_t* mt, uint32_t tag) {
    for (Inst* in = mt->instances; in; in = in->next)
        if (in->tag == tag) return in;
    return nullptr;
}

// The metadata list a tag addresses, or nullptr when the tag is absent.
Meta** metadata_list(const qv_multitemplate_t* mt, uint32_t tag) {
    // The address of the list head is returned, so callers can insert or remove at the front. The
    // cast lets the const accessors share this lookup.
    if (tag == kContainer) return const_cast<Meta**>(&mt->metadata);
    Inst* in = find_instance(mt, tag);
    return in ? &in->metadata : nullptr;
}

Meta* find_metadata(Meta* list, uint32_t type) {
    for (Meta* m = list; m; m = m->next)
        if (m->type == type) return m;
    return nullptr;
}

// bytes receives the encoded size of the list: one type byte, two size bytes and the data of each
// entry. Entries of 4 and 0 bytes give 7 + 3 = 10.
uint32_t count_metadata(const Meta* list, uint64_t* bytes) {
    uint32_t n = 0;
    uint64_t b = 0;
    for (const Meta* m = list; m; m = m->next) {
        ++n;
        b += 3u + m->size;
    }
    if (bytes) *bytes = b;
    return n;
}

// An entry always has a non-null data pointer, even for size 0, because a null allocation fails
// the call. qv_multitemplate_get_metadata relies on this, as its null result means not found.
Meta* new_metadata(uint32_t type, const void* data, uint16_t size) {
    auto* m = static_cast<Meta*>(fx_calloc(1, sizeof(Meta)));
    auto* copy = static_cast<uint8_t*>(fx_malloc(size));
    if (!m || !copy) {
        fx_free(m);
        fx_free(copy);
        return nullptr;
    }
    if (size) std::memcpy(copy, data, size);
    m->type = type;
    m->size = size;
    m->data = copy;
    return m;
}

void append_metadata(Meta** list, Meta* m) {
    while (*list) list = &(*list)->next;
    *list = m;
}

void unlink_metadata(Meta** list, Meta* m) {
    for (; *list; list = &(*list)->next)
        if (*list == m) {
            *list = m->next;
            // Without this, free_metadata on the removed entry would also free the rest of the
            // list.
            m->next = nullptr;
            return;
        }
}

// Reads n entries into list. Returns the bytes consumed, -1 for malformed
// input, -2 when a copy cannot be allocated.
int64_t decode_metadata(Meta** list, fx::Reader& r, uint32_t n) {
    uint64_t start = r.pos();
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t type = r.u8();
        uint16_t size = r.be16();
        const uint8_t* data = r.take(size);
        if (!r.ok()) return -1;
        // Type 0 starts the metadata walk; an entry of that type would make it endless.
        if (type == 0) return -1;
        Meta* m = new_metadata(type, data, size);
        if (!m) return -2;
        // A repeated type replaces the earlier entry and moves to the end. The new entry is built
        // first, so a failed allocation leaves the old one in place.
        if (Meta* old = find_metadata(*list, type)) {
            unlink_metadata(list, old);
            free_metadata(old);
        }
        append_metadata(list, m);
    }
    return static_cast<int64_t>(r.pos() - start);
}

// Writes the entries but not their count, which the caller stores in an earlier byte. The buffer
// must already have room for the size that count_metadata reports.
uint8_t* encode_metadata(uint8_t* p, const Meta* list) {
    for (const Meta* m = list; m; m = m->next) {
        *p++ = static_cast<uint8_t>(m->type);
        p = fx::put_be16(p, m->size);
        if (m->size) std::memcpy(p, m->data, m->size);
        p += m->size;
    }
    return p;
}

// Drops the reference that a decoded instance holds on the encoded template.
void release_outer(void* ctx) { qv_template_delete(static_cast<qv_template_t*>(ctx)); }

// The header takes 8 bytes and an instance 10 more: tag 4, metadata count 1, type 1, data length
// 4. One instance with 100 bytes of data and a 4-byte metadata entry gives 8 + 10 + 100 + 7 = 125.
// The 64-bit total lets callers notice sizes beyond 32 bits.
uint64_t encode_size_wide(const qv_multitemplate_t* mt) {
    uint64_t bytes = 0;
    uint64_t size = 8;
    count_metadata(mt->metadata, &bytes);
    size += bytes;
    for (const Inst* in = mt->instances; in; in = in->next) {
        count_metadata(in->metadata, &bytes);
        size += 10u + static_cast<uint64_t>(qv_template_get_data_size(in->tmpl)) + bytes;
    }
    return size;
}

bool encodable_list(const Meta* list) {
    uint64_t bytes = 0;
    return count_metadata(list, &bytes) <= kMaxMetadataEntries && bytes <= kMaxMetadataBytes;
}

}  // namespace

// Release function of the encoded container's template: frees its buffer.
extern "C" void free_mem(void* buffer) { fx_free(buffer); }

extern "C" {

// Zeroed memory is already a valid empty container, with null lists and a count of 0.
qv_multitemplate_t* qv_multitemplate_create(void) {
    return static_cast<qv_multitemplate_t*>(fx_calloc(1, sizeof(qv_multitemplate_t)));
}

void qv_multitemplate_delete(qv_multitemplate_t* mt) {
    if (!mt) return;
    qv_multitemplate_remove_all_instances(mt);
    free_metadata(mt->metadata);
    fx_free(mt);
}

// The container takes its own reference, so the caller still has to release the one it passed in.
// New instances go to the end, which sets the order for index access and encoding.
qv_rc_t qv_multitemplate_add_instance(qv_multitemplate_t* mt, uint32_t tag, qv_template_t* tmpl) {
    if (!mt || !tmpl) return QV_RC_INVALID_PARAMETER;
    if (tag == kContainer || find_instance(mt, tag)) return QV_RC_INVALID_PARAMETER;
    if (mt->num_instances == 255) return QV_RC_NOT_SUPPORTED;
    auto* in = static_cast<Inst*>(fx_calloc(1, sizeof(Inst)));
    if (!in) return QV_RC_MEMORY_ALLOCATION_FAILED;
    in->tag = tag;
    in->tmpl = qv_template_retain(tmpl);
    Inst** tail = &mt->instances;
    while (*tail) tail = &(*tail)->next;
    *tail = in;
    ++mt->num_instances;
    return QV_RC_OK;
}

qv_rc_t qv_multitemplate_add_instance_no_tag(qv_multitemplate_t* mt, qv_template_t* tmpl, uint32_t* tag) {
    if (!mt) return QV_RC_INVALID_PARAMETER;
    int32_t largest = 0;
    // Tags are compared as signed numbers, so those from 0x80000000 up count as negative and are
    // passed over. Tags 3, 7 and 0xFFFFFFFE give 8.
    for (const Inst* in = mt->instances; in; in = in->next) {
        int32_t t = static_cast<int32_t>(in->tag);
        if (t > largest) largest = t;
    }
    uint32_t next = static_cast<uint32_t>(largest) + 1u;
    if (tag) *tag = next;
    return qv_multitemplate_add_instance(mt, next, tmpl);
}

qv_rc_t qv_multitemplate_remove_instance(qv_multitemplate_t* mt, uint32_t tag) {
    if (!mt) return QV_RC_INVALID_PARAMETER;
    for (Inst** p = &mt->instances; *p; p = &(*p)->next)
        if ((*p)->tag == tag) {
            Inst* in = *p;
            *p = in->next;
            free_instance(in);
            --mt->num_instances;
            return QV_RC_OK;
        }
    return QV_RC_NOT_FOUND;
}

qv_rc_t qv_multitemplate_remove_all_instances(qv_multitemplate_t* mt) {
    if (!mt) return QV_RC_INVALID_PARAMETER;
    while (Inst* in = mt->instances) {
        mt->instances = in->next;
        free_instance(in);
    }
    mt->num_instances = 0;
    return QV_RC_OK;
}

// The instance keeps its tag, position and metadata; just the template changes. Passing the
// template it already holds changes no references.
qv_rc_t qv_multitemplate_update_instance(qv_multitemplate_t* mt, qv_template_t* tmpl, uint32_t tag) {
    if (!mt || !tmpl) return QV_RC_INVALID_PARAMETER;
    Inst* in = find_instance(mt, tag);
    if (!in) return QV_RC_NOT_FOUND;
    if (in->tmpl != tmpl) {
        qv_template_retain(tmpl);
        qv_template_delete(in->tmpl);
        in->tmpl = tmpl;
    }
    return QV_RC_OK;
}

uint8_t qv_multitemplate_get_nbr_of_instances(const qv_multitemplate_t* mt) { return mt ? mt->num_instances : 0; }

// The result carries an additional reference, which the caller must release with
// qv_template_delete.
qv_template_t* qv_multitemplate_get_instance(const qv_multitemplate_t* mt, uint32_t tag) {
    if (!mt) return nullptr;
    Inst* in = find_instance(mt, tag);
    return in ? qv_template_retain(in->tmpl) : nullptr;
}

qv_template_t* qv_multitemplate_get_instance_for_index(const qv_multitemplate_t* mt, int32_t index, uint32_t* tag) {
    if (!mt) return nullptr;
    const Inst* in = mt->instances;
    for (int32_t i = 0; in && i < index; ++i) in = in->next;
    if (!in) return nullptr;
    if (tag) *tag = in->tag;
    return qv_template_retain(in->tmpl);
}

// Start the walk with *tag set to kContainer and pass each result back in until 0 is returned. The
// position is found again by tag, so removing the current instance ends the walk early.
int qv_multitemplate_next_tag(const qv_multitemplate_t* mt, uint32_t* tag) {
    if (!mt || !tag) return 0;
    if (*tag == kContainer) {
        if (!mt->instances) return 0;
        *tag = mt->instances->tag;
        return 1;
    }
    const Inst* in = find_instance(mt, *tag);
    if (!in || !in->next) return 0;
    *tag = in->next->tag;
    return 1;
}

qv_rc_t qv_multitemplate_add_metadata(qv_multitemplate_t* mt, uint32_t tag, uint32_t type, const void* data,
                                      uint16_t size) {
    if (!mt || (size && !data)) return QV_RC_INVALID_PARAMETER;
    Meta** list = metadata_list(mt, tag);
    if (!list) return QV_RC_NOT_FOUND;
    // Only the low byte reaches the wire, and 0 starts the walk.
    if (type == 0 || type > 255) return QV_RC_INVALID_PARAMETER;
    if (find_metadata(*list, type)) return QV_RC_INVALID_PARAMETER;
    uint64_t bytes = 0;
    // The 3 bytes are the entry's type and size fields, so a lone entry can carry at most 65532
    // bytes of data.
    if (count_metadata(*list, &bytes) >= kMaxMetadataEntries || bytes + 3u + size > kMaxMetadataBytes)
        return QV_RC_NOT_SUPPORTED;
    Meta* m = new_metadata(type, data, size);
    if (!m) return QV_RC_MEMORY_ALLOCATION_FAILED;
    // New entries go to the front, while decoding appends. Adding types 1 and then 2 gives the
    // order 2, 1 in the walk and in the encoded bytes.
    m->next = *list;
    *list = m;
    return QV_RC_OK;
}

qv_rc_t qv_multitemplate_remove_metadata(qv_multitemplate_t* mt, uint32_t tag, uint32_t type) {
    if (!mt) return QV_RC_INVALID_PARAMETER;
    Meta** list = metadata_list(mt, tag);
    if (!list) return QV_RC_NOT_FOUND;
    Meta* m = find_metadata(*list, type);
    if (!m) return QV_RC_NOT_FOUND;
    unlink_metadata(list, m);
    free_metadata(m);
    return QV_RC_OK;
}

// The pointer still belongs to the container. It must not be freed and is valid until the entry,
// its instance or the container is removed.
const uint8_t* qv_multitemplate_get_metadata(const qv_multitemplate_t* mt, uint32_t tag, uint32_t type,
                                             uint16_t* size) {
    if (size) *size = 0;
    if (!mt) return nullptr;
    Meta** list = metadata_list(mt, tag);
    Meta* m = list ? find_metadata(*list, type) : nullptr;
    if (!m) return nullptr;
    if (size) *size = m->size;
    return m->data;
}

// A *type of 0 asks for the first entry, which is why no stored entry may have that type.
int qv_multitemplate_next_metadata(const qv_multitemplate_t* mt, uint32_t tag, uint32_t* type) {
    if (!mt || !type) return 0;
    Meta** list = metadata_list(mt, tag);
    if (!list || !*list) return 0;
    if (*type == 0) {
        *type = (*list)->type;
        return 1;
    }
    Meta* m = find_metadata(*list, *type);
    if (!m || !m->next) return 0;
    *type = m->next->type;
    return 1;
}

qv_rc_t qv_multitemplate_copy_metadata(const qv_multitemplate_t* source, qv_multitemplate_t* destination, uint32_t tag,
                                       uint32_t type) {
    uint16_t size = 0;
    const uint8_t* data = qv_multitemplate_get_metadata(source, tag, type, &size);
    // A missing source entry is not an error, so callers can copy optional entries without looking
    // first. An entry of this type already in the destination does make the call fail.
    if (!data) return QV_RC_OK;
    return qv_multitemplate_add_metadata(destination, tag, type, data, size);
}

uint32_t qv_multitemplate_encode_size(const qv_multitemplate_t* mt) {
    if (!mt) return 0;
    uint64_t n = encode_size_wide(mt);
    // A total beyond 32 bits is reported as the largest value; qv_multitemplate_encode refuses
    // such a container.
    return n > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(n);
}

qv_rc_t qv_multitemplate_encode(const qv_multitemplate_t* mt, qv_template_t** out) {
    if (out) *out = nullptr;
    if (!mt || !out) return QV_RC_INVALID_PARAMETER;
    // Refuse what the byte format cannot carry instead of writing it wrapped.
    uint64_t size = encode_size_wide(mt);
    if (size > 0xFFFFFFFFull || !encodable_list(mt->metadata)) return QV_RC_INVALID_PARAMETER;
    for (const Inst* in = mt->instances; in; in = in->next)
        if (!encodable_list(in->metadata) || qv_template_get_type(in->tmpl) > 255) return QV_RC_INVALID_PARAMETER;

    auto* buf = static_cast<uint8_t*>(fx_malloc(static_cast<std::size_t>(size)));
    if (!buf) return QV_RC_MEMORY_ALLOCATION_FAILED;
    uint8_t* p = buf;
    std::memcpy(p, "QVMT", 4);
    p[4] = 0;
    p[5] = 3;
    // The value 255 does not give the number of instances. The decoder then reads until the end
    // marker or until the data runs out, and skips its final count check.
    p[6] = 255;
    p[7] = static_cast<uint8_t>(count_metadata(mt->metadata, nullptr));
    p = encode_metadata(p + 8, mt->metadata);
    for (const Inst* in = mt->instances; in; in = in->next) {
        p = fx::put_be32(p, in->tag == kEndMarker ? kContainer : in->tag);
        *p++ = static_cast<uint8_t>(count_metadata(in->metadata, nullptr));
        *p++ = static_cast<uint8_t>(qv_template_get_type(in->tmpl));
        uint32_t n = qv_template_get_data_size(in->tmpl);
        p = fx::put_be32(p, n);
        if (n) std::memcpy(p, qv_template_get_data(in->tmpl), n);
        p += n;
        p = encode_metadata(p, in->metadata);
    }
    // The new template takes over buf and releases it through free_mem. If it cannot be created,
    // buf is still ours to free.
    qv_template_t* t =
        qv_template_create_mre(QV_TEMPLATE_QV_MULTIPLE, buf, static_cast<uint32_t>(size), 1, free_mem, buf);
    if (!t) {
        fx_free(buf);
        return QV_RC_MEMORY_ALLOCATION_FAILED;
    }
    *out = t;
    return QV_RC_OK;
}

qv_rc_t qv_multitemplate_decode(qv_template_t* tmpl, qv_multitemplate_t** out) {
    if (out) *out = nullptr;
    if (!tmpl || !out) return QV_RC_INVALID_PARAMETER;
    if (qv_template_get_type(tmpl) != QV_TEMPLATE_QV_MULTIPLE) return QV_RC_NOT_SUPPORTED;
    const uint8_t* data = qv_template_get_data(tmpl);
    fx::Reader r(data, qv_template_get_data_size(tmpl));
    const uint8_t* head = r.take(8);
    if (!head || std::memcmp(head, "QVMT", 4) != 0 || head[4] != 0 || head[5] < 1 || head[5] > 3)
        return QV_RC_WRONG_DATA_FORMAT;
    const unsigned version = head[5];
    const unsigned count = head[6];
    const unsigned meta_count = head[7];

    qv_multitemplate_t* mt = qv_multitemplate_create();
    if (!mt) return QV_RC_MEMORY_ALLOCATION_FAILED;
    // Instances and metadata are linked into mt as they are read, so deleting mt releases
    // everything built so far.
    auto fail = [&](qv_rc_t rc) {
        qv_multitemplate_delete(mt);
        return rc;
    };

    // Version 3 puts the container's metadata right after the header; versions 1 and 2 put it
    // after the instances.
    if (version == 3 && decode_metadata(&mt->metadata, r, meta_count) < 0) return fail(QV_RC_WRONG_DATA_FORMAT);

    const bool const_outer = qv_template_get_mr_const(tmpl) == 1;
    // Version 1 has a 16-bit data length, so its instance header is 4 + 1 + 1 + 2 = 8 bytes; the
    // later versions use 32 bits and need 10.
    const uint64_t header_size = version == 1 ? 8 : 10;
    unsigned read = 0;
    Inst** tail = &mt->instances;
    while (read < count) {
        if (!r.has(header_size)) {
            // In version 3 too few bytes for another header is a normal end, and the padding check
            // below judges what is left. Older versions must deliver the full count.
            if (version != 3) return fail(QV_RC_WRONG_DATA_FORMAT);
            break;
        }
        uint32_t tag = r.be32();
        if (version == 3 && tag == kEndMarker) {
            // Steps back over the marker so that the padding check covers its four bytes as well.
            r.seek(r.pos() - 4);
            break;
        }
        if (tag == kContainer) tag = kEndMarker;
        unsigned n_meta = r.u8();
        auto type = static_cast<qv_template_type_t>(r.u8());
        uint32_t len = version == 1 ? r.be16() : r.be32();
        const uint8_t* body = r.take(len);
        if (!r.ok()) return fail(QV_RC_WRONG_DATA_FORMAT);
        // The tag walk cannot tell two instances of one tag apart.
        if (find_instance(mt, tag)) return fail(QV_RC_WRONG_DATA_FORMAT);

        auto* in = static_cast<Inst*>(fx_calloc(1, sizeof(Inst)));
        if (!in) return fail(QV_RC_MEMORY_ALLOCATION_FAILED);
        // The instance is linked in before its template exists, so fail also frees it when a later
        // step goes wrong.
        in->tag = tag;
        *tail = in;
        tail = &in->next;
        ++mt->num_instances;
        if (const_outer) {
            in->tmpl = qv_template_create(type, body, len);
        } else {
            // body points into the data of tmpl, so the instance holds a reference that
            // release_outer gives back. It is taken before the call and returned here if creation
            // fails.
            qv_template_retain(tmpl);
            in->tmpl = qv_template_create_mre(type, body, len, 0, release_outer, tmpl);
            if (!in->tmpl) qv_template_delete(tmpl);
        }
        if (!in->tmpl) return fail(QV_RC_MEMORY_ALLOCATION_FAILED);
        int64_t used = decode_metadata(&in->metadata, r, n_meta);
        if (used == -1) return fail(QV_RC_WRONG_DATA_FORMAT);
        if (used == -2) return fail(QV_RC_MEMORY_ALLOCATION_FAILED);
        ++read;
    }

    if (version != 3) {
        if (decode_metadata(&mt->metadata, r, meta_count) < 0) return fail(QV_RC_WRONG_DATA_FORMAT);
        *out = mt;
        return QV_RC_OK;
    }
    // Whatever follows the last version 3 instance, marker included, must be 0xFF bytes.
    for (uint64_t left = r.remaining(); left; --left)
        if (r.u8() != 0xFF) return fail(QV_RC_WRONG_DATA_FORMAT);
    // A count below 255 is exact: a header that says 3 with two instances present is rejected.
    if (count < 255 && read != count) return fail(QV_RC_WRONG_DATA_FORMAT);
    *out = mt;
    return QV_RC_OK;
}

}  // extern "C"
