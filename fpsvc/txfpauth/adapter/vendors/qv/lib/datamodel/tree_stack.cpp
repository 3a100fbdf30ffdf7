// Pointer deque for the iterative tree walks: push at the tail, pop at
// either end. One allocation per node.
#include "fx_alloc.h"
#include "lib_tree.h"

namespace {

// Unlinks node from list, frees it and hands back its data. The node must be non-null and belong
// to list; both pop calls check for an empty list first. With no neighbour on one side, first or
// last moves instead, so taking the sole node leaves both null.
void* take(lib_tree_stack_t* list, lib_tree_node_t* node, uint64_t* value) {
    if (node->prev) node->prev->next = node->next;
    else list->first = node->next;
    if (node->next) node->next->prev = node->prev;
    else list->last = node->prev;
    --list->count;
    // Data and value are copied out before the node is freed.
    void* data = node->data;
    if (value) *value = node->value;
    fx_free(node);
    return data;
}

}  // namespace

extern "C" {

lib_tree_node_t* lib_tree_push_stack(lib_tree_stack_t* list, void* data, uint64_t value) {
    if (list == nullptr) return nullptr;
    auto* node = static_cast<lib_tree_node_t*>(fx_malloc(sizeof(lib_tree_node_t)));
    // A failed allocation returns before any link or count changes, so the list stays as it was.
    if (node == nullptr) return nullptr;
    node->next = nullptr;
    node->prev = list->last;
    node->data = data;
    node->value = value;
    if (list->last) list->last->next = node;
    else list->first = node;
    list->last = node;
    ++list->count;
    return node;
}

void* lib_tree_pop_stack_head(lib_tree_stack_t* list, uint64_t* value) {
    if (list == nullptr || list->first == nullptr) return nullptr;
    return take(list, list->first, value);
}

void* lib_tree_pop_stack_tail(lib_tree_stack_t* list, uint64_t* value) {
    if (list == nullptr || list->last == nullptr) return nullptr;
    return take(list, list->last, value);
}

// Same result as popping the tail, but the node stays linked.
void* lib_tree_peek_stack_tail(const lib_tree_stack_t* list, uint64_t* value) {
    if (list == nullptr || list->last == nullptr) return nullptr;
    if (value) *value = list->last->value;
    return list->last->data;
}

}  // extern "C"
