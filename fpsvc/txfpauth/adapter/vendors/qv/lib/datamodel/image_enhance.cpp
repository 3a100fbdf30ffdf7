// The two enhancements of an image for display and for extraction.
#include <cstdint>
#include <cstring>

#include "bal_filters.h"
#include "bal_normalize.h"
#include "bal_quality.h"
#include "bal_quality_internal.h"
#include "bal_segment.h"
#include "fx_alloc.h"
#include "qv_image.h"
#include "qv_image_internal.h"
#include "qv_image_transforms.h"
#include "qv_returncodes.h"

namespace {

constexpr uint32_t kBlock = 8;
constexpr int kRounds = 8;

// The null pixel argument leaves the new image blank, with a buffer of the source's size that the
// callers below write into.
qv_image_t* blank_like(const qv_image_t* src) {
    return qv_image_create(src->rows, src->cols, src->vertical_resolution, src->horizontal_resolution, nullptr,
                           src->impression_type);
}

// Normalise per block, then alternate blur and a stretch of the middle third
// of the foreground's grey levels. 0, or 9 without memory.
uint32_t enhance_locally(const uint8_t* px, uint16_t rows, uint16_t cols, uint8_t* out) {
    // Whole blocks only: 100 rows give 12 blocks, so the last 4 rows have no entry in the map.
    const uint32_t br = rows / kBlock, bc = cols / kBlock;
    auto* map = static_cast<uint8_t*>(fx_malloc(std::size_t(br) * bc));
    if (map == nullptr) return QVI_NO_MEMORY;
    // A failed segmentation is not fatal: every block then counts as foreground and the
    // enhancement covers the whole block grid.
    if (bal_segment_image(px, rows, cols, br, bc, kBlock, map) != QVI_OK) std::memset(map, 1, std::size_t(br) * bc);
    // The later steps read and write the output buffer in place, so it must hold the pixels first;
    // the source stays unchanged.
    std::memcpy(out, px, std::size_t(rows) * cols);
    bal_normalize_locally(out, rows, cols, map, kBlock, br, bc, 150, 120, out);
    uint32_t rc = QVI_OK;
    for (int i = 0; i < kRounds && rc == QVI_OK; ++i) {
        // Each round works on the result of the one before. A failed blur skips its stretch and
        // ends the loop, and its code is returned once the map is freed.
        rc = bal_blur_uint8(out, rows, cols, out);
        if (rc == QVI_OK) bal_stretch_segmented(out, rows, cols, 33, map, uint16_t(br), uint16_t(bc), kBlock, out);
    }
    fx_free(map);
    return rc;
}

}  // namespace

extern "C" {

// Returns a new image that the caller must delete, or null on failure; the source keeps its
// pixels.
qv_image_t* qv_image_enhance_quality(qv_image_t* image) {
    const uint8_t* px = qv_image_get_pixels(image);
    if (px == nullptr) return nullptr;
    qv_image_t* out = blank_like(image);
    if (out == nullptr) return nullptr;
    if (bal_enhance_quality(px, image->rows, image->cols, image->rows, image->cols, out->pixels) != QVI_OK) {
        qv_image_delete(out);
        return nullptr;
    }
    return out;
}

qv_image_t* qv_image_enhance_quality_advanced(qv_image_t* image) {
    const uint8_t* px = qv_image_get_pixels(image);
    if (px == nullptr) return nullptr;
    qv_image_t* out = blank_like(image);
    if (out == nullptr) return nullptr;
    const std::size_t n = std::size_t(image->rows) * image->cols;
    bool present = false;
    uint32_t rc = bal::finger_presence(px, image->rows, image->cols, 1, &present);
    // With no finger present the enhancement is skipped and the blank image is still returned as a
    // success, so null means a failure and not an empty sensor.
    if (rc == QVI_OK && present) rc = enhance_locally(px, image->rows, image->cols, out->pixels);
    // Catches a failure of the presence check as well as one of the enhancement, since both leave
    // their code in rc.
    if (rc != QVI_OK) {
        qv_image_delete(out);
        return nullptr;
    }
    // 255 reads as background, so an enhanced image never holds it.
    for (std::size_t i = 0; i < n; ++i)
        if (out->pixels[i] > 254) out->pixels[i] = 254;
    return out;
}

}  // extern "C"
