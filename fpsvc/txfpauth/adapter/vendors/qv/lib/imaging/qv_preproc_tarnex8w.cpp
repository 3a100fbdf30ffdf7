// The maker's preprocessor: the stripe notches run over the image in 64 x 64
// blocks overlapping by half, through the FFT block filter.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bal_fftfilter.h"
#include "fx_alloc.h"
#include "qv_image.h"
#include "qv_preproc_notch.h"
#include "qv_preprocessor.h"
#include "qv_returncodes.h"
#include "qv_session.h"
#include "qv_session_keys.h"

namespace {

// Copies the input pixels, runs a notch filter over the copy and builds a new image from the
// result. The filter reads one buffer and writes another, and its output replaces the copy only
// after it succeeded. Every failure leaves the caller's output pointer untouched. The exported
// table at the end is how enhance_image is handed to the rest of the library.
constexpr uint16_t kMinResolutionDpi = 490;
constexpr uint16_t kMaxResolutionDpi = 510;
constexpr uint32_t kBlockSize = 64;
constexpr uint32_t kOverlapPx = 32;
constexpr const char* kTypeSetting = QV_KEY_TARNEX_PREPROCESSOR_TYPE;
constexpr int kAdaptiveType = 1;

// Frees the pixel copy on every return path of enhance_image. Copying this struct would free the
// same block twice.
struct Owned {
    void* p = nullptr;
    ~Owned() { fx_free(p); }
};

}  // namespace

extern "C" qv_rc_t enhance_image(qv_session_t* session, const qv_image_t* in, qv_image_t** out) {
    if (!in || !out) return QV_RC_INVALID_PARAMETER;
    // Only the vertical resolution is checked, and the new image gets that value for both axes.
    const uint16_t rows = in->rows, cols = in->cols, resolution = in->vertical_resolution;
    if (resolution < kMinResolutionDpi || resolution > kMaxResolutionDpi) return QV_RC_INVALID_PARAMETER;
    // Reading the pixels renders an image whose renderer still stands in.
    const uint8_t* pixels = qv_image_get_pixels(const_cast<qv_image_t*>(in));
    if (!pixels) return QV_RC_MEMORY_ALLOCATION_FAILED;
    const std::size_t size = std::size_t{rows} * cols;
    Owned copy;
    // An empty image still asks for one byte, so a null result means failure and not an empty
    // request.
    copy.p = fx_malloc(size ? size : 1);
    if (!copy.p) return QV_RC_MEMORY_ALLOCATION_FAILED;
    std::memcpy(copy.p, pixels, size);
    const int type = qv_session_get_int(session, kTypeSetting, kAdaptiveType);

    const uint32_t work_bytes = bal_filter_fft_worksize(kBlockSize);
    void* work = fx_malloc(work_bytes);
    void* filtered = fx_malloc(size ? size : 1);
    uint32_t rc = lib_memory_check(work, filtered, nullptr, nullptr, nullptr, nullptr, nullptr, 2);
    if (rc == QVI_OK) {
        // Type 1 selects filter_block; any other value selects the non-adaptive filter.
        const int32_t frc = bal_filter_fft64_blocks(
            static_cast<uint8_t*>(filtered), static_cast<const uint8_t*>(copy.p), rows, cols, kOverlapPx, work,
            work_bytes, type == kAdaptiveType ? qv_preproc::filter_block : qv_preproc::filter_block_non_adaptive,
            nullptr);
        rc = static_cast<uint32_t>(frc);
        if (rc == QVI_OK) std::memcpy(copy.p, filtered, size);
        fx_free(work);
        fx_free(filtered);
    }
    if (rc == QVI_OK) {
        qv_image_t* image = qv_image_create(rows, cols, resolution, resolution, static_cast<const uint8_t*>(copy.p),
                                            in->impression_type);
        if (!image) return QV_RC_MEMORY_ALLOCATION_FAILED;
        *out = image;
    }
    return qv_rc_convert_from_qvi(rc);
}

extern "C" const qv_preprocessorI tarnex8w_preprocessor = {enhance_image};
