// Records built by hand from the published layouts, and exactly sized heap
// copies so the sanitizer build sees any read past a record.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <random>
#include <vector>

#include "qv_template_container.h"

namespace isoansi {

using Bytes = std::vector<uint8_t>;

// Packs integers into byte vectors, highest byte first, and reads them back, for records laid out
// by hand. Heap turns such a vector into a malloc'ed buffer for the library calls, while
// minutiae() and random_minutiae() fill the library's struct with chosen or drawn values.
inline void be(Bytes& b, uint64_t v, int n) {
    for (int s = 8 * (n - 1); s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}
inline void put(Bytes& b, std::initializer_list<int> v) {
    for (int x : v) b.push_back(uint8_t(x));
}
// at() throws past the end of b; n above 4 would push the leading bytes out of v.
inline uint32_t get_be(const Bytes& b, size_t at, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | b.at(at + i);
    return v;
}

// A malloc'ed copy of exactly b.size() bytes (the extending functions free it).
struct Heap {
    uint8_t* p = nullptr;
    // An empty vector still gets one byte, because malloc(0) may return null.
    explicit Heap(const Bytes& b) : p(static_cast<uint8_t*>(std::malloc(b.empty() ? 1 : b.size()))) {
        if (!b.empty()) std::memcpy(p, b.data(), b.size());
    }
    // Frees whatever p holds by then, so a library call may swap the buffer through &p.
    ~Heap() { std::free(p); }
    // A copy would free the same buffer twice.
    Heap(const Heap&) = delete;
    Heap& operator=(const Heap&) = delete;
};

inline Bytes bytes(const uint8_t* p, size_t n) { return Bytes(p, p + n); }

struct M {
    int x, y, type, angle, quality;
};

// Fields not set here stay zero; the list must fit the struct's minutiae array.
inline qv_minutiastruct_t minutiae(std::initializer_list<M> ms, int cols = 256, int rows = 360) {
    qv_minutiastruct_t s{};
    s.cols = int16_t(cols);
    s.rows = int16_t(rows);
    s.resolution = 197;
    s.product_id = 0x12345678;
    s.finger_position = 2;
    s.impression_type = 0;
    s.finger_quality = 77;
    for (const M& m : ms) {
        qv_minutia_t& d = s.minutiae[s.count++];
        d.col = int16_t(m.x);
        d.row = int16_t(m.y);
        d.type = uint8_t(m.type);
        d.angle = uint8_t(m.angle);
        d.quality = uint8_t(m.quality);
        d.wavelength = 9;
    }
    return s;
}

inline qv_minutiastruct_t random_minutiae(std::mt19937& rng, int n) {
    qv_minutiastruct_t s{};
    auto u = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    s.cols = int16_t(u(1, 0x3FFF));
    s.rows = int16_t(u(1, 0x3FFF));
    s.resolution = 197;
    s.product_id = uint32_t(u(0, 0xFFFF)) << 16 | uint32_t(u(0, 0xFFFF));
    s.finger_position = uint8_t(u(0, 10));
    s.impression_type = uint8_t(u(0, 3));
    s.finger_quality = uint8_t(u(0, 100));
    s.count = uint8_t(n);
    for (int i = 0; i < n; ++i) {
        qv_minutia_t& d = s.minutiae[i];
        // Positions use the full 14 bits regardless of cols and rows, so they may lie outside the
        // image.
        d.col = int16_t(u(0, 0x3FFF));
        d.row = int16_t(u(0, 0x3FFF));
        d.type = uint8_t(u(0, 2));
        d.angle = uint8_t(u(0, 255));
        d.quality = uint8_t(u(0, 100));
        d.wavelength = 5;
    }
    return s;
}

}  // namespace isoansi
