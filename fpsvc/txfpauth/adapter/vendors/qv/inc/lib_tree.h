/* A doubly linked list of (pointer, 64-bit value) pairs used as a queue and
 * as a stack by iterative tree walks. The list owns its nodes, never the data.
 * A header is a plain value: zero-fill it before first use. */
#ifndef LIB_TREE_H
#define LIB_TREE_H

#include <stdint.h>

#include "fx_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct lib_tree_node_st {
    struct lib_tree_node_st* next;
    struct lib_tree_node_st* prev;
    void* data;
    uint64_t value;
} lib_tree_node_t;

typedef struct lib_tree_stack_st {
    lib_tree_node_t* first;
    lib_tree_node_t* last;
    uint32_t count;
} lib_tree_stack_t;

/* Appends {data, value} at the tail; returns the node, or NULL (list
 * unchanged) when it cannot be allocated. */
FX_API lib_tree_node_t* lib_tree_push_stack(lib_tree_stack_t* list, void* data, uint64_t value);
/* Removes the head (queue order) and returns its data, its value through
 * value when given; NULL when empty, value then untouched. */
FX_API void* lib_tree_pop_stack_head(lib_tree_stack_t* list, uint64_t* value);
/* The same for the tail (stack order). */
FX_API void* lib_tree_pop_stack_tail(lib_tree_stack_t* list, uint64_t* value);
/* The tail's data (and value) without removing it; NULL when empty. */
FX_API void* lib_tree_peek_stack_tail(const lib_tree_stack_t* list, uint64_t* value);

#ifdef __cplusplus
}
#endif
#endif
