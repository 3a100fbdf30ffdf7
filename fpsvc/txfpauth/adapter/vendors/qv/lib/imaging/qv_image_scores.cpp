// The maker's four image-score functions: resolution check and resampling,
// the quality figures, the spectral texture features, the two score models
// and their mapping onto 1..10,000, and the rejection rules.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "bal_quality.h"
#include "qv_image_scores_internal.h"
#include "qv_image_transforms.h"
#include "qv_tarnex_compute_image_scores.h"

namespace {

constexpr int32_t kNominalDpi = 500;
constexpr int32_t kDpiTolerance = 8;
constexpr uint32_t kAreaUnit_px = 388;
constexpr int32_t kMaxScore = 10000;
constexpr int32_t kScoreSpan = 9999;
constexpr int32_t kFallingArtificialZero = 15000;
constexpr int32_t kFallingSkinZero = 22000;
constexpr int32_t kRisingSkinFloor = 500;
constexpr int32_t kRisingSkinSpan = 9500;
constexpr int32_t kRisingArtificialSpan = 15000;
constexpr uint16_t kMinContrastClass = 4;
constexpr uint16_t kRegularWavelengthSpread = 30;

bool near_nominal(int32_t dpi) { return std::abs(dpi - kNominalDpi) <= kDpiTolerance; }

// Reached only for images outside 492..508 dpi. Halving or doubling is preferred when it lands in
// that band, which keeps the scale factor simple: 992 becomes 496 and 250 becomes 500, while 300
// goes to 500.
int32_t target_resolution(int32_t res) {
    if (near_nominal(res / 2)) return res / 2;
    if (near_nominal(2 * res)) return 2 * res;
    return kNominalDpi;
}

// Outputs are written only after the features succeed, so on an error return the caller's values
// are unchanged. The session is checked for null and not used further.
qv_rc_t compute(const qv::ScoreModels& models, qv_session_t* session, qv_image_t* image, uint8_t* quality,
                uint8_t* area, uint8_t* condition, uint16_t* skin, uint16_t* artificial) {
    if (session == nullptr || image == nullptr || quality == nullptr || area == nullptr || condition == nullptr ||
        skin == nullptr || artificial == nullptr)
        return QV_RC_INVALID_PARAMETER;
    uint16_t f[qv::kScoreFeatures] = {};
    const qv_rc_t rc = qv::image_features(image, f);
    if (rc != QV_RC_OK) return rc;
    uint16_t s = 0, a = 0;
    qv::map_scores(models, f, &s, &a);
    // Rejection zeroes the quality and both scores but keeps area and condition, and the call
    // still returns QV_RC_OK, so callers must look at the values to notice it. Area saturates at
    // 255 units.
    const bool reject = qv::rejected(f);
    *quality = reject ? 0 : uint8_t(f[0]);
    *area = uint8_t(std::min<uint16_t>(f[1], UINT8_MAX));
    *condition = uint8_t(f[2]);
    *skin = reject ? 0 : s;
    *artificial = reject ? 0 : a;
    return QV_RC_OK;
}

}  // namespace

namespace qv {

// Fills f for an image of equal, non-zero resolution in both directions. Images near 500 dpi are
// measured directly; others go through a temporary copy, and res is updated with it because the
// area feature depends on the resolution actually measured.
qv_rc_t image_features(qv_image_t* image, uint16_t* f) {
    int32_t res = qv_image_get_vertical_resolution(image);
    if (res == 0 || qv_image_get_horizontal_resolution(image) != res) return QV_RC_NOT_SUPPORTED;
    qv_image_t* resampled = nullptr;
    qv_image_t* measured = image;
    if (!near_nominal(res)) {
        res = target_resolution(res);
        resampled = qv_image_scale_res(image, uint16_t(res), uint16_t(res));
        if (resampled == nullptr) return QV_RC_MEMORY_ALLOCATION_FAILED;
        measured = resampled;
    }
    const uint8_t* pixels = qv_image_get_pixels(measured);
    const uint32_t rc = pixels == nullptr ? QVI_NO_MEMORY
                                          : score_features(pixels, qv_image_get_rows(measured),
                                                           qv_image_get_cols(measured), uint32_t(res), f);
    // The pixel pointer was obtained from the measured image, so the copy may go only after
    // scoring has finished. The caller's own image is not deleted here.
    qv_image_delete(resampled);
    return rc == QVI_OK ? QV_RC_OK : qv_rc_convert_from_qvi(rc);
}

// Layout of f: 0 quality, 1 area, 2 condition, and from 3 on the 22 spectral statistics. The
// models and the rejection rules index it by position, so the order must not change. It is cleared
// first, so an early failure leaves zeros.
uint32_t score_features(const uint8_t* pixels, uint32_t rows, uint32_t cols, uint32_t resolution, uint16_t* f) {
    std::fill(f, f + kScoreFeatures, uint16_t{0});
    if (resolution == 0) return QVI_INVALID_PARAMETER;
    uint8_t quality = 0, condition = 0;
    uint32_t area = 0;
    const uint32_t rc = bal_image_quality_scale(pixels, rows, cols, &quality, &area, &condition, 1);
    if (rc != QVI_OK) return rc;
    f[0] = quality;
    // Units of 388 pixels at 500 dpi; taken in 64 bits so large images do not wrap.
    const uint64_t pixels_at_res = std::min<uint64_t>(area, uint64_t(rows) * cols);
    // Multiplying before dividing keeps the precision. An area of 38,800 pixels gives 100 units at
    // 500 dpi; at 492 dpi the factor is 508 and the result 103, since each pixel covers more skin.
    const uint64_t units = pixels_at_res * (250000 / resolution) / kAreaUnit_px / resolution;
    f[1] = uint16_t(std::min<uint64_t>(units, UINT16_MAX));
    f[2] = condition;
    // The stride equals cols, so the rows must be packed without padding.
    const SpectralView view{pixels, int32_t(rows), int32_t(cols), int32_t(cols), 1};
    return spectral_measure(view, f + 3, nullptr);
}

// Falling models give high scores for low raw values: 0 maps to 10,000, 11,000 to 5,000, and
// 22,000 or more to 1. Rising ones start at 500, which maps to 1, and reach 10,000 at raw 10,000.
int32_t mapped_skin(int32_t raw, bool falling) {
    if (falling) return std::max(1, 1 - (raw - kFallingSkinZero) * kScoreSpan / kFallingSkinZero);
    return std::min(kMaxScore, std::max(1, (raw - kRisingSkinFloor) * kScoreSpan / kRisingSkinSpan + 1));
}

// Same scheme with other anchors: falling runs from 10,000 at raw 0 down to 1 at 15,000, rising
// from 1 at raw 0 up to the cap at 15,000. Raw 7,500 gives 5,000 either way.
int32_t mapped_artificial(int32_t raw, bool falling) {
    if (falling) return std::max(1, 1 - (raw - kFallingArtificialZero) * kScoreSpan / kFallingArtificialZero);
    return std::min(kMaxScore, raw * kScoreSpan / kRisingArtificialSpan + 1);
}

// Both models read the same features, and one falling flag sets the direction for both mappings.
void map_scores(const ScoreModels& models, const uint16_t* f, uint16_t* skin, uint16_t* artificial) {
    const int32_t raw_a = qv_ml_predict_linear_score(f, nullptr, models.artificial, kScoreFeatures, models.mode);
    const int32_t raw_s = qv_ml_predict_linear_score(f, nullptr, models.skin, kScoreFeatures, models.mode);
    *skin = uint16_t(mapped_skin(raw_s, models.falling));
    *artificial = uint16_t(mapped_artificial(raw_a, models.falling));
}

bool rejected(const uint16_t* f) {
    // A contrast class below 4 means at least 75 of the 100 windows have a variance under 128. The
    // second test catches textures too regular in both respects: f[12] is the wavelength spread in
    // 1/128 pixel, so 30 is about 0.23 pixel, and f[14] is the spread of orientation differences
    // between neighbouring windows.
    return f[24] < kMinContrastClass || (f[12] <= kRegularWavelengthSpread && f[14] == 0) || f[0] == 0;
}

}  // namespace qv

extern "C" {

qv_rc_t qv_tarnex_compute_image_scores_sq_m(qv_session_t* session, qv_image_t* image, uint8_t* quality, uint8_t* area,
                                            uint8_t* condition, uint16_t* skin_score, uint16_t* artificial_score) {
    // The only one of the four entry points that uses mode 1 and the falling mappings; the other
    // three use mode 2 and rising ones. Model tables, mode and direction belong together.
    static constexpr qv::ScoreModels kModels{other_model_sq_m, skin_model_sq_m, 1, true};
    return compute(kModels, session, image, quality, area, condition, skin_score, artificial_score);
}

qv_rc_t qv_tarnex_compute_image_scores_sq_s(qv_session_t* session, qv_image_t* image, uint8_t* quality, uint8_t* area,
                                            uint8_t* condition, uint16_t* skin_score, uint16_t* artificial_score) {
    static constexpr qv::ScoreModels kModels{other_model_sq_s, skin_model_sq_s, 2, false};
    return compute(kModels, session, image, quality, area, condition, skin_score, artificial_score);
}

qv_rc_t qv_tarnex_compute_image_scores_sq_xs(qv_session_t* session, qv_image_t* image, uint8_t* quality, uint8_t* area,
                                             uint8_t* condition, uint16_t* skin_score, uint16_t* artificial_score) {
    static constexpr qv::ScoreModels kModels{other_model_sq_xs, skin_model_sq_xs, 2, false};
    return compute(kModels, session, image, quality, area, condition, skin_score, artificial_score);
}

qv_rc_t qv_tarnex_compute_image_scores_re_m(qv_session_t* session, qv_image_t* image, uint8_t* quality, uint8_t* area,
                                            uint8_t* condition, uint16_t* skin_score, uint16_t* artificial_score) {
    static constexpr qv::ScoreModels kModels{other_model_re_m, skin_model_re_m, 2, false};
    return compute(kModels, session, image, quality, area, condition, skin_score, artificial_score);
}

}  // extern "C"
