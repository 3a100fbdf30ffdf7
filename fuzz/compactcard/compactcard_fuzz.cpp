// Arbitrary bytes as a compact card of exactly their size, through both record
// conversions and the minutiae reader; and as an ISO record when the record
// length in the header fits the buffer (the record conversions take no size,
// as their callers guarantee), through the card conversions, whose cards are
// then read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "qv_compactcard.h"
#include "qv_minutiae_record.h"

namespace {

volatile unsigned g_sink;

void touch(const uint8_t* p, std::size_t n) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += p[i];
    g_sink = sum;
}

void card_readers(const uint8_t* card, uint32_t size) {
    for (auto fn : {qv_convert_iso_compactcard_to_standard_v2, qv_convert_iso_compactcard_to_standard_v3}) {
        uint8_t* iso = nullptr;
        if (fn(card, size, &iso) == 0) {
            // A record the library writes validates as exactly its own length.
            if (qv_is_iso19794_2(iso, qv_iso19794_2_get_length(iso)) != 0) __builtin_trap();
            qv_minutiastruct_t ms;
            if (qv_iso19794_2_to_minutiastruct(iso, &ms) != 0) __builtin_trap();
        }
        std::free(iso);
    }
    qv_minutiastruct_t ms;
    (void)qv_convert_iso_compactcard_to_minutiastruct(card, size, &ms);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    auto* buf = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (size) std::memcpy(buf, data, size);
    card_readers(buf, static_cast<uint32_t>(size));
    const uint32_t length =
        size >= 12 ? (uint32_t(buf[8]) << 24 | uint32_t(buf[9]) << 16 | uint32_t(buf[10]) << 8 | buf[11]) : 0;
    if (size >= 12 && length <= size) {
        uint8_t* card = nullptr;
        uint32_t card_length = 0;
        if (qv_convert_iso_standard_to_compactcard(buf, 200, &card, &card_length) == 0) {
            if (qv_iso19794_2_compact_card_get_length(card) != card_length) __builtin_trap();
            touch(card, card_length);
            card_readers(card, card_length);
            qv_minutiastruct_t ms{};
            ms.count = 1;
            ms.minutiae[0].quality = 100;
            if (qv_iso_compactcard_extend_proprietary_data(&card, &ms, &card_length) == 0)
                card_readers(card, card_length);
        }
        std::free(card);
    }
    std::free(buf);
    return 0;
}
