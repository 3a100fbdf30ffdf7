// The zyn links' image preprocessor: a whole-image grey-level normalisation
// so that spectral extraction sees the same contrast on every sensor.
#include "bal_normalize.h"
#include "config_common.h"
#include "qv_image.h"
#include "qv_session_keys.h"

namespace {

// Writes *out only on success, and the caller then owns a new image whether or not the filter is
// enabled.
qv_rc_t zyn_enhance_image(qv_session_t* session, const qv_image_t* in, qv_image_t** out) {
    if (!out || !in) return QV_RC_INVALID_PARAMETER;
    const int std_dev = qv_session_get_int(session, QV_KEY_ZYN_FILTER_STD, 70);
    const int mean = qv_session_get_int(session, QV_KEY_ZYN_FILTER_MEAN, 127);
    const int enabled = qv_session_get_int(session, QV_KEY_ZYN_FILTER_ENABLE, 1);
    // Fetching pixels can render them and store them in the image, so the getters need a non-const
    // pointer even though the source is only read here.
    auto* source = const_cast<qv_image_t*>(in);
    if (!enabled) {
        qv_image_t* copy = qv_image_copy(source);
        if (!copy) return QV_RC_MEMORY_ALLOCATION_FAILED;
        *out = copy;
        return QV_RC_OK;
    }
    const uint16_t rows = qv_image_get_rows(in);
    const uint16_t cols = qv_image_get_cols(in);
    const uint8_t* pixels = qv_image_get_pixels(source);
    // Reported as a memory failure because a rendered image has no pixels when its buffer cannot
    // be allocated.
    if (!pixels) return QV_RC_MEMORY_ALLOCATION_FAILED;
    // Created without pixels, so it gets its own buffer for the normaliser to write into. Unlike
    // the copy made when disabled, it carries no quality record.
    qv_image_t* result =
        qv_image_create(rows, cols, qv_image_get_vertical_resolution(in), qv_image_get_horizontal_resolution(in),
                        nullptr, qv_image_get_impression_type(in));
    if (!result) return QV_RC_MEMORY_ALLOCATION_FAILED;
    bal_normalize_image_simple(pixels, rows, cols, static_cast<uint8_t>(mean), static_cast<uint32_t>(std_dev),
                               qv_image_get_pixels(result));
    *out = result;
    return QV_RC_OK;
}

}  // namespace

namespace qv::configs {
const qv_preprocessorI* zyn_preprocessors[] = {&zyn_preprocessor, nullptr};
}

extern "C" {
const qv_preprocessorI zyn_preprocessor = {zyn_enhance_image};
}
