/* Islands: templates linked by accepted matches, held as a tree of
 * subtemplates; and lists of islands built from a match list. Islands are
 * reference counted. */
#ifndef QV_ISLAND_H
#define QV_ISLAND_H

#include <stdint.h>

#include "fx_export.h"
#include "qv_match.h"
#include "qv_subtemplate.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct qv_island_st {
    uint32_t num_refs;
    qv_subtemplate_leaf_t* tree; /* root leaf, NULL = no tree */
    void (*destroy)(struct qv_island_st* island);
} qv_island_t;

typedef struct qv_island_list_node_st {
    struct qv_island_list_node_st* next;
    struct qv_island_list_node_st* previous;
    qv_island_t* island; /* one reference held by the list */
} qv_island_list_node_t;

/* Zero-fill before first use. */
typedef struct qv_island_list_st {
    qv_island_list_node_t* first;
    qv_island_list_node_t* last;
    uint32_t count;
} qv_island_list_t;

/* A new island without a tree; NULL when out of memory. */
FX_API qv_island_t* qv_island_create(void);
/* A new island without a tree. */
FX_API qv_island_t* qv_island_copy(const qv_island_t* island);
/* Always 0. */
FX_API int qv_island_is_copy(const qv_island_t* a, const qv_island_t* b);
FX_API qv_island_t* qv_island_retain(qv_island_t* island);
/* At 0 frees every leaf, children before parents, releasing their subtemplates. */
FX_API void qv_island_delete(qv_island_t* island);
FX_API qv_subtemplate_leaf_t** qv_island_get_subtemplate_tree(qv_island_t* island);
/* With a subtemplate: a single new root leaf holding it (retained), for an
 * island without a tree. With NULL: the tree is detached, not freed. Internal
 * code: 0, 9 when the leaf cannot be allocated, 14 for a NULL island or one
 * that already has a tree. */
FX_API uint32_t qv_island_set_top_subtemplate(qv_island_t* island, qv_subtemplate_t* subtemplate);
/* The root leaf's subtemplate; NULL without a tree. */
FX_API qv_subtemplate_t* qv_island_get_top_subtemplate(const qv_island_t* island);
/* The number of leaves, 0 without a tree. */
FX_API uint32_t qv_island_get_nbr_of_subtemplates(const qv_island_t* island);

/* Builds islands from the matches of list in list order into out (which
 * should start empty). Internal code: 0; 9 when memory ran out, out then
 * holding the islands built so far, each whole; 14 for NULL. */
FX_API uint32_t qv_island_list_from_match_list(const qv_match_list_t* matches, qv_island_list_t* out);
/* Reorders by number of subtemplates, largest first, equal counts in order. */
FX_API void qv_island_list_sort(qv_island_list_t* list);
/* Releases every island and frees every node; the list record is emptied. */
FX_API void qv_island_list_delete(qv_island_list_t* list);

#ifdef __cplusplus
}
#endif
#endif
