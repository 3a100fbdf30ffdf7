// Allocation-failure runs: a call is made again and again, with the 1st, 2nd,
// ... allocation through fx_alloc failing, until a run reaches no armed
// failure. The call checks its own outcome each time (alloc_failed() says
// which kind of run it is in); leaks on the failure paths are caught by the
// leak checker of the asan build, each test being its own process. A single
// refused allocation is an AllocFailure in scope.
#pragma once
#include <gtest/gtest.h>

#include "fx_alloc.h"

namespace fxtest {

// Refuses allocation n (1-based, counted from here on) while alive, and no
// other. For a call a process can make once, one case per n.
class AllocFailure {
public:
    explicit AllocFailure(long nth) : nth_(nth) { fx_alloc_fail_at(nth); }
    ~AllocFailure() { disarm(); }
    AllocFailure(const AllocFailure&) = delete;
    AllocFailure& operator=(const AllocFailure&) = delete;
    // True once the armed allocation was refused (also after disarm()).
    bool refused() const { return armed_ ? fx_alloc_count() >= nth_ : refused_; }
    // Lets allocations succeed again, for what the test does afterwards.
    void disarm() {
        if (!armed_) return;
        refused_ = fx_alloc_count() >= nth_;
        fx_alloc_fail_at(0);
        armed_ = false;
    }

private:
    long nth_;
    bool armed_ = true;
    bool refused_ = false;
};

namespace detail {
inline const AllocFailure* g_current = nullptr;
}

// True once the armed allocation of the current run has been refused.
inline bool alloc_failed() { return detail::g_current && detail::g_current->refused(); }

// Runs call() with allocation n failing for n = 1, 2, ... until a run makes
// fewer than n allocations: that last run was the clean one. Returns how many
// runs had an allocation refused.
template <class Call>
long for_each_alloc_failure(Call&& call, long max_runs = 10000) {
    for (long n = 1; n <= max_runs; ++n) {
        AllocFailure failure(n);
        detail::g_current = &failure;
        call();
        failure.disarm();
        detail::g_current = nullptr;
        if (!failure.refused()) return n - 1;
    }
    ADD_FAILURE() << "still allocating after " << max_runs << " runs";
    return max_runs;
}

}  // namespace fxtest
