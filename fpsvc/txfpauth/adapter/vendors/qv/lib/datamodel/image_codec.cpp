// The image template (type 71, "QVIT") of an image, and the sensor size
// class of an image size.
#include <cstdlib>

#include "fx_alloc.h"
#include "qv_fusion.h"
#include "qv_image.h"
#include "qv_template.h"

namespace {

// Areas are in pixels at 500 dpi and pair by index with the sizes table below.
constexpr uint32_t kSquareAreas[7] = {87320, 38809, 24838, 16397, 13055, 9702, 6209};
constexpr uint32_t kSquareSizes[7] = {1, 2, 3, 4, 5, 6, 7};
// The zero entries take part in the search as well: a rectangular area below 5822 lies nearer to 0
// than to 11643 and yields size 0.
constexpr uint32_t kRectangularAreas[7] = {87320, 0, 0, 15524, 11643, 0, 0};
constexpr uint32_t kRectangularSizes[7] = {1, 0, 0, 8, 9, 0, 0};

// Truncates, so 192 pixels at 508 dpi become 96000 / 508 = 188. A resolution of 0 gives 0 rather
// than a division by zero.
uint16_t at_500(uint16_t size, uint16_t resolution) {
    return resolution ? uint16_t(uint32_t{size} * 500 / resolution) : 0;
}

}  // namespace

extern "C" {

qv_rc_t qv_image_encode(qv_image_t* image, qv_template_t** out) {
    if (uint32_t{image->rows} * image->cols == 0) return QV_RC_WRONG_DATA_FORMAT;
    const uint8_t* pixels = qv_image_get_pixels(image);
    if (pixels == nullptr) return QV_RC_MEMORY_ALLOCATION_FAILED;
    uint8_t* bytes = nullptr;
    uint32_t length = 0;
    if (qv_fusion_qvimage_encode(pixels, image->rows, image->cols, image->horizontal_resolution,
                                 image->vertical_resolution, uint8_t(image->impression_type), &bytes, &length) != 0)
        return QV_RC_MEMORY_ALLOCATION_FAILED;
    // The encoded bytes are freed right after this call, on success and failure alike, so the
    // template must hold its own copy.
    qv_template_t* tmpl = qv_template_create(QV_TEMPLATE_QV_IMAGE, bytes, length);
    std::free(bytes);
    if (tmpl == nullptr) return QV_RC_MEMORY_ALLOCATION_FAILED;
    *out = tmpl;
    return QV_RC_OK;
}

// Clears the output first, so a failed decode leaves null there; qv_image_encode leaves its output
// untouched on failure.
qv_rc_t qv_image_decode(const qv_template_t* tmpl, qv_image_t** out) {
    *out = nullptr;
    if (qv_template_get_type(tmpl) != QV_TEMPLATE_QV_IMAGE) return QV_RC_NOT_SUPPORTED;
    const uint8_t* pixels = nullptr;
    uint16_t rows = 0, cols = 0, hres = 0, vres = 0;
    uint8_t impression = 0;
    // The parts come out with the horizontal resolution first, while qv_image_create takes the
    // vertical one first.
    if (qv_fusion_qvimage_to_parts(qv_template_get_data(tmpl), qv_template_get_data_size(tmpl), &pixels, &rows, &cols,
                                   &hres, &vres, &impression) != 0)
        return QV_RC_WRONG_DATA_FORMAT;
    *out = qv_image_create(rows, cols, vres, hres, pixels, qv_impression_type_t(impression));
    return *out ? QV_RC_OK : QV_RC_MEMORY_ALLOCATION_FAILED;
}

uint32_t qv_image_size_to_sensor_size(uint16_t rows, uint16_t cols, uint16_t vertical_resolution,
                                      uint16_t horizontal_resolution) {
    const uint32_t r = at_500(rows, vertical_resolution), c = at_500(cols, horizontal_resolution);
    const uint32_t shorter = r < c ? r : c, longer = r < c ? c : r, area = shorter * longer;
    // Square means the shorter side is at least 61 percent of the longer, in whole percent. 160 x
    // 160 at 500 dpi has area 25600, nearest to 24838, so size 3; 192 x 80 is 41 percent, area
    // 15360, nearest to 15524, so size 8.
    const bool square = longer != 0 && shorter * 100 / longer > 60;
    const uint32_t* areas = square ? kSquareAreas : kRectangularAreas;
    const uint32_t* sizes = square ? kSquareSizes : kRectangularSizes;
    int best = 0;
    uint32_t best_d = UINT32_MAX;
    for (int i = 0; i < 7; ++i) {
        const uint32_t d = areas[i] > area ? areas[i] - area : area - areas[i];
        // The strict comparison keeps the earlier entry on a tie.
        if (d < best_d) best_d = d, best = i;
    }
    return sizes[best];
}

uint32_t qv_image_get_sensor_size(const qv_image_t* image) {
    return qv_image_size_to_sensor_size(image->rows, image->cols, image->vertical_resolution,
                                        image->horizontal_resolution);
}

}  // extern "C"
