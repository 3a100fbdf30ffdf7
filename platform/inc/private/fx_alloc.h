// The one road to the heap for library code, so tests can make the n-th
// allocation fail. Memory from here is ordinary malloc memory: free() and
// fx_free() are interchangeable, and it may cross the interface.
#pragma once
#include <cstddef>

void* fx_malloc(std::size_t size);
void* fx_calloc(std::size_t count, std::size_t size);
void* fx_realloc(void* ptr, std::size_t size);
void fx_free(void* ptr);

// Test control: fail the allocation with this 1-based number from now on
// (0 disarms), and count allocations made since the last arm.
void fx_alloc_fail_at(long nth);
long fx_alloc_count();

namespace fx {

// A buffer from fx_malloc released with the scope, unless released to a new owner.
template <class T>
struct Owned {
    T* p = nullptr;
    Owned() = default;
    explicit Owned(T* q) : p(q) {}
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() { fx_free(p); }
    T* release() {
        T* q = p;
        p = nullptr;
        return q;
    }
};

}  // namespace fx
