// Shared machinery of the small-window image filters: scratch memory that
// lives on the stack for the usual frame sizes, the window of unfiltered rows
// that lets a filter write over its own input, and the accumulator types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <type_traits>

#include "fx_alloc.h"
#include "qv_returncodes.h"

namespace bal {

// Scratch blocks for one call. Requests that fit the inline area (the common
// 88 x 88 to 160 x 160 frames and their rows) never touch the heap; larger ones
// are allocated as one group and checked together, so a failure leaves nothing
// allocated and the caller returns 9 before writing any output.
class Scratch {
public:
    static constexpr std::size_t kInlineBytes = 8192;

    Scratch() = default;
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    ~Scratch() {
        for (void* p : heap_)
            if (p) fx_free(p);
    }

    // Fills ptrs[i] with a block of sizes[i] bytes (at most 4 blocks), each
    // aligned to 64 bytes. False when heap memory could not be had.
    bool take(std::initializer_list<std::size_t> sizes, void** ptrs) {
        std::size_t total = 0;
        for (std::size_t s : sizes) total += round_up(s);
        std::size_t i = 0;
        if (total <= kInlineBytes) {
            std::size_t off = 0;
            for (std::size_t s : sizes) {
                ptrs[i++] = local_ + off;
                off += round_up(s);
            }
            return true;
        }
        void* p[7] = {};
        for (std::size_t s : sizes) p[i++] = fx_malloc(s ? s : 1);
        if (lib_memory_check(p[0], p[1], p[2], p[3], p[4], p[5], p[6], static_cast<uint8_t>(i)) != QVI_OK) return false;
        for (std::size_t k = 0; k < i; ++k) ptrs[k] = heap_[k] = p[k];
        return true;
    }

private:
    static constexpr std::size_t round_up(std::size_t s) { return (s + 63) & ~static_cast<std::size_t>(63); }
    alignas(64) unsigned char local_[kInlineBytes];
    void* heap_[4] = {};
};

// Rows r-R .. r+R of the unfiltered input while output row r is written, for
// filters whose output may be their input. When out differs from in the input
// rows are used directly and no copy is kept; otherwise R + 1 ring copies hold
// the rows that have been (or are about to be) overwritten.
template <typename T, int R>
class RowWindow {
public:
    static constexpr std::size_t ring_bytes(uint32_t cols) { return sizeof(T) * (R + 1) * std::size_t(cols); }

    RowWindow(const T* in, const T* out, uint32_t rows, uint32_t cols, T* ring)
        : in_(in), rows_(rows), cols_(cols), ring_(in == out ? ring : nullptr) {}

    bool needs_ring() const { return ring_ != nullptr; }

    // Call with increasing r before row r of the output is written.
    void advance(uint32_t r) {
        cur_ = r;
        if (!ring_) return;
        uint32_t first = r >= static_cast<uint32_t>(R) ? r - R : 0;
        if (next_ < first) next_ = first;
        for (; next_ <= r; ++next_) std::memcpy(slot(next_), in_ + std::size_t(next_) * cols_, sizeof(T) * cols_);
    }

    // Row i of the unfiltered input, or nullptr when i is outside the image.
    const T* row(int64_t i) const {
        if (i < 0 || i >= static_cast<int64_t>(rows_)) return nullptr;
        if (ring_ && i <= static_cast<int64_t>(cur_)) return slot(static_cast<uint32_t>(i));
        return in_ + std::size_t(i) * cols_;
    }

private:
    T* slot(uint32_t i) const { return ring_ + std::size_t(i % (R + 1)) * cols_; }
    const T* in_;
    uint32_t rows_, cols_;
    T* ring_;
    uint32_t cur_ = 0;
    uint32_t next_ = 0;
};

// Sum type of a 3 x 3 window: wide enough for nine taps times a weight of 4,
// signed exactly when the pixel is, so `/` gives the floor for unsigned pixels
// and truncation toward zero for signed ones.
template <typename T>
using WindowAcc = std::conditional_t<(sizeof(T) >= 4), std::conditional_t<std::is_signed_v<T>, int64_t, uint64_t>,
                                     std::conditional_t<std::is_signed_v<T>, int32_t, uint32_t>>;

// Sum type of the separable 3 x 3 smoothers' column sums: the window type,
// but 16 bits for 8-bit pixels (16 taps of 255 or -128 fit), which doubles
// the lanes of their vector loops.
template <typename T>
using SmoothAcc =
    std::conditional_t<sizeof(T) == 1, std::conditional_t<std::is_signed_v<T>, int16_t, uint16_t>, WindowAcc<T>>;

// Mean of two values of one type without overflow: floor for unsigned types,
// toward zero for signed ones.
template <typename T>
constexpr T mean2(T a, T b) {
    return static_cast<T>((static_cast<int64_t>(a) + static_cast<int64_t>(b)) / 2);
}

// Division of 0 .. n_max by a constant d as a 16-bit high multiply and a
// shift: q = ((n * mul) >> 16) >> shift. With mul = ceil(2^(16 + shift) / d)
// and e = mul * d - 2^(16 + shift), n * mul / 2^(16 + shift) exceeds n / d by
// n * e / (d 2^(16 + shift)), which stays below 1 / d, and so below the next
// multiple, while n_max * e < 2^(16 + shift). mul == 0 when no shift up to 15
// qualifies (or n_max does not fit 16 bits).
struct Reciprocal16 {
    uint16_t mul = 0;
    uint8_t shift = 0;
};
constexpr Reciprocal16 reciprocal16(uint32_t d, uint32_t n_max) {
    if (d < 2 || n_max > 0xFFFF) return {};
    for (uint32_t s = 0; s < 16; ++s) {
        const uint64_t p = uint64_t(1) << (16 + s);
        const uint64_t m = (p + d - 1) / d;
        if (m > 0xFFFF) break;
        if (uint64_t(n_max) * (m * d - p) < p) return {uint16_t(m), uint8_t(s)};
    }
    return {};
}

// Calls f(std::integral_constant<int, D>) for the one D of the list equal to
// d, so that hot loops divide by a compile-time constant.
template <int... Ds, typename F>
inline void with_divisor(int d, F&& f) {
    (void)((d == Ds ? (f(std::integral_constant<int, Ds>{}), true) : false) || ...);
}

}  // namespace bal
