// Cards and records for the card tests: BER-TLV built by hand, ISO records
// from the record writers, exactly sized heap copies so the sanitizer build
// sees any read past a buffer, and a short text form of a card's tree.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qv_iso_extended_data.h"
#include "qv_minutiae_record.h"
#include "records.h"
#include "tlv.h"

namespace cardtest {

using isoansi::Bytes;
using isoansi::Heap;

// One element, shortest length form.
inline Bytes tlv(uint16_t tag, const Bytes& value) {
    Bytes b;
    if (tag > 0xFF) b.push_back(uint8_t(tag >> 8));
    b.push_back(uint8_t(tag));
    const size_t n = value.size();
    if (n < 0x80) {
        b.push_back(uint8_t(n));
    } else if (n < 0x100) {
        isoansi::put(b, {0x81, int(n)});
    } else if (n < 0x10000) {
        isoansi::put(b, {0x82, int(n >> 8), int(n & 0xFF)});
    } else {
        isoansi::put(b, {0x83, int(n >> 16), int((n >> 8) & 0xFF), int(n & 0xFF)});
    }
    b.insert(b.end(), value.begin(), value.end());
    return b;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}

struct Out {
    uint8_t* p = nullptr;
    uint32_t n = 0;
    Out() = default;
    Out(const Out&) = delete;
    ~Out() { std::free(p); }
    Bytes bytes() const { return Bytes(p, p + n); }
    Bytes record() const { return Bytes(p, p + qv_iso19794_2_get_length(p)); }
};

// "7F2E{A1{90,92},82}": the tags of a parsed tree.
inline void shape_of(const tlv_node_t* n, std::string& s) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%X", n->tag);
    s += buf;
    if (!tlv_is_constructed(n->tag)) return;
    s += '{';
    for (const tlv_node_t* c = n->first_child; c; c = c->next) {
        shape_of(c, s);
        if (c->next) s += ',';
    }
    s += '}';
}
inline std::string shape(const Bytes& card) {
    tlv_node_t* root = nullptr;
    if (tlv_parse_buffer(card.data(), uint32_t(card.size()), &root) != 0) return "unparsable";
    std::string s;
    shape_of(root, s);
    tlv_delete(root);
    return s;
}

// The value of the first element with tag anywhere in the card.
inline Bytes value_of(const Bytes& card, uint16_t tag) {
    tlv_node_t* root = nullptr;
    Bytes v;
    if (tlv_parse_buffer(card.data(), uint32_t(card.size()), &root) == 0)
        if (const tlv_node_t* n = tlv_find_tag_in_tree(root, tag)) v.assign(n->value, n->value + n->length);
    tlv_delete(root);
    return v;
}

// An ISO record of either edition, optionally with a core and delta block and
// a zonal quality block.
inline Bytes iso_record(bool newer, const qv_minutiastruct_t& ms, const qv_ref_points_t* cores = nullptr,
                        const qv_ref_points_t* deltas = nullptr, const bal_quality_field_t* zonal = nullptr) {
    uint8_t* rec = nullptr;
    if ((newer ? qv_minutiastruct_to_iso19794_2_v3(&ms, &rec) : qv_minutiastruct_to_iso19794_2_v2(&ms, &rec)) != 0)
        return {};
    if (cores || deltas) qv_iso19794_2_extend_ref_points(&rec, cores, deltas);
    if (zonal) qv_iso19794_2_extend_zonal_quality(&rec, zonal, 2);
    Bytes b(rec, rec + qv_iso19794_2_get_length(rec));
    std::free(rec);
    return b;
}

inline qv_ref_points_t points(std::initializer_list<qv_ref_point_t> pts) {
    qv_ref_points_t r{};
    r.enabled = 1;
    for (const qv_ref_point_t& p : pts) r.points[r.count++] = p;
    return r;
}

}  // namespace cardtest
