// Helpers shared by the verifier objects: scoped buffers, template views and
// the hand-over of alignments.
#pragma once
#include <cstdint>
#include <cstring>

#include "fx_alloc.h"
#include "qv_verifier.h"

namespace qv::verifier {

using fx::Owned;

// An alignment reference, released with the scope.
struct OwnedAlignment {
    qv_alignment_t* p = nullptr;
    OwnedAlignment() = default;
    explicit OwnedAlignment(qv_alignment_t* q) : p(q) {}
    OwnedAlignment(const OwnedAlignment&) = delete;
    OwnedAlignment& operator=(const OwnedAlignment&) = delete;
    ~OwnedAlignment() { qv_alignment_delete(p); }
    qv_alignment_t* release() {
        qv_alignment_t* q = p;
        p = nullptr;
        return q;
    }
};

// Drops the caller's alignment: the operation does not read it.
inline void drop_alignment(qv_alignment_t** alignment) {
    if (alignment != nullptr && *alignment != nullptr) {
        qv_alignment_delete(*alignment);
        *alignment = nullptr;
    }
}

// Takes the caller's seed over: the operation releases it on every path.
inline qv_alignment_t* take_seed(qv_alignment_t** alignment) {
    if (alignment == nullptr) return nullptr;
    qv_alignment_t* seed = *alignment;
    *alignment = nullptr;
    return seed;
}

struct View {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
};

// The part of the given type; conversion only reads the template.
inline qv_rc_t view(const qv_template_t* tmpl, qv_template_type_t type, View* out) {
    return qv_template_convert(const_cast<qv_template_t*>(tmpl), type, &out->data, &out->size);
}

// A new vector of n scores copied from v (NULL without memory).
inline uint16_t* new_vector(const uint16_t* v, unsigned n) {
    auto* out = static_cast<uint16_t*>(fx_malloc(sizeof(uint16_t) * (n == 0 ? 1 : n)));
    if (out != nullptr && n > 0) std::memcpy(out, v, sizeof(uint16_t) * n);
    return out;
}

inline uint16_t abs_rotation_difference(uint8_t a, uint8_t b) {
    const int8_t d = int8_t(uint8_t(a - b));
    return uint16_t(d < 0 ? -int(d) : int(d));
}

bool has_model(const qv_vermodel_t* vermodel);

}  // namespace qv::verifier
