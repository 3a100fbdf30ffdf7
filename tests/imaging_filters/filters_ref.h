// Shared fixtures of the image-filter tests: seeded random images of every
// pixel type, the size table from empty and one-pixel images up to a full
// frame, and a runner that checks a filter out of place and in place against
// a reference written from the definition.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "fx_alloc.h"

namespace ftest {

struct Size {
    uint32_t rows, cols;
};

// Empty, single-row, single-column, 2 x 2, odd and even, and frame sizes.
inline const std::vector<Size>& sizes() {
    static const std::vector<Size> s = {{0, 0}, {0, 4},  {4, 0},   {1, 1},   {1, 2},   {2, 1}, {1, 9},
                                        {9, 1}, {2, 2},  {2, 3},   {3, 2},   {3, 3},   {4, 4}, {5, 6},
                                        {7, 5}, {16, 9}, {13, 31}, {88, 88}, {41, 160}};
    return s;
}

template <typename T>
std::vector<T> random_image(uint32_t rows, uint32_t cols, uint32_t seed, int64_t lo = std::numeric_limits<T>::min(),
                            int64_t hi = std::numeric_limits<T>::max()) {
    std::mt19937_64 g(seed * 7919u + rows * 131u + cols);
    std::uniform_int_distribution<int64_t> d(lo, hi);
    std::vector<T> v(std::size_t(rows) * cols);
    for (T& x : v) x = T(d(g));
    return v;
}

// Reads pixel (r, c) or reports that it is outside.
template <typename T>
struct View {
    const std::vector<T>& p;
    uint32_t rows, cols;
    bool inside(int64_t r, int64_t c) const { return r >= 0 && c >= 0 && r < rows && c < cols; }
    int64_t at(int64_t r, int64_t c) const { return int64_t(p[std::size_t(r) * cols + std::size_t(c)]); }
};

template <typename T>
std::string type_name() {
    return std::string(std::is_signed_v<T> ? "int" : "uint") + std::to_string(8 * sizeof(T));
}

// Calls a filter and expects 0 from those that return a code.
template <typename Fn, typename... A>
void run(Fn&& f, A... a) {
    if constexpr (std::is_void_v<decltype(f(a...))>) f(a...);
    else EXPECT_EQ(f(a...), 0u);
}

// Runs f(in, rows, cols, out) out of place (out prefilled with a marker) and
// in place, and compares both with ref over every size and a few seeds. For
// filters that leave pixels unwritten, the reference starts from `base`
// (the marker image out of place, the input in place).
template <typename T, typename Fn, typename Ref>
void check_filter(Fn&& f, Ref&& ref, bool in_place_allowed = true, int64_t lo = std::numeric_limits<T>::min(),
                  int64_t hi = std::numeric_limits<T>::max()) {
    SCOPED_TRACE(type_name<T>());
    for (const Size& s : sizes()) {
        for (uint32_t seed = 1; seed <= 3; ++seed) {
            SCOPED_TRACE(std::to_string(s.rows) + " x " + std::to_string(s.cols) + " seed " + std::to_string(seed));
            const std::vector<T> in = random_image<T>(s.rows, s.cols, seed, lo, hi);
            std::vector<T> marker(in.size() + 1, T(0x5A));
            std::vector<T> out = marker;
            std::vector<T> base(marker.begin(), marker.end() - 1);
            std::vector<T> want = ref(in, s.rows, s.cols, base);
            want.push_back(T(0x5A));  // one element past the image stays untouched
            std::vector<T> in_copy = in;
            in_copy.push_back(T(0));
            run(f, in_copy.data(), s.rows, s.cols, out.data());
            EXPECT_EQ(out, want) << "out of place";
            EXPECT_TRUE(std::equal(in.begin(), in.end(), in_copy.begin())) << "input changed";
            if (!in_place_allowed) continue;
            std::vector<T> io = in;
            io.push_back(T(0x5A));
            std::vector<T> base2 = in;
            std::vector<T> want2 = ref(in, s.rows, s.cols, base2);
            want2.push_back(T(0x5A));
            run(f, io.data(), s.rows, s.cols, io.data());
            EXPECT_EQ(io, want2) << "in place";
        }
    }
}

// Fails every allocation of call() in turn; each failed run must return 9 and
// leave the output as it was, and the run after the last allocation succeeds.
template <typename Call, typename Snapshot>
void check_alloc_failures(Call&& call, Snapshot&& snapshot) {
    for (long n = 1;; ++n) {
        auto before = snapshot();
        fx_alloc_fail_at(n);
        uint32_t rc = call();
        long made = fx_alloc_count();
        fx_alloc_fail_at(0);
        if (made < n) {
            EXPECT_EQ(rc, 0u) << "no allocation left to fail at " << n;
            EXPECT_GE(n, 2) << "the call was expected to allocate";
            return;
        }
        EXPECT_EQ(rc, 9u) << "allocation " << n;
        EXPECT_EQ(snapshot(), before) << "output written after allocation " << n << " failed";
    }
}

}  // namespace ftest
