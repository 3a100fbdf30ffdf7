// Arbitrary bytes as an ANSI minutiae record, through the reader and both
// conversions to ISO records, whose output must read back. The reader takes
// no size, so it is called only when the record length in the header (16
// bits in the older edition, 32 in the newer) fits the exactly sized buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "qv_minutiae_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 12 || size > (1u << 20)) return 0;
    auto* buf = static_cast<uint8_t*>(std::malloc(size));
    std::memcpy(buf, data, size);
    const bool older = std::memcmp(buf + 5, "20", 3) == 0;
    const uint32_t length = older
                                ? (uint32_t(buf[8]) << 8 | buf[9])
                                : (uint32_t(buf[8]) << 24 | uint32_t(buf[9]) << 16 | uint32_t(buf[10]) << 8 | buf[11]);
    if (length <= size) {
        qv_minutiastruct_t ms;
        if (qv_ansi378_to_minutiastruct(buf, &ms) == 0) {
            volatile unsigned sum = 0;
            for (int i = 0; i < ms.count; ++i) sum = sum + ms.minutiae[i].angle + ms.minutiae[i].quality;
        }
        for (int newer = 0; newer < 2; ++newer) {
            uint8_t* iso = nullptr;
            const int max_count = buf[size - 1] - 64;
            const uint32_t rc = newer ? qv_convert_ansi378_to_iso19794_2_v3(buf, max_count, &iso)
                                      : qv_convert_ansi378_to_iso19794_2_v2(buf, max_count, &iso);
            if (rc == 0) {
                if (qv_is_iso19794_2(iso, qv_iso19794_2_get_length(iso)) != 0) __builtin_trap();
                qv_minutiastruct_t back;
                if (qv_iso19794_2_to_minutiastruct(iso, &back) != 0) __builtin_trap();
            }
            std::free(iso);
        }
    }
    std::free(buf);
    return 0;
}
