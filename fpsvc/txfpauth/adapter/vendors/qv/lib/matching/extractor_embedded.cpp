// The embedded minutiae extractors: the image (resampled to the preferred
// resolution when it is not there already) goes through the standard
// template front end.
#include <cstdint>
#include <cstdlib>

#include "bal_extract.h"
#include "extractor_common.h"
#include "qv_image_transforms.h"
#include "qv_session_keys.h"
#include "qv_template_container.h"

namespace qv::extractor {

// Scales the size to the target, rounds the smaller side up to a block, derives the other side
// from the aspect and then the resolutions from the final size. For 160 x 120 at 400 dpi with
// target 500: 200 x 150, then 156 columns, 208 rows and 520 dpi on both axes. Null output pointers
// are skipped.
void preferred_geometry(qv_session_t* session, const char* ignore_scaling_key, uint32_t divisor, uint16_t vres,
                        uint16_t hres, uint16_t rows, uint16_t cols, uint16_t* out_vres, uint16_t* out_hres,
                        uint16_t* out_rows, uint16_t* out_cols) {
    auto unchanged = [&] {
        if (out_vres) *out_vres = vres;
        if (out_hres) *out_hres = hres;
        if (out_rows) *out_rows = rows;
        if (out_cols) *out_cols = cols;
    };
    // Nothing to scale from: keep what was given.
    if (vres == 0 || hres == 0 || rows == 0 || cols == 0) return unchanged();
    int64_t target = 500 / divisor;
    const int size = qv_session_get_sensor_size(session);
    // Sensor sizes 5 to 7 get 650 for divisor 1 and 325 for divisor 2; the added 50 rounds the
    // percentage.
    if (size >= 5 && size <= 7 && qv_session_get_int(session, ignore_scaling_key, 0) == 0) {
        target = ((500 / divisor) * 130 + 50) / 100;
    }
    // Divisor 1 gives blocks of 12 and a tolerance of 8, divisor 2 gives 6 and 4. A divisor above
    // 12 would make m zero and up() divide by it.
    const int64_t m = 12 / divisor, tol = 8 / divisor;
    auto up = [m](int64_t x) { return (x + m - 1) / m * m; };
    // Adding half of the denominator before dividing rounds to nearest; the 64-bit products can't
    // overflow with 16-bit inputs.
    int64_t nr = (vres / 2 + int64_t(rows) * target) / vres;
    int64_t nc = (hres / 2 + int64_t(cols) * target) / hres;
    // Only the smaller side is forced onto a block multiple. The longer one follows from the
    // original ratio, so it need not be a multiple itself.
    if (nr < nc) {
        nr = up(nr);
        nc = (rows / 2 + int64_t(cols) * nr) / rows;
    } else if (nr == nc) {
        nr = up(nr);
        nc = up(nc);
    } else {
        nc = up(nc);
        nr = (cols / 2 + int64_t(rows) * nc) / cols;
    }
    // Taken from the rounded sizes, not from the target, so that resolution and pixel count still
    // describe the same physical area.
    const int64_t nv = (rows / 2 + int64_t(vres) * nr) / rows;
    const int64_t nh = (cols / 2 + int64_t(hres) * nc) / cols;
    auto near = [tol](int64_t a, int64_t b) { return (a > b ? a - b : b - a) <= tol; };
    // Resampling is skipped when both axes are close to the target or both are close to the
    // computed result. With target 500 and tolerance 8, an input of 505 dpi stays as it is.
    if ((near(vres, target) && near(hres, target)) || (near(vres, nv) && near(hres, nh))) return unchanged();
    // The outputs are 16 bits wide, and a larger value would wrap in the casts below.
    if (nr > 0xFFFF || nc > 0xFFFF || nv > 0xFFFF || nh > 0xFFFF) return unchanged();
    if (out_vres) *out_vres = uint16_t(nv);
    if (out_hres) *out_hres = uint16_t(nh);
    if (out_rows) *out_rows = uint16_t(nr);
    if (out_cols) *out_cols = uint16_t(nc);
}

// The result has to satisfy valid_order in the front end: the low nibble is the sort key, and 0x10
// is added for descending. A setting of 10 is 8 | 2, which gives 18; a setting of 9 gives 2.
uint8_t minutiae_order(qv_session_t* session) {
    const int value = qv_session_get_int(session, QV_KEY_MINUTIAE_ORDER, 0);
    if (value == 0) return 21;
    const bool descending = (value & 3) == 2;
    switch (value & 28) {
        case 4: return descending ? 17 : 1;
        case 8: return descending ? 18 : 2;
        case 12: return descending ? 19 : 3;
        case 16: return descending ? 20 : 4;
        // Key bits other than 4, 8, 12 and 16 fall back to 21 whichever direction was asked for.
        default: return 21;
    }
}

}  // namespace qv::extractor

namespace {

using namespace qv::extractor;

struct FlagRow {
    // In each row handover is plain plus 0x2000; the caller picks one of them by whether the
    // pixels were given away. A new row has to keep that relation.
    uint16_t handover, plain;
    uint8_t format;
    qv_template_type_t stored;
};

// On false the row is left unset, so the caller must return before reading it.
bool flag_row(qv_template_type_t type, FlagRow* row) {
    switch (type) {
        case QV_TEMPLATE_ISO: *row = {0x2442, 0x0442, 1, QV_TEMPLATE_ISO}; return true;
        case QV_TEMPLATE_ISO_COMPACTCARD: *row = {0x2442, 0x0442, 2, QV_TEMPLATE_ISO_COMPACTCARD}; return true;
        case QV_TEMPLATE_ANSI: *row = {0x2442, 0x0442, 3, QV_TEMPLATE_ANSI}; return true;
        // The V2 requests differ from the plain ones by lacking 0x0400, and the result is stored
        // under the plain type.
        case QV_TEMPLATE_ISO_V2: *row = {0x2042, 0x0042, 1, QV_TEMPLATE_ISO}; return true;
        case QV_TEMPLATE_ISO_COMPACTCARD_V2: *row = {0x2042, 0x0042, 2, QV_TEMPLATE_ISO_COMPACTCARD}; return true;
        case QV_TEMPLATE_ANSI_V2: *row = {0x2042, 0x0042, 3, QV_TEMPLATE_ANSI}; return true;
        case QV_TEMPLATE_QV_EHM: *row = {0x2472, 0x0472, 2, QV_TEMPLATE_QV_EHM}; return true;
        case QV_TEMPLATE_QV_FUSION: *row = {0x2672, 0x0672, 2, QV_TEMPLATE_QV_FUSION}; return true;
        case QV_TEMPLATE_QV_EHM_V1: *row = {0x2042, 0x0042, 4, QV_TEMPLATE_QV_EHM}; return true;
        case QV_TEMPLATE_QV_EHM_HR: *row = {0x24F2, 0x04F2, 2, QV_TEMPLATE_QV_EHM}; return true;
        case QV_TEMPLATE_QV_FUSION_HR: *row = {0x26F2, 0x06F2, 2, QV_TEMPLATE_QV_FUSION}; return true;
        default: return false;
    }
}

void embedded_pref(qv_session_t* session, uint32_t divisor, uint16_t vres, uint16_t hres, uint16_t rows, uint16_t cols,
                   uint16_t* out_vres, uint16_t* out_hres, uint16_t* out_rows, uint16_t* out_cols) {
    preferred_geometry(session, QV_KEY_EMBEDDED_IGNORE_SCALING, divisor, vres, hres, rows, cols, out_vres, out_hres,
                       out_rows, out_cols);
}

// Hands the image's pixels over to the front end when its memory allows it;
// the front end then frees them.
uint8_t* take_pixels(qv_image_t* image, bool* handed_over) {
    *handed_over = false;
    // The pointer is fetched before the release, and the release is tried only for non-null pixels
    // of an image that isn't const. If it doesn't return 1, the pixels still belong to the image
    // and the caller must use the plain flags.
    uint8_t* pixels = qv_image_get_pixels(image);
    if (pixels != nullptr && qv_image_get_mr_const(image) == 0 && qv_image_mr_release(image, std::free) == 1) {
        *handed_over = true;
    }
    return pixels;
}

qv_rc_t embedded_extract(qv_session_t* session, const qv_image_t* cimage, qv_finger_t* finger, qv_template_type_t type,
                         qv_template_t** out, uint32_t divisor, uint16_t extra_flags) {
    const uint8_t order = minutiae_order(session);
    const uint8_t max_minutiae = uint8_t(qv_session_get_int(session, QV_KEY_MAX_MINUTIAE, 64));
    const int sensor_size = qv_session_get_sensor_size(session);
    FlagRow row;
    // Checked before the pointers, so an unsupported type is reported as such even when other
    // arguments are null.
    if (!flag_row(type, &row)) return QV_RC_NOT_SUPPORTED;
    if (out == nullptr || cimage == nullptr || finger == nullptr) return QV_RC_INVALID_PARAMETER;
    uint16_t handover = uint16_t(row.handover | extra_flags), plain = uint16_t(row.plain | extra_flags);
    // Added to both sets, so the template's content doesn't depend on whether the pixels could be
    // handed over.
    if (sensor_size >= 4 && sensor_size <= 9 && qv_session_get_int(session, QV_KEY_EHM_NO_RIDGE_CURVATURE, 0) == 0) {
        handover |= 0x4000;
        plain |= 0x4000;
    }
    // The caller's image: its pixels may be handed over, nothing else changes.
    auto* image = const_cast<qv_image_t*>(cimage);
    const uint16_t vres = qv_image_get_vertical_resolution(image);
    const uint16_t rows = qv_image_get_rows(image), cols = qv_image_get_cols(image);
    if (vres == 0 || rows == 0 || cols == 0) return QV_RC_NOT_SUPPORTED;
    uint16_t res = vres, nr = rows, nc = cols;
    // The vertical resolution stands in for both axes, and both results go into res. The
    // horizontal one is written last and is the one that remains.
    embedded_pref(session, divisor, vres, vres, rows, cols, &res, &res, &nr, &nc);
    // Read up front, because the steps below release the image's memory.
    const bool may_take = qv_image_get_mr_const(image) == 0;
    const uint8_t position = uint8_t(qv_finger_get_position(finger));
    const uint8_t impression = uint8_t(qv_image_get_impression_type(image));

    uint8_t* data = nullptr;
    uint32_t length = 0;
    uint32_t code = 0;
    // An unchanged geometry returns the input resolution, so the image is used directly without a
    // scaled copy.
    if (res == vres) {
        bool handed = false;
        uint8_t* pixels = take_pixels(image, &handed);
        if (pixels == nullptr) return QV_RC_MEMORY_ALLOCATION_FAILED;
        // The two zeros are the argument the front end ignores and the minimum count, so a low
        // number of minutiae isn't an error here.
        code = bal_extract_template(pixels, rows, cols, position, impression, 0, 0, max_minutiae, order,
                                    handed ? handover : plain, row.format, &data, &length);
    } else {
        // The copy has to outlive the extraction: when its pixels aren't handed over, the front
        // end reads them from the copy's own memory.
        OwnedImage copy(qv_image_scale_size_res(image, nr, nc, res, res));
        if (copy.p == nullptr) return QV_RC_MEMORY_ALLOCATION_FAILED;
        // Must come after the scaling, which reads the source image; from here on only the copy's
        // pixels are used.
        if (may_take) qv_image_mr_release(image, nullptr);
        qv_image_mr_weak(copy.p);
        bool handed = false;
        uint8_t* pixels = take_pixels(copy.p, &handed);
        if (pixels == nullptr) return QV_RC_MEMORY_ALLOCATION_FAILED;
        code = bal_extract_template(pixels, nr, nc, position, impression, 0, 0, max_minutiae, order,
                                    handed ? handover : plain, row.format, &data, &length);
    }
    // Placed before the result check so that it also happens when the extraction failed.
    if (may_take) qv_image_mr_release(image, nullptr);
    // This also covers the origin probe, whose code 5 arrives together with a template: the
    // template is freed and only the converted code is returned.
    if (code != 0) {
        bal_free_template(data);
        return qv_rc_convert_from_qvi(code);
    }
    // The buffer stays owned here and is freed whether or not a template was created. The caller's
    // *out is written only on success.
    qv_template_t* tmpl = qv_template_create(row.stored, data, length);
    bal_free_template(data);
    if (tmpl == nullptr) return QV_RC_MEMORY_ALLOCATION_FAILED;
    *out = tmpl;
    return QV_RC_OK;
}

}  // namespace

extern "C" {

qv_rc_t embedded_extract_template(qv_session_t* session, const qv_image_t* image, qv_finger_t* finger,
                                  qv_template_type_t type, qv_template_t** out) {
    return embedded_extract(session, image, finger, type, out, 1, 0);
}

qv_rc_t embedded_extract_template_speed(qv_session_t* session, const qv_image_t* image, qv_finger_t* finger,
                                        qv_template_type_t type, qv_template_t** out) {
    return embedded_extract(session, image, finger, type, out, 1, QV_TC_FAST_FREQUENCY);
}

qv_rc_t embedded_extract_template_speedmem(qv_session_t* session, const qv_image_t* image, qv_finger_t* finger,
                                           qv_template_type_t type, qv_template_t** out) {
    // Divisor 2 lowers the target to 250 dpi, or 325 on sensor sizes 5 to 7. The flag must go with
    // it, since it makes card_template double the size it records.
    return embedded_extract(session, image, finger, type, out, 2, QV_TC_HALF_RESOLUTION);
}

void embedded_pref_idim(qv_session_t* session, uint16_t vres, uint16_t hres, uint16_t rows, uint16_t cols,
                        uint16_t* out_vres, uint16_t* out_hres, uint16_t* out_rows, uint16_t* out_cols) {
    embedded_pref(session, 1, vres, hres, rows, cols, out_vres, out_hres, out_rows, out_cols);
}

void embedded_pref_idim_speed(qv_session_t* session, uint16_t vres, uint16_t hres, uint16_t rows, uint16_t cols,
                              uint16_t* out_vres, uint16_t* out_hres, uint16_t* out_rows, uint16_t* out_cols) {
    // Same geometry as the standard variant, because the speed variant differs only in a flag
    // passed to the extraction.
    embedded_pref(session, 1, vres, hres, rows, cols, out_vres, out_hres, out_rows, out_cols);
}

void embedded_pref_idim_speedmem(qv_session_t* session, uint16_t vres, uint16_t hres, uint16_t rows, uint16_t cols,
                                 uint16_t* out_vres, uint16_t* out_hres, uint16_t* out_rows, uint16_t* out_cols) {
    embedded_pref(session, 2, vres, hres, rows, cols, out_vres, out_hres, out_rows, out_cols);
}

// Each pair must use the same divisor in both functions, or the announced geometry would differ
// from the one used for extraction.
const qv_extractorI embedded_extractor = {embedded_extract_template, embedded_pref_idim};
const qv_extractorI embedded_speed_extractor = {embedded_extract_template_speed, embedded_pref_idim_speed};
const qv_extractorI embedded_speedmem_extractor = {embedded_extract_template_speedmem, embedded_pref_idim_speedmem};

}  // extern "C"
