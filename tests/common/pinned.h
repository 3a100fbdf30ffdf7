// Exact outputs pinned from the code itself: digests and result words that
// every target, compiler and optimisation level must reproduce. They live in
// tests of the gtest suite "Pinned", so `ctest -R '^Pinned\.'` runs them all.
//
// A mismatch prints one "pinned-changed" line naming the test file, the
// pinned text and the text the build gives now; tools/pinned/rerecord.py
// reads those lines and writes the new values in. A change here is a
// changed result somewhere: re-record only what the change meant to move.
#pragma once
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>

namespace fxpin {

inline std::string hex64(uint64_t v) {
    char b[24];
    std::snprintf(b, sizeof b, "0x%016llx", static_cast<unsigned long long>(v));
    return b;
}

// "{a, b, c}", the way the tests write their word tables.
template <class A>
std::string words(const A& w, size_t n) {
    std::ostringstream s;
    s << '{';
    for (size_t i = 0; i < n; ++i) s << (i ? ", " : "") << static_cast<long long>(w[i]);
    s << '}';
    return s.str();
}

inline ::testing::AssertionResult changed(const char* file, const std::string& want, const std::string& got) {
    return ::testing::AssertionFailure() << "\npinned-changed: " << file << ": " << want << " -> " << got << "\n";
}

inline ::testing::AssertionResult digest(const char* file, uint64_t want, uint64_t got) {
    if (want == got) return ::testing::AssertionSuccess();
    return changed(file, hex64(want), hex64(got));
}

// want: the pinned table of n words; got: anything indexable as far.
template <class W, class G>
::testing::AssertionResult table(const char* file, const W& want, const G& got, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (static_cast<long long>(want[i]) != static_cast<long long>(got[i]))
            return changed(file, words(want, n), words(got, n));
    return ::testing::AssertionSuccess();
}

}  // namespace fxpin

#define FX_EXPECT_PINNED_DIGEST(want, got) EXPECT_TRUE(::fxpin::digest(__FILE__, (want), (got)))
#define FX_EXPECT_PINNED_TABLE(want, got, n) EXPECT_TRUE(::fxpin::table(__FILE__, (want), (got), (n)))
