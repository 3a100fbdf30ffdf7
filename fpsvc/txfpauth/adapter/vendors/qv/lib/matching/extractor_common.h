// Helpers shared by the extractor objects: the preferred-geometry rule of
// the embedded and spectral HR extractors, the minutiae order code and
// scoped images.
#pragma once
#include <cstdint>

#include "qv_extractor.h"

namespace qv::extractor {

// The geometry at which to extract: target 500 / divisor dpi, 1.3 times that
// on the 650-dpi sensor sizes unless ignore_scaling_key is set; sizes rounded
// to whole blocks, the aspect kept. Inputs unchanged when close enough.
void preferred_geometry(qv_session_t* session, const char* ignore_scaling_key, uint32_t divisor, uint16_t vres,
                        uint16_t hres, uint16_t rows, uint16_t cols, uint16_t* out_vres, uint16_t* out_hres,
                        uint16_t* out_rows, uint16_t* out_cols);

// The sort order of the minutiae from "qv.minutiae_order".
uint8_t minutiae_order(qv_session_t* session);

// An image reference, deleted with the scope.
struct OwnedImage {
    qv_image_t* p = nullptr;
    OwnedImage() = default;
    explicit OwnedImage(qv_image_t* q) : p(q) {}
    OwnedImage(const OwnedImage&) = delete;
    OwnedImage& operator=(const OwnedImage&) = delete;
    ~OwnedImage() { qv_image_delete(p); }
};

}  // namespace qv::extractor
