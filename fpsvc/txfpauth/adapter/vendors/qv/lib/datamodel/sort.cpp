// Shell sort with a fixed gap table; allocates nothing.
#include <cstdint>
#include <cstring>

#include "qv_sort.h"

namespace {

// Must descend to 1, since that last pass is a plain insertion sort that guarantees the order. The
// 0 ends the loop.
constexpr uint32_t gaps[17] = {1391376, 463792, 198768, 86961, 33936, 13776, 4592, 1968, 861,
                               336,     112,    48,     21,    7,     3,     1,    0};

void swap_words(unsigned char* a, unsigned char* b, size_t size) {
    for (size_t k = 0; k < size; k += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + k, 8);
        std::memcpy(&y, b + k, 8);
        std::memcpy(a + k, &y, 8);
        std::memcpy(b + k, &x, 8);
    }
}

void swap_bytes(unsigned char* a, unsigned char* b, size_t size) {
    for (size_t k = 0; k < size; ++k) {
        const unsigned char t = a[k];
        a[k] = b[k];
        b[k] = t;
    }
}

}  // namespace

extern "C" void qv_sort(void* base, size_t n, size_t size, int (*compare)(const void*, const void*)) {
    if (base == nullptr || compare == nullptr || size == 0) return;
    auto* bytes = static_cast<unsigned char*>(base);
    // An element size divisible by 8 keeps swap_words, which moves 8 bytes at a time, inside the
    // two elements.
    const bool by_words = reinterpret_cast<uintptr_t>(base) % 8 == 0 && size % 8 == 0;
    for (const uint32_t g : gaps) {
        if (g == 0) break;
        // Gaps that reach past the array are skipped: 10 elements use 7, 3 and 1, and fewer than
        // two elements use none.
        if (g >= n) continue;
        for (size_t i = g; i < n; ++i) {
            // Moves element i down its chain by exchanges until its predecessor is not greater.
            // Equal elements can still change their relative order across gaps.
            for (size_t j = i; j >= g; j -= g) {
                unsigned char* lo = bytes + (j - g) * size;
                unsigned char* hi = bytes + j * size;
                if (compare(lo, hi) <= 0) break;
                if (by_words) swap_words(lo, hi, size);
                else swap_bytes(lo, hi, size);
            }
        }
    }
}
