/* Matches of two templates, the score-ordered list of accepted matches, and
 * match results (the outcome of verifying against enrolled multitemplates).
 * Matches and results are reference counted. */
#ifndef QV_MATCH_H
#define QV_MATCH_H

#include <stdint.h>

#include "fx_export.h"
#include "qv_alignment.h"
#include "qv_image.h"
#include "qv_template.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct qv_match_st {
    uint32_t num_refs;
    uint16_t score;
    uint32_t decision;         /* 1 accept, 0 reject */
    qv_alignment_t* alignment; /* places template 2 relative to template 1; retained */
    qv_template_t* template1;  /* retained */
    qv_template_t* template2;  /* retained */
    void (*destroy)(struct qv_match_st* match);
} qv_match_t;

typedef struct qv_match_list_node_st {
    struct qv_match_list_node_st* next;
    struct qv_match_list_node_st* previous;
    qv_match_t* match; /* one reference held by the list */
} qv_match_list_node_t;

/* Descending score order. Zero-fill before first use. */
typedef struct qv_match_list_st {
    qv_match_list_node_t* first;
    qv_match_list_node_t* last;
    uint32_t count;
} qv_match_list_t;

/* A new match (one reference) retaining both templates and the alignment;
 * NULL when out of memory. */
FX_API qv_match_t* qv_match_create(qv_template_t* template1, qv_template_t* template2, uint16_t score,
                                   uint32_t decision, qv_alignment_t* alignment);
/* Templates swapped, the same score and decision, the inverse alignment. */
FX_API qv_match_t* qv_match_create_inverse(const qv_match_t* match);
/* The same templates, score, decision and alignment object. */
FX_API qv_match_t* qv_match_copy(const qv_match_t* match);
/* 1 when both hold the same template 1 and template 2 objects, else 0. */
FX_API int qv_match_is_copy(const qv_match_t* a, const qv_match_t* b);
FX_API qv_match_t* qv_match_retain(qv_match_t* match);
FX_API void qv_match_delete(qv_match_t* match);
FX_API qv_template_t* qv_match_get_template1(const qv_match_t* match);
FX_API qv_template_t* qv_match_get_template2(const qv_match_t* match);
FX_API uint16_t qv_match_get_score(const qv_match_t* match);
FX_API uint32_t qv_match_get_decision(const qv_match_t* match);
FX_API qv_alignment_t* qv_match_get_alignment(const qv_match_t* match);
FX_API int qv_match_is_accept(const qv_match_t* match);
FX_API int qv_match_is_reject(const qv_match_t* match);
/* Retains the match and inserts it before the first node of strictly lower
 * score (equal scores keep insertion order). Internal code: 0, 9 when the
 * node cannot be allocated (list and match unchanged), 14 for NULL. */
FX_API uint32_t qv_match_sort_into_list(qv_match_t* match, qv_match_list_t* list);

/* One entry per chain link, in link order, of one enrolled multitemplate. */
typedef struct qv_match_result_link_st {
    uint32_t nbr_of_subtemplates; /* compared at this link */
    uint16_t highest_score;       /* highest combined primary score */
    uint32_t nbr_of_score_drops;  /* comparisons scoring below the one before */
    int32_t first_early_accept;   /* position of the first such comparison accepted early; -1 none */
} qv_match_result_link_t;

#define QV_MATCH_RESULT_NBR_OF_LINKS 5
#define QV_MATCH_RESULT_MAX_FEATURE_SCORES 128

typedef struct qv_match_result_record_st {
    qv_match_result_link_t links[QV_MATCH_RESULT_NBR_OF_LINKS];
} qv_match_result_record_t;

/* One allocation: the result, then one record per enrolled multitemplate. */
typedef struct qv_match_result_st {
    uint32_t num_refs;
    uint32_t far;
    uint16_t early_reject;
    uint16_t similarity_score;
    uint16_t raw_score;
    uint32_t decision;
    qv_alignment_t* alignment; /* owned */
    qv_template_t* tmpl;       /* owned */
    qv_image_t* image;         /* owned, may be NULL */
    uint16_t feature_scores[QV_MATCH_RESULT_MAX_FEATURE_SCORES];
    uint32_t nbr_of_feature_scores;
    uint32_t link_index;
    uint32_t matching_subtemplate_tag;
    uint32_t matching_subtemplate_index;
    uint32_t matching_template_index;
    qv_match_result_record_t* records;
    void (*destroy)(struct qv_match_result_st* result);
} qv_match_result_t;

/* A zero-filled result for n enrolled multitemplates (every early-accept
 * position -1); NULL when out of memory. */
FX_API qv_match_result_t* qv_match_result_create(uint32_t n);
FX_API qv_match_result_t* qv_match_result_retain(qv_match_result_t* result);
FX_API void qv_match_result_delete(qv_match_result_t* result);
FX_API qv_alignment_t* qv_match_result_get_alignment(const qv_match_result_t* result);
FX_API uint32_t qv_match_result_get_decision(const qv_match_result_t* result);
FX_API uint32_t qv_match_result_get_matching_subtemplate_index(const qv_match_result_t* result);
FX_API uint32_t qv_match_result_get_matching_template_index(const qv_match_result_t* result);

#ifdef __cplusplus
}
#endif
#endif
