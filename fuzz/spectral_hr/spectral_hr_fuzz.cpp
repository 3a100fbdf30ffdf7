// Arbitrary bytes as a pair of high-resolution spectral templates: each is
// decoded, re-encoded and decoded again (the valid flags must survive), then
// the pair goes through the matcher from a seed taken from the input.
// Input: a seed byte for the rotation, the first template's length (16 bits,
// big-endian), the first template, then the second. Each template gets a
// buffer of exactly its size, so any read past it is caught.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "qv_spectral_hr.h"

namespace {

uint8_t* copy(const uint8_t* p, std::size_t n) {
    auto* b = static_cast<uint8_t*>(std::malloc(n ? n : 1));
    if (n) std::memcpy(b, p, n);
    return b;
}

void round_trip(const uint8_t* data, uint16_t length) {
    qv_spectral_hr_template_t* t = nullptr;
    if (spectral_hr_template_decode(data, length, &t) != 0) {
        if (t) __builtin_trap();
        return;
    }
    const qv_spectral_hr_extract_params_t p = qv_spectral_hr_get_default_extract_params();
    uint8_t* out = nullptr;
    uint16_t out_length = 0;
    const uint32_t rc = spectral_hr_template_encode(t, &out, &out_length, reinterpret_cast<const uint8_t*>(&p));
    if (rc == 0) {
        qv_spectral_hr_template_t* again = nullptr;
        if (spectral_hr_template_decode(out, out_length, &again) != 0) __builtin_trap();
        const std::size_t cells = std::size_t{t->rows} * t->cols;
        for (std::size_t i = 0; i < cells; ++i)
            if (again->cells[i * 7 + 6] != t->cells[i * 7 + 6]) __builtin_trap();
        qv_spectral_hr_destroy_template(again);
    } else if (out || out_length) {
        __builtin_trap();
    }
    std::free(out);
    qv_spectral_hr_destroy_template(t);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 3 || size > 3 + 2 * 65535u) return 0;
    std::size_t la = static_cast<std::size_t>(data[1]) << 8 | data[2];
    const std::size_t rest = size - 3;
    if (la > rest) la = rest;
    const std::size_t lb = rest - la > 65535 ? 65535 : rest - la;
    uint8_t* a = copy(data + 3, la);
    uint8_t* b = copy(data + 3 + la, lb);
    round_trip(a, static_cast<uint16_t>(la));
    round_trip(b, static_cast<uint16_t>(lb));

    uint16_t scores[27] = {};
    uint8_t count = 27;
    qv_spectral_state_t st{data[0], static_cast<int8_t>(data[0]) / 4, static_cast<int8_t>(data[0] ^ 0x5A) / 4};
    const uint32_t rc =
        qv_spectral_hr_match(a, static_cast<uint16_t>(la), b, static_cast<uint16_t>(lb), scores, &count, &st, nullptr);
    if (rc == 0 && count != 27) __builtin_trap();
    volatile uint32_t sum = 0;
    for (uint16_t w : scores) sum = sum + w;
    sum = sum + st.rotation + static_cast<uint32_t>(st.dx) + static_cast<uint32_t>(st.dy);

    std::free(a);
    std::free(b);
    return 0;
}
