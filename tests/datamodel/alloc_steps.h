// Fails every allocation of a constructor in turn.
#pragma once
#include <gtest/gtest.h>

#include "fx_alloc.h"

namespace fxtest {

// Calls make() with the 1st, 2nd, ... allocation failing until it succeeds;
// every failing call must return NULL (the sanitizer build checks that it
// leaked nothing). Releases the result with drop and returns how many
// allocations the successful call made.
template <class Make, class Drop>
long fail_each_allocation(Make make, Drop drop) {
    for (long n = 1; n < 64; ++n) {
        fx_alloc_fail_at(n);
        auto* obj = make();
        const long made = fx_alloc_count();
        fx_alloc_fail_at(0);
        if (obj != nullptr) {
            drop(obj);
            EXPECT_LT(made, n) << "succeeded although allocation " << n << " failed";
            return n - 1;
        }
    }
    ADD_FAILURE() << "never succeeded";
    return -1;
}

}  // namespace fxtest
