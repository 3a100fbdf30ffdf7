/* Verifiers: constant objects that turn an (enrolled, probe) template pair
 * into feature scores, and the score-model records that turn those scores
 * into one similarity score and a decision. */
#ifndef QV_VERIFIER_H
#define QV_VERIFIER_H

#include <stdint.h>

#include "fx_export.h"
#include "qv_alignment.h"
#include "qv_ml.h"
#include "qv_returncodes.h"
#include "qv_session.h"
#include "qv_template.h"

#ifdef __cplusplus
extern "C" {
#endif

/* False-accept levels, one false accept in 1, 2, 5, 10, ... 1000M; QV_FAR_Inf
 * is a level no decision reaches. */
typedef enum qv_far_e {
    QV_FAR_1 = 0,
    QV_FAR_2,
    QV_FAR_5,
    QV_FAR_10,
    QV_FAR_20,
    QV_FAR_50,
    QV_FAR_100,
    QV_FAR_200,
    QV_FAR_500,
    QV_FAR_1000,
    QV_FAR_2000,
    QV_FAR_5000,
    QV_FAR_10000,
    QV_FAR_20000,
    QV_FAR_50000,
    QV_FAR_100000,
    QV_FAR_200000,
    QV_FAR_500000,
    QV_FAR_1000000,
    QV_FAR_2M,
    QV_FAR_5M,
    QV_FAR_10M,
    QV_FAR_20M,
    QV_FAR_50M,
    QV_FAR_100M,
    QV_FAR_200M,
    QV_FAR_500M,
    QV_FAR_1000M,
    QV_FAR_Inf
} qv_far_t;

struct qv_vermodel_st;

typedef struct qv_verifierI_st {
    /* *scores: a vector allocated with malloc, released by the caller; *count
     * its length. *alignment: a seed or NULL on entry, the alignment found (the
     * caller's) on return. */
    qv_rc_t (*extract_feature_scores)(qv_session_t* session, const qv_template_t* enrolled,
                                      const qv_template_t* probe, uint16_t** scores, uint8_t* count,
                                      qv_alignment_t** alignment);
    /* Always writes *score (0 on every failure). */
    qv_rc_t (*verify_feature_scores)(qv_session_t* session, const qv_template_t* enrolled,
                                     const qv_template_t* probe, const uint16_t* scores, uint8_t count,
                                     const struct qv_vermodel_st* vermodel, uint16_t* score);
} qv_verifierI;

/* qv_ml_feature_model_t, one record per feature score, is in qv_ml.h. */

/* Row r: multitemplates of {1, 2, 4, 8, 16, 32, 64}[r] enrolled templates;
 * column c: false-accept level c. An entry is the score to exceed; 0xFFFF
 * marks an unsupported level. */
typedef uint16_t qv_verifier_thresholds_t[7][28];

/* Binds one verifier to one model (exactly one of the two set) and one
 * decision table. */
typedef struct qv_vermodel_st {
    const qv_verifierI* verifier;
    uint16_t variant;
    uint16_t nbr_of_features;
    const qv_ml_feature_model_t* linear_model;
    const qv_ml_feature_model_t* quadratic_model;
    uint32_t mode;
    const qv_verifier_thresholds_t* thresholds;
} qv_vermodel_t;

#ifdef __cplusplus
}
#endif
#endif
