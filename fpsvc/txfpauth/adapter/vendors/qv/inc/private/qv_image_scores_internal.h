// Steps of the maker's image scores, apart so that tests, the model tool and
// the benchmarks can run each alone.
#pragma once
#include <cstdint>

#include "qv_image.h"
#include "qv_ml.h"
#include "qv_returncodes.h"

namespace qv {

inline constexpr int kScoreFeatures = 25;
inline constexpr int kSpectralFeatures = 22;
inline constexpr int kSpectralWindows = 100;

// An 8-bit image; pixel (r, c) is pixels[r * row_stride + c]. The measure
// relies on pixel_step being 1.
struct SpectralView {
    const uint8_t* pixels;
    int32_t rows;
    int32_t cols;
    int32_t row_stride;
    int32_t pixel_step;
};

// One window's findings; windows too flat to analyse hold only the variance.
struct SpectralWindow {
    uint32_t energy;       // low-frequency spectral energy
    uint32_t peaks;        // spectral peaks
    uint32_t ridge_peaks;  // peaks with a plausible ridge wavelength
    uint32_t sharp_peaks;  // sharp ridge peaks
    uint32_t unused;
    uint32_t variance;              // grey-level variance
    uint32_t has_peak;              // 1 with any peak
    uint32_t selected_power;        // power of the selected peak
    uint32_t wavelength_dominance;  // wavelength (1/256 px) << 16 | dominance byte
    uint32_t orientation;           // doubled angle of the selected peak, 1/256 turn
};
static_assert(sizeof(SpectralWindow) == 40);

// The 22 texture features of the 100 windows over the image centre, written
// to out[0..21]; the window records go to windows when it is not NULL.
// 0, or 9 when scratch memory is missing (nothing written).
uint32_t spectral_measure(const SpectralView& view, uint16_t* out, SpectralWindow* windows);

// One scoring geometry: its two models, their weighting mode and mapping.
struct ScoreModels {
    const qv_ml_feature_model_t* artificial;
    const qv_ml_feature_model_t* skin;
    uint32_t mode;
    bool falling;
};

// The 25-feature vector of an image at 500 dpi +- 8 (pixels, rows, cols) and
// the resolution it was taken at. 0, or the quality measure's or the
// allocation's internal code.
uint32_t score_features(const uint8_t* pixels, uint32_t rows, uint32_t cols, uint32_t resolution, uint16_t* f);

// The 25 features of an image at any resolution, resampled as the score
// functions do. QV_RC_OK, QV_RC_NOT_SUPPORTED for an unusable resolution,
// QV_RC_MEMORY_ALLOCATION_FAILED, or the quality measure's code converted.
qv_rc_t image_features(qv_image_t* image, uint16_t* f);

// Skin and artificial-finger scores 1..10,000 from a feature vector.
void map_scores(const ScoreModels& models, const uint16_t* f, uint16_t* skin, uint16_t* artificial);
// The mappings of one raw model score.
int32_t mapped_skin(int32_t raw, bool falling);
int32_t mapped_artificial(int32_t raw, bool falling);

// Wavelength in 1/256 pixel of a peak at (fu, fv) in 1/4096 bins of a 32 x 32
// window, or 0 when the peak lies within 1.684 cycles of the centre.
uint32_t peak_wavelength(int32_t fu, int32_t fv);
// A plausible ridge wavelength: 4.72 to 18 pixels.
bool is_ridge_wavelength(uint32_t wavelength);

// Whether the Part's own rules reject the figures (too little contrast, an
// unnaturally regular texture, no finger).
bool rejected(const uint16_t* f);

}  // namespace qv
