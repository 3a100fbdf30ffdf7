// Helpers of the high-resolution spectral tests: owned templates and
// buffers, random templates, a reader of the serialised bit stream.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "qv_spectral_hr.h"

namespace hr_fixture {

struct TemplateDeleter {
    void operator()(qv_spectral_hr_template_t* t) const { qv_spectral_hr_destroy_template(t); }
};
using TemplatePtr = std::unique_ptr<qv_spectral_hr_template_t, TemplateDeleter>;

inline uint8_t* cell(qv_spectral_hr_template_t* t, int r, int c) { return t->cells + (r * t->cols + c) * 7; }
inline const uint8_t* cell(const qv_spectral_hr_template_t* t, int r, int c) {
    return t->cells + (r * t->cols + c) * 7;
}

// Serialised bytes, copied out of the library's buffer.
using Bytes = std::vector<uint8_t>;

inline std::vector<uint8_t> params_bytes(const qv_spectral_hr_extract_params_t& p) {
    const auto* b = reinterpret_cast<const uint8_t*>(&p);
    return std::vector<uint8_t>(b, b + sizeof p);
}

inline qv_spectral_hr_extract_params_t params_with(const uint8_t bits[6], const uint8_t factors[6]) {
    qv_spectral_hr_extract_params_t p = qv_spectral_hr_get_default_extract_params();
    for (int i = 0; i < 6; ++i) p.max_bits[i] = bits[i], p.subsampling[i] = factors[i];
    return p;
}

// 0 and the bytes, or the encoder's code.
inline uint32_t encode(const qv_spectral_hr_template_t* t, const qv_spectral_hr_extract_params_t& p, Bytes* out) {
    uint8_t* data = nullptr;
    uint16_t length = 0;
    const uint32_t rc = spectral_hr_template_encode(t, &data, &length, reinterpret_cast<const uint8_t*>(&p));
    out->assign(data, data + length);
    std::free(data);
    return rc;
}

inline TemplatePtr decode(const Bytes& b, uint32_t* rc) {
    qv_spectral_hr_template_t* t = nullptr;
    *rc = spectral_hr_template_decode(b.data(), static_cast<uint16_t>(b.size()), &t);
    return TemplatePtr(t);
}

// Cells valid with the given probability, components uniform in lo..hi on
// valid cells and 0 elsewhere.
inline TemplatePtr random_template(int rows, int cols, uint32_t seed, double valid = 0.7, int lo = 0, int hi = 255) {
    TemplatePtr t(qv_spectral_hr_create_template(rows, cols, 0xFE, 3));
    t->block_size = 4;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    std::uniform_int_distribution<int> v(lo, hi);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            if (u(rng) >= valid) continue;
            uint8_t* p = cell(t.get(), r, c);
            for (int k = 0; k < 6; ++k) p[k] = static_cast<uint8_t>(v(rng));
            p[6] = 1;
        }
    return t;
}

// Big-endian bit reader over the stream after the header.
class Bits {
public:
    explicit Bits(const Bytes& b) : b_(b) {}
    uint32_t get(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i, ++pos_) v = v << 1 | ((b_[9 + pos_ / 8] >> (7 - pos_ % 8)) & 1u);
        return v;
    }
    size_t pos() const { return pos_; }

private:
    const Bytes& b_;
    size_t pos_ = 0;
};

struct SectionHeader {
    uint32_t depth, factor, lo, hi;
    std::vector<uint32_t> codes;
};

// The six section headers (and codes) of a stream, given the grid and valid
// flags; pos after the last code.
inline std::vector<SectionHeader> read_sections(const Bytes& b, size_t* end_bits = nullptr) {
    const int rows = b[4], cols = b[5];
    Bits bits(b);
    std::vector<uint8_t> valid(rows * cols);
    for (auto& v : valid) v = static_cast<uint8_t>(bits.get(1));
    std::vector<SectionHeader> out;
    for (int c = 0; c < 6; ++c) {
        SectionHeader s{};
        s.depth = bits.get(4), s.factor = bits.get(3), s.lo = bits.get(8), s.hi = bits.get(8);
        if (s.factor == 0) return out;
        const int k = int(s.factor), br = (rows + k - 1) / k, bc = (cols + k - 1) / k;
        for (int i = 0; i < br; ++i)
            for (int j = 0; j < bc; ++j) {
                bool any = false;
                for (int r = i * k; r < rows && r < (i + 1) * k; ++r)
                    for (int q = j * k; q < cols && q < (j + 1) * k; ++q) any = any || valid[r * cols + q];
                if (any) s.codes.push_back(bits.get(int(s.depth)));
            }
        out.push_back(s);
    }
    if (end_bits) *end_bits = bits.pos();
    return out;
}

}  // namespace hr_fixture
