// ISO minutiae records to compact cards and back. Card coordinates are one
// byte in units of 0.1 mm (1.97 pixels), angles six bits.
#include "fx_alloc.h"
#include "fx_reader.h"
#include "qv_compactcard.h"
#include "qv_compactcard_int.h"
#include "qv_fmr.h"
#include "qv_minutiae_record.h"
#include "qv_returncodes.h"
#include "tlv_build.h"

#include <algorithm>
#include <cstring>

using namespace qv::fmr;
using namespace qv::cc;

namespace {

constexpr uint16_t kRefPointsBlock = 0x0002;
constexpr uint16_t kZonalBlock = 0x0003;
constexpr uint32_t kZonalIds = 4;    // vendor and algorithm identifiers, newer edition only
constexpr uint32_t kZonalFixed = 3;  // cell width, cell height, bits per cell
// The card's zonal value opens with four bytes (a resolution figure, columns, rows, bits per
// cell); the packed cells follow them.
constexpr uint32_t kCardZonalFixed = 4;
// Divided by the card's resolution figure this gives the cell size in pixels: a 16 pixel cell at
// 197 pixels per centimetre is stored as 1970 / 16 = 123, and 1970 / 123 gives 16 again.
constexpr uint32_t kTenthsPerCell = 1970;  // 10 x 197 pixels per centimetre
// Both fixed sizes count the two length bytes of the extended area behind the minutiae: 28 + 2 for
// the older edition, 52 + 2 for the newer.
constexpr uint32_t kOlderFixed = 30;
constexpr uint32_t kNewerFixed = 54;
constexpr uint32_t kNewerFp = 39;
constexpr uint32_t kGeneralHeader = 15;

// Frees what a conversion allocated on every path.
struct Scratch {
    // Slot 1 takes the cores, slot 2 the deltas and slot 3 the zonal value, each stored as soon as
    // it is allocated so that an early return still frees it.
    uint8_t* bufs[4] = {};
    tlv_node_t* root = nullptr;
    ~Scratch() {
        tlv_delete(root);
        for (uint8_t* b : bufs) fx_free(b);
    }
};

// A coordinate has 14 bits; the top two bits of the first byte belong to another field and are
// masked off. Bytes 0x41 0x2C read as 0x012C, which is 300.
uint32_t coord(const uint8_t* p) { return (uint32_t(p[0] & 0x3F) << 8) | p[1]; }
// Clamps to the 14 bits available and keeps the top two bits already at p, so p must hold its old
// entry before the call.
void put_coord(uint8_t* p, int32_t v) {
    const uint32_t c = static_cast<uint32_t>(std::clamp(v, 0, 0x3FFF));
    p[0] = static_cast<uint8_t>((p[0] & 0xC0) | (c >> 8));
    p[1] = static_cast<uint8_t>(c);
}

// Rewrites x and y of every entry of a points part known to be whole.
template <class Map>
void map_points(uint8_t* p, uint32_t long_size, Map map) {
    // The count is the low nibble, so a part has at most 15 entries.
    const uint32_t n = p[0] & 0x0F;
    uint8_t* e = p + 1;
    for (uint32_t i = 0; i < n; ++i) {
        // Nonzero top bits in an entry's first byte mark the long form. They must be read before
        // stepping on, and put_coord leaves them intact.
        const uint32_t size = (e[0] >> 6) ? long_size : 4;
        put_coord(e, map(int32_t(coord(e)), true));
        put_coord(e + 2, map(int32_t(coord(e + 2)), false));
        e += size;
    }
}

// A copy of a points part with its coordinates mapped; NULL when out of memory.
template <class Map>
uint8_t* copy_points(const uint8_t* src, uint32_t size, uint32_t long_size, Map map) {
    // The mapping is done on a copy because the source lies inside the caller's const record. The
    // size must come from points_part_size, since map_points does no bounds checks.
    auto* out = static_cast<uint8_t*>(fx_malloc(size));
    if (out == nullptr) return nullptr;
    std::memcpy(out, src, size);
    map_points(out, long_size, map);
    return out;
}

// ---- ISO record to card ----

struct Found {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    // Kept apart from the length, so that a block that is there but empty is refused as malformed,
    // while an absent one is simply left out of the card.
    bool present = false;
};

// The first core and delta block and the first zonal quality block; other
// blocks are passed over. False when the area passes the record length or its
// blocks do not tile it.
bool find_blocks(const uint8_t* iso, Found& points, Found& zonal) {
    ExtendedArea area;
    if (!extended_area(iso, area)) return false;
    ExtBlock b;
    // extended_area has already checked that the blocks tile the area, so a false from next_block
    // means the end here and not damage.
    for (uint32_t at = 0; next_block(area, at, b);) {
        Found* f = b.type == kRefPointsBlock ? &points : b.type == kZonalBlock ? &zonal : nullptr;
        if (f && !f->present) *f = {b.data, b.length, true};
    }
    return true;
}

struct ImageInfo {
    uint32_t width = 0, height = 0, resolution = 0;
};

// Offsets differ by edition: the older header has width at 14 and resolution at 18, the newer one
// keeps them 7 and 2 bytes into the finger data. The result of locate_finger_data goes untested
// because find_blocks has already located the same data in this record.
ImageInfo image_info(const uint8_t* iso) {
    fx::Reader r(iso, length32(iso));
    ImageInfo info;
    uint64_t size_at = 14, res_at = 18;
    if (edition_of(iso) == Edition::v30) {
        FingerData fd;
        locate_finger_data(r, fd);
        size_at = fd.fp + 7;
        res_at = fd.fp + 2;
    }
    r.seek(size_at);
    info.width = r.be16();
    info.height = r.be16();
    r.seek(res_at);
    info.resolution = r.be16();
    return info;
}

// Rounds up so that a partly filled last cell counts: 401 pixels in cells of 16 give 26. A zero
// cell size gives 0 instead of a division by zero.
uint32_t ceil_div(uint32_t a, uint32_t b) { return b ? (a + b - 1) / b : 0; }

// Core and delta block data to the two card points parts (count 0 left out).
uint32_t take_points(const Found& block, int32_t sx, int32_t sy, Scratch& s, tlv_element_t& cores,
                     tlv_element_t& deltas) {
    // With no block the output elements keep tag 0, which the caller takes as nothing to append.
    if (!block.present) return QVI_OK;
    // The deltas begin where the cores end, so the cores must be measured first. Even a part
    // without entries has its count byte, so size 0 can only mean that the part runs past the
    // block.
    const uint32_t cs = points_part_size(block.data, block.length, kCoreLong);
    const uint32_t ds = cs ? points_part_size(block.data + cs, block.length - cs, kDeltaLong) : 0;
    if (cs == 0 || ds == 0) return QVI_MALFORMED;
    // Subtracts the same pixel shift the minutiae received; with any other shift the cores and
    // deltas would no longer line up with them.
    auto map = [sx, sy](int32_t v, bool x) { return to_units(v, x ? sx : sy); };
    if (block.data[0] & 0x0F) {
        s.bufs[1] = copy_points(block.data, cs, kCoreLong, map);
        if (s.bufs[1] == nullptr) return QVI_NO_MEMORY;
        cores = {kCores, cs, s.bufs[1]};
    }
    if (block.data[cs] & 0x0F) {
        s.bufs[2] = copy_points(block.data + cs, ds, kDeltaLong, map);
        if (s.bufs[2] == nullptr) return QVI_NO_MEMORY;
        deltas = {kDeltas, ds, s.bufs[2]};
    }
    return QVI_OK;
}

uint32_t take_zonal(const uint8_t* iso, const Found& block, Scratch& s, tlv_element_t& out) {
    if (!block.present) return QVI_OK;
    fx::Reader r(block.data, block.length);
    if (edition_of(iso) == Edition::v30) r.skip(kZonalIds);
    const uint32_t cw = r.u8();
    const uint32_t ch = r.u8();
    const uint8_t bits = r.u8();
    if (!r.ok()) return QVI_MALFORMED;
    // Whatever follows the fixed bytes is taken as packed cells and copied unchanged; its length
    // is not compared with the grid size.
    const uint32_t packed = static_cast<uint32_t>(r.remaining());
    auto* v = static_cast<uint8_t*>(fx_malloc(kCardZonalFixed + packed));
    if (v == nullptr) return QVI_NO_MEMORY;
    s.bufs[3] = v;
    const ImageInfo info = image_info(iso);
    v[0] = static_cast<uint8_t>(cw ? 10 * info.resolution / cw : 0);
    // The card stores the grid as cell counts, not pixels, so columns and rows are derived from
    // the image size.
    v[1] = static_cast<uint8_t>(ceil_div(info.width, cw));
    v[2] = static_cast<uint8_t>(ceil_div(info.height, ch));
    v[3] = bits;
    if (packed) std::memcpy(v + kCardZonalFixed, r.here(), packed);
    out = {kZonal, kCardZonalFixed + packed, v};
    return QVI_OK;
}

// The record's validated minutiae: where the first lies, the field step and
// how many to take.
struct Minutiae {
    uint64_t first = 0;
    // The newer edition replaces this with the field length given in the record, so a reader must
    // step by it and not by kMinutiaSize.
    uint32_t step = kMinutiaSize;
    uint32_t n = 0;
};

uint32_t validate_v20(const uint8_t* iso, int max_count, Minutiae& m) {
    const uint32_t length = length32(iso);
    // The count is the byte at offset 27, so a record must reach 28 bytes before it can be read.
    if (length < 28) return QVI_MALFORMED;
    fx::Reader r(iso, length);
    r.seek(22);
    const uint8_t views = r.u8();
    r.seek(27);
    const uint32_t count = r.u8();
    if (!r.ok() || views != 1) return QVI_MALFORMED;
    m.first = 28;
    // Takes the least of the caller's limit, the card's limit and the record's count. A limit of
    // zero or less is no error: it yields a card without minutiae.
    m.n = max_count <= 0 ? 0 : std::min({uint32_t(max_count), kMaxMinutiae, count});
    // Only the minutiae to be taken, plus the two length bytes of the extended area, are checked
    // here.
    if (length < kOlderFixed + uint64_t{kMinutiaSize} * m.n) return QVI_MALFORMED;
    return QVI_OK;
}

uint32_t validate_v30(const uint8_t* iso, int max_count, Minutiae& m) {
    const uint32_t length = length32(iso);
    if (length < 49) return QVI_MALFORMED;
    fx::Reader r(iso, length);
    FingerData fd;
    // ext is where the extended area starts, behind all minutiae in the record; its two length
    // bytes must fit as well.
    if (!locate_finger_data(r, fd) || length < fd.ext + 2) return QVI_MALFORMED;
    r.seek(12);
    // Just one representation is accepted, as the code that follows reads only the first one's
    // finger data.
    if (r.be16() != 1 || !r.ok()) return QVI_MALFORMED;
    m.first = fd.fp + 13;
    m.step = fd.field_len;
    m.n = max_count <= 0 ? 0 : std::min({uint32_t(max_count), kMaxMinutiae, fd.count});
    // A field too short for coordinates and angle holds no minutia.
    if (m.n > 0 && m.step < kMinutiaSize - 1) return QVI_MALFORMED;
    return QVI_OK;
}

// Validates the record, reads the minutiae in pixels, picks one shift per axis and packs three
// bytes per minutia; complete_iso_standard_to_cards then adds the extended data and builds the
// card. Edition::none as the wanted edition accepts either one. A null card_length is refused only
// in that last call.
uint32_t iso_to_card(const uint8_t* iso, Edition want, int max_count, uint8_t** card, uint32_t* card_length) {
    if (iso == nullptr || card == nullptr) return QVI_INVALID_PARAMETER;
    const Edition edition = edition_of(iso);
    if (edition == Edition::none || (want != Edition::none && edition != want)) return QVI_MALFORMED;
    Minutiae m;
    const uint32_t rc =
        edition == Edition::v20 ? validate_v20(iso, max_count, m) : validate_v30(iso, max_count, m);
    if (rc != QVI_OK) return rc;

    fx::Reader r(iso, length32(iso));
    // The arrays are fixed at kMaxMinutiae entries; the cap on m.n in the validators is what keeps
    // the loops inside them.
    uint32_t x[kMaxMinutiae], y[kMaxMinutiae];
    uint8_t type[kMaxMinutiae], angle[kMaxMinutiae];
    // The bounds start reversed so that the first minutia sets both. With no minutiae the high
    // bounds stay 0 and no shift results.
    int32_t lo_x = 0x3FFF, hi_x = 0, lo_y = 0x3FFF, hi_y = 0;
    for (uint32_t i = 0; i < m.n; ++i) {
        r.seek(m.first + uint64_t{i} * m.step);
        const uint8_t* f = r.take(5);
        if (f == nullptr) return QVI_MALFORMED;
        x[i] = coord(f);
        y[i] = coord(f + 2);
        // The type stays in the top two bits, where the card's third byte wants it too.
        type[i] = f[0] & 0xC0;
        angle[i] = f[4];
        lo_x = std::min(lo_x, int32_t(x[i]));
        hi_x = std::max(hi_x, int32_t(x[i]));
        lo_y = std::min(lo_y, int32_t(y[i]));
        hi_y = std::max(hi_y, int32_t(y[i]));
    }
    // Shifts only when the largest x passes the last card pixel and the spread still fits. With
    // hi_x at kLastPixel + 40 and lo_x at 100, sx is 40: the largest lands on the last pixel, and
    // the fitting spread keeps the smallest from going below 0.
    const int32_t sx = hi_x > kLastPixel && hi_x - lo_x <= kLastPixel ? hi_x - kLastPixel : 0;
    const int32_t sy = hi_y > kLastPixel && hi_y - lo_y <= kLastPixel ? hi_y - kLastPixel : 0;

    uint8_t cm[3 * kMaxMinutiae];
    for (uint32_t i = 0; i < m.n; ++i) {
        // Minutiae too far apart for one card frame keep to its edge.
        cm[3 * i] = static_cast<uint8_t>(std::clamp(to_units(int32_t(x[i]), sx), 0, 255));
        cm[3 * i + 1] = static_cast<uint8_t>(std::clamp(to_units(int32_t(y[i]), sy), 0, 255));
        // Rounds the 8-bit angle to 64 steps: 7 becomes (7 + 2) >> 2 = 2, which reads back as 8.
        // Angles 254 and 255 round up to 64, and the mask wraps them to 0, the same direction
        // after a full turn.
        cm[3 * i + 2] = static_cast<uint8_t>(type[i] | (((angle[i] + 2u) >> 2) & 0x3F));
    }
    return complete_iso_standard_to_cards(iso, cm, m.n, sx, sy, card, card_length);
}

// ---- card to ISO record ----

uint32_t card_to_iso(const uint8_t* card, uint32_t length, bool newer, uint8_t** iso) {
    // The order of work matters: validate the card, size the extended area, allocate once, then
    // write front to back. *iso is set only on success, and the caller then owns the record.
    if (card == nullptr || iso == nullptr) return QVI_INVALID_PARAMETER;
    tlv_element_t root;
    // The later reads take no length, so the whole card has to be validated against its length
    // first.
    if (tlv_read_validate(card, &root, length) == 0 || root.tag != kRoot) return QVI_MALFORMED;
    tlv_element_t minutiae;
    if (qv_cc_read_minutiae_data(card, &minutiae) != QVI_OK) return QVI_MALFORMED;
    // The record's count is one byte.
    if (minutiae.length % 3 != 0 || minutiae.length / 3 > QV_MINUTIAE_MAX) return QVI_MALFORMED;
    const uint32_t n = minutiae.length / 3;
    tlv_element_t cores{}, deltas{}, zonal{};
    // These three parts are optional. A failed read may leave something in the element, so it is
    // cleared, and length 0 means absent from here on.
    if (qv_cc_read_extended_data(card, 1, kCores, &cores) != QVI_OK) cores = {};
    if (qv_cc_read_extended_data(card, 1, kDeltas, &deltas) != QVI_OK) deltas = {};
    if (qv_cc_read_extended_data(card, 1, kZonal, &zonal) != QVI_OK) zonal = {};
    const uint32_t area = cards_extended_data_size(cores, deltas, zonal, newer);
    if (area == 0) return QVI_MALFORMED;
    const uint32_t fixed = newer ? kNewerFixed : kOlderFixed;
    // Both the fixed size and the area count the area's two length bytes, hence the 2 taken off.
    // An older record without extended data comes to 28 + kMinutiaSize * n + 2.
    const uint32_t size = fixed - 2 + kMinutiaSize * n + area;
    // Zeroed memory matters: the header fields stepped over below and the quality byte of each
    // minutia are not written and must read as 0.
    auto* rec = static_cast<uint8_t*>(fx_calloc(size, 1));
    if (rec == nullptr) return QVI_NO_MEMORY;

    uint8_t* p = rec;
    // Eight bytes including the literal's closing zero. The newer literal is split because "\0"
    // directly followed by digits would be read as a longer octal escape.
    std::memcpy(p,
                newer ? "FMR\0"
                        "030"
                      : "FMR\0 20",
                8);
    p = fx::put_be32(p + 8, size);
    uint32_t size_at = 14;
    if (!newer) {
        p = fx::put_be16(p, 0);
        p += 4;  // width and height, below
        p = fx::put_be16(p, kResolution);
        p = fx::put_be16(p, kResolution);
        *p++ = 1;
        p += 4;  // reserved, finger position, view and impression, quality: 0
    } else {
        p = fx::put_be16(p, 1);
        *p++ = 0;
        p = fx::put_be32(p, size - kGeneralHeader);
        // Nine bytes are filled but ten stepped over; the tenth stays 0.
        std::memset(p, 0xFF, 9);
        p += 10;
        p = fx::put_be16(p, kDefaultProductId >> 16);
        p = fx::put_be16(p, kDefaultProductId & 0xFFFF);
        *p++ = 1;
        *p++ = 0;
        // With the 1 and 0 just written, this forms one five-byte quality entry. It puts the
        // finger data at 15 + 19 + 5 = 39, the value of kNewerFp and the place locate_finger_data
        // works out.
        p = fx::put_be16(p, kVendorId);
        p = fx::put_be16(p, 0);
        p += 2;  // finger position, representation number
        p = fx::put_be16(p, kResolution);
        p = fx::put_be16(p, kResolution);
        p += 1 + 4;  // impression type, width and height
        size_at = kNewerFp + 7;
        *p++ = kMinutiaSize << 4;
    }
    *p++ = static_cast<uint8_t>(n);
    uint32_t hi_x = 0, hi_y = 0;
    for (uint32_t i = 0; i < n; ++i, p += kMinutiaSize) {
        const uint8_t* c = minutiae.value + 3 * i;
        const uint32_t x = static_cast<uint32_t>(to_pixels(c[0]));
        const uint32_t y = static_cast<uint32_t>(to_pixels(c[1]));
        p[0] = static_cast<uint8_t>((c[2] & 0xC0) | (x >> 8));
        p[1] = static_cast<uint8_t>(x);
        p[2] = static_cast<uint8_t>(y >> 8);
        p[3] = static_cast<uint8_t>(y);
        p[4] = static_cast<uint8_t>((c[2] & 0x3F) * 4);
        hi_x = std::max(hi_x, x);
        hi_y = std::max(hi_y, y);
    }
    // The smallest even size that still contains the largest coordinate: both 300 and 301 give
    // 302. It is a fallback, which write_cards_extended_data replaces when the card has zonal
    // data, so the size is stored only after that call.
    uint32_t width = n ? (hi_x + 2) & ~1u : 2;
    uint32_t height = n ? (hi_y + 2) & ~1u : 2;
    write_cards_extended_data(p, cores, deltas, zonal, newer, width, height);
    fx::put_be16(fx::put_be16(rec + size_at, width), height);
    *iso = rec;
    return QVI_OK;
}

}  // namespace

// Walks the entries and returns the bytes they take, or 0 if they run past len. A short and a long
// entry together give 1 + 4 + long_size. Bytes after the last entry are not an error here; a
// caller that needs an exact fit compares the result with its length.
uint32_t qv::cc::points_part_size(const uint8_t* p, uint32_t len, uint32_t long_size) {
    fx::Reader r(p, len);
    const uint32_t n = r.u8() & 0x0F;
    for (uint32_t i = 0; i < n && r.ok(); ++i) {
        const uint8_t b0 = r.u8();
        // One byte less than the entry, as its first byte has just been read.
        r.skip(((b0 >> 6) ? long_size : 4) - 1);
    }
    return r.ok() ? static_cast<uint32_t>(r.pos()) : 0;
}

// The minutiae come already packed, three bytes each, and sx and sy must be the pixel shifts
// already taken off them. *card is written only once the whole tree has been built and serialised.
extern "C" uint32_t complete_iso_standard_to_cards(const uint8_t* iso, const uint8_t* minutiae, uint32_t n, int32_t sx,
                                                   int32_t sy, uint8_t** card, uint32_t* card_length) {
    if (!iso || (n && !minutiae) || !card || !card_length) return QVI_INVALID_PARAMETER;
    Found points, zonal_block;
    if (!find_blocks(iso, points, zonal_block)) return QVI_MALFORMED;
    Scratch s;
    tlv_element_t cores{}, deltas{}, zonal{};
    if (const uint32_t rc = take_points(points, sx, sy, s, cores, deltas)) return rc;
    if (const uint32_t rc = take_zonal(iso, zonal_block, s, zonal)) return rc;

    const bool older = edition_of(iso) == Edition::v20;
    s.root = tlv_create(kRoot, 0, nullptr);
    if (s.root == nullptr) return QVI_NO_MEMORY;
    tlv_node_t* parent = s.root;
    // Cards from the older edition hold their elements inside a group, those from the newer
    // directly below the root. qv_cc_read_extended_data looks in both places, so either form reads
    // back.
    if (older) {
        tlv_node_t* group = tlv_create(kGroup, 0, nullptr);
        if (group == nullptr) return QVI_NO_MEMORY;
        tlv_append_child(s.root, group);
        parent = group;
    }
    if (const uint32_t rc = tlv_append_new(parent, older ? kMinutiaeOlder : kMinutiaeNewer, 3 * n, minutiae)) return rc;
    for (const tlv_element_t* e : {&cores, &deltas, &zonal}) {
        if (e->tag == 0) continue;
        if (const uint32_t rc = tlv_append_new(parent, e->tag, e->length, e->value)) return rc;
    }
    uint8_t* out = nullptr;
    uint32_t out_length = 0;
    if (const uint32_t rc = tlv_write_tree(s.root, &out, &out_length)) return rc;
    *card = out;
    if (card_length) *card_length = out_length;
    return QVI_OK;
}

// Must count exactly what write_cards_extended_data writes, because the record is allocated from
// this result. An area without blocks is 2, so 0 is free to mean a card that cannot be converted.
uint32_t cards_extended_data_size(const tlv_element_t& cores, const tlv_element_t& deltas, const tlv_element_t& zonal,
                                  bool newer) {
    // The points parts must be exactly their count's entries: bytes after them
    // would end up between the cores and the deltas of the record's block.
    if (cores.length && points_part_size(cores.value, cores.length, kCoreLong) != cores.length) return 0;
    if (deltas.length && points_part_size(deltas.value, deltas.length, kDeltaLong) != deltas.length) return 0;
    // A first byte of 1 to 7 is refused, since 1970 / 7 = 281 does not fit a byte while 1970 / 8 =
    // 246 does. Zero passes and is written as cell size 0.
    if (zonal.length) {
        // The record's cell size is one byte.
        if (zonal.length < kCardZonalFixed || (zonal.value[0] && kTenthsPerCell / zonal.value[0] > 0xFF)) return 0;
    }
    uint64_t area = 2;
    // If only one of the two parts is present, the other still takes one byte for its zero count.
    if (cores.length || deltas.length)
        area += kBlockHeader + std::max<uint64_t>(cores.length, 1) + std::max<uint64_t>(deltas.length, 1);
    // The card's four fixed bytes are not copied as such, but they equal the four bytes of the
    // block header, so zonal.length covers the header and the packed cells.
    if (zonal.length) area += uint64_t{zonal.length} + (newer ? kZonalIds : 0) + kZonalFixed;
    return area - 2 <= 0xFFFF ? static_cast<uint32_t>(area) : 0;
}

// Does no size or content checks of its own: the elements must have passed
// cards_extended_data_size and the area must have that much room.
extern "C" void complete_iso_cards_to_standard(uint8_t* area, const tlv_element_t* cores, const tlv_element_t* deltas,
                                               const tlv_element_t* zonal, int newer, uint32_t* width,
                                               uint32_t* height) {
    if (!area || !cores || !deltas || !zonal || !width || !height) return;
    write_cards_extended_data(area, *cores, *deltas, *zonal, newer != 0, *width, *height);
}

void write_cards_extended_data(uint8_t* area, const tlv_element_t& cores, const tlv_element_t& deltas,
                               const tlv_element_t& zonal, bool newer, uint32_t& width, uint32_t& height) {
    uint8_t* p = area + 2;
    auto back = [](int32_t v, bool) { return to_pixels(v); };
    if (cores.length || deltas.length) {
        // The header is filled in last, when the length of both parts is known.
        uint8_t* block = p;
        p += kBlockHeader;
        // Cores have to come before deltas, because take_points finds the deltas by measuring the
        // cores.
        for (auto [e, long_size] : {std::pair{&cores, kCoreLong}, std::pair{&deltas, kDeltaLong}}) {
            if (e->length == 0) {
                *p++ = 0;
                continue;
            }
            std::memcpy(p, e->value, e->length);
            map_points(p, long_size, back);
            p += e->length;
        }
        fx::put_be16(fx::put_be16(block, kRefPointsBlock), static_cast<uint32_t>(p - block - kBlockHeader));
    }
    if (zonal.length) {
        const uint32_t cell = zonal.value[0] ? kTenthsPerCell / zonal.value[0] : 0;
        const uint32_t packed = zonal.length - kCardZonalFixed;
        p = fx::put_be16(p, kZonalBlock);
        // The length leaves out the block header: 100 packed bytes give 103 in the older edition
        // and 107 in the newer.
        p = fx::put_be16(p, (newer ? kZonalIds : 0) + kZonalFixed + packed);
        if (newer) p = fx::put_be16(fx::put_be16(p, kVendorId), 0);
        *p++ = static_cast<uint8_t>(cell);
        *p++ = static_cast<uint8_t>(cell);
        *p++ = zonal.value[3];
        if (packed) std::memcpy(p, zonal.value + kCardZonalFixed, packed);
        p += packed;
        // Sizes the image as whole cells, so that dividing by the cell size gives back the same
        // grid: 26 columns of 16 make 416 pixels. Without zonal data the caller's values stand.
        width = zonal.value[1] * cell;
        height = zonal.value[2] * cell;
    }
    // The area's length does not count its own two bytes.
    fx::put_be16(area, static_cast<uint32_t>(p - area - 2));
}

extern "C" {

uint32_t qv_convert_iso_standard_to_compactcard(const uint8_t* iso, int max_count, uint8_t** card,
                                                uint32_t* card_length) {
    return iso_to_card(iso, Edition::none, max_count, card, card_length);
}
uint32_t qv_convert_iso_v2_standard_to_compactcard(const uint8_t* iso, int max_count, uint8_t** card,
                                                   uint32_t* card_length) {
    return iso_to_card(iso, Edition::v20, max_count, card, card_length);
}
uint32_t qv_convert_iso_v3_standard_to_compactcard(const uint8_t* iso, int max_count, uint8_t** card,
                                                   uint32_t* card_length) {
    return iso_to_card(iso, Edition::v30, max_count, card, card_length);
}

// Goes through a temporary record so that structures and records share one conversion. max_count
// therefore limits what is taken from the record, not what is written to it.
static uint32_t through_record(const qv_minutiastruct_t* ms, bool newer, int max_count, uint8_t** card,
                               uint32_t* card_length) {
    uint8_t* rec = nullptr;
    const uint32_t rc =
        newer ? qv_minutiastruct_to_iso19794_2_v3(ms, &rec) : qv_minutiastruct_to_iso19794_2_v2(ms, &rec);
    if (rc != QVI_OK) return rc;
    const uint32_t conv = iso_to_card(rec, Edition::none, max_count, card, card_length);
    fx_free(rec);
    return conv;
}

// Without a version suffix the older edition is used, here and in the conversions from a card.
uint32_t qv_convert_minutiastruct_to_iso_compactcard(const qv_minutiastruct_t* ms, int max_count, uint8_t** card,
                                                     uint32_t* card_length) {
    return through_record(ms, false, max_count, card, card_length);
}
uint32_t qv_convert_minutiastruct_to_iso_compactcard_v2(const qv_minutiastruct_t* ms, int max_count, uint8_t** card,
                                                        uint32_t* card_length) {
    return through_record(ms, false, max_count, card, card_length);
}
uint32_t qv_convert_minutiastruct_to_iso_compactcard_v3(const qv_minutiastruct_t* ms, int max_count, uint8_t** card,
                                                        uint32_t* card_length) {
    return through_record(ms, true, max_count, card, card_length);
}

uint32_t qv_convert_iso_compactcard_to_standard(const uint8_t* card, uint32_t length, uint8_t** iso) {
    return card_to_iso(card, length, false, iso);
}
uint32_t qv_convert_iso_compactcard_to_standard_v2(const uint8_t* card, uint32_t length, uint8_t** iso) {
    return card_to_iso(card, length, false, iso);
}
uint32_t qv_convert_iso_compactcard_to_standard_v3(const uint8_t* card, uint32_t length, uint8_t** iso) {
    return card_to_iso(card, length, true, iso);
}

uint32_t qv_convert_iso_compactcard_to_minutiastruct(const uint8_t* card, uint32_t length, qv_minutiastruct_t* ms) {
    if (ms == nullptr) return QVI_INVALID_PARAMETER;
    uint8_t* rec = nullptr;
    if (const uint32_t rc = card_to_iso(card, length, false, &rec)) return rc;
    const uint32_t rc = qv_iso19794_2_to_minutiastruct(rec, ms);
    fx_free(rec);
    return rc;
}

}  // extern "C"
