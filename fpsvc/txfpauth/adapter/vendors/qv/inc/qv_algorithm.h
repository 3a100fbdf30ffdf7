/* The algorithm object: a session, a chain of links, the template type it
 * stands for, the sensor's type and size class, three switchable features,
 * the multitemplate configuration and the verifier models. It extracts
 * templates link by link, builds and updates multitemplates, and verifies
 * probes through a replaceable chain-match function. Reference counted; a
 * session holds at most one algorithm (as its context 11). */
#ifndef QV_ALGORITHM_H
#define QV_ALGORITHM_H

#include <stdint.h>

#include "fx_export.h"
#include "qv_algorithm_link.h"
#include "qv_alignment.h"
#include "qv_finger.h"
#include "qv_image.h"
#include "qv_match.h"
#include "qv_returncodes.h"
#include "qv_session.h"
#include "qv_template.h"
#include "qv_verifier.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Feature ids. */
#define QV_ALGORITHM_FEATURE_360 0u
#define QV_ALGORITHM_FEATURE_SPECTRAL_FULLSEARCH 1u
#define QV_ALGORITHM_FEATURE_HR_SEARCH_RANGE 2u
#define QV_ALGORITHM_NBR_OF_FEATURES 3u

typedef struct qv_algorithm_config_st {
    uint8_t max_nbr_of_subtemplates;
    uint8_t max_nbr_of_subtemplates_with_extended_data;
    qv_template_type_t extended_data_type;
    int lock_template_from_further_updates;
    int prevent_enrollment_of_multiple_fingers;
    uint32_t max_template_size;
    uint8_t max_nbr_of_enrollment_templates;
    int keep_duplicate_templates;
    int lock_templates_after_enroll;
    uint32_t minimum_area_per_template;
    uint32_t minimum_area;
    uint8_t minimum_quality;
} qv_algorithm_config_t;

struct qv_algorithm_st;

/* Verification of a probe (a template or an image, exactly one) against
 * enrolled templates into a match result. */
typedef qv_rc_t (*qv_algorithm_chain_match_fn)(struct qv_algorithm_st* algorithm, qv_template_t** enrolled,
                                               uint8_t count, const qv_template_t* probe_template,
                                               const qv_image_t* probe_image, qv_far_t level,
                                               qv_match_result_t* result);
/* Raw score of a probe template against enrolled templates into a match result. */
typedef qv_rc_t (*qv_algorithm_raw_score_fn)(struct qv_algorithm_st* algorithm, qv_template_t** enrolled, uint8_t count,
                                             const qv_template_t* probe, qv_match_result_t* result);

typedef struct qv_algorithm_override_st {
    qv_algorithm_chain_match_fn get_chain_match;
    qv_algorithm_raw_score_fn get_raw_similarity_score;
} qv_algorithm_override_t;

typedef struct qv_algorithm_st {
    uint32_t refcount;
    qv_session_t* session;       /* retained */
    qv_algorithm_chain_t* chain; /* owned */
    uint32_t template_type;
    uint32_t sensor_type;
    uint32_t sensor_size;
    uint32_t feature_state[QV_ALGORITHM_NBR_OF_FEATURES];
    uint32_t feature_mutable[QV_ALGORITHM_NBR_OF_FEATURES];
    qv_algorithm_config_t config;
    const qv_vermodel_t** vermodels; /* NULL-terminated, not owned */
    const void* ppmodel;             /* not owned */
    qv_algorithm_chain_match_fn get_chain_match;
    qv_algorithm_raw_score_fn get_raw_similarity_score;
    void (*destroy)(struct qv_algorithm_st* algorithm);
} qv_algorithm_t;

/* The default override pair. */
FX_API const qv_algorithm_override_t* get_default_algorithm_override(void);

/* A new algorithm owning the chain, or NULL: no chain, no configuration, a
 * feature id above 2, a session that already holds an algorithm, or out of
 * memory (the chain then stays the caller's). Without a session one is made. */
FX_API qv_algorithm_t* qv_algorithm_create(qv_session_t* session, qv_algorithm_chain_t* chain, uint32_t template_type,
                                           uint32_t sensor_type, uint32_t sensor_size, const uint32_t* features,
                                           int nbr_of_features, const uint32_t* mutable_features,
                                           int nbr_of_mutable_features, const qv_algorithm_config_t* config);
FX_API qv_algorithm_t* qv_algorithm_retain(qv_algorithm_t* algorithm);
FX_API void qv_algorithm_delete(qv_algorithm_t* algorithm);
/* NULL restores both defaults; otherwise each function of the pair replaces
 * the algorithm's, a NULL one restoring that default. */
FX_API void qv_algorithm_override(qv_algorithm_t* algorithm, const qv_algorithm_override_t* pair);

/* *out := NULL, then as qv_algorithm_extract_template_ex. */
FX_API qv_rc_t qv_algorithm_extract_template(qv_algorithm_t* algorithm, const qv_image_t* image,
                                             const qv_finger_t* finger, qv_template_t** out);
/* Merges the templates of every link into *out (NULL = none yet). */
FX_API qv_rc_t qv_algorithm_extract_template_ex(qv_algorithm_t* algorithm, const qv_image_t* image,
                                                const qv_finger_t* finger, qv_template_t** out);
/* One link's extraction merged into *out. */
FX_API qv_rc_t qv_algorithm_helper_extract_link(qv_session_t* session, const qv_algorithm_link_t* link,
                                                const qv_algorithm_chain_t* chain, const qv_image_t* image,
                                                const qv_finger_t* finger, qv_template_t** out);

FX_API qv_rc_t qv_algorithm_verify_templates(qv_algorithm_t* algorithm, qv_template_t** enrolled, uint8_t count,
                                             const qv_template_t* probe, qv_far_t level, int* decision,
                                             qv_alignment_t** alignment, int* template_index, int* subtemplate_index);
FX_API qv_rc_t qv_algorithm_verify_image(qv_algorithm_t* algorithm, qv_template_t** enrolled, uint8_t count,
                                         const qv_image_t* probe, qv_far_t level, int* decision,
                                         qv_alignment_t** alignment, int* template_index, int* subtemplate_index,
                                         qv_template_t** probe_template);
FX_API qv_rc_t qv_algorithm_verify_templates_ex(qv_algorithm_t* algorithm, qv_template_t** enrolled, uint8_t count,
                                                const qv_template_t* probe, qv_far_t level, qv_match_result_t** out);
FX_API qv_rc_t qv_algorithm_verify_image_ex(qv_algorithm_t* algorithm, qv_template_t** enrolled, uint8_t count,
                                            const qv_image_t* probe, qv_far_t level, qv_match_result_t** out);
FX_API qv_rc_t qv_algorithm_get_match_decision_ex(qv_algorithm_t* algorithm, qv_template_t** enrolled, uint8_t count,
                                                  const qv_template_t* probe_template, const qv_image_t* probe_image,
                                                  qv_far_t level, qv_match_result_t* result);
FX_API qv_rc_t qv_algorithm_get_similarity_score(qv_algorithm_t* algorithm, qv_template_t** enrolled, uint8_t count,
                                                 const qv_template_t* probe, uint16_t* score);
FX_API qv_rc_t qv_algorithm_get_raw_score_ex(qv_algorithm_t* algorithm, qv_template_t** enrolled, uint8_t count,
                                             const qv_template_t* probe, qv_match_result_t* result);
FX_API qv_rc_t qv_algorithm_get_raw_similarity_score(qv_algorithm_t* algorithm, qv_template_t** enrolled, uint8_t count,
                                                     const qv_template_t* probe, uint16_t* score,
                                                     qv_alignment_t** alignment);
FX_API qv_rc_t qv_algorithm_get_decision_from_raw_similarity_score(qv_algorithm_t* algorithm, uint16_t score,
                                                                   qv_far_t level, uint32_t* decision);

FX_API qv_rc_t qv_algorithm_create_multitemplate(qv_algorithm_t* algorithm, qv_template_t** templates, uint8_t count,
                                                 qv_template_t** out);
FX_API qv_rc_t qv_algorithm_create_incr_multitemplate(qv_algorithm_t* algorithm, qv_template_t** templates,
                                                      uint8_t count, qv_template_t** out);
FX_API qv_rc_t qv_algorithm_update_multitemplate(qv_algorithm_t* algorithm, const qv_template_t* multitemplate,
                                                 qv_template_t** templates, uint8_t count, qv_template_t** out);
FX_API qv_rc_t qv_algorithm_update_multitemplate_ex(qv_algorithm_t* algorithm, const qv_template_t* multitemplate,
                                                    qv_match_result_t* result, qv_template_t** out);

/* 0, or 1 (nothing changed) when the feature is not mutable or unknown. */
FX_API uint32_t qv_algorithm_set_feature_state(qv_algorithm_t* algorithm, uint32_t feature, uint32_t state);
FX_API uint32_t qv_algorithm_get_feature_state(const qv_algorithm_t* algorithm, uint32_t feature);
FX_API uint32_t qv_algorithm_feature_is_mutable(const qv_algorithm_t* algorithm, uint32_t feature);

FX_API qv_session_t* qv_algorithm_get_session(const qv_algorithm_t* algorithm);
FX_API qv_algorithm_chain_t* qv_algorithm_get_algorithm_chain(const qv_algorithm_t* algorithm);
FX_API uint32_t qv_algorithm_get_template_type(const qv_algorithm_t* algorithm);
FX_API uint32_t qv_algorithm_get_sensor_type(const qv_algorithm_t* algorithm);
FX_API uint32_t qv_algorithm_get_sensor_size(const qv_algorithm_t* algorithm);
FX_API qv_algorithm_config_t* qv_algorithm_get_config(qv_algorithm_t* algorithm);
FX_API const qv_vermodel_t** qv_algorithm_get_vermodels(const qv_algorithm_t* algorithm);
FX_API const void* qv_algorithm_get_ppmodel(const qv_algorithm_t* algorithm);
FX_API void qv_algorithm_set_vermodels(qv_algorithm_t* algorithm, const qv_vermodel_t** vermodels);
FX_API void qv_algorithm_set_ppmodel(qv_algorithm_t* algorithm, const void* ppmodel);
FX_API uint32_t qv_algorithm_get_nbr_of_links(const qv_algorithm_t* algorithm);
FX_API qv_algorithm_link_t* qv_algorithm_get_link_at_index(const qv_algorithm_t* algorithm, int index);
/* The combined verifier of the last link; NULL without links. */
FX_API const qv_verifierI* qv_algorithm_get_verifier(const qv_algorithm_t* algorithm);
FX_API uint32_t qv_algorithm_set_slice_rows(qv_algorithm_t* algorithm, uint32_t rows);
FX_API uint32_t qv_algorithm_get_slice_rows(const qv_algorithm_t* algorithm);
FX_API void qv_algorithm_get_pref_idim(const qv_algorithm_t* algorithm, uint16_t vertical_resolution,
                                       uint16_t horizontal_resolution, uint16_t rows, uint16_t cols,
                                       uint16_t* out_vertical_resolution, uint16_t* out_horizontal_resolution,
                                       uint16_t* out_rows, uint16_t* out_cols);

#ifdef __cplusplus
}
#endif
#endif
