// The standard-template front end: checks a request, answers the origin
// probe, runs the extraction into a container and hands it to the record
// writers of the requested format.
#include <cstring>

#include "bal_extract.h"
#include "fx_alloc.h"
#include "qv_compactcard.h"
#include "qv_fmr.h"
#include "qv_fusion.h"
#include "qv_iso_extended_data.h"
#include "qv_minutiae_record.h"
#include "qv_origin_template.h"
#include "qv_returncodes.h"
#include "tlv.h"

namespace {

// Reported as the length for BAL_TEMPLATE_CONTAINER, where the returned buffer is the struct
// itself and not a serialized record.
constexpr uint32_t kContainerSize = sizeof(qv_template_container_t);
constexpr uint16_t kCurvatureTag = 0xC8;

// The origin probe image: a fixed pattern no sensor produces.
struct Probe {
    uint8_t px[256] = {};
    constexpr Probe() {
        // A xorshift generator: the seed must not be zero, since zero would stay zero through all
        // three steps. Each pixel is the top byte of the state after one round, so changing the
        // seed, a shift or the order changes the image that bal_origin_is_dummy compares against.
        uint32_t x = 0x9E3779B9u;
        for (int i = 0; i < 256; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            px[i] = uint8_t(x >> 24);
        }
    }
};
constexpr Probe kProbe;

bool valid_impression(uint8_t t) { return t <= 3 || t == 8 || t == 29; }
// The high nibble must be 0 or 1 and the low nibble 1 to 5. So 21 (0x15) passes, while 0 and 0x16
// are refused.
bool valid_order(uint8_t o) { return (o >> 4) <= 1 && (o & 0x0F) >= 1 && (o & 0x0F) <= 5; }

// Replaces *out with next (freeing the old buffer) when rc is 0.
uint32_t replace(uint32_t rc, uint8_t*& out, uint8_t* next) {
    // On failure next is freed and out stays as it was, so the caller still owns a valid buffer.
    // The length isn't touched here; callers update it only after a 0.
    if (rc == 0) {
        fx_free(out);
        out = next;
    } else {
        fx_free(next);
    }
    return rc;
}

// Writes the base record, then appends the requested extensions in a fixed order, stopping at the
// first error. A failed extension can leave the base record in *rec, so callers free it on failure
// too.
uint32_t iso_record(const qv_template_container_t* c, uint16_t flags, bool with_fields, uint8_t** rec) {
    uint32_t rc = (flags & QV_TC_NEW_EDITIONS) ? qv_minutiastruct_to_iso19794_2_v3(&c->minutiae, rec)
                                               : qv_minutiastruct_to_iso19794_2_v2(&c->minutiae, rec);
    if (rc != 0) return rc;
    if (flags & (QV_TC_CORES | QV_TC_DELTAS))
        rc = qv_iso19794_2_extend_ref_points(rec, (flags & QV_TC_CORES) ? &c->cores : nullptr,
                                             (flags & QV_TC_DELTAS) ? &c->deltas : nullptr);
    if (rc == 0 && (flags & QV_TC_ZONAL_QUALITY)) rc = qv_iso19794_2_extend_zonal_quality(rec, &c->zonal_quality, 2);
    // False on the card path, because card_template hands the two fields to its own converters
    // instead of putting them into the intermediate ISO record.
    if (with_fields) {
        if (rc == 0 && (flags & QV_TC_ORIENTATION)) rc = qv_iso19794_2_extend_orientation_field(rec, &c->orientation);
        if (rc == 0 && (flags & QV_TC_FREQUENCY)) rc = qv_iso19794_2_extend_frequency_field(rec, &c->frequency);
    }
    return rc;
}

// Builds the result in stages: ISO record, compact card, optional proprietary data, then either
// EHM or fusion. After an error *out may still hold the previous stage, which bal_extract_template
// frees.
uint32_t card_template(qv_template_container_t* c, const uint8_t* pixels, uint16_t rows, uint16_t cols, uint16_t flags,
                       uint8_t format, uint8_t max_minutiae, uint8_t** out, uint32_t* len) {
    // Changes the container in place, so it has to run before the record is built from it.
    qv_normalize_for_isocc(c);
    uint8_t* iso = nullptr;
    uint32_t rc = iso_record(c, flags, false, &iso);
    if (rc == 0) rc = qv_convert_iso_standard_to_compactcard(iso, max_minutiae, out, len);
    fx_free(iso);
    if (rc == 0 && (flags & QV_TC_CARD_PROPRIETARY))
        rc = qv_iso_compactcard_extend_proprietary_data(out, &c->minutiae, len);
    if (rc != 0) return rc;
    uint8_t* next = nullptr;
    uint32_t next_len = 0;
    // EHM V1 ends here; the fusion and curvature flags have no effect on it.
    if (format == BAL_TEMPLATE_EHM_V1) {
        rc = qv_iso_compactcard_to_ehm(*out, *len, &c->orientation, &c->frequency, &next, &next_len);
        if (replace(rc, *out, next) == 0) *len = next_len;
        return rc;
    }
    // Both fields are needed for a fusion template. With only one flag set, the plain compact card
    // remains the result.
    if ((flags & QV_TC_ORIENTATION) && (flags & QV_TC_FREQUENCY)) {
        const bool image = (flags & QV_TC_FUSION_IMAGE) && pixels;
        uint16_t r = rows, k = cols;
        // Without an embedded image the recorded size is doubled, so 80 x 64 becomes 160 x 128.
        // With an image the size has to describe the pixels passed along, so it stays.
        if (!image && (flags & QV_TC_HALF_RESOLUTION)) {
            r = uint16_t(r * 2);
            k = uint16_t(k * 2);
        }
        rc =
            qv_iso_compactcard_to_iso_fusion(*out, *len, &c->orientation, &c->frequency, image ? pixels : nullptr, r, k,
                                             c->minutiae.impression_type, c->minutiae.finger_quality, &next, &next_len);
        if (replace(rc, *out, next) != 0) return rc;
        *len = next_len;
        if (flags & QV_TC_RIDGE_CURVATURE) {
            // After replace, next and *out are the same buffer. Without this reset, an insert that
            // fails without setting next would make replace free the live template.
            next = nullptr;
            rc = qv_iso_fusion_insert(*out, *len, kCurvatureTag, c->ridge_curvature, 4, &next, &next_len);
            if (replace(rc, *out, next) != 0) return rc;
            *len = next_len;
        }
    }
    return 0;
}

}  // namespace

extern "C" uint32_t bal_origin_is_dummy(const uint8_t* pixels, int32_t rows, int32_t cols) {
    // The size check comes first because memcmp reads 256 bytes, exactly 16 x 16.
    if (!pixels || rows != 16 || cols != 16) return 0;
    return std::memcmp(pixels, kProbe.px, sizeof(kProbe.px)) == 0 ? 1 : 0;
}

extern "C" void bal_origin_get_dummy_template(uint8_t** out, uint32_t* length) {
    if (!out || !length) return;
    *out = nullptr;
    *length = 0;
    tlv_node_t* root = tlv_create(0x7F2E, 0, nullptr);
    tlv_node_t* group = tlv_create(0xA1, 0, nullptr);
    tlv_node_t* minutiae = tlv_create(0x90, sizeof(qv::kOriginMinutiae), qv::kOriginMinutiae);
    // The nodes aren't linked yet, so each one is deleted separately. Once they are appended, only
    // the root is deleted.
    if (!root || !group || !minutiae) {
        tlv_delete(root);
        tlv_delete(group);
        tlv_delete(minutiae);
        return;
    }
    tlv_append_child(group, minutiae);
    tlv_append_child(root, group);
    if (tlv_write_tree(root, out, length) != 0) {
        *out = nullptr;
        *length = 0;
    }
    tlv_delete(root);
}

// Returns 0 with the template in *out, 14 for a bad request, 5 for the origin probe, 24 for too
// few minutiae, or the error of a called step. With QV_TC_OWNS_PIXELS the pixels are consumed on
// failure as well, so the caller must not use them again.
extern "C" uint32_t bal_extract_template(uint8_t* pixels, uint16_t rows, uint16_t cols, uint8_t finger_position,
                                         uint8_t impression_type, uint32_t, uint8_t min_minutiae, uint8_t max_minutiae,
                                         uint8_t order, uint16_t flags, uint8_t format, uint8_t** out,
                                         uint32_t* out_length) {
    const bool owns = (flags & QV_TC_OWNS_PIXELS) != 0;
    auto give_back = [&]() {
        if (owns) fx_free(pixels);
        pixels = nullptr;
    };
    if (!out) {
        give_back();
        return 14;
    }
    *out = nullptr;
    if (out_length) *out_length = 0;
    uint32_t rc = 0;
    // The probe is answered with a non-zero code and a template in *out. The argument check below
    // still applies and turns the answer into 14 without a template.
    if (bal_origin_is_dummy(pixels, rows, cols)) {
        uint32_t len = 0;
        bal_origin_get_dummy_template(out, &len);
        if (out_length) *out_length = len;
        rc = 5;
    }
    // These two formats can do without out_length: an ISO record's length can be read back from
    // the record, and a container has a fixed size.
    const bool needs_length = format != BAL_TEMPLATE_ISO && format != BAL_TEMPLATE_CONTAINER;
    if (finger_position >= 11 || !valid_impression(impression_type) || !valid_order(order) ||
        (needs_length && !out_length)) {
        fx_free(*out);
        *out = nullptr;
        if (out_length) *out_length = 0;
        rc = 14;
    }
    if (rc != 0) {
        give_back();
        return rc;
    }
    qv_template_container_t* c = qv_template_container_alloc();
    if (!c) {
        give_back();
        return QVI_NO_MEMORY;
    }
    // The container carries the request into bal_extract, so these settings must all be in place
    // before that call.
    c->flags = flags;
    c->minutiae.max_count = max_minutiae;
    c->minutiae.order = order;
    c->minutiae.finger_position = finger_position;
    c->minutiae.impression_type = impression_type;
    c->minutiae.finger_quality = 0;
    c->minutiae.product_id = qv::fmr::kDefaultProductId;
    c->cores.enabled = (flags & QV_TC_CORES) ? 1 : 0;
    c->deltas.enabled = (flags & QV_TC_DELTAS) ? 1 : 0;
    c->zonal_quality.enabled = (flags & QV_TC_ZONAL_QUALITY) ? 1 : 0;
    // The EHM V1 converter is given both fields whatever the flags say, so they are requested for
    // that format even when no flag asks for them.
    if ((flags & QV_TC_ORIENTATION) || format == BAL_TEMPLATE_EHM_V1) c->orientation.flags |= QV_BLOCK_FIELD_WANTED;
    if ((flags & QV_TC_FREQUENCY) || format == BAL_TEMPLATE_EHM_V1) c->frequency.flags |= QV_BLOCK_FIELD_WANTED;
    if (flags & QV_TC_FINE_FIELDS) {
        c->orientation.flags |= QV_BLOCK_FIELD_FINE_WANTED;
        c->frequency.flags |= QV_BLOCK_FIELD_FINE_WANTED;
    }
    c->debug_on = (flags & QV_TC_DEBUG_IMAGE) ? 1 : 0;

    // bal_extract releases handed-over pixels itself, unless they are still
    // needed for the image part of a fusion template.
    const bool keep_pixels = owns && (flags & QV_TC_FUSION_IMAGE);
    rc = bal_extract(pixels, rows, cols, c);
    if (owns && !keep_pixels) pixels = nullptr;  // released by bal_extract
    // A minimum of 12 rejects 11 minutiae and accepts 12; a minimum of 0 switches the check off.
    if (rc == 0 && c->minutiae.count < min_minutiae) rc = 24;
    uint32_t len = 0;
    if (rc == 0) {
        switch (format) {
            case BAL_TEMPLATE_CONTAINER:
                *out = reinterpret_cast<uint8_t*>(c);
                len = kContainerSize;
                // Ownership moves to the caller; clearing c keeps the free below from releasing
                // the returned buffer.
                c = nullptr;
                break;
            case BAL_TEMPLATE_ISO:
                rc = iso_record(c, flags, true, out);
                if (rc == 0) len = qv_iso19794_2_get_length(*out);
                break;
            case BAL_TEMPLATE_CARD:
            case BAL_TEMPLATE_EHM_V1:
                rc = card_template(c, pixels, rows, cols, flags, format, max_minutiae, out, &len);
                break;
            case BAL_TEMPLATE_ANSI:
                rc = (flags & QV_TC_NEW_EDITIONS) ? qv_minutiastruct_to_ansi378_v3(&c->minutiae, out, &len)
                                                  : qv_minutiastruct_to_ansi378_v2(&c->minutiae, out, &len);
                break;
            default:
                // Not a format of this front end: nothing to write.
                rc = 14;
                break;
        }
    }
    // Must follow the switch, since card_template reads these pixels for the fusion image.
    if (keep_pixels) fx_free(pixels);
    qv_template_container_free(c);
    // Drops whatever a failed writer left behind, so from here on an error comes without a buffer,
    // unlike the probe's code 5.
    if (rc != 0) {
        fx_free(*out);
        *out = nullptr;
        len = 0;
    }
    if (out_length) *out_length = len;
    return rc;
}

extern "C" uint32_t BAL_EXTRACT_TEMPLATE_MOC(uint8_t* pixels, uint16_t rows, uint16_t cols, uint8_t** out,
                                             uint32_t* out_length) {
    // No field flags are passed, so card_template stops at the compact card. Pixel ownership isn't
    // passed either, so the caller keeps its buffer. Order 21 is 0x15, which valid_order accepts.
    return bal_extract_template(pixels, rows, cols, 0, 0, 0, 0, 64, 21, QV_TC_CARD_PROPRIETARY, BAL_TEMPLATE_CARD, out,
                                out_length);
}

extern "C" uint32_t bal_free_template(uint8_t* buffer) {
    fx_free(buffer);
    return 0;
}
