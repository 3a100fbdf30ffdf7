// Table-driven CRC-32, byte by byte through a 1 KB table built at compile time.
#include <array>
#include <cstdint>

#include "qv_crc32.h"

namespace {

constexpr std::array<uint32_t, 256> make_table() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        // One step per bit of the index, lowest bit first, to match the right shift in qv_crc32.
        for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}

constexpr std::array<uint32_t, 256> crc32_table = make_table();
// A wrong table stops the build.
static_assert(crc32_table[1] == 0x77073096u && crc32_table[255] == 0x2D02EF8Du);

}  // namespace

extern "C" uint32_t qv_crc32(const uint8_t* data, uint32_t length) {
    // Empty input gives the same 0 the loop would, since the start value and final XOR cancel.
    // NULL also yields 0, whatever the length.
    if (data == nullptr || length == 0) return 0;
    uint32_t c = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < length; ++i) c = crc32_table[(c ^ data[i]) & 0xFFu] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}
