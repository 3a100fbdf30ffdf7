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

/* False-accept levels: one false accept in 1, 2, 5, 10, ... 1,000,000,000;
 * QV_FAR_Inf is a level never reached. */
typedef enum qv_far_e {
    QV_FAR_1 = 0,
    QV_FAR_2 = 1,
    QV_FAR_5 = 2,
    QV_FAR_10 = 3,
    QV_FAR_20 = 4,
    QV_FAR_50 = 5,
    QV_FAR_100 = 6,
    QV_FAR_200 = 7,
    QV_FAR_500 = 8,
    QV_FAR_1000 = 9,
    QV_FAR_2000 = 10,
    QV_FAR_5000 = 11,
    QV_FAR_10000 = 12,
    QV_FAR_20000 = 13,
    QV_FAR_50000 = 14,
    QV_FAR_100000 = 15,
    QV_FAR_200000 = 16,
    QV_FAR_500000 = 17,
    QV_FAR_1000000 = 18,
    QV_FAR_2M = 19,
    QV_FAR_5M = 20,
    QV_FAR_10M = 21,
    QV_FAR_20M = 22,
    QV_FAR_50M = 23,
    QV_FAR_100M = 24,
    QV_FAR_200M = 25,
    QV_FAR_500M = 26,
    QV_FAR_1000M = 27,
    QV_FAR_Inf = 28
} qv_far_t;

struct qv_vermodel_st;

typedef struct qv_verifierI_st {
    /* *scores: a vector allocated with malloc, released by the caller; *count
     * its length. *alignment: a seed or NULL on entry, the alignment found (the
     * caller's) on return. */
    qv_rc_t (*extract_feature_scores)(qv_session_t* session, const qv_template_t* enrolled, const qv_template_t* probe,
                                      uint16_t** scores, uint8_t* count, qv_alignment_t** alignment);
    /* Always writes *score (0 on every failure). */
    qv_rc_t (*verify_feature_scores)(qv_session_t* session, const qv_template_t* enrolled, const qv_template_t* probe,
                                     const uint16_t* scores, uint8_t count, const struct qv_vermodel_st* vermodel,
                                     uint16_t* score);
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

/* {1, 2, 4, 8, 16, 32, 64}: the template count of each threshold row. */
FX_API extern const uint8_t qv_verifier_multitemplate_sizes[7];

/* The common verify step: *score = the model score of the vector (0 first);
 * QV_RC_SENSOR_NOT_SUPPORTED when the vermodel has neither model. n is not
 * compared with the vermodel's feature count. */
FX_API qv_rc_t qv_verifier_verify_feature_scores(qv_session_t* session, const uint16_t* scores, uint8_t n,
                                                 const qv_vermodel_t* vermodel, uint16_t* score);

/* One comparison through one verifier and vermodel, without a seed. The
 * verifier's codes pass through; QV_RC_FATAL for a count other than the
 * vermodel's or a model-less vermodel. */
FX_API qv_rc_t qv_verifier_get_raw_similarity_score(qv_session_t* session, const qv_verifierI* verifier,
                                                    const qv_vermodel_t* vermodel, const qv_template_t* enrolled,
                                                    const qv_template_t* probe, uint16_t* score,
                                                    qv_alignment_t** alignment);

/* *decision 1 when the score exceeds the table's threshold for n enrolled
 * templates at the level, else 0; *threshold (may be NULL) the threshold.
 * Outputs stay reject / 0xFFFF on failure: QV_RC_NOT_SUPPORTED for no table
 * or an unsupported entry, QV_RC_FATAL for an unusable table,
 * QV_RC_INVALID_PARAMETER for no decision pointer or a level above 27. */
FX_API qv_rc_t qv_verifier_decision_from_score(qv_session_t* session, uint16_t score, uint8_t n, qv_far_t level,
                                               const qv_verifier_thresholds_t* table, uint32_t* decision,
                                               uint16_t* threshold);

/* First record of the NULL-terminated list with this verifier and variant. */
FX_API const qv_vermodel_t* qv_verifierI_get_vermodel(const qv_vermodel_t* const* list, const qv_verifierI* verifier,
                                                      uint16_t variant);

/* level + shift clamped to 0..27; QV_FAR_Inf unchanged. */
FX_API qv_far_t qv_far_shift(qv_far_t level, int16_t shift);

/* entry q = round(25 * sqrt(q)), q = 0..100 */
FX_API extern const uint8_t sqrt_quality[101];

/* 1 when the session's minutiae templates are extracted at 650 dpi (sensor
 * sizes 5 to 7 without "qv.embedded_extractor.ignore_scaling"), else 0. */
FX_API int qv_tavro_zyn_alignment_is_enlarged(qv_session_t* session);

/* Image quality (0 when none), rows and cols (192 when absent; either may be
 * NULL) of the idim part of an EHM or fusion template. */
FX_API qv_rc_t qv_ehm_get_image_quality(const qv_template_t* tmpl, uint16_t* rows, uint16_t* cols, uint8_t* quality);

/* The verifier objects and their operations. */
FX_API extern const qv_verifierI spectral_verifier;
FX_API extern const qv_verifierI ehm_verifier;
FX_API extern const qv_verifierI ehmhr_verifier;
FX_API extern const qv_verifierI spectral_hr_verifier;
FX_API extern const qv_verifierI zyn_verifier;
FX_API extern const qv_verifierI marlock_verifier;
FX_API extern const qv_verifierI tavro_verifier;
FX_API extern const qv_verifierI tavro_verifier_chained;

FX_API qv_rc_t qv_spectral_extract_feature_scores(qv_session_t* session, const qv_template_t* enrolled,
                                                  const qv_template_t* probe, uint16_t** scores, uint8_t* count,
                                                  qv_alignment_t** alignment);
FX_API qv_rc_t qv_spectral_verify_feature_scores(qv_session_t* session, const qv_template_t* enrolled,
                                                 const qv_template_t* probe, const uint16_t* scores, uint8_t count,
                                                 const qv_vermodel_t* vermodel, uint16_t* score);
FX_API qv_rc_t qv_ehm_extract_feature_scores(qv_session_t* session, const qv_template_t* enrolled,
                                             const qv_template_t* probe, uint16_t** scores, uint8_t* count,
                                             qv_alignment_t** alignment);
FX_API qv_rc_t qv_ehm_verify_feature_scores(qv_session_t* session, const qv_template_t* enrolled,
                                            const qv_template_t* probe, const uint16_t* scores, uint8_t count,
                                            const qv_vermodel_t* vermodel, uint16_t* score);
FX_API qv_rc_t qv_ehmhr_extract_feature_scores(qv_session_t* session, const qv_template_t* enrolled,
                                               const qv_template_t* probe, uint16_t** scores, uint8_t* count,
                                               qv_alignment_t** alignment);
FX_API qv_rc_t qv_spectral_hr_extract_feature_scores(qv_session_t* session, const qv_template_t* enrolled,
                                                     const qv_template_t* probe, uint16_t** scores, uint8_t* count,
                                                     qv_alignment_t** alignment);
FX_API qv_rc_t qv_spectral_hr_verify_feature_scores(qv_session_t* session, const qv_template_t* enrolled,
                                                    const qv_template_t* probe, const uint16_t* scores, uint8_t count,
                                                    const qv_vermodel_t* vermodel, uint16_t* score);
FX_API qv_rc_t qv_zyn_extract_feature_scores(qv_session_t* session, const qv_template_t* enrolled,
                                             const qv_template_t* probe, uint16_t** scores, uint8_t* count,
                                             qv_alignment_t** alignment);
FX_API qv_rc_t qv_zyn_verify_feature_scores(qv_session_t* session, const qv_template_t* enrolled,
                                            const qv_template_t* probe, const uint16_t* scores, uint8_t count,
                                            const qv_vermodel_t* vermodel, uint16_t* score);
FX_API qv_rc_t qv_marlock_extract_feature_scores(qv_session_t* session, const qv_template_t* enrolled,
                                                 const qv_template_t* probe, uint16_t** scores, uint8_t* count,
                                                 qv_alignment_t** alignment);
FX_API qv_rc_t qv_marlock_verify_feature_scores(qv_session_t* session, const qv_template_t* enrolled,
                                                const qv_template_t* probe, const uint16_t* scores, uint8_t count,
                                                const qv_vermodel_t* vermodel, uint16_t* score);
FX_API qv_rc_t qv_tavro_extract_feature_scores(qv_session_t* session, const qv_template_t* enrolled,
                                               const qv_template_t* probe, uint16_t** scores, uint8_t* count,
                                               qv_alignment_t** alignment);
FX_API qv_rc_t qv_tavro_verify_feature_scores(qv_session_t* session, const qv_template_t* enrolled,
                                              const qv_template_t* probe, const uint16_t* scores, uint8_t count,
                                              const qv_vermodel_t* vermodel, uint16_t* score);
FX_API qv_rc_t qv_tavro_chained_extract_feature_scores(qv_session_t* session, const qv_template_t* enrolled,
                                                       const qv_template_t* probe, uint16_t** scores, uint8_t* count,
                                                       qv_alignment_t** alignment);
FX_API qv_rc_t qv_tavro_chained_verify_feature_scores(qv_session_t* session, const qv_template_t* enrolled,
                                                      const qv_template_t* probe, const uint16_t* scores, uint8_t count,
                                                      const qv_vermodel_t* vermodel, uint16_t* score);

#ifdef __cplusplus
}
#endif
#endif
