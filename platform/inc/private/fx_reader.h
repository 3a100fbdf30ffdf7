// The one bounded reader for outside bytes. Every read checks what is left
// with 64-bit arithmetic; the first short read fails the reader for good, so
// a parser can read a whole header and test ok() once.
#pragma once
#include <cstddef>
#include <cstdint>

namespace fx {

class Reader {
public:
    Reader(const uint8_t* data, uint64_t size) : data_(data), size_(data ? size : 0) {}

    bool ok() const { return ok_; }
    uint64_t pos() const { return pos_; }
    uint64_t size() const { return size_; }
    uint64_t remaining() const { return ok_ ? size_ - pos_ : 0; }
    const uint8_t* here() const { return data_ + pos_; }

    bool has(uint64_t n) const { return ok_ && n <= size_ - pos_; }
    bool seek(uint64_t at) {
        if (!ok_ || at > size_) return fail();
        pos_ = at;
        return true;
    }
    bool skip(uint64_t n) {
        if (!has(n)) return fail();
        pos_ += n;
        return true;
    }
    // A view of the next n bytes.
    const uint8_t* take(uint64_t n) {
        if (!has(n)) {
            fail();
            return nullptr;
        }
        const uint8_t* p = data_ + pos_;
        pos_ += n;
        return p;
    }
    uint8_t u8() { return static_cast<uint8_t>(get(1, false)); }
    uint16_t be16() { return static_cast<uint16_t>(get(2, false)); }
    uint32_t be24() { return static_cast<uint32_t>(get(3, false)); }
    uint32_t be32() { return static_cast<uint32_t>(get(4, false)); }
    uint16_t le16() { return static_cast<uint16_t>(get(2, true)); }
    uint32_t le32() { return static_cast<uint32_t>(get(4, true)); }

    bool fail() {
        ok_ = false;
        return false;
    }

private:
    uint64_t get(unsigned n, bool little) {
        if (!has(n)) {
            fail();
            return 0;
        }
        uint64_t v = 0;
        for (unsigned i = 0; i < n; ++i) {
            uint64_t b = data_[pos_ + i];
            v = little ? v | (b << (8 * i)) : (v << 8) | b;
        }
        pos_ += n;
        return v;
    }

    const uint8_t* data_;
    uint64_t size_;
    uint64_t pos_ = 0;
    bool ok_ = true;
};

// Big-endian writers for the library's own formats.
inline uint8_t* put_be16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
    return p + 2;
}
inline uint8_t* put_be32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
    return p + 4;
}

}  // namespace fx
