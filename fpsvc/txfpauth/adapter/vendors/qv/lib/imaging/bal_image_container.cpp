// The typed image container: header and pixels in one allocation, so a
// container is freed with one call and its pixel pointer never dangles.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bal_image.h"
#include "fx_alloc.h"

extern "C" {

bal_image_t* bal_image_create_ex(int32_t rows, int32_t cols, int32_t element_size, int32_t stride) {
    if (rows < 0 || cols < 0 || element_size < 0) return nullptr;
    if (int64_t{stride} < int64_t{cols} * element_size) return nullptr;
    // 64-bit size: rows x stride of two int32 values cannot wrap here. Pixel
    // offsets are int32, so the pixel memory stays within their range.
    const uint64_t bytes = uint64_t(rows) * uint64_t(stride);
    if (bytes > uint64_t(INT32_MAX)) return nullptr;
    auto* image = static_cast<bal_image_t*>(fx_malloc(std::size_t(bytes) + sizeof(bal_image_t)));
    if (image == nullptr) return nullptr;
    image->pixels = reinterpret_cast<uint8_t*>(image + 1);
    image->rows = rows;
    image->cols = cols;
    image->stride = stride;
    image->element_size = element_size;
    return image;
}

bal_image_t* bal_image_create(int32_t rows, int32_t cols, int32_t element_size) {
    const int64_t stride = int64_t{cols} * element_size;
    if (stride > INT32_MAX || stride < 0) return nullptr;
    return bal_image_create_ex(rows, cols, element_size, int32_t(stride));
}

void bal_image_delete(bal_image_t* image) { fx_free(image); }

void bal_image_clear(bal_image_t* image) {
    if (image == nullptr) return;
    std::memset(image->pixels, 0, std::size_t(image->rows) * std::size_t(image->stride));
}

void* bal_image_ptr(const bal_image_t* image, int32_t row, int32_t col) {
    return image->pixels + (int64_t{row} * image->stride + int64_t{col} * image->element_size);
}

int32_t bal_image_offset(const bal_image_t* image, int32_t row, int32_t col) {
    return int32_t(int64_t{row} * image->stride + int64_t{col} * image->element_size);
}

uint8_t* bal_images_1D_to_2D(uint8_t* base, int32_t rows, int32_t stride, uint8_t** out) {
    for (int32_t r = 0; r < rows; ++r) out[r] = base + int64_t{r} * stride;
    return base + int64_t{rows > 0 ? rows : 0} * stride;
}

}  // extern "C"
