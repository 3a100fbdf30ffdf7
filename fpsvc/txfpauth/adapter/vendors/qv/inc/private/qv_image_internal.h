// Internal constructor of the image object.
#pragma once
#include <cstdint>

#include "qv_image.h"

namespace qv {

// A new owning image around buffer (rows x cols bytes from fx_malloc),
// which it takes over; on failure the buffer is freed and NULL returned.
qv_image_t* image_adopt(uint16_t rows, uint16_t cols, uint16_t vertical_resolution, uint16_t horizontal_resolution,
                        qv_impression_type_t impression_type, uint8_t* buffer);

}  // namespace qv
