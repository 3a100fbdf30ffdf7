/* Algorithm links and chains. A link names one template type to extract
 * (extractor and preprocessors) and one stage of verification (feature-score
 * extractor, combined verifier, FAR settings, flags). A link does not own the
 * objects it points to; a chain owns its links. */
#ifndef QV_ALGORITHM_LINK_H
#define QV_ALGORITHM_LINK_H

#include <stdint.h>

#include "fx_export.h"
#include "qv_extractor.h"
#include "qv_preprocessor.h"
#include "qv_verifier.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Chain ranking stops before this link. */
#define QV_ALGORITHM_LINK_FLAG_STOP_RANKING 0x0001u
/* This link's scores are not passed on to the next link. */
#define QV_ALGORITHM_LINK_FLAG_KEEP_SCORES 0x0002u

typedef struct qv_algorithm_link_st {
    struct qv_algorithm_link_st* next;
    struct qv_algorithm_link_st* previous;
    const qv_verifierI* feature_score_extractor;
    const qv_verifierI* combined_feature_score_verifier;
    uint8_t nbr_of_subtemplates; /* 255: all */
    uint32_t accept_far_shift;
    uint32_t reject_far;
    uint32_t early_reject_far;
    uint8_t early_reject_min_templates; /* 255: no early reject */
    uint16_t flags;
    const qv_extractorI* extractor; /* NULL: the link extracts nothing */
    uint32_t extract_template_type;
    uint32_t template_type;
    const qv_preprocessorI** preprocessors; /* NULL-terminated, or NULL */
} qv_algorithm_link_t;

typedef struct qv_algorithm_chain_st {
    qv_algorithm_link_t* first;
    qv_algorithm_link_t* last;
    uint32_t nbr_of_links;
} qv_algorithm_chain_t;

/* A new unlinked link: 255 subtemplates, no early reject, flags 0; NULL when
 * out of memory. */
FX_API qv_algorithm_link_t* qv_algorithm_link_create(const qv_extractorI* extractor, uint32_t extract_template_type,
                                                     uint32_t template_type, const qv_preprocessorI** preprocessors,
                                                     const qv_verifierI* feature_score_extractor,
                                                     const qv_verifierI* combined_feature_score_verifier,
                                                     uint32_t accept_far_shift, uint32_t reject_far);
/* Frees the link only; NULL ignored. */
FX_API void qv_algorithm_link_delete(qv_algorithm_link_t* link);

/* Getters return the field, 0 or NULL for a NULL link. */
FX_API void qv_algorithm_link_set_nbr_of_subtemplates(qv_algorithm_link_t* link, uint8_t nbr);
FX_API uint8_t qv_algorithm_link_get_nbr_of_subtemplates(const qv_algorithm_link_t* link);
FX_API uint32_t qv_algorithm_link_get_extract_template_type(const qv_algorithm_link_t* link);
FX_API const qv_preprocessorI** qv_algorithm_link_get_preprocessors(const qv_algorithm_link_t* link);
FX_API const qv_verifierI* qv_algorithm_link_get_feature_score_extractor(const qv_algorithm_link_t* link);
FX_API const qv_verifierI* qv_algorithm_link_get_combined_feature_score_verifier(const qv_algorithm_link_t* link);
FX_API uint32_t qv_algorithm_link_get_accept_far_shift(const qv_algorithm_link_t* link);
FX_API uint32_t qv_algorithm_link_get_reject_far(const qv_algorithm_link_t* link);
FX_API const qv_extractorI* qv_algorithm_link_get_extractor(const qv_algorithm_link_t* link);
FX_API uint16_t qv_algorithm_link_get_flags(const qv_algorithm_link_t* link);
FX_API qv_algorithm_link_t* qv_algorithm_link_get_next(const qv_algorithm_link_t* link);
FX_API qv_algorithm_link_t* qv_algorithm_link_get_previous(const qv_algorithm_link_t* link);
/* 1 when QV_ALGORITHM_LINK_FLAG_KEEP_SCORES is clear, else 0. */
FX_API int qv_algorithm_link_pass_on_feature_scores(const qv_algorithm_link_t* link);
FX_API void qv_algorithm_link_set_flag(qv_algorithm_link_t* link, uint16_t bits);
FX_API void qv_algorithm_link_clear_flag(qv_algorithm_link_t* link, uint16_t bits);
FX_API void qv_algorithm_set_early_reject(qv_algorithm_link_t* link, uint32_t far_level, uint8_t min_templates);
/* 1 and both values when an early reject is set, else 0 with 0 and 255. */
FX_API int qv_algorithm_get_early_reject(const qv_algorithm_link_t* link, uint32_t* far_level, uint8_t* min_templates);

/* An empty chain, NULL when out of memory. */
FX_API qv_algorithm_chain_t* qv_algorithm_chain_create(void);
/* Deletes every link from the head, then the chain; NULL ignored. */
FX_API void qv_algorithm_chain_delete(qv_algorithm_chain_t* chain);
/* Appends an unlinked link at the tail. */
FX_API void qv_algorithm_chain_append_link(qv_algorithm_chain_t* chain, qv_algorithm_link_t* link);
/* Unlinks a link of this chain without deleting it. */
FX_API void qv_algorithm_chain_remove_link(qv_algorithm_chain_t* chain, qv_algorithm_link_t* link);
FX_API qv_algorithm_link_t* qv_algorithm_chain_get_first_link(const qv_algorithm_chain_t* chain);
FX_API qv_algorithm_link_t* qv_algorithm_chain_get_last_link(const qv_algorithm_chain_t* chain);
FX_API uint32_t qv_algorithm_chain_get_nbr_of_links(const qv_algorithm_chain_t* chain);
/* The extractor of the last link that has one, NULL when none. */
FX_API const qv_extractorI* qv_algorithm_chain_get_last_extractor(const qv_algorithm_chain_t* chain);
/* The last link, its accept shift and reject level set to 0 and its scores
 * passed on; NULL (nothing changed) for an empty or NULL chain. */
FX_API qv_algorithm_link_t* qv_algorithm_chain_finalize(qv_algorithm_chain_t* chain);

#ifdef __cplusplus
}
#endif
#endif
