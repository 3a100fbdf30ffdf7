// The image object's life cycle, getters and quality record.
#include <cstring>

#include "fx_alloc.h"
#include "qv_image.h"
#include "qv_image_internal.h"
#include "qv_refcount.h"

namespace {

// Borrowed pixels are given back through the release callback, while owned ones are freed here;
// is_reference tells them apart. A renderer is still attached only if the pixels were never asked
// for, and its context is released then.
void destroy_image(qv_image_t* image) {
    if (image->release) image->release(image->release_context);
    if (!image->is_reference) fx_free(image->pixels);
    if (image->renderer && image->renderer->release) image->renderer->release(image->renderer_context);
    qv_quality_delete(image->quality);
    fx_free(image);
}

// Zeroed memory leaves the pixels, quality, renderer and release callback NULL, so the destroy
// function copes with an image that is only partly set up.
qv_image_t* new_image(uint16_t rows, uint16_t cols, uint16_t vertical_resolution, uint16_t horizontal_resolution,
                      qv_impression_type_t impression_type) {
    auto* image = static_cast<qv_image_t*>(fx_calloc(1, sizeof(qv_image_t)));
    if (image == nullptr) return nullptr;
    image->num_refs = 1;
    image->rows = rows;
    image->cols = cols;
    image->vertical_resolution = vertical_resolution;
    image->horizontal_resolution = horizontal_resolution;
    image->impression_type = impression_type;
    // Widened before multiplying: two large uint16 values would otherwise overflow a signed int.
    image->capacity = uint32_t{rows} * cols;
    image->mr_state = QV_IMAGE_MR_HARD;
    image->destroy = destroy_image;
    return image;
}

// Clears both pointers after the release, so destroy_image does not release the same context
// again.
void detach_renderer(qv_image_t* image) {
    if (image->renderer && image->renderer->release) image->renderer->release(image->renderer_context);
    image->renderer = nullptr;
    image->renderer_context = nullptr;
}

}  // namespace

namespace qv {

// Takes over buffer in every case: it is freed here if the image cannot be made. The buffer must
// therefore come from the fx allocator.
qv_image_t* image_adopt(uint16_t rows, uint16_t cols, uint16_t vertical_resolution, uint16_t horizontal_resolution,
                        qv_impression_type_t impression_type, uint8_t* buffer) {
    qv_image_t* image = new_image(rows, cols, vertical_resolution, horizontal_resolution, impression_type);
    if (image == nullptr) {
        fx_free(buffer);
        return nullptr;
    }
    image->pixels = buffer;
    return image;
}

}  // namespace qv

extern "C" {

// Copies the given pixels, or fills the image with 255 when there are none. The caller's buffer is
// not kept.
qv_image_t* qv_image_create(uint16_t rows, uint16_t cols, uint16_t vertical_resolution, uint16_t horizontal_resolution,
                            const uint8_t* pixels, qv_impression_type_t impression_type) {
    const uint32_t n = uint32_t{rows} * cols;
    auto* buffer = static_cast<uint8_t*>(fx_malloc(n));
    if (buffer == nullptr) return nullptr;
    if (pixels != nullptr) std::memcpy(buffer, pixels, n);
    else std::memset(buffer, 255, n);
    return qv::image_adopt(rows, cols, vertical_resolution, horizontal_resolution, impression_type, buffer);
}

// Wraps the caller's memory without copying, so it must stay valid until the image is destroyed
// and release, if given, is called. On failure release is not called and the caller still owns the
// memory.
qv_image_t* qv_image_create_mre(uint16_t rows, uint16_t cols, uint16_t vertical_resolution,
                                uint16_t horizontal_resolution, uint8_t* pixels, qv_impression_type_t impression_type,
                                uint32_t capacity, int is_const, void (*release)(void*), void* release_context) {
    const uint32_t n = uint32_t{rows} * cols;
    // A capacity of 0 means exactly rows * cols. Otherwise the image must fit: 10 by 20 with a
    // capacity of 150 is refused.
    if (pixels == nullptr || (capacity != 0 && n > capacity)) return nullptr;
    qv_image_t* image = new_image(rows, cols, vertical_resolution, horizontal_resolution, impression_type);
    if (image == nullptr) return nullptr;
    image->pixels = pixels;
    image->is_reference = 1;
    image->capacity = capacity ? capacity : n;
    image->not_const = is_const == 0;
    image->release = release;
    image->release_context = release_context;
    return image;
}

// No release callback here, so nothing tells the caller when the image stops using the pixels.
qv_image_t* qv_image_create_mr(uint16_t rows, uint16_t cols, uint16_t vertical_resolution,
                               uint16_t horizontal_resolution, uint8_t* pixels, qv_impression_type_t impression_type) {
    return qv_image_create_mre(rows, cols, vertical_resolution, horizontal_resolution, pixels, impression_type, 0, 0,
                               nullptr, nullptr);
}

// Asks the renderer for the size, resolution and type now, but leaves the pixels unrendered until
// qv_image_get_pixels first needs them.
qv_image_t* qv_image_create_render(const qv_image_rendererI* renderer, void* arg1, uint32_t arg2, uint32_t arg3,
                                   void* arg4) {
    if (renderer == nullptr || renderer->create == nullptr) return nullptr;
    qv_image_t* image = new_image(0, 0, 0, 0, QV_IMPRESSION_TYPE_UNKNOWN);
    if (image == nullptr) return nullptr;
    if (renderer->create(arg1, arg2, arg3, arg4, &image->renderer_context, &image->rows, &image->cols,
                         &image->vertical_resolution, &image->horizontal_resolution, &image->impression_type) != 0) {
        // A plain free is enough: the renderer is not attached yet and the image owns nothing
        // else.
        fx_free(image);
        return nullptr;
    }
    image->renderer = renderer;
    // Computed again because new_image saw a size of 0 by 0.
    image->capacity = uint32_t{image->rows} * image->cols;
    return image;
}

// The copy owns its pixels even when the source only borrows them or has yet to render them.
// Fetching them may render the source, which is why it is not const.
qv_image_t* qv_image_copy(qv_image_t* image) {
    if (image == nullptr) return nullptr;
    const uint8_t* pixels = qv_image_get_pixels(image);
    if (pixels == nullptr) return nullptr;
    qv_quality_t* quality = nullptr;
    // Copied before the image is made; a failure here ends the call with nothing to undo, and a
    // later one has only this record to drop.
    if (image->quality != nullptr && (quality = qv_quality_copy(image->quality)) == nullptr) return nullptr;
    qv_image_t* copy = qv_image_create(image->rows, image->cols, image->vertical_resolution,
                                       image->horizontal_resolution, pixels, image->impression_type);
    if (copy == nullptr) {
        qv_quality_delete(quality);
        return nullptr;
    }
    copy->quality = quality;
    return copy;
}

qv_image_t* qv_image_retain(qv_image_t* image) { return qv::ref_retain(image); }
void qv_image_delete(qv_image_t* image) { qv::ref_release(image); }
uint32_t qv_image_get_num_refs(const qv_image_t* image) { return image ? image->num_refs : 0; }

// Unlike the reference count getter above, the plain getters from here on need a non-NULL image.
uint16_t qv_image_get_rows(const qv_image_t* image) { return image->rows; }
uint16_t qv_image_get_cols(const qv_image_t* image) { return image->cols; }
uint16_t qv_image_get_vertical_resolution(const qv_image_t* image) { return image->vertical_resolution; }
uint16_t qv_image_get_horizontal_resolution(const qv_image_t* image) { return image->horizontal_resolution; }
qv_impression_type_t qv_image_get_impression_type(const qv_image_t* image) { return image->impression_type; }
uint32_t qv_image_get_nbr_of_pixels(const qv_image_t* image) { return uint32_t{image->rows} * image->cols; }

// Returns the stored pixels, rendering them on the first call for an image made from a renderer.
// The buffer belongs to the image and must not be freed by the caller.
uint8_t* qv_image_get_pixels(qv_image_t* image) {
    if (image == nullptr) return nullptr;
    if (image->pixels != nullptr || image->renderer == nullptr) return image->pixels;
    const uint32_t n = uint32_t{image->rows} * image->cols;
    auto* buffer = static_cast<uint8_t*>(fx_malloc(n));
    if (buffer != nullptr) {
        if (image->renderer->render)
            (void)image->renderer->render(image->renderer_context, 0, 0, image->rows, image->cols, image->cols, buffer);
        else std::memset(buffer, 255, n);
        image->pixels = buffer;
        // The rendered buffer is the image's own, so destroy_image must free it.
        image->is_reference = 0;
    }
    // Runs even when the allocation failed: the renderer is then gone and later calls return NULL
    // without trying again.
    detach_renderer(image);
    return image->pixels;
}

void qv_image_set_quality_values(qv_image_t* image, qv_quality_t* quality) {
    // Retained before the old record is dropped, so setting the record already held does not
    // destroy it.
    qv_quality_retain(quality);
    qv_quality_delete(image->quality);
    image->quality = quality;
}

qv_quality_t* qv_image_get_quality_values(const qv_image_t* image) { return image->quality; }
// An image without a quality record reads as 0, which a caller cannot tell from a recorded 0.
uint8_t qv_image_get_quality(const qv_image_t* image) {
    return image->quality ? qv_quality_get_image_quality(image->quality) : 0;
}
uint16_t qv_image_get_fingerprint_area(const qv_image_t* image) {
    return image->quality ? qv_quality_get_area(image->quality) : 0;
}
uint8_t qv_image_get_fingerprint_condition(const qv_image_t* image) {
    return image->quality ? qv_quality_get_condition(image->quality) : 0;
}

}  // extern "C"
