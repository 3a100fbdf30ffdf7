// Shared pieces of the high-resolution spectral template, its extraction and
// its matcher: scratch ownership, the parameter block's encoder bytes, cell
// access and the block tiling of the components.
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "fx_alloc.h"
#include "qv_spectral_hr.h"

namespace qv::spectral_hr {

// Offsets in the parameter block of the encoder's per-component bytes.
constexpr std::size_t kParamMaxBitsAt = 14;
constexpr std::size_t kParamSubsamplingAt = 20;
constexpr std::size_t kParamBytes = 26;
constexpr uint32_t kMaxSubsampling = 7;
constexpr uint32_t kValidFlag = 6;  // byte of a cell holding the valid flag

static_assert(sizeof(qv_spectral_hr_extract_params_t) == kParamBytes);
static_assert(offsetof(qv_spectral_hr_extract_params_t, max_bits) == kParamMaxBitsAt);
static_assert(offsetof(qv_spectral_hr_extract_params_t, subsampling) == kParamSubsamplingAt);

inline uint8_t* cell(const qv_spectral_hr_template_t* t, uint32_t row, uint32_t col) {
    return t->cells + (std::size_t{row} * t->cols + col) * QV_SPECTRAL_HR_CELL_BYTES;
}

// Blocks of k x k cells tiling a rows x cols grid (edge blocks partial).
constexpr uint32_t blocks_along(uint32_t cells, uint32_t k) { return (cells + k - 1) / k; }

// Fixed set of allocations released together.
class Scratch {
public:
    Scratch() = default;
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    ~Scratch() {
        for (void* q : p_) fx_free(q);
    }
    // Zeroed arrays of the given byte sizes; false (nothing kept) when one
    // cannot be had.
    bool take(std::initializer_list<std::size_t> sizes) {
        std::size_t i = 0;
        bool ok = true;
        for (std::size_t s : sizes) {
            if (i == kSlots) return false;
            p_[i] = fx_calloc(s ? s : 1, 1);
            ok = ok && p_[i];
            ++i;
        }
        if (!ok)
            for (void*& q : p_) {
                fx_free(q);
                q = nullptr;
            }
        return ok;
    }
    template <typename T>
    T* get(std::size_t i) const {
        return static_cast<T*>(p_[i]);
    }

private:
    static constexpr std::size_t kSlots = 8;
    void* p_[kSlots] = {};
};

// Owner of a template object.
struct TemplateOwner {
    qv_spectral_hr_template_t* t = nullptr;
    explicit TemplateOwner(qv_spectral_hr_template_t* p = nullptr) : t(p) {}
    TemplateOwner(const TemplateOwner&) = delete;
    TemplateOwner& operator=(const TemplateOwner&) = delete;
    ~TemplateOwner() { qv_spectral_hr_destroy_template(t); }
    qv_spectral_hr_template_t* release() {
        qv_spectral_hr_template_t* p = t;
        t = nullptr;
        return p;
    }
};

}  // namespace qv::spectral_hr
