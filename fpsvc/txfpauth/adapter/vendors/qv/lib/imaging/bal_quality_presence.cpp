// Finger presence and the display enhancement.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "bal_block_stats.h"
#include "bal_crop.h"
#include "bal_filters.h"
#include "bal_medians.h"
#include "bal_normalize.h"
#include "bal_quality.h"
#include "bal_quality_internal.h"
#include "bal_scaling.h"
#include "bal_segment.h"
#include "fx_alloc.h"
#include "qv_returncodes.h"

namespace {

// Crop, segmentation and normalisation all take this block side, so the mask grid and the cropped
// image keep the same geometry.
constexpr uint32_t kEnhanceBlock = 12;
constexpr uint32_t kPresenceVariance = 20;

// Releases its buffer when the scope ends, which covers the early returns. It must not be copied,
// since both copies would free the same pointer.
struct Scratch {
    void* p = nullptr;
    ~Scratch() { fx_free(p); }
};

}  // namespace

namespace bal {

// Judges a centred window by the mean of its block variances. Unusable input gives QVI_OK with
// present false, so an error code here means that working memory ran out.
uint32_t finger_presence(const uint8_t* image, uint32_t rows, uint32_t cols, uint32_t scale, bool* present) {
    *present = false;
    if (image == nullptr || scale == 0 || scale > 16) return QVI_OK;
    // A scale above 16 would make the block side zero and the divisions below fail. Scale 1 gives
    // 16-pixel blocks in a window of at most 256 by 192, a grid of 16 by 12; scale 2 halves side
    // and window and keeps that grid.
    const uint32_t f = 16 / scale;
    const uint32_t R = std::min(256 / scale, rows), K = std::min(192 / scale, cols);
    const uint32_t br = R / f, bc = K / f;
    if (br == 0 || bc == 0) return QVI_OK;
    Scratch win, means, vars;
    win.p = fx_malloc(std::size_t(R) * K);
    means.p = fx_malloc(std::size_t(br) * bc);
    vars.p = fx_malloc(std::size_t(br) * bc * sizeof(uint16_t));
    if (win.p == nullptr || means.p == nullptr || vars.p == nullptr) return QVI_NO_MEMORY;
    auto* w = static_cast<uint8_t*>(win.p);
    bal_crop_image(image, int32_t(rows), int32_t(cols), int32_t(R), int32_t(K), int32_t((rows - R) / 2),
                   int32_t((cols - K) / 2), w);
    bal_median_uint8(w, R, K, w);
    if (scale == 1)
        for (int i = 0; i < 2; ++i)
            if (bal_blur_uint8(w, R, K, w) != QVI_OK) return QVI_NO_MEMORY;
    auto* m = static_cast<uint8_t*>(means.p);
    auto* v = static_cast<uint16_t*>(vars.p);
    bal_mean_blockwise_uint8(w, R, K, f, br, bc, m);
    bal_var_blockwise_uint8(w, R, K, m, f, br, bc, v);
    uint64_t sum = 0;
    // The mean is truncated before a strict comparison: with 192 blocks a sum of 4031 gives 20 and
    // no finger, while 4032 gives 21 and a finger.
    for (uint32_t i = 0; i < br * bc; ++i) sum += v[i];
    *present = sum / (uint64_t(br) * bc) > kPresenceVariance;
    return QVI_OK;
}

}  // namespace bal

extern "C" {

// Rejected images and scales also return 0.
int bal_finger_is_present_scale(const uint8_t* image, uint32_t rows, uint32_t cols, uint32_t scale) {
    bool present = false;
    // Without memory the answer can only be "no finger".
    if (bal::finger_presence(image, rows, cols, scale, &present) != QVI_OK) return 0;
    return present ? 1 : 0;
}

int bal_finger_is_present(const uint8_t* image, uint32_t rows, uint32_t cols) {
    return bal_finger_is_present_scale(image, rows, cols, 1);
}

uint32_t bal_enhance_quality(const uint8_t* image, uint32_t rows, uint32_t cols, uint32_t out_rows, uint32_t out_cols,
                             uint8_t* out) {
    if (image == nullptr || out == nullptr || rows > INT32_MAX || cols > INT32_MAX) return QVI_INVALID_PARAMETER;
    uint8_t* crop = nullptr;
    int32_t cr = 0, cc = 0, ro = 0, co = 0;
    const uint32_t rc =
        bal_crop_block_size(image, int32_t(rows), int32_t(cols), int32_t(kEnhanceBlock), &crop, &cr, &cc, &ro, &co);
    if (rc != QVI_OK) return rc;
    Scratch crop_owner, mask_owner;
    crop_owner.p = crop;
    bool present = false;
    // A presence test that ran out of memory must not read as "no finger".
    if (bal::finger_presence(crop, uint32_t(cr), uint32_t(cc), 1, &present) != QVI_OK) return QVI_NO_MEMORY;
    // An absent finger is a success with an all-255 output, so the return code alone does not
    // reveal it.
    if (!present) {
        std::memset(out, 255, std::size_t(out_rows) * out_cols);
        return QVI_OK;
    }
    // A positive presence test needs at least 16 pixels each way, so both block counts are at
    // least 1 here.
    const uint32_t br = uint32_t(cr) / kEnhanceBlock, bc = uint32_t(cc) / kEnhanceBlock;
    mask_owner.p = fx_malloc(std::size_t(br) * bc);
    if (mask_owner.p == nullptr) return QVI_NO_MEMORY;
    auto* mask = static_cast<uint8_t*>(mask_owner.p);
    // The mask is taken before the blur and normalisation overwrite crop in place.
    uint32_t e = bal_segment_image(crop, uint32_t(cr), uint32_t(cc), br, bc, kEnhanceBlock, mask);
    if (e != QVI_OK) return e;
    if ((e = bal_blur_uint8(crop, uint32_t(cr), uint32_t(cc), crop)) != QVI_OK) return e;
    if ((e = bal_normalize_globally(crop, cr, cc, mask, kEnhanceBlock, br, bc, 150, 300, crop)) != QVI_OK) return e;
    // Scaling comes last, so a failure in an earlier step returns with out untouched.
    bal_scale_bilinear(crop, uint32_t(cr), uint32_t(cc), out, out_rows, out_cols);
    return QVI_OK;
}

}  // extern "C"
