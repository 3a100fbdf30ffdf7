// The spectral HR extractors and the tavro keypoint extractor.
#include <cstdint>

#include "bal_normalize.h"
#include "extractor_common.h"
#include "fx_alloc.h"
#include "qv_image_transforms.h"
#include "qv_session_keys.h"
#include "qv_spectral_hr.h"
#include "qv_tavro.h"
#include "tavro_internal.h"

namespace {

using namespace qv::extractor;

using fx::Owned;

void spectral_hr_pref(qv_session_t* session, uint16_t vres, uint16_t hres, uint16_t rows, uint16_t cols,
                      uint16_t* out_vres, uint16_t* out_hres, uint16_t* out_rows, uint16_t* out_cols) {
    preferred_geometry(session, QV_KEY_SPECTRAL_HR_IGNORE_SCALING, 1, vres, hres, rows, cols, out_vres, out_hres,
                       out_rows, out_cols);
}

// Shared body of the normal and speed extractors, which differ in the speed value alone. The
// template type is checked before the pointers, so a wrong type is reported as not supported even
// when the image is null.
qv_rc_t spectral_hr_extract(qv_session_t* session, const qv_image_t* cimage, qv_template_type_t type,
                            qv_template_t** out, int16_t speed) {
    qv_spectral_hr_extract_params_t params = qv_spectral_hr_get_default_extract_params();
    params.speed_mode = speed;
    if (type != QV_TEMPLATE_QV_SPECTRAL_HR) return QV_RC_NOT_SUPPORTED;
    if (cimage == nullptr || out == nullptr) return QV_RC_INVALID_PARAMETER;
    auto* image = const_cast<qv_image_t*>(cimage);
    const uint16_t vres = qv_image_get_vertical_resolution(image);
    const uint16_t rows = qv_image_get_rows(image), cols = qv_image_get_cols(image);
    if (vres == 0 || qv_image_get_horizontal_resolution(image) == 0 || rows == 0 || cols == 0) {
        return QV_RC_NOT_SUPPORTED;
    }
    // Starts from the image's own geometry, so outputs that are left alone mean no scaling. The
    // vertical resolution is passed for both axes and one variable receives both results, so
    // pixels are treated as square; the horizontal resolution is merely required to be non-zero.
    uint16_t res = vres, nr = rows, nc = cols;
    spectral_hr_pref(session, vres, vres, rows, cols, &res, &res, &nr, &nc);
    // Declared at function level because source, and later pixels, may point into it until the
    // extraction is done.
    OwnedImage scaled;
    qv_image_t* source = image;
    // The resolution alone decides whether to scale; nr and nc are used just in this branch.
    if (res != vres) {
        scaled.p = qv_image_scale_size_res(image, nr, nc, res, res);
        if (scaled.p == nullptr) return QV_RC_MEMORY_ALLOCATION_FAILED;
        source = scaled.p;
    }
    const uint8_t* pixels = qv_image_get_pixels(source);
    if (pixels == nullptr) return QV_RC_MEMORY_ALLOCATION_FAILED;
    Owned<uint8_t> data;
    uint16_t length = 0;
    const uint32_t code =
        qv_spectral_hr_extract_template(pixels, int16_t(qv_image_get_rows(source)), int16_t(qv_image_get_cols(source)),
                                        &data.p, &length, nullptr, nullptr, &params);
    if (code != 0) return qv_rc_convert_from_qvi(code);
    qv_template_t* tmpl = qv_template_create(QV_TEMPLATE_QV_SPECTRAL_HR, data.p, length);
    if (tmpl == nullptr) return QV_RC_MEMORY_ALLOCATION_FAILED;
    *out = tmpl;
    return QV_RC_OK;
}

// The spectral HR extractors' preference.
void pref_idim(qv_session_t* session, uint16_t vres, uint16_t hres, uint16_t rows, uint16_t cols, uint16_t* out_vres,
               uint16_t* out_hres, uint16_t* out_rows, uint16_t* out_cols) {
    spectral_hr_pref(session, vres, hres, rows, cols, out_vres, out_hres, out_rows, out_cols);
}

}  // namespace

extern "C" {

// The finger argument is accepted to fit the extractor table and is not used.
qv_rc_t extract_spectral_hr(qv_session_t* session, const qv_image_t* image, qv_finger_t* /*finger*/,
                            qv_template_type_t type, qv_template_t** out) {
    return spectral_hr_extract(session, image, type, out, 0);
}

qv_rc_t extract_spectral_hr_speed(qv_session_t* session, const qv_image_t* image, qv_finger_t* /*finger*/,
                                  qv_template_type_t type, qv_template_t** out) {
    return spectral_hr_extract(session, image, type, out, 1);
}

// Normalises a copy of the image, finds corners, computes one descriptor for each, then encodes
// the keypoints into a template. The requested type is ignored and the result is labelled
// QV_TEMPLATE_QV_TAVRO. Once out is known to be non-null it is cleared, so every later error
// leaves the caller with null instead of a stale pointer.
qv_rc_t tavro_extract_template(qv_session_t* session, const qv_image_t* cimage, qv_finger_t* /*finger*/,
                               qv_template_type_t /*type*/, qv_template_t** out) {
    if (out == nullptr) return QV_RC_NOT_SUPPORTED;
    *out = nullptr;
    if (cimage == nullptr) return QV_RC_INVALID_PARAMETER;
    auto* image = const_cast<qv_image_t*>(cimage);
    const uint16_t rows = qv_image_get_rows(image), cols = qv_image_get_cols(image);
    const uint8_t* pixels = qv_image_get_pixels(image);
    if (pixels == nullptr || rows == 0 || cols == 0) return QV_RC_INVALID_PARAMETER;
    // The largest 16-bit sides give 65535 * 65535 = 4294836225, which still fits in 32 bits.
    const uint32_t n = uint32_t(rows) * cols;
    Owned<uint8_t> copy(static_cast<uint8_t*>(fx_malloc(n)));
    if (copy.p == nullptr) return QV_RC_MEMORY_ALLOCATION_FAILED;
    // Written to a separate buffer because the caller's image is const; corners and descriptors
    // are both computed from this copy, so they see the same pixels.
    bal_normalize_image_simple(pixels, rows, cols, 128, 100, copy.p);

    Owned<tavro_corner_t> corners;
    int32_t found = 0;
    // Segmentation is switched on by the value 1 exactly; any other setting counts as off.
    const uint32_t segmented = qv_session_get_int(session, QV_KEY_TAVRO_EXTRACT_SEGMENT, 0) == 1 ? 1u : 0u;
    if (uint32_t code = tavro_detect_corners(copy.p, rows, cols, segmented, &corners.p, &found); code != 0) {
        return qv_rc_convert_from_qvi(code);
    }
    // An image without corners is an error, not an empty template. Stopping here also keeps found
    // positive for the casts to size_t and uint32_t below.
    if (found <= 0) return qv_rc_convert_from_qvi(3);
    Owned<tavro_keypoint_t> keypoints(
        static_cast<tavro_keypoint_t*>(fx_calloc(size_t(found), sizeof(tavro_keypoint_t))));
    if (keypoints.p == nullptr) return QV_RC_MEMORY_ALLOCATION_FAILED;
    if (uint32_t code =
            tavro_calculate_descriptors_checked(copy.p, rows, cols, corners.p, uint32_t(found), keypoints.p);
        code != 0) {
        return qv_rc_convert_from_qvi(code);
    }
    // The record borrows the keypoint array, which must stay alive until encoding has finished.
    // Columns come before rows in this initialiser, the reverse of the calls above.
    const tavro_template_t record{cols, rows, keypoints.p, found};
    Owned<uint8_t> data;
    uint32_t size = 0;
    if (uint32_t code = tavro_encode_data(&record, &data.p, &size); code != 0) return qv_rc_convert_from_qvi(code);
    qv_template_t* tmpl = qv_template_create(QV_TEMPLATE_QV_TAVRO, data.p, size);
    if (tmpl == nullptr) return QV_RC_MEMORY_ALLOCATION_FAILED;
    *out = tmpl;
    return QV_RC_OK;
}

// Echoes the input geometry, in line with the extractor above, which works on the image at its own
// size without scaling. Null outputs are skipped.
void tavro_pref_idim(qv_session_t* /*session*/, uint16_t vres, uint16_t hres, uint16_t rows, uint16_t cols,
                     uint16_t* out_vres, uint16_t* out_hres, uint16_t* out_rows, uint16_t* out_cols) {
    if (out_vres) *out_vres = vres;
    if (out_hres) *out_hres = hres;
    if (out_rows) *out_rows = rows;
    if (out_cols) *out_cols = cols;
}

// Both spectral entries share one preference function, since the speed mode has no effect on the
// image size they ask for.
const qv_extractorI spectral_hr_extractor = {extract_spectral_hr, pref_idim};
const qv_extractorI spectral_hr_speed_extractor = {extract_spectral_hr_speed, pref_idim};
const qv_extractorI tavro_extractor = {tavro_extract_template, tavro_pref_idim};

}  // extern "C"
