// The image object's life cycle.
#include <cstring>

#include "fx_alloc.h"
#include "qv_image.h"
#include "qv_refcount.h"

namespace {

void destroy_image(qv_image_t* image) {
    if (image->release) image->release(image->release_context);
    if (!image->is_reference) fx_free(image->pixels);
    if (image->renderer && image->renderer->release) image->renderer->release(image->renderer_context);
    qv_quality_delete(image->quality);
    fx_free(image);
}

}  // namespace

extern "C" {

qv_image_t* qv_image_create(uint16_t rows, uint16_t cols, uint16_t vertical_resolution, uint16_t horizontal_resolution,
                            const uint8_t* pixels, qv_impression_type_t impression_type) {
    const uint32_t n = uint32_t{rows} * cols;
    auto* image = static_cast<qv_image_t*>(fx_calloc(1, sizeof(qv_image_t)));
    auto* buffer = static_cast<uint8_t*>(fx_malloc(n));
    if (image == nullptr || buffer == nullptr) {
        fx_free(image);
        fx_free(buffer);
        return nullptr;
    }
    if (pixels != nullptr)
        std::memcpy(buffer, pixels, n);
    else
        std::memset(buffer, 255, n);
    image->num_refs = 1;
    image->pixels = buffer;
    image->rows = rows;
    image->cols = cols;
    image->vertical_resolution = vertical_resolution;
    image->horizontal_resolution = horizontal_resolution;
    image->impression_type = impression_type;
    image->capacity = n;
    image->mr_state = QV_IMAGE_MR_HARD;
    image->destroy = destroy_image;
    return image;
}

qv_image_t* qv_image_retain(qv_image_t* image) { return qv::ref_retain(image); }
void qv_image_delete(qv_image_t* image) { qv::ref_release(image); }
uint32_t qv_image_get_num_refs(const qv_image_t* image) { return image ? image->num_refs : 0; }

}  // extern "C"
