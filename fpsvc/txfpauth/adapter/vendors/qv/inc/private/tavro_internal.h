// Keypoint features inside the library: the forms of the exported calls that
// report what the exported signatures cannot (a failed descriptor pass, the
// quantisation of a template being written), and the small owner the keypoint
// files hold their scratch in.
#pragma once
#include <cstddef>
#include <cstdint>

#include "fx_alloc.h"
#include "qv_tavro.h"

// Descriptors as tavro_calculate_descriptors computes them; 0, or 9 when its
// gradient maps could not be allocated (out untouched), so the extractor
// never encodes keypoints without descriptors.
uint32_t tavro_calculate_descriptors_checked(const uint8_t* image, int32_t rows, int32_t cols,
                                             const tavro_corner_t* corners, uint32_t count, tavro_keypoint_t* out);

// tavro_encode_data with the quantisation and the quantisation-7 threshold
// given; 13 for a quantisation other than 0, 4, 5, 6, 7 before anything is
// allocated.
uint32_t tavro_encode_data_q(const tavro_template_t* tmpl, int32_t quantisation, int32_t threshold, uint8_t** buffer,
                             uint32_t* size);

namespace tavro {

// Stored descriptor bytes per keypoint at quantisation q; 0 when q is not
// supported.
constexpr uint32_t descriptor_bytes(int32_t q) {
    switch (q) {
        case 0: return 128;
        case 4:
        case 5: return 64;
        case 6: return 32;
        case 7: return 16;
        default: return 0;
    }
}

// One fx_alloc block of n elements of T, freed when the owner goes; release()
// hands it over.
template <typename T>
class Block {
public:
    Block() : p_(nullptr) {}
    explicit Block(std::size_t n) : p_(static_cast<T*>(fx_malloc(n ? n * sizeof(T) : 1))) {}
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    ~Block() { fx_free(p_); }
    T* get() const { return p_; }
    T& operator[](std::size_t i) const { return p_[i]; }
    explicit operator bool() const { return p_ != nullptr; }
    // Takes over p (an fx_alloc block), freeing what was held.
    void reset(T* p) {
        fx_free(p_);
        p_ = p;
    }
    T* release() {
        T* p = p_;
        p_ = nullptr;
        return p;
    }

private:
    T* p_;
};

}  // namespace tavro
