// Reading spectral template bytes. The bytes come from outside: every field
// is read through the bounded reader, and a template is valid only when its
// length is exactly the header, the cells and the optional parts.
#include "fx_reader.h"
#include "qv_spectral_grid.h"

namespace qv::spectral {

// The cells, fine and ref pointers lead into tmpl, which must outlive them. Only fine and ref may
// be null. Outputs may already be written when kBad is returned, so use them only after kOk.
uint32_t verify_unpack_template(const uint8_t* tmpl, uint16_t length, uint8_t* cols, uint8_t* rows, uint8_t* block_size,
                                uint16_t* dpi, const uint8_t** cells, const uint8_t** fine, uint8_t* quality,
                                const uint8_t** ref) {
    fx::Reader r(tmpl, length);
    const uint16_t magic = r.be16();
    const uint8_t version = r.u8();
    if (!r.ok() || length < kHeaderBytes || magic != kMagic || version != 2) return kBad;
    *quality = 0;

    const uint8_t block = r.u8();
    const uint16_t res = r.be16();
    const uint8_t ncols = r.u8();
    const uint8_t nrows = r.u8();
    const uint16_t check = r.be16();
    if (!r.ok()) return kBad;
    // A zero field means no checksum. Otherwise all bytes, this field included, must XOR to 0: if
    // the rest give 0x5A, the field can be 0x005A.
    if (check != 0) {
        uint8_t x = 0;
        for (uint32_t i = 0; i < length; ++i) x ^= tmpl[i];
        if (x != 0) return kBad;
    }
    *block_size = block;
    *dpi = res;
    *cols = ncols;
    *rows = nrows;
    *cells = r.here();
    if (block == 0 || res == 0) return kBad;

    const uint64_t n = static_cast<uint64_t>(ncols) * nrows;
    if (!r.skip(2 * n)) return kBad;
    if (fine) *fine = nullptr;
    // Optional parts carry no flag: enough remaining bytes means the part is present. It is taken
    // even when the caller passes null, so that the next part is read from its right place.
    if (r.remaining() >= kFineBytesPerCell * n) {
        const uint8_t* f = r.take(kFineBytesPerCell * n);
        if (fine) *fine = f;
    }
    if (ref) *ref = nullptr;
    if (r.remaining() >= kRefBlockBytes) {
        const uint8_t* b = r.take(kRefBlockBytes);
        if (ref) *ref = b;
    }
    // One byte left over is the quality, which otherwise stays 0; any other remainder is refused.
    if (r.remaining() == 1) {
        *quality = r.u8();
        return kOk;
    }
    return r.ok() && r.remaining() == 0 ? kOk : kBad;
}

// Rounds to the nearest multiple of 21: 10 gives 0, 11 gives 1, 255 gives 265 / 21 = 12. An index
// equal to kHistBins folds onto 0 because orientations are circular.
uint32_t orientation_bin(uint8_t orientation) {
    const uint32_t bin = (orientation + 10u) / 21u;
    return bin == kHistBins ? 0 : bin;
}

// Expects cells packed without row padding. Clears hist itself and returns the number of set
// cells.
uint16_t hist_ori(const uint8_t* cells, uint32_t cols, uint32_t rows, uint16_t hist[kHistBins]) {
    for (uint32_t i = 0; i < kHistBins; ++i) hist[i] = 0;
    uint16_t valid = 0;
    const uint32_t n = cols * rows;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* c = cells + 2 * i;
        if (c[1] == 0) continue;
        ++hist[orientation_bin(c[0])];
        ++valid;
    }
    return valid;
}

}  // namespace qv::spectral
