/* Score model: one model score from a vector of unsigned 16-bit feature
 * scores and one record per feature. Scores sit on a common scale on which
 * 4096 is the neutral point (a vector exactly on every mean). */
#ifndef QV_ML_H
#define QV_ML_H

#include <stdint.h>

#include "fx_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One feature's record; means and scales are unsigned 16.16 fixed point. */
typedef struct qv_ml_feature_model_st {
    uint16_t min;   /* lower clamp of the feature score */
    uint16_t max;   /* upper clamp */
    uint32_t mean;  /* 65536 = 1.0 */
    uint32_t scale; /* spread; 0 switches the feature's terms off */
    int16_t w1;     /* weight of the linear term */
    int16_t w2;     /* weight of the quadratic term; ignored in a linear model */
} qv_ml_feature_model_t;

/* Model score 0..65535 of n features through exactly one of the linear and
 * the quadratic model arrays (n records each); 0 when both or neither is
 * given. mode 0 sums the weights as signed values, any other mode their
 * magnitudes; modes other than 0 and 2 divide the weight sum by 8, which
 * widens the deviation from 4096 about eightfold. */
FX_API uint16_t qv_ml_predict_linear_score(const uint16_t* features, const qv_ml_feature_model_t* linear,
                                           const qv_ml_feature_model_t* quadratic, uint8_t n, uint32_t mode);

#ifdef __cplusplus
}
#endif
#endif
