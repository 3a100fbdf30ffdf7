/*
 * Unpacks a packed spectral field block into the flat matcher layout and reads grid dimensions
 * back out of that layout. qv_fusion_spectral_to_matcher parses the plain or extended input,
 * writes a ten-byte header and two bytes per block, and then places the fine 3 x 3 data behind
 * them. That data is either copied as it stands or rebuilt by expand_fine_deltas, which uses
 * unpack5v to decode two streams of small steps. qv_spectral_to_idim works from the header alone.
 */
#include "qv_spectral_template.h"

#include "fx_alloc.h"
#include "fx_reader.h"
#include "qv_returncodes.h"
#include "qv_unpack5v.h"

#include <cstring>

// Decodes a prefix code, most significant bit first: 00 is 0, 01 is 1, 11 is -1, 100 is -2 and 101
// is 2. The byte 0x6C splits into 01 101 100 and gives 1, 2, -2. Returns -1 for bad arguments or
// too few values, 1 if a whole byte or more is left over, else 0.
extern "C" int unpack5v(const uint8_t* stream, uint32_t length, uint32_t wanted, int8_t* out, uint32_t* count) {
    if (!count || (wanted && !out) || (length && !stream)) return -1;
    const uint64_t bits = static_cast<uint64_t>(length) * 8;
    uint64_t pos = 0;
    uint32_t n = 0;
    auto bit = [&](uint64_t at) { return (stream[at >> 3] >> (7 - (at & 7))) & 1; };
    while (n < wanted && bits - pos >= 2) {
        int b0 = bit(pos), b1 = bit(pos + 1);
        if (b0 == 1 && b1 == 0) {
            if (bits - pos < 3) break;
            out[n++] = bit(pos + 2) ? 2 : -2;
            pos += 3;
        } else {
            out[n++] = b0 == 0 ? static_cast<int8_t>(b1) : -1;
            pos += 2;
        }
    }
    // The count is stored even when the stream ran short, so a caller can tell how much of out was
    // filled.
    if (count) *count = n;
    if (n < wanted) return -1;
    return bits - pos > 7 ? 1 : 0;
}

namespace {

// Row and column of each neighbour inside a 3 x 3 sub-block, row by row with the centre (1, 1)
// left out. The order fixes which decoded step goes to which cell.
constexpr int kDeltaOrder[8][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 2}, {2, 0}, {2, 1}, {2, 2}};

// One packed stream: its 2-byte length, then the bytes, inside the fine data.
bool read_stream(fx::Reader& r, const uint8_t*& bytes, uint32_t& len) {
    len = r.be16();
    bytes = r.take(len);
    return r.ok();
}

// The packed fine grid: two streams (orientation, then frequency) of each
// block's eight neighbours as steps of 4 from the block's value, expanded
// into the 3 x 3 sub-block area beside the block values in t.
uint32_t expand_fine_deltas(const uint8_t* fine, uint32_t fine_len, const uint8_t* t, uint8_t* area, uint8_t nrows,
                            uint8_t ncols) {
    const uint64_t n = static_cast<uint64_t>(nrows) * ncols;
    // The arrays start zeroed, and a zero step means the block's own value; the comment on short
    // streams below depends on this. The extra byte keeps the request above zero when the grid is
    // empty.
    auto* od = static_cast<int8_t*>(fx_calloc(8 * n + 1, 1));
    auto* fd = static_cast<int8_t*>(fx_calloc(8 * n + 1, 1));
    if (!od || !fd) {
        fx_free(od);
        fx_free(fd);
        return QVI_NO_MEMORY;
    }
    fx::Reader r(fine, fine_len);
    const uint8_t *os = nullptr, *fs = nullptr;
    uint32_t ol = 0, fl = 0;
    if (!read_stream(r, os, ol) || !read_stream(r, fs, fl)) {
        fx_free(od);
        fx_free(fd);
        return 6;
    }
    // A short stream leaves the sub-blocks it did not reach at their block value.
    uint32_t got = 0;
    unpack5v(os, ol, static_cast<uint32_t>(8 * n), od, &got);
    unpack5v(fs, fl, static_cast<uint32_t>(8 * n), fd, &got);
    const uint64_t grid_cols = 3u * ncols;
    for (uint64_t r0 = 0; r0 < nrows; ++r0)
        for (uint64_t c0 = 0; c0 < ncols; ++c0) {
            const uint64_t b = r0 * ncols + c0;
            const uint8_t o = t[10 + 2 * b], f = t[11 + 2 * b];
            // The fine grid is 3 * ncols cells wide with two bytes per cell. With ncols 4, block
            // row 1, column 2 has its centre at row 4, column 7, which is cell 55 and byte 110.
            uint8_t* centre = area + 2 * ((3 * r0 + 1) * grid_cols + 3 * c0 + 1);
            centre[0] = o;
            centre[1] = f;
            for (int k = 0; k < 8; ++k) {
                uint8_t* cell = area + 2 * ((3 * r0 + kDeltaOrder[k][0]) * grid_cols + 3 * c0 + kDeltaOrder[k][1]);
                // The sum wraps modulo 256: value 2 with step -2 gives 2 - 8, stored as 250.
                cell[0] = static_cast<uint8_t>(o + 4 * od[8 * b + k]);
                cell[1] = static_cast<uint8_t>(f + 4 * fd[8 * b + k]);
            }
        }
    fx_free(od);
    fx_free(fd);
    return QVI_OK;
}

}  // namespace

extern "C" uint32_t qv_fusion_spectral_to_matcher(const uint8_t* fields, int length, uint8_t** out, uint16_t* out_size,
                                                  int32_t* row_offset, int32_t* col_offset, uint16_t* rows,
                                                  uint16_t* cols, int skip_fine, const uint8_t* extra_byte,
                                                  const uint8_t* extra_block) {
    if (!fields || length < 4) return 1;
    const uint32_t len = static_cast<uint32_t>(length);
    uint32_t plain = 0, d = len;
    // A leading zero marks the extended form: two zero bytes, a 16-bit length d, d bytes of
    // fields, then optional fine data. In the plain form the fields fill the whole input.
    const bool extended = fields[0] == 0;
    if (extended) {
        if (fields[1] != 0) return QVI_MALFORMED;
        d = static_cast<uint32_t>(fields[2]) << 8 | fields[3];
        if (len < static_cast<uint64_t>(d) + 4) return QVI_MALFORMED_ELEMENT;
        plain = 4;
    }
    if (d < 5) return 1;
    const uint8_t* p = fields + plain;
    const uint8_t block = p[0];
    const uint8_t nrows = p[2], ncols = p[4];
    if (row_offset) *row_offset = static_cast<int8_t>(p[1]);
    if (col_offset) *col_offset = static_cast<int8_t>(p[3]);
    if (rows) *rows = nrows;
    if (cols) *cols = ncols;
    const uint64_t n = static_cast<uint64_t>(nrows) * ncols;
    unsigned entry = 0;
    // The entry width is inferred from the length. For 10 x 12 blocks, 365 bytes means three per
    // entry and 245 means two; other lengths are refused.
    if (3 * n + 5 == d) entry = 3;
    else if (2 * n + 5 == d) entry = 2;
    else return 1;
    // A null out asks for offsets and dimensions only, and out_size is then not written.
    if (!out) return QVI_OK;
    *out = nullptr;

    // Fine data follows the entries in the extended form.
    int kind = 0;
    const uint8_t* fine = nullptr;
    uint32_t fine_len = 0;
    const uint64_t after = plain + static_cast<uint64_t>(d);
    if (extended && !skip_fine && len - after > 2) {
        fx::Reader r(fields + after, len - after);
        uint8_t k = r.u8();
        fine_len = r.be16();
        fine = r.take(fine_len);
        if (!r.ok()) return 6;
        // Raw fine data must hold exactly nine two-byte cells per block. A mismatch or an unknown
        // kind drops the fine part without failing the call.
        if (k == 1 && fine_len == 18 * n) kind = 1;
        else if (k == 2) kind = 2;
    }

    uint64_t size = 2 * n + 10 + (kind ? 18 * n : 0) + (extra_block ? 4 : 0) + (extra_byte ? 1 : 0);
    // The size is reported in 16 bits. With fine data and no extras, 20 * n + 10 must fit, so 3276
    // blocks is the limit.
    if (size > 0xFFFF) return 1;
    auto* t = static_cast<uint8_t*>(fx_calloc(1, static_cast<std::size_t>(size)));
    if (!t) return QVI_NO_MEMORY;
    t[0] = 0x5B;
    t[1] = 0xDA;
    t[2] = 2;
    t[3] = block & 0x0F;
    fx::put_be16(t + 4, 500);
    // Columns come before rows here, the reverse of the input. Bytes 8 and 9 stay zero from the
    // allocation.
    t[6] = ncols;
    t[7] = nrows;
    for (uint64_t i = 0; i < n; ++i) {
        t[10 + 2 * i] = p[5 + entry * i];
        t[11 + 2 * i] = p[6 + entry * i];
    }
    uint8_t* area = t + 10 + 2 * n;
    if (kind == 1) std::memcpy(area, fine, 18 * n);
    if (kind == 2) {
        // The block values must already be in t, because the steps are added to them.
        const uint32_t rc = expand_fine_deltas(fine, fine_len, t, area, nrows, ncols);
        if (rc != QVI_OK) {
            fx_free(t);
            return rc;
        }
    }
    uint8_t* tail = area + (kind ? 18 * n : 0);
    if (extra_block) {
        std::memcpy(tail, extra_block, 4);
        tail += 4;
    }
    if (extra_byte) *tail = *extra_byte;
    *out = t;
    if (out_size) *out_size = static_cast<uint16_t>(size);
    return QVI_OK;
}

extern "C" uint32_t qv_spectral_to_idim(const uint8_t* tmpl, uint16_t size, uint16_t* first, uint16_t* second) {
    if (first) *first = 192;
    if (second) *second = 192;
    if (!tmpl || size <= 9) return QVI_MALFORMED;
    if (tmpl[0] != 0x5B || tmpl[1] != 0xDA || tmpl[2] != 2) return QVI_NOT_SUPPORTED;
    const uint32_t res = static_cast<uint32_t>(tmpl[4]) << 8 | tmpl[5];
    if (res == 0) return QVI_OK;
    const uint32_t bs = tmpl[3], nc = tmpl[6], nr = tmpl[7];
    // Scales blocks times block size by 500 / res, rounding to nearest: 10 columns of 8 at res 508
    // give (40000 + 254) / 508 = 79. Both results keep the preset 192 when the header is refused
    // or res is zero.
    if (first) *first = static_cast<uint16_t>((nc * bs * 500 + res / 2) / res);
    if (second) *second = static_cast<uint16_t>((nr * bs * 500 + res / 2) / res);
    return QVI_OK;
}
