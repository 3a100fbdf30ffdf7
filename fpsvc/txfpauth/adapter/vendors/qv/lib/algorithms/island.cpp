// Islands: trees of subtemplates linked by accepted matches, and the list of
// islands built from a score-ordered match list. Every step of the build
// allocates what it needs before it links anything, so a failure leaves each
// island whole and the list consistent.
#include "fx_alloc.h"
#include "qv_island.h"
#include "qv_refcount.h"
#include "qv_returncodes.h"
#include "qv_subtemplate_int.h"

#include <cstddef>

// The object rule: the count first, the destroy function last.
static_assert(offsetof(qv_island_t, num_refs) == 0 && sizeof(qv_island_t::num_refs) == 4);
// Also rules out padding after the pointer, so destroy is found at the end of the object from its
// size alone.
static_assert(offsetof(qv_island_t, destroy) + sizeof(void*) == sizeof(qv_island_t));
// Pins the layout to two pointer-sized slots, first and last, ahead of the count.
static_assert(offsetof(qv_island_list_t, count) == 2 * sizeof(void*));

using Leaf = qv_subtemplate_leaf_t;
using Node = qv_island_list_node_t;

namespace {

// Runs as the island's destroy function and frees the tree along with it, so code that wants to
// keep the tree must detach it first, as merge_islands does.
void delete_island(qv_island_t* island) {
    qv::tree::free_all(island->tree);
    fx_free(island);
}

void list_append(qv_island_list_t* list, Node* node) {
    node->next = nullptr;
    node->previous = list->last;
    if (list->last) list->last->next = node;
    else list->first = node;
    list->last = node;
    ++list->count;
}

// A null position means the end of the list, which is what the sort passes when its search runs
// off the tail.
void list_insert_before(qv_island_list_t* list, Node* at, Node* node) {
    if (!at) {
        list_append(list, node);
        return;
    }
    node->next = at;
    node->previous = at->previous;
    if (at->previous) at->previous->next = node;
    else list->first = node;
    at->previous = node;
    ++list->count;
}

// Takes the node out without freeing it or its island; the caller then owns the node and either
// frees it or links it elsewhere.
void list_unlink(qv_island_list_t* list, Node* node) {
    if (node->previous) node->previous->next = node->next;
    else list->first = node->next;
    if (node->next) node->next->previous = node->previous;
    else list->last = node->previous;
    node->next = nullptr;
    node->previous = nullptr;
    --list->count;
}

struct Found {
    Node* node = nullptr;
    Leaf* leaf = nullptr;
};

// The first hit is enough, because the build looks up both templates before it places either and
// so keeps a template in one island at most. An empty result has both pointers null.
Found find_in_islands(const qv_island_list_t* list, const qv_template_t* tmpl) {
    for (Node* n = list->first; n; n = n->next)
        if (Leaf* leaf = qv_subtemplate_tree_find_leaf_for_template(&n->island->tree, tmpl)) return {n, leaf};
    return {};
}

// Neither template is in an island yet: t1 at the root, t2 its child.
uint32_t add_pair_island(qv_island_list_t* out, const qv_match_t* m) {
    qv_island_t* island = qv_island_create();
    Leaf* root = island ? qv_subtemplate_leaf_create(m->template1, island, nullptr) : nullptr;
    Leaf* child = root ? qv_subtemplate_leaf_create(m->template2, island, m->alignment) : nullptr;
    auto* node = child ? static_cast<Node*>(fx_calloc(1, sizeof(Node))) : nullptr;
    // Each step above runs only if the one before succeeded, so a null node stands for any
    // failure. The tree has not been attached to the island yet, so releasing the island does not
    // free the root a second time.
    if (!node) {
        qv_subtemplate_leaf_delete(child);
        qv_subtemplate_leaf_delete(root);
        qv_island_delete(island);
        return QVI_NO_MEMORY;
    }
    qv::tree::prepend_child(root, child);
    island->tree = root;
    node->island = island;
    list_append(out, node);
    return QVI_OK;
}

// One template is placed: the other becomes the first child of its leaf.
uint32_t add_to_island(const Found& at, qv_template_t* tmpl, qv_alignment_t* alignment) {
    Leaf* leaf = qv_subtemplate_leaf_create(tmpl, at.node->island, alignment);
    if (!leaf) return QVI_NO_MEMORY;
    qv::tree::prepend_child(at.leaf, leaf);
    return QVI_OK;
}

// t2's island is merged under t1's leaf and released.
uint32_t merge_islands(qv_island_list_t* out, const Found& f1, const Found& f2, qv_alignment_t* alignment) {
    // The two nodes must differ, which the caller checks; an island merged with itself would hang
    // its tree below its own leaf.
    qv_island_t* gone = f2.node->island;
    // This is the step that can fail, so it comes before any list change. It makes the matched
    // leaf the root, because the match relates that template, not the old root, to its new parent.
    uint32_t rc = qv_subtemplate_leaf_make_top_leaf(&gone->tree, f2.leaf);
    if (rc != QVI_OK) return rc;
    list_unlink(out, f2.node);
    fx_free(f2.node);
    Leaf* moved = gone->tree;
    // Detached before the release, or delete_island would free the leaves that are about to move.
    gone->tree = nullptr;
    qv_island_delete(gone);
    // As a root, the moved leaf had no parent to be aligned to; the match supplies its alignment
    // to template1.
    qv_subtemplate_set_alignment(moved->subtemplate, alignment);
    qv::tree::prepend_child(f1.leaf, moved);
    // The moved subtemplates would otherwise point at the island just released.
    qv::tree::set_island(moved, f1.node->island);
    return QVI_OK;
}

}  // namespace

extern "C" {

// The new island is empty and its count of 1 is the caller's reference, to be given up with
// qv_island_delete.
qv_island_t* qv_island_create(void) {
    auto* island = static_cast<qv_island_t*>(fx_malloc(sizeof(qv_island_t)));
    if (!island) return nullptr;
    *island = qv_island_t{1, nullptr, delete_island};
    return island;
}

// The result is a fresh empty island; the tree is not carried over.
qv_island_t* qv_island_copy(const qv_island_t* island) { return island ? qv_island_create() : nullptr; }
int qv_island_is_copy(const qv_island_t*, const qv_island_t*) { return 0; }
qv_island_t* qv_island_retain(qv_island_t* island) { return qv::ref_retain(island); }
void qv_island_delete(qv_island_t* island) { qv::ref_release(island); }

Leaf** qv_island_get_subtemplate_tree(qv_island_t* island) { return island ? &island->tree : nullptr; }

uint32_t qv_island_set_top_subtemplate(qv_island_t* island, qv_subtemplate_t* subtemplate) {
    if (!island) return QVI_INVALID_PARAMETER;
    if (!subtemplate) {
        island->tree = nullptr;
        return QVI_OK;
    }
    // A root already in place is never replaced, so a second call with a subtemplate is refused.
    if (island->tree) return QVI_INVALID_PARAMETER;
    auto* leaf = static_cast<Leaf*>(fx_calloc(1, sizeof(Leaf)));
    if (!leaf) return QVI_NO_MEMORY;
    leaf->subtemplate = qv_subtemplate_retain(subtemplate);
    island->tree = leaf;
    return QVI_OK;
}

// Returns the tree's own pointer without taking a reference; a caller that keeps it must retain
// it.
qv_subtemplate_t* qv_island_get_top_subtemplate(const qv_island_t* island) {
    return island && island->tree ? island->tree->subtemplate : nullptr;
}

uint32_t qv_island_get_nbr_of_subtemplates(const qv_island_t* island) {
    if (!island) return 0;
    uint32_t n = 0;
    for (const Leaf* l = island->tree; l; l = qv::tree::next_preorder(l, island->tree)) ++n;
    return n;
}

// Grows the islands in match order, so the best matches, which come first, shape the trees. From
// (A,B), (C,D), (B,D) come A-B and C-D; the third match turns the second island round to D-C and
// hangs it under B. Results are added to whatever out already holds. On failure the islands built
// so far stay in out for the caller to delete.
uint32_t qv_island_list_from_match_list(const qv_match_list_t* matches, qv_island_list_t* out) {
    if (!matches || !out) return QVI_INVALID_PARAMETER;
    for (const qv_match_list_node_t* mn = matches->first; mn; mn = mn->next) {
        const qv_match_t* m = mn->match;
        const Found f1 = find_in_islands(out, m->template1);
        const Found f2 = find_in_islands(out, m->template2);
        uint32_t rc = QVI_OK;
        if (!f1.leaf && !f2.leaf) {
            rc = add_pair_island(out, m);
        } else if (!f2.leaf) {
            rc = add_to_island(f1, m->template2, m->alignment);
        } else if (!f1.leaf) {
            // The alignment goes from template2 to its parent template1. Here template1 becomes
            // the child, so the inverse is needed. A match without an alignment is allowed and
            // passes null; only a failed inversion is an error.
            qv_alignment_t* inverse = m->alignment ? qv_alignment_inverse(m->alignment) : nullptr;
            if (m->alignment && !inverse) return QVI_NO_MEMORY;
            rc = add_to_island(f2, m->template1, inverse);
            // The inverse was made for this call, so it is released whether or not the leaf could
            // be added.
            qv_alignment_delete(inverse);
        } else if (f1.node != f2.node) {
            rc = merge_islands(out, f1, f2, m->alignment);
        }
        if (rc != QVI_OK) return rc;
    }
    return QVI_OK;
}

// Insertion sort by subtemplate count, largest first. The search passes islands of equal size, so
// ties keep their order: sizes 2a, 3, 2b become 3, 2a, 2b. Nodes are only relinked, so nothing is
// allocated and the sort cannot fail.
void qv_island_list_sort(qv_island_list_t* list) {
    if (!list) return;
    qv_island_list_t sorted{};
    while (Node* n = list->first) {
        list_unlink(list, n);
        const uint32_t size = qv_island_get_nbr_of_subtemplates(n->island);
        Node* at = sorted.first;
        while (at && qv_island_get_nbr_of_subtemplates(at->island) >= size) at = at->next;
        list_insert_before(&sorted, at, n);
    }
    *list = sorted;
}

void qv_island_list_delete(qv_island_list_t* list) {
    if (!list) return;
    while (Node* n = list->first) {
        // Only first is kept up to date while the nodes are freed; the other fields are reset in
        // one go at the end, leaving an empty list that can be used again.
        list->first = n->next;
        qv_island_delete(n->island);
        fx_free(n);
    }
    *list = qv_island_list_t{};
}

}  // extern "C"
