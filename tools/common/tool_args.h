// Argument parsing shared by the generators: whole values within stated
// bounds, and one line naming a refused argument (exit status 2), so a tool
// stops before it has written anything.
#pragma once
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fxtool {

inline constexpr int kExitUsage = 2;

// "TOOL: refused ARG: WHY" on standard error; returns the exit status.
inline int refuse(const char* tool, const std::string& arg, const std::string& why) {
    std::fprintf(stderr, "%s: refused %s: %s\n", tool, arg.c_str(), why.c_str());
    return kExitUsage;
}

// Decimal digits only (no sign, blank or suffix), lo..hi.
inline bool parse_u64(const char* s, std::uint64_t lo, std::uint64_t hi, std::uint64_t& out) {
    if (!s || *s < '0' || *s > '9') return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(s, &end, 10);
    if (errno || *end || v < lo || v > hi) return false;
    out = v;
    return true;
}

// Non-negative bounds only.
inline bool parse_int(const char* s, int lo, int hi, int& out) {
    std::uint64_t v = 0;
    if (lo < 0 || !parse_u64(s, std::uint64_t(lo), std::uint64_t(hi), v)) return false;
    out = int(v);
    return true;
}

// A finite decimal number, lo..hi.
inline bool parse_double(const char* s, double lo, double hi, double& out) {
    if (!s || !*s) return false;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(s, &end);
    if (errno || *end || !std::isfinite(v) || v < lo || v > hi) return false;
    out = v;
    return true;
}

// WxH, each side lo..hi.
inline bool parse_size(const char* s, int lo, int hi, int& w, int& h) {
    if (!s) return false;
    const std::string t = s;
    const std::size_t x = t.find('x');
    if (x == std::string::npos) return false;
    int a = 0, b = 0;
    if (!parse_int(t.substr(0, x).c_str(), lo, hi, a) || !parse_int(t.substr(x + 1).c_str(), lo, hi, b)) return false;
    w = a;
    h = b;
    return true;
}

}  // namespace fxtool
