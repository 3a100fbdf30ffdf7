// Allocation-failure runs: a call is made again and again, with the 1st, 2nd,
// ... allocation through fx_alloc failing, until a run reaches no armed
// failure. The call checks its own outcome each time (alloc_failed() says
// which kind of run it is in); leaks on the failure paths are caught by the
// leak checker of the asan build, each test being its own process.
#pragma once
#include <gtest/gtest.h>

#include "fx_alloc.h"

namespace fxtest {

namespace detail {
inline long g_alloc_armed = 0;
}

// True once the armed allocation of the current run has been refused.
inline bool alloc_failed() {
    return detail::g_alloc_armed > 0 && fx_alloc_count() >= detail::g_alloc_armed;
}

// Runs call() with allocation n failing for n = 1, 2, ... until a run makes
// fewer than n allocations: that last run was the clean one. Returns how many
// runs had an allocation refused.
template <class Call>
long for_each_alloc_failure(Call&& call, long max_runs = 10000) {
    for (long n = 1; n <= max_runs; ++n) {
        detail::g_alloc_armed = n;
        fx_alloc_fail_at(n);
        call();
        const long made = fx_alloc_count();
        fx_alloc_fail_at(0);
        detail::g_alloc_armed = 0;
        if (made < n) return n - 1;
    }
    ADD_FAILURE() << "still allocating after " << max_runs << " runs";
    return max_runs;
}

}  // namespace fxtest
