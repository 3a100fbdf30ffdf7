#include "fx_alloc.h"

#include <cstdlib>

namespace {
long g_fail_at = 0;
long g_count = 0;

bool should_fail() {
    ++g_count;
    return g_fail_at > 0 && g_count == g_fail_at;
}
}  // namespace

void* fx_malloc(std::size_t size) { return should_fail() ? nullptr : std::malloc(size ? size : 1); }
void* fx_calloc(std::size_t count, std::size_t size) {
    return should_fail() ? nullptr : std::calloc(count ? count : 1, size ? size : 1);
}
void* fx_realloc(void* ptr, std::size_t size) { return should_fail() ? nullptr : std::realloc(ptr, size ? size : 1); }
void fx_free(void* ptr) { std::free(ptr); }

void fx_alloc_fail_at(long nth) {
    g_fail_at = nth;
    g_count = 0;
}
long fx_alloc_count() { return g_count; }
