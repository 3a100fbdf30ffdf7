// Arbitrary bytes as a pair of spectral templates through the work-size
// query, the matcher (searching, then scoring the alignment it found), the
// quick match and the decision. Input: a flags byte, a level byte, the probe's
// length (16 bits, big-endian), the probe, then the reference. Each template
// and the work area get buffers of exactly their size, so any read or write
// past them is caught.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "qv_spectral_match.h"

namespace {

uint8_t* copy(const uint8_t* p, std::size_t n) {
    auto* b = static_cast<uint8_t*>(std::malloc(n ? n : 1));
    if (n) std::memcpy(b, p, n);
    return b;
}

uint32_t flags_of(uint8_t v) { return (v & 0x7Fu) | ((v & 0x80u) << 1); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 4 || size > 4 + 2 * 65535u) return 0;
    const uint32_t flags = flags_of(data[0]);
    const uint32_t level = data[1] % 13u;
    std::size_t la = static_cast<std::size_t>(data[2]) << 8 | data[3];
    const std::size_t rest = size - 4;
    if (la > rest) la = rest;
    const std::size_t lb = rest - la > 65535 ? 65535 : rest - la;
    uint8_t* a = copy(data + 4, la);
    uint8_t* b = copy(data + 4 + la, lb);

    const uint16_t need =
        qv_spectral_match_required_mem(a, static_cast<uint16_t>(la), b, static_cast<uint16_t>(lb), flags);
    auto* work = static_cast<uint8_t*>(std::malloc(need ? need : 1));
    uint16_t result[19] = {0, 18, 0};
    uint32_t decision = 0;
    qv_spectral_state_t state{};
    const uint32_t rc = qv_spectral_match(work, need, a, static_cast<uint16_t>(la), b, static_cast<uint16_t>(lb), level,
                                          result, &decision, &state, flags & ~1u);
    // The size asked for is the size the matcher accepts.
    if (need > 1 && rc != 0) __builtin_trap();
    if (need == 0 && rc == 0) __builtin_trap();
    if (rc == 0 && decision > 2) __builtin_trap();
    if (rc == 0 && need > 1) {
        uint16_t again[19] = {0, 18, 0};
        if (qv_spectral_match(work, need, a, static_cast<uint16_t>(la), b, static_cast<uint16_t>(lb), level, again,
                              &decision, &state, flags | 1u) != 0)
            __builtin_trap();
    }
    volatile uint32_t sum = 0;
    for (uint16_t w : result) sum = sum + w;
    sum = sum + state.rotation + static_cast<uint32_t>(state.dx) + static_cast<uint32_t>(state.dy);

    uint16_t scores[2] = {};
    if (qv_spectral_quick_match(a, static_cast<uint16_t>(la), b, static_cast<uint16_t>(lb), scores) == 0)
        sum = sum + scores[0] + scores[1];
    uint32_t d = 0;
    if (qv_spectral_decision(result[0], level, &d, flags) == 0 && d != 1 && d != 2) __builtin_trap();

    std::free(work);
    std::free(a);
    std::free(b);
    return 0;
}
