// Front end of the match-on-card engine: card minutiae into 4-byte records,
// pruned to the engine's capacity. Duplicates go first, then minutiae outside
// a window over the finger's centre, then those in suspicious close pairs.
#include "moc_layout.h"
#include "qv_returncodes.h"
#include "tlv.h"

using namespace qv::moc;

namespace {

constexpr uint8_t kPropMagic[4] = {0x98, 0xEC, 0x15, 0xE1};
constexpr unsigned kMaxCard = 128;
constexpr int32_t kHalfWindow = 75;  // 7.5 mm either side of the centre
constexpr int32_t kDepth = 180;      // 18 mm below the reference row

bool find_minutiae(const uint8_t* card, uint32_t length, tlv_element_t& e) {
    static const uint16_t paths[4][3] = {
        {0x7F2E, 0x81, 0}, {0x7F2E, 0xA1, 0x81}, {0x7F2E, 0x90, 0}, {0x7F2E, 0xA1, 0x90}};
    static const uint32_t depth[4] = {2, 3, 2, 3};
    for (unsigned i = 0; i < 4; ++i)
        if (tlv_find_nested_tag(card, length, paths[i], depth[i], &e)) return true;
    return false;
}

bool find_proprietary(const uint8_t* card, uint32_t length, tlv_element_t& e) {
    static const uint16_t direct[] = {0x7F2E, 0x82};
    static const uint16_t grouped[] = {0x7F2E, 0xA2, 0x82};
    return tlv_find_nested_tag(card, length, direct, 2, &e) || tlv_find_nested_tag(card, length, grouped, 3, &e);
}

void insertion_sort(uint8_t* v, unsigned n) {
    for (unsigned i = 1; i < n; ++i) {
        const uint8_t k = v[i];
        unsigned j = i;
        for (; j > 0 && v[j - 1] > k; --j) v[j] = v[j - 1];
        v[j] = k;
    }
}

void swap_rec(uint8_t* recs, uint8_t* vals, unsigned a, unsigned b) {
    uint8_t t[kRec];
    std::memcpy(t, recs + a * kRec, kRec);
    std::memcpy(recs + a * kRec, recs + b * kRec, kRec);
    std::memcpy(recs + b * kRec, t, kRec);
    const uint8_t v = vals[a];
    vals[a] = vals[b];
    vals[b] = v;
}

// Removes, for each record in turn, the first later one at the same place.
unsigned drop_duplicates(uint8_t* recs, unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
        for (unsigned j = i + 1; j < n; ++j) {
            if (recs[j * kRec] == recs[i * kRec] && recs[j * kRec + 1] == recs[i * kRec + 1]) {
                std::memmove(recs + j * kRec, recs + (j + 1) * kRec, (n - j - 1) * kRec);
                --n;
                break;
            }
        }
    }
    return n;
}

// Keeps the records inside the window over the finger's centre; returns the
// number kept.
unsigned keep_window(uint8_t* recs, unsigned n, uint8_t* keys) {
    for (unsigned i = 0; i < n; ++i) keys[i] = recs[i * kRec];
    insertion_sort(keys, n);
    const unsigned q = n / 16;
    const int32_t cx = (int32_t{keys[q]} + keys[n - 1 - q]) / 2;
    int32_t lo = cx - kHalfWindow, hi = cx + kHalfWindow;
    if (cx < kHalfWindow) lo = 0;
    if (cx > 255 - kHalfWindow) hi = 255;
    // Reference row: the 1/32 point of the y values inside the window, so that
    // a few stray minutiae above the print do not move it.
    unsigned c = 0;
    for (unsigned i = 0; i < n; ++i) {
        const int32_t x = recs[i * kRec];
        if (x >= lo && x <= hi) keys[c++] = recs[i * kRec + 1];
    }
    if (c == 0) return 0;
    insertion_sort(keys, c);
    const int32_t ylimit = int32_t{keys[c / 32]} + kDepth;
    unsigned k = 0;
    for (unsigned i = 0; i < n; ++i) {
        const int32_t x = recs[i * kRec], y = recs[i * kRec + 1];
        if (x >= lo && x <= hi && y <= ylimit) {
            if (k != i) std::memcpy(recs + k * kRec, recs + i * kRec, kRec);
            ++k;
        }
    }
    return k;
}

// Records without a close partner first; when they fit, the paired ones
// follow by decreasing pair value, the most suspicious last.
void order_by_pairs(uint8_t* recs, uint8_t* vals, unsigned n, unsigned max) {
    unsigned f = 0;
    for (unsigned i = 0; i < n; ++i) {
        if (vals[i] != 255) continue;
        if (f != i) swap_rec(recs, vals, i, f);
        ++f;
    }
    if (f > max) return;
    for (unsigned i = f + 1; i < n; ++i) {
        uint8_t r[kRec];
        std::memcpy(r, recs + i * kRec, kRec);
        const uint8_t v = vals[i];
        unsigned j = i;
        for (; j > f && vals[j - 1] < v; --j) {
            std::memcpy(recs + j * kRec, recs + (j - 1) * kRec, kRec);
            vals[j] = vals[j - 1];
        }
        std::memcpy(recs + j * kRec, r, kRec);
        vals[j] = v;
    }
}

}  // namespace

extern "C" {

void lc_find_minutiae_pairs(const uint8_t* records, uint8_t n, uint8_t* values) {
    std::memset(values, 255, n);
    for (unsigned i = 0; i < n; ++i) {
        const uint8_t* a = records + i * kRec;
        for (unsigned j = i + 1; j < n; ++j) {
            const uint8_t* b = records + j * kRec;
            const int32_t dx = int32_t{a[0]} - b[0], dy = int32_t{a[1]} - b[1];
            if (dx <= -21 || dx >= 21 || dy <= -21 || dy >= 21) continue;
            const int32_t s = dx * dx + dy * dy;
            if (s >= 400) continue;
            const uint8_t diff = lc_angle_difference(a[2], b[2]);
            uint8_t v = 255;
            if (diff >= 115) {
                // Facing each other: b must lie on the common line ahead of a.
                const uint8_t m = lc_angle_average(a[2], static_cast<uint8_t>(b[2] - 128));
                const int32_t d = lc_sqrt16_(static_cast<uint16_t>(s));
                const int32_t ex = dx + ((d * lc_cos_(m)) >> 14);
                const int32_t ey = int32_t{a[1]} - ((d * lc_sin_(m)) >> 14) - b[1];
                if (ex * ex + ey * ey < 25) v = static_cast<uint8_t>(d);
            } else if (diff < 14 && s < 64) {
                v = static_cast<uint8_t>(lc_sqrt16_(static_cast<uint16_t>(s)) + 20);
            }
            if (v < values[i]) values[i] = v;
            if (v < values[j]) values[j] = v;
        }
    }
}

uint32_t lc_prune(const uint8_t* card, uint32_t card_length, uint8_t max, uint8_t* scratch, uint8_t* records,
                  uint8_t* count, uint8_t* proprietary) {
    if (!card || !scratch || !records || !count || !proprietary) return QVI_INVALID_PARAMETER;
    tlv_element_t me{};
    if (!find_minutiae(card, card_length, me)) return QVI_MALFORMED;
    // The count is one byte on the card; more minutiae than it holds is not a
    // card this engine can read.
    const uint32_t element_count = me.length / 3;
    if (element_count > 255) return QVI_MALFORMED;
    const unsigned n0 = element_count > kMaxCard ? kMaxCard : element_count;

    *proprietary = 0;
    const uint8_t* prop = nullptr;
    tlv_element_t pe{};
    if (find_proprietary(card, card_length, pe) && pe.length > 3 && std::memcmp(pe.value, kPropMagic, 4) == 0) {
        if (pe.length != element_count + 4) return QVI_MALFORMED;
        prop = pe.value + 4;
    }

    uint8_t* recs = scratch + kPRecords;
    for (unsigned i = 0; i < n0; ++i) {
        const uint8_t* m = me.value + 3 * i;
        recs[i * kRec] = m[0];
        recs[i * kRec + 1] = m[1];
        recs[i * kRec + 2] = static_cast<uint8_t>(m[2] << 2);
        recs[i * kRec + 3] = prop ? prop[i] : kNoProprietary;
    }
    unsigned n = n0;
    if (n > max) {
        n = drop_duplicates(recs, n);
        if (n > max) {
            n = keep_window(recs, n, scratch + kPKeys);
            uint8_t* vals = scratch + kPValues;
            lc_find_minutiae_pairs(recs, static_cast<uint8_t>(n), vals);
            order_by_pairs(recs, vals, n, max);
            if (n > max) n = max;
        }
    }
    std::memcpy(records, recs, n * kRec);
    *count = static_cast<uint8_t>(n);
    *proprietary = prop ? 1 : 0;
    return 0;
}

}  // extern "C"
