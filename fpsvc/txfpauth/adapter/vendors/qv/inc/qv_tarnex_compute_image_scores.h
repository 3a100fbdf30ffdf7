/* The maker's image scores, one function per sensor geometry: image quality
 * 1..100, finger area in units of 388 pixels at 500 dpi, condition, and skin
 * and artificial-finger scores 1..10,000 (higher looks more like a live
 * finger) from two quadratic score models over 25 image features.
 *
 * Images at other resolutions than 492..508 dpi are resampled first (halved,
 * doubled, or else brought to 500 dpi). Results: QV_RC_OK with all five
 * outputs written; QV_RC_INVALID_PARAMETER for a NULL pointer;
 * QV_RC_NOT_SUPPORTED for a vertical resolution of 0 or unequal vertical and
 * horizontal resolutions; QV_RC_MEMORY_ALLOCATION_FAILED without memory, or
 * the quality measure's code converted. Nothing is written on failure.
 * Quality, skin and artificial are 0 when the image has too little contrast,
 * an unnaturally regular texture or no finger; the area saturates at 255. */
#ifndef QV_TARNEX_COMPUTE_IMAGE_SCORES_H
#define QV_TARNEX_COMPUTE_IMAGE_SCORES_H

#include <stdint.h>

#include "fx_export.h"
#include "qv_image.h"
#include "qv_ml.h"
#include "qv_returncodes.h"
#include "qv_session.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef qv_rc_t (*QV_PTRFUN)(qv_session_t* session, qv_image_t* image, uint8_t* quality, uint8_t* area,
                             uint8_t* condition, uint16_t* skin_score, uint16_t* artificial_score);

/* Square medium sensors (mode 1 models, scores falling with the raw score). */
FX_API qv_rc_t qv_tarnex_compute_image_scores_sq_m(qv_session_t* session, qv_image_t* image, uint8_t* quality,
                                                   uint8_t* area, uint8_t* condition, uint16_t* skin_score,
                                                   uint16_t* artificial_score);
/* Square small, square extra small and rectangular medium sensors (mode 2,
 * rising). */
FX_API qv_rc_t qv_tarnex_compute_image_scores_sq_s(qv_session_t* session, qv_image_t* image, uint8_t* quality,
                                                   uint8_t* area, uint8_t* condition, uint16_t* skin_score,
                                                   uint16_t* artificial_score);
FX_API qv_rc_t qv_tarnex_compute_image_scores_sq_xs(qv_session_t* session, qv_image_t* image, uint8_t* quality,
                                                    uint8_t* area, uint8_t* condition, uint16_t* skin_score,
                                                    uint16_t* artificial_score);
FX_API qv_rc_t qv_tarnex_compute_image_scores_re_m(qv_session_t* session, qv_image_t* image, uint8_t* quality,
                                                   uint8_t* area, uint8_t* condition, uint16_t* skin_score,
                                                   uint16_t* artificial_score);

/* The 32 weights of the windows' triangular taper. */
FX_API extern const uint8_t spectral_measure_window[32];

/* Score models, 25 records each, record i for feature i. Artificial-finger
 * detection is not trained: see the README. */
FX_API extern const qv_ml_feature_model_t other_model_sq_m[25];
FX_API extern const qv_ml_feature_model_t skin_model_sq_m[25];
FX_API extern const qv_ml_feature_model_t other_model_sq_s[25];
FX_API extern const qv_ml_feature_model_t skin_model_sq_s[25];
FX_API extern const qv_ml_feature_model_t other_model_sq_xs[25];
FX_API extern const qv_ml_feature_model_t skin_model_sq_xs[25];
FX_API extern const qv_ml_feature_model_t other_model_re_m[25];
FX_API extern const qv_ml_feature_model_t skin_model_re_m[25];

#ifdef __cplusplus
}
#endif
#endif
