// The memory-reference protocol of the image object: a consumer that is
// the only holder of a weak image may take its pixel buffer over, or have it
// dropped early, instead of copying it.
#include <cstdlib>

#include "fx_alloc.h"
#include "qv_image.h"

extern "C" {

// A recorded capacity wins over rows x cols, as the buffer may be larger than the image it holds.
uint32_t qv_image_get_mr_size(const qv_image_t* image) {
    return image->capacity ? image->capacity : uint32_t{image->rows} * image->cols;
}

// The flag is stored inverted, so a zeroed field reads as constant.
int qv_image_get_mr_const(const qv_image_t* image) { return image->not_const == 0; }
void qv_image_set_mr_const(qv_image_t* image, int is_const) { image->not_const = is_const == 0; }

// Steps down from hard only; a soft or weak image keeps its state.
void qv_image_mr_soft(qv_image_t* image) {
    if (image->mr_state == QV_IMAGE_MR_HARD) image->mr_state = QV_IMAGE_MR_SOFT;
}
// Acts on a soft image only, so a hard one must pass through qv_image_mr_soft first.
// qv_image_mr_weak below skips that order.
void qv_image_mr_weakify(qv_image_t* image) {
    if (image->mr_state == QV_IMAGE_MR_SOFT) image->mr_state = QV_IMAGE_MR_WEAK;
}
void qv_image_mr_weak(qv_image_t* image) { image->mr_state = QV_IMAGE_MR_WEAK; }
int qv_image_is_mr_weak(const qv_image_t* image) { return image->mr_state == QV_IMAGE_MR_WEAK; }

// With a release function, the buffer passes to the caller, who must have read the pixel pointer
// beforehand and later frees it with that function. With null, the buffer is dropped here. Returns
// 1 if the image gave its pixels up, otherwise 0 with the image unchanged.
int qv_image_mr_release(qv_image_t* image, void (*release)(void*)) {
    if (image == nullptr || image->num_refs != 1 || image->mr_state != QV_IMAGE_MR_WEAK) return 0;
    if (release != nullptr) {
        if (image->pixels == nullptr || image->renderer != nullptr) return 0;
        if (!image->is_reference) {
            if (release != &std::free) return 0;
        } else {
            // The new holder will call the function on the pixel pointer, so the stored context
            // must be that same pointer.
            if (release != image->release || image->release_context != image->pixels) return 0;
            image->release = nullptr;
            image->release_context = nullptr;
        }
        image->pixels = nullptr;
        return 1;
    }
    if (image->renderer != nullptr) {
        if (image->renderer->release) image->renderer->release(image->renderer_context);
        image->renderer = nullptr;
        image->renderer_context = nullptr;
    } else if (image->pixels == nullptr) {
        return 0;
    } else if (!image->is_reference) {
        fx_free(image->pixels);
    } else {
        // Borrowed pixels without a release function cannot be dropped from here.
        if (image->release == nullptr) return 0;
        image->release(image->release_context);
        // Cleared so that the callback cannot run a second time for this image.
        image->release = nullptr;
        image->release_context = nullptr;
    }
    image->pixels = nullptr;
    return 1;
}

}  // extern "C"
