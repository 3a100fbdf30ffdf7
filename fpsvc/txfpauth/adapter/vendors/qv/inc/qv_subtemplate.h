/* Subtemplates (a template placed in an island, with its alignment to its
 * parent) and the trees of leaves that make up an island. A tree is addressed
 * by the location of its root pointer, so that operations can replace the
 * root. Subtemplates are reference counted; leaves are not. */
#ifndef QV_SUBTEMPLATE_H
#define QV_SUBTEMPLATE_H

#include <stdint.h>

#include "fx_export.h"
#include "qv_alignment.h"
#include "qv_template.h"

#ifdef __cplusplus
extern "C" {
#endif

struct qv_island_st;

typedef struct qv_subtemplate_st {
    uint32_t num_refs;
    qv_template_t* tmpl;         /* retained */
    struct qv_island_st* island; /* back reference, not counted */
    qv_alignment_t* alignment;   /* retained; placement relative to the parent leaf */
    void (*destroy)(struct qv_subtemplate_st* subtemplate);
} qv_subtemplate_t;

typedef struct qv_subtemplate_leaf_st {
    struct qv_subtemplate_leaf_st* next;
    struct qv_subtemplate_leaf_st* previous;
    struct qv_subtemplate_leaf_st* first_child;
    struct qv_subtemplate_leaf_st* last_child;
    uint32_t nbr_of_children;
    struct qv_subtemplate_leaf_st* parent;
    qv_subtemplate_t* subtemplate; /* one reference */
} qv_subtemplate_leaf_t;

/* Called for every leaf with the alignment composed from the root; non-zero
 * stops the traversal. The alignment is released after the call. */
typedef int (*qv_subtemplate_tree_callback_t)(qv_subtemplate_leaf_t** tree, qv_subtemplate_leaf_t* leaf,
                                              qv_alignment_t* alignment, void* context);

/* A new subtemplate retaining template and alignment (the identity when
 * alignment is NULL); NULL when out of memory. */
FX_API qv_subtemplate_t* qv_subtemplate_create(qv_template_t* tmpl, struct qv_island_st* island,
                                               qv_alignment_t* alignment);
/* The same template, island and alignment object. */
FX_API qv_subtemplate_t* qv_subtemplate_copy(const qv_subtemplate_t* subtemplate);
/* 1 when template and island are the same objects, else 0. */
FX_API int qv_subtemplate_is_copy(const qv_subtemplate_t* a, const qv_subtemplate_t* b);
FX_API qv_subtemplate_t* qv_subtemplate_retain(qv_subtemplate_t* subtemplate);
FX_API void qv_subtemplate_delete(qv_subtemplate_t* subtemplate);
FX_API qv_template_t* qv_subtemplate_get_template(const qv_subtemplate_t* subtemplate);
FX_API struct qv_island_st* qv_subtemplate_get_island(const qv_subtemplate_t* subtemplate);
FX_API qv_alignment_t* qv_subtemplate_get_alignment(const qv_subtemplate_t* subtemplate);
/* Retains the new alignment, then releases the old one. */
FX_API void qv_subtemplate_set_alignment(qv_subtemplate_t* subtemplate, qv_alignment_t* alignment);

/* A leaf without links holding a new subtemplate; NULL when out of memory. */
FX_API qv_subtemplate_leaf_t* qv_subtemplate_leaf_create(qv_template_t* tmpl, struct qv_island_st* island,
                                                         qv_alignment_t* alignment);
/* Releases the leaf's subtemplate and frees the leaf; links are not touched. */
FX_API void qv_subtemplate_leaf_delete(qv_subtemplate_leaf_t* leaf);
/* The first leaf in breadth-first order (children in list order) holding
 * exactly this template object, else NULL. */
FX_API qv_subtemplate_leaf_t* qv_subtemplate_tree_find_leaf_for_template(qv_subtemplate_leaf_t* const* tree,
                                                                         const qv_template_t* tmpl);
/* Makes leaf (of this tree) the root: the path up to the old root is
 * reversed, the leaf takes the identity and each former ancestor the inverse
 * of the alignment that placed the node below it. Internal code: 0, 9 when
 * an alignment cannot be allocated (tree unchanged), 14 for bad arguments. */
FX_API uint32_t qv_subtemplate_leaf_make_top_leaf(qv_subtemplate_leaf_t** tree, qv_subtemplate_leaf_t* leaf);
/* Visits every leaf breadth first. Internal code: 0 (also when the callback
 * stopped the walk), 9 when the walk ran out of memory and stopped. */
FX_API uint32_t qv_subtemplate_tree_traverse(qv_subtemplate_leaf_t** tree, qv_subtemplate_tree_callback_t callback,
                                             void* context);

#ifdef __cplusplus
}
#endif
#endif
