/*
 * Builds nested TLV templates and takes them apart again; a template can hold card data,
 * orientation and frequency block fields, an image and a small size record. The builders hang
 * nodes under a root held by Tree, then serialise everything in one final tlv_write_tree call, so
 * value bytes must stay alive until then. The readers copy nothing: they return views into the
 * caller's buffer, which must outlive them. Two layouts are understood, one with the parts nested
 * under kParts and one with kV1Root around a card and its fields.
 */
#include "qv_fusion.h"
#include "tlv_build.h"

#include "fx_alloc.h"
#include "fx_reader.h"
#include "qv_compactcard.h"
#include "qv_returncodes.h"

#include <cstring>
#include <vector>

namespace {

constexpr uint16_t kRoot = 0x7F2E;
constexpr uint16_t kCardTags = 0xA1;
constexpr uint16_t kParts = 0xA2;
// Under this root the fields part sits directly beside a complete kRoot element, with no kParts
// level between.
constexpr uint16_t kV1Root = 0xE1;
constexpr uint16_t kFields = 0xC1;
constexpr uint16_t kImage = 0xC2;
constexpr uint16_t kIdim = 0xC3;

// Owns a tree and the value buffers its nodes point at until it is written.
struct Tree {
    tlv_node_t* root = nullptr;
    std::vector<uint8_t*> buffers;
    // Runs on each return path, so builders can leave early once their nodes hang under root. A
    // node that is not attached yet has to be deleted by hand. The nodes go before the buffers
    // they point at.
    ~Tree() {
        tlv_delete(root);
        for (uint8_t* b : buffers) fx_free(b);
    }
    // Takes ownership of b and hands it back, so the call can stand inside an argument list; null
    // is passed through and not recorded.
    uint8_t* keep(uint8_t* b) {
        if (b) buffers.push_back(b);
        return b;
    }
};

// Five-symbol code of the sub-block deltas, most significant bit first.
class BitWriter {
public:
    // Appends the low n bits of bits. A zero byte is opened whenever used_ reaches a multiple of
    // 8, so unused bits at the end stay 0. On an empty writer put(0b101, 3) gives 0xA0, and
    // put(0b01, 2) after it makes that 0xA8.
    void put(uint32_t bits, int n) {
        for (int i = n - 1; i >= 0; --i) {
            if (used_ % 8 == 0) bytes_.push_back(0);
            if ((bits >> i) & 1u) bytes_.back() |= static_cast<uint8_t>(0x80u >> (used_ % 8));
            ++used_;
        }
    }
    // The codes are prefix-free: 00, 01 and 11 are complete after two bits, while a leading 10
    // announces a third. The default case stands for -2, because quantise limits its result to
    // -2..2.
    void delta(int d) {
        switch (d) {
            case 0: put(0b00, 2); break;
            case 1: put(0b01, 2); break;
            case -1: put(0b11, 2); break;
            case 2: put(0b101, 3); break;
            default: put(0b100, 3); break;
        }
    }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    uint64_t used_ = 0;
};

// Differences of 0 or 1 become 0, 2 to 5 become 1, and larger ones 2, with the sign put back
// afterwards: -4 gives -1 and 7 gives 2.
int quantise(int d) {
    int m = d < 0 ? -d : d;
    int q = m <= 1 ? 0 : m <= 5 ? 1 : 2;
    return d < 0 ? -q : q;
}

// Sub-blocks of a block in delta order; the centre (1, 1) carries no delta.
constexpr int kDeltaOrder[8][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 2}, {2, 0}, {2, 1}, {2, 2}};

// Needs f->fine to hold three rows and three columns of sub-blocks for each block. Eight codes of
// two or three bits make 16 to 24 bits per block, and blocks follow one another without padding.
void pack_deltas(BitWriter& w, const qv_block_field_t* f) {
    const unsigned rows = f->rows, cols = f->cols, fine_cols = 3u * cols;
    for (unsigned r = 0; r < rows; ++r)
        for (unsigned c = 0; c < cols; ++c) {
            int base = f->values[r * cols + c];
            for (auto& ij : kDeltaOrder) {
                // With 4 columns fine_cols is 12, so sub-block (0, 1) of block r = 1, c = 2 is at
                // (3 + 0) * 12 + 6 + 1 = 43.
                int fine = f->fine[(3 * r + ij[0]) * fine_cols + 3 * c + ij[1]];
                w.delta(quantise(fine - base));
            }
        }
}

// The fields part (0xC1) in plain or, with both fine fields, extended form.
uint32_t fields_part(const qv_block_field_t* o, const qv_block_field_t* f, bool fine, std::vector<uint8_t>& out) {
    // Size, offsets and shape are taken from o alone and f only supplies values, so callers must
    // first check that both fields have the same rows and cols.
    const uint32_t n = static_cast<uint32_t>(o->rows) * o->cols;
    // Five header bytes, then one orientation and frequency pair per block: a 2 by 3 field takes 5
    // + 12 = 17 bytes.
    std::vector<uint8_t> plain(5 + 2 * static_cast<std::size_t>(n));
    plain[0] = o->block_size;
    plain[1] = static_cast<uint8_t>(o->row_offset);
    plain[2] = o->rows;
    plain[3] = static_cast<uint8_t>(o->col_offset);
    plain[4] = o->cols;
    for (uint32_t i = 0; i < n; ++i) {
        plain[5 + 2 * i] = o->values[i];
        plain[6 + 2 * i] = f->values[i];
    }
    if (!fine) {
        out = std::move(plain);
        return QVI_OK;
    }
    BitWriter wo, wf;
    pack_deltas(wo, o);
    pack_deltas(wf, f);
    // fine_len counts both bit streams and the two-byte length in front of each, hence the 4.
    const std::size_t lo = wo.bytes().size(), lf = wf.bytes().size(), fine_len = 4 + lo + lf;
    // Every length here has a 16-bit field: refuse rather than wrap.
    if (plain.size() > 0xFFFF || lo > 0xFFFF || lf > 0xFFFF || fine_len > 0xFFFF) return QVI_INVALID_PARAMETER;
    // The extended form is two zero bytes, the length of the plain form and the plain form itself,
    // then a byte 2, fine_len and the two streams, each after its own length. For a single block
    // whose sub-blocks all equal it, plain is 7 bytes, each stream 2 and fine_len 8, which makes
    // 22 bytes in all.
    out.assign({0, 0, static_cast<uint8_t>(plain.size() >> 8), static_cast<uint8_t>(plain.size())});
    out.insert(out.end(), plain.begin(), plain.end());
    out.insert(out.end(), {2, static_cast<uint8_t>(fine_len >> 8), static_cast<uint8_t>(fine_len),
                           static_cast<uint8_t>(lo >> 8), static_cast<uint8_t>(lo)});
    out.insert(out.end(), wo.bytes().begin(), wo.bytes().end());
    out.insert(out.end(), {static_cast<uint8_t>(lf >> 8), static_cast<uint8_t>(lf)});
    out.insert(out.end(), wf.bytes().begin(), wf.bytes().end());
    return QVI_OK;
}

bool has_blocks(const qv_block_field_t* f) { return f && f->values && f->rows && f->cols; }

// Accepts null so that callers may leave out outputs they do not want. A cleared element is also
// how an absent part is reported.
void zero(tlv_element_t* e) {
    if (e) *e = tlv_element_t{};
}

}  // namespace

extern "C" {

// Writes a 15-byte header followed by one byte per pixel. The result comes from fx_malloc and
// belongs to the caller. An image with zero area is accepted even with null pixels and yields the
// header alone.
uint32_t qv_fusion_qvimage_encode(const uint8_t* pixels, uint16_t rows, uint16_t cols, uint16_t horizontal_resolution,
                                  uint16_t vertical_resolution, uint8_t impression_type, uint8_t** out,
                                  uint32_t* out_length) {
    if (out) *out = nullptr;
    if (out_length) *out_length = 0;
    // The cast matters: two uint16_t operands would be multiplied as int, and 65535 * 65535
    // overflows that. In 32 unsigned bits the product fits, and so does the product plus 15.
    const uint32_t n = static_cast<uint32_t>(rows) * cols;
    if (!out || !out_length || (n && !pixels)) return QVI_INVALID_PARAMETER;
    auto* b = static_cast<uint8_t*>(fx_malloc(15 + static_cast<std::size_t>(n)));
    if (!b) return QVI_NO_MEMORY;
    // qv_fusion_qvimage_to_parts compares these six bytes, QVIT then 0 and 1, before it reads
    // anything else.
    std::memcpy(b, "QVIT", 4);
    b[4] = 0;
    b[5] = 1;
    fx::put_be16(b + 6, rows);
    fx::put_be16(b + 8, cols);
    // The vertical resolution is stored before the horizontal one, the reverse of the parameter
    // order; the reader follows the stored order.
    fx::put_be16(b + 10, vertical_resolution);
    fx::put_be16(b + 12, horizontal_resolution);
    b[14] = impression_type;
    if (n) std::memcpy(b + 15, pixels, n);
    *out = b;
    *out_length = 15 + n;
    return QVI_OK;
}

// Each source is optional: a null or unsuitable one leaves its part out and the call goes on. Card
// elements are copied one at a time into kCardTags or kParts, and the fields, image and size
// record are then appended to kParts.
uint32_t qv_iso_compactcard_to_iso_fusion(const uint8_t* card, uint32_t card_length,
                                          const qv_block_field_t* orientation, const qv_block_field_t* frequency,
                                          const uint8_t* pixels, uint32_t rows, uint32_t cols, uint8_t impression_type,
                                          uint8_t quality, uint8_t** out, uint32_t* out_length) {
    if (out) *out = nullptr;
    if (out_length) *out_length = 0;
    if (!out) return QVI_INVALID_PARAMETER;
    Tree t;
    t.root = tlv_create(kRoot, 0, nullptr);
    tlv_node_t* a1 = tlv_create(kCardTags, 0, nullptr);
    tlv_node_t* a2 = tlv_create(kParts, 0, nullptr);
    // Neither a1 nor a2 hangs under the root yet, so the Tree destructor would not reach them.
    if (!t.root || !a1 || !a2) {
        tlv_delete(a1);
        tlv_delete(a2);
        return QVI_NO_MEMORY;
    }
    tlv_append_child(t.root, a1);
    tlv_append_child(t.root, a2);

    tlv_element_t croot;
    if (card && tlv_read_validate(card, &croot, card_length) && croot.tag == kRoot) {
        // A tag the card lacks is skipped, whereas a failed append ends the call. Element 0x82 is
        // fetched separately below because it goes under kParts.
        for (uint8_t tag : {0x81, 0x90, 0x92, 0x93, 0x94}) {
            tlv_element_t e;
            if (qv_cc_read_extended_data(card, 1, tag, &e) == QVI_OK)
                if (uint32_t rc = tlv_append_new(a1, e.tag, e.length, e.value)) return rc;
        }
        tlv_element_t e;
        if (qv_cc_read_extended_data(card, 0, 0x82, &e) == QVI_OK)
            if (uint32_t rc = tlv_append_new(a2, e.tag, e.length, e.value)) return rc;
    }

    // Declared at function scope since a node may refer to these bytes until tlv_write_tree has
    // run; a vector inside the if block would be gone by then.
    std::vector<uint8_t> fields;
    if (frequency && has_blocks(orientation) && frequency->values && frequency->rows == orientation->rows &&
        frequency->cols == orientation->cols) {
        // One fine grid alone is not enough for the extended form; the plain form is written
        // instead.
        bool fine = orientation->fine && frequency->fine;
        if (uint32_t rc = fields_part(orientation, frequency, fine, fields)) return rc;
        if (uint32_t rc = tlv_append_new(a2, kFields, static_cast<uint32_t>(fields.size()), fields.data())) return rc;
    }

    // Computed in 64 bits, since 65536 * 65536 would wrap to 0 in 32 and pass for an empty image.
    const uint64_t area = static_cast<uint64_t>(rows) * cols;
    // The image header has 16-bit dimensions, so a larger image is left out and not truncated.
    if (pixels && area > 0 && rows <= 0xFFFF && cols <= 0xFFFF) {
        uint8_t* img = nullptr;
        uint32_t img_len = 0;
        // keep() takes img before the append runs, so the buffer is released even when the append
        // fails.
        if (qv_fusion_qvimage_encode(pixels, static_cast<uint16_t>(rows), static_cast<uint16_t>(cols), 500, 500,
                                     impression_type, &img, &img_len) == QVI_OK)
            if (uint32_t rc = tlv_append_new(a2, kImage, img_len, t.keep(img))) return rc;
    }

    // The leading 1 is what qv_fusion_idim_to_parts checks for. Dimensions are low byte first
    // here, unlike in the image header: 300 rows become 0x2C, 0x01.
    uint8_t idim[6] = {1,
                       static_cast<uint8_t>(rows),
                       static_cast<uint8_t>(rows >> 8),
                       static_cast<uint8_t>(cols),
                       static_cast<uint8_t>(cols >> 8),
                       quality};
    // Depends on the dimensions and not on pixels, so a template without an image still records
    // its size.
    if (area > 0)
        if (uint32_t rc = tlv_append_new(a2, kIdim, sizeof idim, idim)) return rc;

    return tlv_write_tree(t.root, out, out_length);
}

// Passing null pixels keeps the image part out, which also leaves the impression type of 0 unused;
// rows and cols still produce the size record.
uint32_t qv_iso_compactcard_to_iso_ehm(const uint8_t* card, uint32_t card_length, const qv_block_field_t* orientation,
                                       const qv_block_field_t* frequency, uint16_t rows, uint16_t cols, uint8_t quality,
                                       uint8_t** out, uint32_t* out_length) {
    return qv_iso_compactcard_to_iso_fusion(card, card_length, orientation, frequency, nullptr, rows, cols, 0, quality,
                                            out, out_length);
}

// Unlike the kRoot builder, this one insists on a card that parses and on two fields of equal
// shape, and it embeds the whole card element.
uint32_t qv_iso_compactcard_to_ehm(const uint8_t* card, uint32_t card_length, const qv_block_field_t* orientation,
                                   const qv_block_field_t* frequency, uint8_t** out, uint32_t* out_length) {
    if (out) *out = nullptr;
    if (out_length) *out_length = 0;
    if (!out) return QVI_INVALID_PARAMETER;
    // Stays outside t until it is inserted at the end, so every return before that has to delete
    // it.
    tlv_node_t* card_tree = nullptr;
    if (!card || tlv_parse_buffer(card, card_length, &card_tree) != QVI_OK) return QVI_MALFORMED_ELEMENT;
    Tree t;
    t.root = tlv_create(kV1Root, 0, nullptr);
    if (!t.root || !has_blocks(orientation) || !frequency || !frequency->values ||
        frequency->rows != orientation->rows || frequency->cols != orientation->cols) {
        tlv_delete(card_tree);
        return QVI_NOT_FOUND;
    }
    std::vector<uint8_t> fields;
    // The result can be ignored because the plain form has no failing path; only the extended form
    // refuses long input.
    fields_part(orientation, frequency, false, fields);
    tlv_node_t* c1 = tlv_create(kFields, static_cast<uint32_t>(fields.size()), fields.data());
    if (!c1) {
        tlv_delete(card_tree);
        return QVI_NOT_FOUND;
    }
    // qv_fusion_to_parts expects the card as the first child of kV1Root and looks for the fields
    // beside it, so these two calls must stay matched to where tlv_insert_child places a node.
    tlv_insert_child(t.root, c1);
    tlv_insert_child(t.root, card_tree);
    uint32_t rc = tlv_write_tree(t.root, out, out_length);
    return rc == QVI_NO_MEMORY ? QVI_NO_MEMORY : rc;
}

uint32_t qv_iso_fusion_insert(const uint8_t* tmpl, uint32_t length, uint16_t tag, const uint8_t* value,
                              uint32_t value_length, uint8_t** out, uint32_t* out_length) {
    if (out) *out = nullptr;
    if (out_length) *out_length = 0;
    // The tag must be encodable and primitive, and an empty value may come with a null pointer.
    if (!out || !tmpl || tlv_get_bytes_for_tag(tag) == 0 || tlv_is_constructed(tag) || (value_length && !value))
        return QVI_INVALID_PARAMETER;
    Tree t;
    if (uint32_t rc = tlv_parse_buffer(tmpl, length, &t.root)) return rc;
    tlv_node_t* a2 = tlv_find_tag_in_tree(t.root, kParts);
    if (!a2) return QVI_INVALID_PARAMETER;
    if (uint32_t rc = tlv_append_new(a2, tag, value_length, value)) return rc;
    return tlv_write_tree(t.root, out, out_length);
}

// The outputs are views into tmpl, and any of them may be null. A part that is absent still gives
// QVI_OK and leaves its view zeroed, so callers must test the tag.
uint32_t qv_fusion_to_parts(const uint8_t* tmpl, uint32_t length, tlv_element_t* card, tlv_element_t* fields,
                            tlv_element_t* image, tlv_element_t* idim) {
    zero(card);
    zero(fields);
    zero(image);
    zero(idim);
    tlv_element_t root;
    // The element has to span the whole input; trailing bytes are refused.
    if (!tmpl || tlv_read_validate(tmpl, &root, length) != length) return QVI_MALFORMED_ELEMENT;
    // For a kRoot template the card view is the entire template, header included, so value and
    // length can go straight to a card parser.
    tlv_element_t card_view{kRoot, length, tmpl};
    bool under_a2 = true;
    if (root.tag == kV1Root) {
        tlv_element_t first;
        uint32_t n = tlv_read_validate(root.value, &first, root.length);
        if (n == 0 || first.tag != kRoot) return QVI_MALFORMED_ELEMENT;
        // n is the size of the first child with its header, which gives the same kind of view as
        // above.
        card_view = {kRoot, n, root.value};
        under_a2 = false;
    } else if (root.tag != kRoot) {
        return QVI_MALFORMED_ELEMENT;
    }
    if (card) *card = card_view;
    struct {
        tlv_element_t* view;
        uint16_t tag;
    } wanted[] = {{fields, kFields}, {image, kImage}, {idim, kIdim}};
    for (auto& w : wanted) {
        if (!w.view) continue;
        const uint16_t path[2] = {kParts, w.tag};
        // Under kV1Root the parts are direct children, so the search skips the kParts step by
        // starting at the second path entry.
        const uint16_t* p = under_a2 ? path : path + 1;
        tlv_element_t e;
        if (tlv_find_nested_tag(root.value, root.length, p, under_a2 ? 2 : 1, &e)) *w.view = e;
    }
    return QVI_OK;
}

// Reverses qv_fusion_qvimage_encode without copying: pixels points into tmpl.
uint32_t qv_fusion_qvimage_to_parts(const uint8_t* tmpl, uint32_t length, const uint8_t** pixels, uint16_t* rows,
                                    uint16_t* cols, uint16_t* horizontal_resolution, uint16_t* vertical_resolution,
                                    uint8_t* impression_type) {
    if (pixels) *pixels = nullptr;
    if (rows) *rows = 0;
    if (cols) *cols = 0;
    fx::Reader r(tmpl, length);
    const uint8_t* head = r.take(6);
    if (!head || std::memcmp(head, "QVIT", 4) != 0 || head[4] != 0 || head[5] != 1) return QVI_MALFORMED_ELEMENT;
    uint16_t rr = r.be16(), cc = r.be16(), vres = r.be16(), hres = r.be16();
    uint8_t imp = r.u8();
    // One check covers all the header reads above.
    if (!r.ok()) return QVI_MALFORMED_ELEMENT;
    // Written before the pixel count is checked, so the sizes can be filled in while the call
    // still returns QVI_MALFORMED_ELEMENT; pixels stays null in that case.
    if (rows) *rows = rr;
    if (cols) *cols = cc;
    if (horizontal_resolution) *horizontal_resolution = hres;
    if (vertical_resolution) *vertical_resolution = vres;
    if (impression_type) *impression_type = imp;
    // The count must match exactly: a 2 by 3 image needs 6 bytes after the header, no fewer and no
    // more.
    if (r.remaining() != static_cast<uint64_t>(rr) * cc) return QVI_MALFORMED_ELEMENT;
    if (pixels) *pixels = r.here();
    return QVI_OK;
}

// rows and cols are written only as a pair; if either is null the other is left alone. Five bytes
// are enough, and quality then stays 0.
uint32_t qv_fusion_idim_to_parts(const uint8_t* value, int length, uint16_t* rows, uint16_t* cols, uint8_t* quality) {
    const bool both = rows && cols;
    if (both) *rows = *cols = 0;
    if (quality) *quality = 0;
    if (!value || length < 5 || value[0] != 1) return QVI_MALFORMED_ELEMENT;
    if (both) {
        *rows = static_cast<uint16_t>(value[1] | value[2] << 8);
        *cols = static_cast<uint16_t>(value[3] | value[4] << 8);
    }
    if (quality && length >= 6) *quality = value[5];
    return QVI_OK;
}

uint32_t qv_fusion_to_ehm(const uint8_t* tmpl, uint32_t length, uint8_t** out, uint32_t* out_length) {
    if (out) *out = nullptr;
    if (out_length) *out_length = 0;
    if (!out) return QVI_INVALID_PARAMETER;
    tlv_element_t image;
    // to_parts succeeds without an image too, so the tag test is what turns such a template away.
    if (qv_fusion_to_parts(tmpl, length, nullptr, nullptr, &image, nullptr) != QVI_OK || image.tag != kImage)
        return QVI_MALFORMED_ELEMENT;
    Tree t;
    if (uint32_t rc = tlv_parse_buffer(tmpl, length, &t.root)) return rc;
    tlv_node_t* c2 = tlv_find_tag_in_tree(t.root, kImage);
    // Detached before it is freed, so that neither the writer nor the Tree destructor meets a
    // deleted node.
    tlv_remove(c2);
    tlv_delete(c2);
    return tlv_write_tree(t.root, out, out_length);
}

uint32_t qv_fusion_to_minutiastruct(const uint8_t* tmpl, uint32_t length, qv_minutiastruct_t* out) {
    tlv_element_t card;
    if (uint32_t rc = qv_fusion_to_parts(tmpl, length, &card, nullptr, nullptr, nullptr)) return rc;
    return qv_convert_iso_compactcard_to_minutiastruct(card.value, card.length, out);
}

// Only the card view is read, so a template without an image converts in the same way.
uint32_t qv_ehm_to_minutiastruct(const uint8_t* tmpl, uint32_t length, qv_minutiastruct_t* out) {
    return qv_fusion_to_minutiastruct(tmpl, length, out);
}

}  // extern "C"
