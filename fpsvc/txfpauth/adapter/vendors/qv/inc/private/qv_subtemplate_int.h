// Link operations on subtemplate trees shared by the tree and island code.
// None of them allocates.
#pragma once
#include "qv_subtemplate.h"

namespace qv::tree {

// The leaf after n in depth-first pre-order within the subtree of root.
qv_subtemplate_leaf_t* next_preorder(const qv_subtemplate_leaf_t* n, const qv_subtemplate_leaf_t* root);
void prepend_child(qv_subtemplate_leaf_t* parent, qv_subtemplate_leaf_t* child);
void append_child(qv_subtemplate_leaf_t* parent, qv_subtemplate_leaf_t* child);
// Takes n out of its parent's children; n keeps its own children.
void unlink(qv_subtemplate_leaf_t* n);
// Frees every leaf of the tree, children before parents.
void free_all(qv_subtemplate_leaf_t* root);
// Points every subtemplate of the tree at island.
void set_island(qv_subtemplate_leaf_t* root, struct qv_island_st* island);

}  // namespace qv::tree
