/*
 * Counts each allocation before it goes to the C heap and returns null for the one whose number
 * was armed. Arming restarts the count, and freeing is not counted.
 */
#include "fx_alloc.h"

#include <atomic>
#include <cstdlib>

namespace {
// Atomic: library objects of separate sessions allocate from any thread.
std::atomic<long> g_fail_at{0};
std::atomic<long> g_count{0};

bool should_fail() {
    const long n = g_count.fetch_add(1, std::memory_order_relaxed) + 1;
    const long at = g_fail_at.load(std::memory_order_relaxed);
    // Armed with 3, calls 1 and 2 succeed, the third returns null and the fourth succeeds again.
    return at > 0 && n == at;
}
}  // namespace

// Size 0 is raised to 1 so that null can only mean failure.
void* fx_malloc(std::size_t size) { return should_fail() ? nullptr : std::malloc(size ? size : 1); }
void* fx_calloc(std::size_t count, std::size_t size) {
    return should_fail() ? nullptr : std::calloc(count ? count : 1, size ? size : 1);
}
void* fx_realloc(void* ptr, std::size_t size) { return should_fail() ? nullptr : std::realloc(ptr, size ? size : 1); }
void fx_free(void* ptr) { std::free(ptr); }

void fx_alloc_fail_at(long nth) {
    g_fail_at.store(nth, std::memory_order_relaxed);
    g_count.store(0, std::memory_order_relaxed);
}
long fx_alloc_count() { return g_count.load(std::memory_order_relaxed); }
