/*
 * Checks the allocation failure helpers against code whose number of allocations is known. One
 * helper repeats a call, refusing its first allocation, then its second and so on, until a run
 * completes with none refused; the other refuses a single allocation within a scope.
 */
#include "alloc_fail.h"

#include <cstring>
#include <vector>

namespace {

// Three allocations, each released on every way out; -1 when one is refused.
int build_three(std::vector<int>* seen_failures) {
    void* a = fx_malloc(8);
    // Each allocation is tried only if the one before succeeded, so on failure the allocation
    // count equals the number of the refused one.
    void* b = a ? fx_calloc(2, 8) : nullptr;
    void* c = b ? fx_realloc(nullptr, 16) : nullptr;
    int rc = c ? 0 : -1;
    if (rc != 0 && seen_failures) seen_failures->push_back(static_cast<int>(fx_alloc_count()));
    // After a refusal the later pointers are null, so fx_free has to accept null.
    fx_free(c);
    fx_free(b);
    fx_free(a);
    return rc;
}

}  // namespace

TEST(AllocFail, EachAllocationFailsOnceThenTheCallRunsClean) {
    std::vector<int> failed_at;
    std::vector<bool> flagged;
    const long runs = fxtest::for_each_alloc_failure([&] {
        const int rc = build_three(&failed_at);
        flagged.push_back(fxtest::alloc_failed());
        EXPECT_EQ(rc, fxtest::alloc_failed() ? -1 : 0);
    });
    // The final clean run is not counted: flagged gets four entries, yet the result is 3.
    EXPECT_EQ(runs, 3);
    EXPECT_EQ(failed_at, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(flagged, (std::vector<bool>{true, true, true, false}));
    // Disarmed afterwards: the next allocation succeeds.
    void* p = fx_malloc(1);
    EXPECT_NE(p, nullptr);
    fx_free(p);
}

TEST(AllocFail, CallWithoutAllocationsRunsOnceClean) {
    int calls = 0;
    EXPECT_EQ(fxtest::for_each_alloc_failure([&] {
                  ++calls;
                  EXPECT_FALSE(fxtest::alloc_failed());
              }),
              0);
    EXPECT_EQ(calls, 1);
}

TEST(AllocFail, ScopedFailureRefusesOnlyTheArmedAllocation) {
    void* kept[3] = {};
    {
        fxtest::AllocFailure failure(2);
        kept[0] = fx_malloc(4);
        EXPECT_FALSE(failure.refused());
        kept[1] = fx_malloc(4);
        EXPECT_TRUE(failure.refused());
        kept[2] = fx_malloc(4);
        failure.disarm();
        EXPECT_TRUE(failure.refused()) << "still known after disarming";
    }
    EXPECT_NE(kept[0], nullptr);
    EXPECT_EQ(kept[1], nullptr);
    EXPECT_NE(kept[2], nullptr);
    for (void* p : kept) fx_free(p);
    void* p = fx_malloc(1);
    EXPECT_NE(p, nullptr) << "disarmed with the scope";
    fx_free(p);
}
