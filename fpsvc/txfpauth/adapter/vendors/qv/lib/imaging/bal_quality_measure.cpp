// Quality figures of a fingerprint image: the ridge/valley condition, the
// orientation-coherence quality with the finger area, and the driver that
// measures all three on the image trimmed to whole blocks.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "bal_crop.h"
#include "bal_medians.h"
#include "bal_normalize.h"
#include "bal_orientation.h"
#include "bal_quality.h"
#include "bal_quality_internal.h"
#include "bal_segment.h"
#include "fx_alloc.h"
#include "qv_returncodes.h"

namespace {

// Measures a fingerprint image in one run: trim to whole blocks, look for a finger, build a block
// mask, take the bright share, normalise, then derive quality and area from the orientation
// coherence. Outputs are set to 0 before the work starts, so an image without a finger returns
// QVI_OK with zeros. The order matters, because normalising overwrites the trimmed image that the
// bright share is taken from. The block side here is in pixels at scale 1.
constexpr uint32_t kQualityBlock_px = 12;
constexpr uint32_t kConditionStretch_pct = 5;
constexpr uint8_t kBrightGrey = 128;
constexpr uint8_t kNormalizeMean = 150;
constexpr uint32_t kNormalizeDeviation = 120;
// Mean block quality at which the image quality is 1, and the span to 100.
constexpr int64_t kQualityFloor = 30;
constexpr int64_t kQualitySpan = 60;

// Frees its buffer on every return path. It must not be copied, since both copies would free the
// same pointer.
struct Scratch {
    void* p = nullptr;
    ~Scratch() { fx_free(p); }
};

// The block loops index pixels without further bounds checks and rely on this. The products are
// 64-bit so that a large grid cannot wrap and pass.
bool grid_fits(uint32_t rows, uint32_t cols, uint32_t br, uint32_t bc, uint32_t bs) {
    return bs > 0 && uint64_t(br) * bs <= rows && uint64_t(bc) * bs <= cols;
}

}  // namespace

namespace bal {

// Maps 0..255 to 1..99: 0 gives 1, 128 gives 49 + 1 = 50, and 255 gives 98 + 1 = 99.
uint8_t block_quality(uint8_t c) { return uint8_t(((uint32_t(c) * 99) >> 8) + 1); }

}  // namespace bal

extern "C" {

uint32_t bal_image_quality_cond(const uint8_t* image, uint32_t rows, uint32_t cols, uint32_t block_rows,
                                uint32_t block_cols, uint32_t bs, const uint8_t* mask, uint8_t* condition) {
    if (condition == nullptr) return QVI_INVALID_PARAMETER;
    *condition = 0;
    if (image == nullptr || mask == nullptr || rows > INT32_MAX || cols > INT32_MAX ||
        !grid_fits(rows, cols, block_rows, block_cols, bs))
        return QVI_INVALID_PARAMETER;
    Scratch copy;
    copy.p = fx_malloc(std::max<std::size_t>(std::size_t(rows) * cols, 1));
    if (copy.p == nullptr) return QVI_NO_MEMORY;
    auto* px = static_cast<uint8_t*>(copy.p);
    // Filtering and stretching go into a private copy, so the caller's image stays usable for the
    // later steps.
    bal_median_uint8(image, rows, cols, px);
    bal_stretch(px, int32_t(rows), int32_t(cols), kConditionStretch_pct, px);
    uint64_t bright = 0, counted = 0;
    // Blocks on the grid border have no four neighbours, so grids under 3 x 3 count nothing.
    for (uint32_t br = 1; br + 1 < block_rows; ++br)
        for (uint32_t bc = 1; bc + 1 < block_cols; ++bc) {
            const std::size_t k = std::size_t(br) * block_cols + bc;
            // A block counts when it and its four direct neighbours are all in the mask, which
            // leaves out the rim of the finger.
            if (!mask[k] || !mask[k - 1] || !mask[k + 1] || !mask[k - block_cols] || !mask[k + block_cols]) continue;
            for (uint32_t r = br * bs; r < (br + 1) * bs; ++r) {
                const uint8_t* row = px + std::size_t(r) * cols + std::size_t(bc) * bs;
                for (uint32_t c = 0; c < bs; ++c) bright += row[c] >= kBrightGrey;
            }
            counted += uint64_t(bs) * bs;
        }
    // With one counted block of 12 x 12 and 90 bright pixels this is 9000 / 144 = 62. With nothing
    // counted the condition stays 0.
    if (counted > 0) *condition = uint8_t(bright * 100 / counted);
    return QVI_OK;
}

uint32_t bal_image_quality_qual(const uint8_t* image, uint32_t rows, uint32_t cols, uint32_t block_rows,
                                uint32_t block_cols, uint32_t bs, const uint8_t* mask, const uint8_t* coherence,
                                uint32_t uncropped_rows, uint32_t uncropped_cols, uint8_t* quality, uint32_t* area,
                                uint32_t scale) {
    if (quality == nullptr || area == nullptr) return QVI_INVALID_PARAMETER;
    *quality = 0;
    *area = 0;
    if (mask == nullptr || (coherence == nullptr && image == nullptr) ||
        !grid_fits(rows, cols, block_rows, block_cols, bs))
        return QVI_INVALID_PARAMETER;
    const std::size_t blocks = std::size_t(block_rows) * block_cols;
    Scratch owned;
    // Coherence is computed from the image when the caller has none; the scale matters in this
    // case alone.
    if (coherence == nullptr) {
        owned.p = fx_malloc(std::max<std::size_t>(blocks, 1));
        if (owned.p == nullptr) return QVI_NO_MEMORY;
        auto* coh = static_cast<uint8_t*>(owned.p);
        const uint32_t rc =
            bal_ridge_orientation_coherence_scale(image, rows, cols, coh, mask, block_rows, block_cols, bs, scale);
        if (rc != QVI_OK) return rc;
        coherence = coh;
    }
    int64_t n = 0, sum = 0;
    for (std::size_t k = 0; k < blocks; ++k)
        if (mask[k]) {
            ++n;
            sum += bal::block_quality(coherence[k]);
        }
    // An empty mask is not an error: both results stay 0, and the divisions below never see a zero
    // count or an empty grid.
    if (n == 0) return QVI_OK;
    // Ten blocks with a sum of 600 give (600 - 300) * 100 / 60 / 10 = 50. A mean below the floor
    // turns negative and is raised to 1, so a quality of 0 is kept for an empty mask.
    const int64_t q = ((sum - kQualityFloor * n) * 100 / kQualitySpan) / n;
    *quality = uint8_t(std::clamp<int64_t>(q, 1, 100));
    // The finger's pixel count scaled from the block grid to the uncropped size.
    const uint64_t grid_cols_px = uint64_t(block_cols) * bs, grid_rows_px = uint64_t(block_rows) * bs;
    // Multiplying before each division keeps the precision: 50 blocks of 12 in a 10 x 10 grid, for
    // an uncropped 125 x 125, give 900000 / 120 = 7500, then 937500 / 120 = 7812.
    const uint64_t a = uint64_t(bs) * bs * uncropped_cols * uint64_t(n) / grid_cols_px * uncropped_rows / grid_rows_px;
    *area = uint32_t(std::min<uint64_t>(a, UINT32_MAX));
    return QVI_OK;
}

uint32_t bal_image_quality_scale(const uint8_t* image, uint32_t rows, uint32_t cols, uint8_t* quality, uint32_t* area,
                                 uint8_t* condition, uint32_t scale) {
    if (quality == nullptr || area == nullptr || condition == nullptr) return QVI_INVALID_PARAMETER;
    *quality = 0;
    *area = 0;
    *condition = 0;
    if (image == nullptr || (scale != 1 && scale != 2) || rows > INT32_MAX || cols > INT32_MAX)
        return QVI_INVALID_PARAMETER;
    // The block side is 12 at scale 1 and 6 at scale 2. An image smaller than one block is
    // reported as QVI_OK with zeros.
    const uint32_t b = kQualityBlock_px / scale;
    if (rows < b || cols < b) return QVI_OK;
    uint8_t* crop = nullptr;
    int32_t cr = 0, cc = 0, ro = 0, co = 0;
    uint32_t rc = bal_crop_block_size(image, int32_t(rows), int32_t(cols), int32_t(b), &crop, &cr, &cc, &ro, &co);
    if (rc != QVI_OK) return rc;
    Scratch crop_owner, mask_owner;
    // From here on the trimmed image is released on every return.
    crop_owner.p = crop;
    const uint32_t crows = uint32_t(cr), ccols = uint32_t(cc);
    bool present = false;
    // Missing memory must not read as "no finger".
    if (bal::finger_presence(crop, crows, ccols, scale, &present) != QVI_OK) return QVI_NO_MEMORY;
    if (!present) return QVI_OK;
    const uint32_t br = crows / b, bc = ccols / b;
    mask_owner.p = fx_malloc(std::size_t(br) * bc);
    if (mask_owner.p == nullptr) return QVI_NO_MEMORY;
    auto* mask = static_cast<uint8_t*>(mask_owner.p);
    if ((rc = bal_segment_image_scale(crop, crows, ccols, br, bc, b, mask, scale)) != QVI_OK) return rc;
    // The condition and the orientation quality are measured as far as they go; their codes do not
    // stop the figures that did come out.
    (void)bal_image_quality_cond(crop, crows, ccols, br, bc, b, mask, condition);
    // The trimmed image is normalised in place, so the condition has to be measured before this
    // line and the coherence after it.
    rc = bal_normalize_locally(crop, cr, cc, mask, b, br, bc, kNormalizeMean, kNormalizeDeviation, crop);
    if (rc != QVI_OK) return rc;
    (void)bal_image_quality_qual(crop, crows, ccols, br, bc, b, mask, nullptr, rows, cols, quality, area, scale);
    return QVI_OK;
}

uint32_t bal_image_quality(const uint8_t* image, uint32_t rows, uint32_t cols, uint8_t* quality, uint32_t* area,
                           uint8_t* condition) {
    return bal_image_quality_scale(image, rows, cols, quality, area, condition, 1);
}

}  // extern "C"
