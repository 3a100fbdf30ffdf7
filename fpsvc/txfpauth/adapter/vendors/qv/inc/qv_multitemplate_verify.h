/* Verification of a probe against enrolled multitemplates along an algorithm
 * chain: round-robin comparisons best first, accept at the first comparison
 * whose multitemplate reaches the level, early and end-of-link rejects, and
 * only the best subtemplates passed on to the next link. Also the ranking of
 * single templates and the scoring of one multitemplate with one verifier. */
#ifndef QV_MULTITEMPLATE_VERIFY_H
#define QV_MULTITEMPLATE_VERIFY_H

#include <stdint.h>

#include "fx_export.h"
#include "qv_algorithm_link.h"
#include "qv_alignment.h"
#include "qv_image.h"
#include "qv_match.h"
#include "qv_multitemplate_manager.h"
#include "qv_returncodes.h"
#include "qv_session.h"
#include "qv_template.h"
#include "qv_verifier.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Level scores: 256 per level, 0 to 6912; 0xFFFF a level never reached. */
#define QV_MTM_LEVEL_SCORE_MAX 6912u
#define QV_MTM_LEVEL_SCORE_NEVER 0xFFFFu
#define QV_MTM_TOP_LIST 20
#define QV_MTM_MAX_PASSED_ON_SCORES 128u
/* Room for feature scores in the score record of a single multitemplate. */
#define QV_MTM_SCORE_RECORD_MAX_SCORES 125u
#define QV_MTM_SCORE_RECORD_WORDS (3u + QV_MTM_SCORE_RECORD_MAX_SCORES)

/* Diagnostic record: five link blocks, each ten multitemplate blocks. */
#define QV_MTM_DEBUG_INFO_SIZE 2120u
#define QV_MTM_DEBUG_LINK_BLOCK 424u
#define QV_MTM_DEBUG_MT_BLOCK 42u
#define QV_MTM_DEBUG_LINKS 5u
#define QV_MTM_DEBUG_MULTITEMPLATES 10u
#define QV_MTM_DEBUG_SUBTEMPLATES 32u

typedef struct qv_mtm_subtemplate_entry_st {
    struct qv_mtm_subtemplate_entry_st* next;
    struct qv_mtm_subtemplate_entry_st* previous;
    uint32_t index;            /* in the multitemplate's enrolled templates */
    qv_template_t* tmpl;       /* retained */
    qv_alignment_t* alignment; /* within the multitemplate; owned */
    uint16_t scores[QV_MTM_MAX_PASSED_ON_SCORES];
    uint32_t nbr_of_scores;
    uint16_t score;                  /* primary score of the last comparison */
    qv_alignment_t* score_alignment; /* of the last score extraction; owned */
    uint32_t decision;               /* ranking: decision at the level */
} qv_mtm_subtemplate_entry_t;

typedef struct qv_mtm_multitemplate_entry_st {
    struct qv_mtm_multitemplate_entry_st* next;
    struct qv_mtm_multitemplate_entry_st* previous;
    uint32_t index; /* in the enrolled list */
    uint8_t n;      /* templates of the multitemplate */
    qv_mtm_subtemplate_entry_t* first;
    qv_mtm_subtemplate_entry_t* last;
    uint32_t nbr_of_subtemplates;
    uint32_t done;
    qv_mtm_subtemplate_entry_t* cursor;
    uint16_t primary[QV_MTM_TOP_LIST];
    uint16_t high_far[QV_MTM_TOP_LIST];
    uint16_t combined;
    uint16_t combined_high_far;
    qv_mtm_subtemplate_entry_t* best;
    uint32_t* tag_of; /* container tag of each enrolled template; owned */
} qv_mtm_multitemplate_entry_t;

typedef struct qv_mtm_multitemplate_list_st {
    qv_mtm_multitemplate_entry_t* first;
    qv_mtm_multitemplate_entry_t* last;
    uint32_t count;
} qv_mtm_multitemplate_list_t;

typedef struct qv_mtm_rank_result_st {
    uint16_t score;
    uint32_t decision;
    qv_alignment_t* alignment; /* the caller's */
    uint32_t index;            /* of the stored template */
} qv_mtm_rank_result_t;

/* Exactly one of probe template and probe image. Chains of more than five
 * links, a NULL chain or result are refused with QV_RC_INVALID_PARAMETER. */
FX_API qv_rc_t qv_multitemplate_verify_chain(qv_template_t** enrolled, uint8_t count, qv_algorithm_chain_t* chain,
                                             qv_session_t* session, qv_template_t* probe_template,
                                             qv_image_t* probe_image, qv_far_t level, qv_match_result_t* result,
                                             const qv_vermodel_t** vermodels);
/* *wanted in: results asked for; out: results written. */
FX_API qv_rc_t qv_multitemplate_verify_chain_rank(qv_template_t** stored, uint8_t count, qv_algorithm_chain_t* chain,
                                                  qv_session_t* session, qv_template_t* probe, qv_far_t level,
                                                  uint8_t* wanted, qv_mtm_rank_result_t* results,
                                                  const qv_vermodel_t** vermodels);
/* record: QV_MTM_SCORE_RECORD_WORDS words {combined score, 1, count, scores}. */
FX_API qv_rc_t qv_multitemplate_manager_verify_template(qv_multitemplate_manager_t* manager,
                                                        const qv_verifierI* verifier, qv_session_t* session,
                                                        const qv_template_t* probe, qv_far_t level, uint16_t* record,
                                                        uint32_t* decision, qv_alignment_t** alignment,
                                                        uint32_t* matching_index, const qv_vermodel_t* vermodel);
FX_API qv_rc_t qv_multitemplate_verify_template(const qv_template_t* multitemplate, const qv_verifierI* verifier,
                                                qv_session_t* session, const qv_template_t* probe, qv_far_t level,
                                                uint16_t* record, uint32_t* decision, qv_alignment_t** alignment,
                                                uint32_t* matching_index, const qv_vermodel_t* vermodel);
/* Level score shifted by whole levels, clamped to 0..6912; 0xFFFF stays. */
FX_API uint16_t score_shift(uint16_t score, uint32_t shift);
FX_API void qv_mtm_remove_non_supported_subtemplates(const qv_algorithm_link_t* link,
                                                     qv_mtm_multitemplate_entry_t* entry);
FX_API void delete_multitemplate_structure(qv_mtm_multitemplate_list_t* list);

FX_API void qv_mtm_enable_debug_info(void);
FX_API void qv_mtm_disable_debug_info(void);
/* The QV_MTM_DEBUG_INFO_SIZE bytes of the record; NULL when disabled. */
FX_API uint8_t* qv_mtm_get_debug_info(void);

#ifdef __cplusplus
}
#endif
#endif
