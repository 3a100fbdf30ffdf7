// Integer rules of the algorithm library, spelled out once so that no kernel
// relies on signed overflow or on how a platform narrows a value.
#pragma once
#include <cstdint>

namespace qv::num {

// Two's-complement narrowing: keeps the low bits, as the stored 16- and 8-bit
// fields of the library do.
constexpr int16_t wrap16(int64_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }
constexpr int8_t wrap8(int64_t v) { return static_cast<int8_t>(static_cast<uint8_t>(v)); }
constexpr uint8_t wrapu8(int64_t v) { return static_cast<uint8_t>(v); }

// Arithmetic shift right: floor division by 2^s, also for negative values.
constexpr int32_t asr(int32_t v, unsigned s) { return v >> s; }
constexpr int64_t asr(int64_t v, unsigned s) { return v >> s; }

// Division truncating toward zero; 0 for a zero divisor, and the one quotient
// that does not fit (INT32_MIN / -1) wraps.
constexpr int32_t div_trunc(int32_t a, int32_t b) {
    if (b == 0) return 0;
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(a) / b));
}

// |v| without overflow at INT32_MIN.
constexpr uint32_t magnitude(int32_t v) { return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v); }

}  // namespace qv::num
