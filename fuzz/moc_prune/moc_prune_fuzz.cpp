// Arbitrary cards through the card reader and pruning, then the close-pair
// search over what it kept. Byte 0 is the capacity asked for.
#include <cstdint>
#include <cstdlib>

#include "qv_moc.h"

namespace {
volatile uint32_t sink;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 65536) return 0;
    const uint8_t max = data[0] % 129;
    uint8_t scratch[768];
    uint8_t records[128 * 4];
    uint8_t count = 0, prop = 0;
    const uint32_t rc = lc_prune(data + 1, static_cast<uint32_t>(size - 1), max, scratch, records, &count, &prop);
    if (rc != 0) return 0;
    if (count > max || prop > 1) std::abort();
    uint8_t values[128];
    lc_find_minutiae_pairs(records, count, values);
    uint32_t acc = 0;
    for (unsigned i = 0; i < count; ++i) acc += values[i] + records[4 * i] + records[4 * i + 3];
    sink = acc + lc_origin_is_dummy(data + 1, static_cast<uint16_t>(size - 1 > 0xFFFF ? 0xFFFF : size - 1));
    return 0;
}
