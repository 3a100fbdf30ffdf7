// The quadrant swap that centres a square spectrum, for any value type.
#pragma once
#include <algorithm>

namespace callib {

template <class V>
void quadrant_swap(V* s, int n) {
    if (!s || n < 2) return;
    const int half = n / 2;
    for (int r = 0; r < half; ++r) {
        V* top = s + r * n;
        V* bottom = s + (r + half) * n;
        std::swap_ranges(top, top + half, bottom + half);
        std::swap_ranges(top + half, top + 2 * half, bottom);
    }
}

}  // namespace callib
