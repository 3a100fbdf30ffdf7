// The keypoint template (type 79), big-endian: version, descriptor
// dimensions, quantisation, keypoint count, the keypoints with their packed
// descriptors, then the image size (from version 1 on). The reader checks
// the whole announced length before it allocates or reads a keypoint, and
// accepts only what the writer produces: 16 x 8 descriptors and at most 350
// keypoints, which also bounds the matcher's pairwise distance loop.
#include <cstring>

#include "fx_reader.h"
#include "qv_returncodes.h"
#include "tavro_internal.h"

// Settings that tavro_encode_data passes on. 7 has no case of its own in pack, so it takes the
// one-bit branch, where a value of exactly 32 packs as 0 and 33 packs as 1.
extern "C" const int32_t QV_TAVRO_DESCRIPTOR_QUANTIZATION = 7;
extern "C" const int32_t QV_TAVRO_DESCRIPTOR_THRESHOLD = 32;

static_assert(sizeof(tavro_corner_t) == 6);
static_assert(sizeof(tavro_keypoint_t) == 152);

namespace {

constexpr uint32_t kHeaderBytes = 8;
constexpr uint32_t kHeadBytes = 6;  // x, y, angle, strength
constexpr uint32_t kSizeBytes = 4;
constexpr uint16_t kVersion = 1;

// Writes 128, 64, 32 or 16 bytes depending on q and reports nothing back, so
// tavro::descriptor_bytes has to agree with these branches: the encoder sizes its buffer and steps
// its pointer by that figure.
void pack(const uint8_t* v, int32_t q, int32_t threshold, uint8_t* out) {
    switch (q) {
        case 0: std::memcpy(out, v, QV_TAVRO_DESCRIPTOR_SIZE); break;
        case 4:
        case 5:
            // The even-indexed value goes to the high nibble. With q = 5, 200 and 100 become 6 and
            // 3, stored as 0x63; unpack returns 192 and 96, the low five bits being lost.
            for (int i = 0; i < 64; ++i) out[i] = uint8_t(((v[2 * i] >> q) << 4) | (v[2 * i + 1] >> q));
            break;
        case 6:
            // Keeps the top two bits of four values, the first value highest: 255, 128, 64, 0 give
            // 3, 2, 1, 0 and so the byte 0xE4.
            for (int i = 0; i < 32; ++i)
                out[i] = uint8_t((v[4 * i] >> 6) << 6 | (v[4 * i + 1] >> 6) << 4 | (v[4 * i + 2] >> 6) << 2 |
                                 v[4 * i + 3] >> 6);
            break;
        default:
            for (int i = 0; i < 16; ++i) {
                uint8_t byte = 0;
                for (int b = 0; b < 8; ++b) byte = uint8_t(byte << 1 | (int32_t(v[8 * i + b]) > threshold ? 1 : 0));
                out[i] = byte;
            }
            break;
    }
}

// Each byte of a packed descriptor as its eight values, high bit first: 255
// for a set bit, 0 for a clear one. Every match reads both its templates.
struct Spread {
    uint8_t bytes[256][8] = {};
    constexpr Spread() {
        for (int b = 0; b < 256; ++b)
            for (int i = 0; i < 8; ++i) bytes[b][i] = (b >> (7 - i)) & 1 ? 255 : 0;
    }
};
constexpr Spread kSpread;

// Fills kp.bits only in the one-bit branch; with other settings it keeps the zeroes the decoder
// put there. The input must hold the full packed length, which the decoder checks beforehand.
void unpack(const uint8_t* in, int32_t q, tavro_keypoint_t& kp) {
    uint8_t* v = kp.descriptor;
    switch (q) {
        case 0: std::memcpy(v, in, QV_TAVRO_DESCRIPTOR_SIZE); break;
        case 4:
        case 5:
            for (int i = 0; i < 64; ++i) {
                v[2 * i] = uint8_t((in[i] >> 4) << q);
                v[2 * i + 1] = uint8_t((in[i] & 15) << q);
            }
            break;
        case 6:
            for (int i = 0; i < 128; ++i) v[i] = uint8_t(((in[i / 4] >> (6 - 2 * (i % 4))) & 3) << 6);
            break;
        default:
            std::memcpy(kp.bits, in, sizeof kp.bits);
            for (int i = 0; i < 16; ++i) std::memcpy(v + 8 * i, kSpread.bytes[in[i]], 8);
            break;
    }
}

}  // namespace

uint32_t tavro_encode_data_q(const tavro_template_t* tmpl, int32_t q, int32_t threshold, uint8_t** buffer,
                             uint32_t* size) {
    const uint32_t d = tavro::descriptor_bytes(q);
    if (d == 0) return QVI_NOT_SUPPORTED;
    // A negative count must be refused here, since the cast below would turn it into a huge one. A
    // null keypoint pointer is accepted only with a count of 0.
    if (!tmpl || !buffer || !size || tmpl->count < 0 || tmpl->count > QV_TAVRO_MAX_KEYPOINTS ||
        (tmpl->count > 0 && !tmpl->keypoints))
        return QVI_NOT_SUPPORTED;
    const uint32_t n = uint32_t(tmpl->count);
    // At 16 descriptor bytes, two keypoints need 2 * 22 + 8 + 4 = 56 bytes. The cap on the count
    // keeps this far from 32-bit overflow.
    const uint32_t total = n * (kHeadBytes + d) + kHeaderBytes + kSizeBytes;
    auto* out = static_cast<uint8_t*>(fx_malloc(total));
    if (!out) return QVI_NO_MEMORY;
    uint8_t* p = fx::put_be16(out, kVersion);
    *p++ = QV_TAVRO_DESCRIPTOR_ROWS;
    *p++ = QV_TAVRO_DESCRIPTOR_COLS;
    *p++ = uint8_t(q);
    *p++ = 0;
    p = fx::put_be16(p, n);
    for (uint32_t k = 0; k < n; ++k) {
        const tavro_keypoint_t& kp = tmpl->keypoints[k];
        p = fx::put_be16(p, kp.x);
        p = fx::put_be16(p, kp.y);
        *p++ = kp.angle;
        *p++ = kp.strength;
        pack(kp.descriptor, q, threshold, p);
        p += d;
    }
    p = fx::put_be16(p, tmpl->width);
    fx::put_be16(p, tmpl->height);
    *buffer = out;
    *size = total;
    return QVI_OK;
}

uint32_t tavro_encode_data(const tavro_template_t* tmpl, uint8_t** buffer, uint32_t* size) {
    return tavro_encode_data_q(tmpl, QV_TAVRO_DESCRIPTOR_QUANTIZATION, QV_TAVRO_DESCRIPTOR_THRESHOLD, buffer, size);
}

// Writes to out only after everything has succeeded, so a failure leaves it as it was. On success
// the caller owns the keypoint array; a pointer that out held before is replaced, not freed.
uint32_t tavro_decode_data(const uint8_t* buffer, uint32_t length, tavro_template_t* out) {
    if (!out) return QVI_NOT_SUPPORTED;
    fx::Reader in(buffer, length);
    const uint16_t version = in.be16();
    const uint8_t rows = in.u8();
    const uint8_t cols = in.u8();
    const int32_t q = in.u8();
    in.skip(1);
    const uint32_t n = in.be16();
    if (!in.ok()) return QVI_NOT_SUPPORTED;
    const uint32_t d = tavro::descriptor_bytes(q);
    if (d == 0 || rows != QV_TAVRO_DESCRIPTOR_ROWS || cols != QV_TAVRO_DESCRIPTOR_COLS ||
        n > uint32_t(QV_TAVRO_MAX_KEYPOINTS))
        return QVI_NOT_SUPPORTED;
    // Version 0 data ends after the keypoints, so the four size bytes count only for other
    // versions. Two keypoints of 16 descriptor bytes in version 1 make 2 * 22 + 4 = 48.
    const uint64_t body = uint64_t(n) * (kHeadBytes + d) + (version != 0 ? kSizeBytes : 0);
    if (!in.has(body)) return QVI_NOT_SUPPORTED;

    tavro::Block<tavro_keypoint_t> keypoints(n);
    if (n && !keypoints) return QVI_NO_MEMORY;
    // No read below is checked by itself; the length test above covers the loop and the image
    // size.
    for (uint32_t k = 0; k < n; ++k) {
        tavro_keypoint_t& kp = keypoints[k];
        std::memset(&kp, 0, sizeof kp);
        kp.x = in.be16();
        kp.y = in.be16();
        kp.angle = in.u8();
        kp.strength = in.u8();
        kp.quantisation = uint8_t(q);
        unpack(in.take(d), q, kp);
    }
    uint16_t width = 0, height = 0;
    if (version != 0) {
        width = in.be16();
        height = in.be16();
    }
    out->width = width;
    out->height = height;
    out->count = int32_t(n);
    out->keypoints = n ? keypoints.release() : nullptr;
    return QVI_OK;
}
