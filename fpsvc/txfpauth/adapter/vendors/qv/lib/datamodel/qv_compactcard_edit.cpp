// Preparing a template container for the card, and the card's proprietary
// data: per minutia its quality and ridge wavelength, one byte each.
#include "fx_alloc.h"
#include "qv_compactcard.h"
#include "qv_compactcard_int.h"
#include "qv_returncodes.h"
#include "tlv_build.h"

#include <algorithm>
#include <cstring>
#include <iterator>

using namespace qv::cc;

namespace {

constexpr int32_t kCardPixels = kLastPixel + 1;
constexpr uint8_t kProprietaryMagic[4] = {0x98, 0xEC, 0x15, 0xE1};

// A row-major grid of src_rows x src_cols cut to start at (br, bc), or NULL
// when nothing is left of it or memory runs out (oom tells the two apart).
// Sizes are worked out in int so that a shift larger than the grid cannot
// wrap the 8-bit counts.
uint8_t* crop_grid(const uint8_t* src, int32_t src_rows, int32_t src_cols, int32_t br, int32_t bc, int32_t& rows,
                   int32_t& cols, bool& oom) {
    rows = std::max(0, src_rows - br);
    cols = std::max(0, src_cols - bc);
    if (rows == 0 || cols == 0 || src == nullptr) {
        rows = cols = 0;
        return nullptr;
    }
    auto* out = static_cast<uint8_t*>(fx_malloc(size_t(rows) * size_t(cols)));
    if (out == nullptr) {
        oom = true;
        return nullptr;
    }
    for (int32_t r = 0; r < rows; ++r)
        std::memcpy(out + size_t(r) * cols, src + size_t(r + br) * src_cols + bc, size_t(cols));
    return out;
}

void shift(int16_t& v, int32_t by) { v = static_cast<int16_t>(std::max(0, int32_t(v) - by)); }

void shift_points(qv_ref_points_t& pts, int32_t sr, int32_t sc) {
    for (uint32_t i = 0; i < std::min<uint32_t>(pts.count, 4); ++i) {
        shift(pts.points[i].row, sr);
        shift(pts.points[i].col, sc);
    }
}

}  // namespace

extern "C" {

uint32_t qv_cc_read_minutiae_data(const uint8_t* card, tlv_element_t* out) {
    if (qv_cc_read_extended_data(card, 1, kMinutiaeNewer, out) == QVI_OK) return QVI_OK;
    return qv_cc_read_extended_data(card, 1, kMinutiaeOlder, out);
}

uint32_t qv_iso19794_2_compact_card_get_length(const uint8_t* card) {
    tlv_element_t e{};
    if (card == nullptr || tlv_read_tag(card, &e) == 0 || e.tag != kRoot) return 0;
    return tlv_get_buffer_length(card);
}

void qv_normalize_for_isocc(qv_template_container_t* tc) {
    if (tc == nullptr) return;
    qv_minutiastruct_t& ms = tc->minutiae;
    if (ms.count == 0 || (ms.rows < kCardPixels && ms.cols < kCardPixels)) return;
    int32_t lo_r = INT32_MAX, hi_r = INT32_MIN, lo_c = INT32_MAX, hi_c = INT32_MIN;
    for (uint32_t i = 0; i < ms.count; ++i) {
        lo_r = std::min<int32_t>(lo_r, ms.minutiae[i].row);
        hi_r = std::max<int32_t>(hi_r, ms.minutiae[i].row);
        lo_c = std::min<int32_t>(lo_c, ms.minutiae[i].col);
        hi_c = std::max<int32_t>(hi_c, ms.minutiae[i].col);
    }
    if (hi_r < kCardPixels && hi_c < kCardPixels) return;
    if (hi_r - lo_r >= kCardPixels || hi_c - lo_c >= kCardPixels) return;

    // A zero block size would divide by zero; such a grid moves by pixels.
    const int32_t u = tc->orientation.rows && tc->orientation.block_size ? tc->orientation.block_size : 1;
    const int32_t bc = std::max(0, (hi_c - kLastPixel) / u + 1);
    const int32_t br = std::max(0, (hi_r - kLastPixel) / u + 1);
    const int32_t sc = bc * u, sr = br * u;

    // Every crop first, so that running out of memory leaves everything as it
    // was. The fine fields (3 x 3 sub-blocks a block) are cut with their blocks,
    // or the fusion writer would pair sub-blocks with the wrong blocks.
    qv_block_field_t* fields[2] = {&tc->orientation, &tc->frequency};
    uint8_t* values[2] = {};
    uint8_t* fine[2] = {};
    int32_t rows[2] = {}, cols[2] = {}, fine_rows = 0, fine_cols = 0;
    bool oom = false;
    for (int k = 0; k < 2; ++k) {
        const qv_block_field_t& f = *fields[k];
        if (!f.rows) continue;
        values[k] = crop_grid(f.values, f.rows, f.cols, br, bc, rows[k], cols[k], oom);
        if (f.fine) fine[k] = crop_grid(f.fine, 3 * f.rows, 3 * f.cols, 3 * br, 3 * bc, fine_rows, fine_cols, oom);
    }
    if (oom) {
        for (int k = 0; k < 2; ++k) {
            fx_free(values[k]);
            fx_free(fine[k]);
        }
        return;
    }
    for (int k = 0; k < 2; ++k) {
        if (!fields[k]->rows) continue;
        fx_free(fields[k]->values);
        fields[k]->values = values[k];
        if (fields[k]->fine) {
            fx_free(fields[k]->fine);
            fields[k]->fine = fine[k];
        }
        fields[k]->rows = static_cast<uint8_t>(rows[k]);
        fields[k]->cols = static_cast<uint8_t>(cols[k]);
    }
    for (uint32_t i = 0; i < ms.count; ++i) {
        shift(ms.minutiae[i].row, sr);
        shift(ms.minutiae[i].col, sc);
    }
    shift_points(tc->cores, sr, sc);
    shift_points(tc->deltas, sr, sc);
    ms.rows = static_cast<int16_t>(ms.rows - sr);
    ms.cols = static_cast<int16_t>(ms.cols - sc);
}

uint32_t qv_iso_compactcard_extend_proprietary_data(uint8_t** card, const qv_minutiastruct_t* ms,
                                                    uint32_t* new_length) {
    if (card == nullptr || *card == nullptr || ms == nullptr) return QVI_INVALID_PARAMETER;
    if (qv_iso19794_2_compact_card_get_length(*card) == 0) return QVI_MALFORMED;

    const uint32_t size = sizeof kProprietaryMagic + ms->count;
    auto* data = static_cast<uint8_t*>(fx_malloc(size));
    if (data == nullptr) return QVI_NO_MEMORY;
    std::memcpy(data, kProprietaryMagic, sizeof kProprietaryMagic);
    for (uint32_t i = 0; i < ms->count; ++i) {
        const qv_minutia_t& m = ms->minutiae[i];
        // Quality 100 would give 16, one past the nibble: the best level is 15.
        const uint32_t level = std::min<uint32_t>(m.quality * 16u / 100u, 15);
        data[sizeof kProprietaryMagic + i] = static_cast<uint8_t>((level << 4) | (m.wavelength & 0x0F));
    }

    static constexpr uint16_t kCarried[] = {0x81, 0x90, 0x91, 0x92, 0x93, 0x94, 0x95};
    tlv_element_t found[std::size(kCarried)] = {};
    tlv_element_t e;
    uint32_t present = qv_cc_read_extended_data(*card, 1, kGroup, &e) == QVI_OK ? 1 : 0;
    for (size_t i = 0; i < std::size(kCarried); ++i) {
        if (qv_cc_read_extended_data(*card, 1, static_cast<uint8_t>(kCarried[i]), &found[i]) == QVI_OK) ++present;
        else found[i] = {};
    }

    uint32_t rc = QVI_NO_MEMORY;
    uint8_t* out = nullptr;
    uint32_t out_length = 0;
    tlv_node_t* root = tlv_create(kRoot, 0, nullptr);
    tlv_node_t* parent = root;
    if (root && present > 1) {
        parent = tlv_create(kGroup, 0, nullptr);
        if (parent) tlv_append_child(root, parent);
    }
    if (root && parent) {
        rc = QVI_OK;
        for (size_t i = 0; i < std::size(kCarried) && rc == QVI_OK; ++i)
            if (found[i].tag) rc = tlv_append_new(parent, found[i].tag, found[i].length, found[i].value);
        if (rc == QVI_OK) rc = tlv_append_new(root, kProprietary, size, data);
        if (rc == QVI_OK) rc = tlv_write_tree(root, &out, &out_length);
    }
    tlv_delete(root);
    fx_free(data);
    if (rc != QVI_OK) return rc;
    fx_free(*card);
    *card = out;
    if (new_length) *new_length = out_length;
    return QVI_OK;
}

}  // extern "C"
