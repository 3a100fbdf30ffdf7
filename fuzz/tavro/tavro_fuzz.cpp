// Arbitrary bytes as a pair of keypoint templates through the reader, the
// writer (reading back what it wrote) and the matcher in both modes. Input: a
// flags byte, a five-byte alignment seed (dx, dy big-endian, rotation), the
// first template's length (16 bits, big-endian), the first template, then
// the second. Each template gets a buffer of exactly its size, so any read
// past it is caught.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "qv_tavro.h"

namespace {

uint8_t* copy(const uint8_t* p, std::size_t n) {
    auto* b = static_cast<uint8_t*>(std::malloc(n ? n : 1));
    if (n) std::memcpy(b, p, n);
    return b;
}

uint32_t touch(const tavro_template_t& t) {
    uint32_t sum = t.width + t.height;
    for (int32_t i = 0; i < t.count; ++i) {
        const tavro_keypoint_t& k = t.keypoints[i];
        sum += k.x + k.y + k.angle + k.strength + k.quantisation;
        for (uint8_t v : k.descriptor) sum += v;
        for (uint8_t v : k.bits) sum += v;
    }
    return sum;
}

// A template that reads must write back to one that reads the same.
void round_trip(const tavro_template_t& t) {
    uint8_t* buf = nullptr;
    uint32_t size = 0;
    if (tavro_encode_data(&t, &buf, &size) != 0) __builtin_trap();
    tavro_template_t again{};
    if (tavro_decode_data(buf, size, &again) != 0 || again.count != t.count || again.width != t.width ||
        again.height != t.height)
        __builtin_trap();
    for (int32_t i = 0; i < t.count; ++i)
        if (again.keypoints[i].x != t.keypoints[i].x || again.keypoints[i].angle != t.keypoints[i].angle)
            __builtin_trap();
    std::free(again.keypoints);
    std::free(buf);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 8 || size > 8 + 2 * 65535u) return 0;
    const uint32_t flags = data[0] & 1u;
    qv_tavro_alignment_t seed{int16_t(uint16_t(data[1] << 8 | data[2])), int16_t(uint16_t(data[3] << 8 | data[4])),
                              data[5]};
    std::size_t la = static_cast<std::size_t>(data[6]) << 8 | data[7];
    const std::size_t rest = size - 8;
    if (la > rest) la = rest;
    const std::size_t lb = rest - la;
    uint8_t* a = copy(data + 8, la);
    uint8_t* b = copy(data + 8 + la, lb);

    volatile uint32_t sum = 0;
    tavro_template_t ta{};
    if (tavro_decode_data(a, uint32_t(la), &ta) == 0) {
        if (ta.count < 0 || ta.count > QV_TAVRO_MAX_KEYPOINTS) __builtin_trap();
        sum = sum + touch(ta);
        round_trip(ta);
        std::free(ta.keypoints);
    }

    uint16_t* scores = nullptr;
    uint8_t count = 0;
    qv_tavro_alignment_t al = seed;
    const uint32_t rc = qv_tavro_matcher(a, uint32_t(la), b, uint32_t(lb), &scores, &count, &al, flags);
    if (rc == 0) {
        if (scores == nullptr || count != 1) __builtin_trap();
        sum = sum + scores[0] + uint32_t(al.dx) + uint32_t(al.dy) + al.rotation;
        std::free(scores);
    } else if (scores != nullptr) {
        __builtin_trap();
    }
    std::free(a);
    std::free(b);
    return 0;
}
