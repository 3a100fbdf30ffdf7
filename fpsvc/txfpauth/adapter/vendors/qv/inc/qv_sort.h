/* The algorithm library's one sort: in place, ascending by compare, not stable. */
#ifndef QV_SORT_H
#define QV_SORT_H

#include <stddef.h>

#include "fx_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Shell sort of n elements of size bytes with a fixed gap sequence. Elements
 * that compare equal are never swapped with each other, but may still pass
 * each other through swaps with third elements. */
FX_API void qv_sort(void* base, size_t n, size_t size, int (*compare)(const void*, const void*));

#ifdef __cplusplus
}
#endif
#endif
