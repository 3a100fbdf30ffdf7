// Subtemplates and the trees of leaves that hold them. Walks that have no
// way to report a failure (find, count, free) follow the parent and sibling
// links and allocate nothing; only the traversal, which hands out composed
// alignments, needs memory.
#include "fx_alloc.h"
#include "lib_tree.h"
#include "qv_refcount.h"
#include "qv_returncodes.h"
#include "qv_subtemplate.h"
#include "qv_subtemplate_int.h"

#include <cstddef>
#include <cstdint>

// The object rule: the count first, the destroy function last.
static_assert(offsetof(qv_subtemplate_t, num_refs) == 0 && sizeof(qv_subtemplate_t::num_refs) == 4);
static_assert(offsetof(qv_subtemplate_t, destroy) + sizeof(void*) == sizeof(qv_subtemplate_t));

using Leaf = qv_subtemplate_leaf_t;

namespace {

// Drops the template and alignment references the subtemplate holds. The island is a plain pointer
// stored without a reference, so it is left alone here.
void delete_subtemplate(qv_subtemplate_t* s) {
    qv_template_delete(s->tmpl);
    qv_alignment_delete(s->alignment);
    fx_free(s);
}

// A subtemplate whose identity could not be made holds NULL: read it as the identity.
qv_alignment_t* inverse_of(const qv_alignment_t* a) {
    return a ? qv_alignment_inverse(a) : qv_alignment_create(0, 0, 0);
}

// Applies first, then the other, and hands the caller a new alignment of its own. With one side
// NULL the other is copied rather than returned, so the caller can delete the result without
// touching a stored alignment. NULL comes back only when memory runs out.
qv_alignment_t* compose(const qv_alignment_t* first, const qv_alignment_t* then) {
    if (first && then) return qv_alignment_combine(first, then);
    const qv_alignment_t* one = first ? first : then;
    return one ? qv_alignment_copy(one) : qv_alignment_create(0, 0, 0);
}

// Takes over the reference of alignment.
void replace_alignment(qv_subtemplate_t* s, qv_alignment_t* alignment) {
    qv_alignment_delete(s->alignment);
    s->alignment = alignment;
}

// The queue carries a 64-bit value beside each node; the alignment pointer travels in it and is
// turned back here.
qv_alignment_t* queued_alignment(uint64_t value) {
    return reinterpret_cast<qv_alignment_t*>(static_cast<uintptr_t>(value));
}

// Each queued entry owns one alignment reference. An early end of the traversal must come through
// here, or those references leak.
void drain(lib_tree_stack_t* queue) {
    uint64_t value = 0;
    while (lib_tree_pop_stack_head(queue, &value)) qv_alignment_delete(queued_alignment(value));
}

// On success the queue owns the alignment reference; on failure the caller still does and must
// drop it.
bool push(lib_tree_stack_t* queue, Leaf* leaf, qv_alignment_t* alignment) {
    return lib_tree_push_stack(queue, leaf, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(alignment))) != nullptr;
}

}  // namespace

namespace qv::tree {

// Gives the node after n in preorder: its first child, else the next sibling of n or of its
// nearest ancestor that has one. The climb stops at root, so siblings of root are not entered when
// root is part of a larger tree. For a root with children B and C, where B has child D, the order
// is root, B, D, C, then NULL.
Leaf* next_preorder(const Leaf* n, const Leaf* root) {
    if (n->first_child) return n->first_child;
    while (n && n != root) {
        if (n->next) return n->next;
        n = n->parent;
    }
    return nullptr;
}

// The child must be unlinked first: its old parent and sibling links are overwritten here without
// telling the old neighbours.
void prepend_child(Leaf* parent, Leaf* child) {
    child->parent = parent;
    child->previous = nullptr;
    child->next = parent->first_child;
    if (parent->first_child) parent->first_child->previous = child;
    else parent->last_child = child;
    parent->first_child = child;
    ++parent->nbr_of_children;
}

// Mirror of prepend_child, with the same need for an unlinked child. The new child becomes
// last_child, which qv_subtemplate_leaf_make_top_leaf relies on to find its path again.
void append_child(Leaf* parent, Leaf* child) {
    child->parent = parent;
    child->next = nullptr;
    child->previous = parent->last_child;
    if (parent->last_child) parent->last_child->next = child;
    else parent->first_child = child;
    parent->last_child = child;
    ++parent->nbr_of_children;
}

// Takes n out of its parent's list and mends the neighbours or the parent's end pointers. The
// links to n's own children stay, so a whole subtree moves with its top node.
void unlink(Leaf* n) {
    Leaf* parent = n->parent;
    if (parent) {
        if (n->previous) n->previous->next = n->next;
        else parent->first_child = n->next;
        if (n->next) n->next->previous = n->previous;
        else parent->last_child = n->previous;
        --parent->nbr_of_children;
    }
    n->parent = nullptr;
    n->next = nullptr;
    n->previous = nullptr;
}

// Frees bottom-up without a stack. It descends to a childless node, unlinks and frees it, then
// returns to the parent, whose first_child is now the next sibling. With root A over B and C: B
// goes, C becomes first child and goes, then A has no children and goes.
void free_all(Leaf* root) {
    Leaf* n = root;
    while (n) {
        if (n->first_child) {
            n = n->first_child;
            continue;
        }
        // Root counts as having no parent, so the loop ends there and does not climb into a tree
        // above it.
        Leaf* parent = n == root ? nullptr : n->parent;
        if (parent) unlink(n);
        qv_subtemplate_leaf_delete(n);
        n = parent;
    }
}

void set_island(Leaf* root, struct qv_island_st* island) {
    for (Leaf* n = root; n; n = next_preorder(n, root))
        if (n->subtemplate) n->subtemplate->island = island;
}

}  // namespace qv::tree

extern "C" {

// Takes its own references to the template and the alignment, so the caller keeps its own. The
// island is only pointed at and must outlive its use through the subtemplate.
qv_subtemplate_t* qv_subtemplate_create(qv_template_t* tmpl, struct qv_island_st* island, qv_alignment_t* alignment) {
    auto* s = static_cast<qv_subtemplate_t*>(fx_malloc(sizeof(qv_subtemplate_t)));
    if (!s) return nullptr;
    // Without even the identity the subtemplate keeps NULL, read as the identity.
    qv_alignment_t* a = alignment ? qv_alignment_retain(alignment) : qv_alignment_create(0, 0, 0);
    *s = qv_subtemplate_t{1, qv_template_retain(tmpl), island, a, delete_subtemplate};
    return s;
}

// The copy has its own count but shares the template and alignment objects. A later
// qv_subtemplate_set_alignment on one swaps only that one's pointer and leaves the other as it
// was.
qv_subtemplate_t* qv_subtemplate_copy(const qv_subtemplate_t* s) {
    if (!s) return nullptr;
    auto* c = static_cast<qv_subtemplate_t*>(fx_malloc(sizeof(qv_subtemplate_t)));
    if (!c) return nullptr;
    *c = qv_subtemplate_t{1, qv_template_retain(s->tmpl), s->island, qv_alignment_retain(s->alignment),
                          delete_subtemplate};
    return c;
}

// Compares the template and island by pointer and ignores the alignment, so two placements of the
// same template count as copies.
int qv_subtemplate_is_copy(const qv_subtemplate_t* a, const qv_subtemplate_t* b) {
    return a && b && a->tmpl == b->tmpl && a->island == b->island ? 1 : 0;
}

qv_subtemplate_t* qv_subtemplate_retain(qv_subtemplate_t* s) { return qv::ref_retain(s); }
void qv_subtemplate_delete(qv_subtemplate_t* s) { qv::ref_release(s); }
qv_template_t* qv_subtemplate_get_template(const qv_subtemplate_t* s) { return s ? s->tmpl : nullptr; }
struct qv_island_st* qv_subtemplate_get_island(const qv_subtemplate_t* s) {
    return s ? s->island : nullptr;
}
// The pointer is lent, with no reference added. NULL can also come from a subtemplate without an
// alignment, which stands for the identity.
qv_alignment_t* qv_subtemplate_get_alignment(const qv_subtemplate_t* s) { return s ? s->alignment : nullptr; }

void qv_subtemplate_set_alignment(qv_subtemplate_t* s, qv_alignment_t* alignment) {
    if (!s) return;
    // The new reference is taken before the old one is dropped, so setting the alignment already
    // held does not free it in between.
    replace_alignment(s, qv_alignment_retain(alignment));
}

Leaf* qv_subtemplate_leaf_create(qv_template_t* tmpl, struct qv_island_st* island, qv_alignment_t* alignment) {
    // Zeroed memory gives NULL links and a child count of 0, so the new leaf is already a valid
    // tree of one node.
    auto* leaf = static_cast<Leaf*>(fx_calloc(1, sizeof(Leaf)));
    if (!leaf) return nullptr;
    leaf->subtemplate = qv_subtemplate_create(tmpl, island, alignment);
    if (!leaf->subtemplate) {
        fx_free(leaf);
        return nullptr;
    }
    return leaf;
}

// Frees this node alone. It neither unlinks it from its parent nor visits its children;
// qv::tree::free_all does both before calling here.
void qv_subtemplate_leaf_delete(Leaf* leaf) {
    if (!leaf) return;
    qv_subtemplate_delete(leaf->subtemplate);
    fx_free(leaf);
}

// Matches by template pointer, not content. When several leaves hold the template, the shallowest
// wins, and on one level the first in sibling order. The price of needing no queue is that upper
// levels are walked again for every deeper one.
Leaf* qv_subtemplate_tree_find_leaf_for_template(Leaf* const* tree, const qv_template_t* tmpl) {
    if (!tree || !*tree) return nullptr;
    Leaf* root = *tree;
    // Breadth-first order without a queue: one depth-limited walk per level.
    for (uint32_t level = 0;; ++level) {
        bool reached = false;
        Leaf* n = root;
        uint32_t depth = 0;
        while (n) {
            // Nodes on the wanted level are tested and not descended below; shallower ones only
            // lead the way down.
            if (depth == level) {
                reached = true;
                if (n->subtemplate && n->subtemplate->tmpl == tmpl) return n;
            } else if (n->first_child) {
                n = n->first_child;
                ++depth;
                continue;
            }
            // Climb until a node has a next sibling, keeping depth in step with the node. Ending
            // at root means this level is finished.
            while (n != root && !n->next) {
                n = n->parent;
                --depth;
            }
            n = n == root ? nullptr : n->next;
        }
        // No node lay this deep, so deeper levels are empty too and the search is over.
        if (!reached) return nullptr;
    }
}

// Makes leaf the root by turning round each parent link on the path from it to the old root.
// Branches off that path stay attached to their nodes.
uint32_t qv_subtemplate_leaf_make_top_leaf(Leaf** tree, Leaf* leaf) {
    if (!tree || !*tree || !leaf) return QVI_INVALID_PARAMETER;
    // A leaf without a parent is either the top already or the root of some other tree.
    if (!leaf->parent) return leaf == *tree ? QVI_OK : QVI_INVALID_PARAMETER;
    uint32_t steps = 0;
    const Leaf* top = leaf;
    for (; top->parent; top = top->parent) ++steps;
    if (top != *tree) return QVI_INVALID_PARAMETER;

    // Every alignment is made before a link moves, so a failure leaves the tree as it was.
    auto* made = static_cast<qv_alignment_t**>(fx_calloc(steps + 1u, sizeof(qv_alignment_t*)));
    if (!made) return QVI_NO_MEMORY;
    made[0] = qv_alignment_create(0, 0, 0);
    bool ok = made[0] != nullptr;
    Leaf* n = leaf;
    // made[i] is for the i-th node up and inverts the alignment of the node below it, because the
    // link between the two is now described from the other side. If leaf had (10, 0, 0) under
    // parent P, leaf becomes the identity and P gets (-10, 0, 0). The old root's own alignment is
    // not carried over.
    for (uint32_t i = 1; ok && i <= steps; ++i, n = n->parent) {
        made[i] = inverse_of(n->subtemplate ? n->subtemplate->alignment : nullptr);
        ok = made[i] != nullptr;
    }
    if (!ok) {
        for (uint32_t i = 0; i <= steps; ++i) qv_alignment_delete(made[i]);
        fx_free(made);
        return QVI_NO_MEMORY;
    }

    // path[i] is the i-th node from the leaf up; reuse the walk instead of a second array.
    Leaf* below = leaf;
    Leaf* above = leaf->parent;
    qv::tree::unlink(leaf);
    for (uint32_t i = 1; i <= steps; ++i) {
        // Read before unlink, which clears the parent pointer.
        Leaf* next_above = above->parent;
        qv::tree::unlink(above);
        qv::tree::append_child(below, above);
        below = above;
        above = next_above;
    }
    n = leaf;
    // Each former parent was appended last, so last_child retraces the path upwards. The
    // references in made pass to the subtemplates here, after which only the array itself is
    // freed.
    for (uint32_t i = 0; i <= steps; ++i) {
        if (n->subtemplate) replace_alignment(n->subtemplate, made[i]);
        else qv_alignment_delete(made[i]);
        n = n->last_child;
    }
    fx_free(made);
    *tree = leaf;
    return QVI_OK;
}

// Calls back for the leaves with a composed alignment lent for the length of the call; a callback
// that wants to keep it must retain it. A nonzero return ends the walk early and still yields
// QVI_OK.
uint32_t qv_subtemplate_tree_traverse(Leaf** tree, qv_subtemplate_tree_callback_t callback, void* context) {
    if (!tree || !callback) return QVI_INVALID_PARAMETER;
    if (!*tree) return QVI_OK;
    lib_tree_stack_t queue{};
    Leaf* root = *tree;
    qv_alignment_t* root_alignment = root->subtemplate ? root->subtemplate->alignment : nullptr;
    qv_alignment_t* seed = root_alignment ? qv_alignment_retain(root_alignment) : qv_alignment_create(0, 0, 0);
    if (!seed) return QVI_NO_MEMORY;
    if (!push(&queue, root, seed)) {
        qv_alignment_delete(seed);
        return QVI_NO_MEMORY;
    }
    uint64_t value = 0;
    while (Leaf* leaf = static_cast<Leaf*>(lib_tree_pop_stack_head(&queue, &value))) {
        qv_alignment_t* parent = queued_alignment(value);
        qv_alignment_t* composed = compose(parent, leaf->subtemplate ? leaf->subtemplate->alignment : nullptr);
        qv_alignment_delete(parent);
        if (!composed) {
            drain(&queue);
            return QVI_NO_MEMORY;
        }
        if (callback(tree, leaf, composed, context) != 0) {
            qv_alignment_delete(composed);
            drain(&queue);
            return QVI_OK;
        }
        // The children are read after the callback, so the callback must not free the leaf it is
        // given. Each child entry gets its own reference to the composed alignment.
        for (Leaf* child = leaf->first_child; child; child = child->next) {
            if (!push(&queue, child, qv_alignment_retain(composed))) {
                qv_alignment_delete(composed);  // the reference meant for the child
                qv_alignment_delete(composed);
                drain(&queue);
                return QVI_NO_MEMORY;
            }
        }
        qv_alignment_delete(composed);
    }
    return QVI_OK;
}

}  // extern "C"
