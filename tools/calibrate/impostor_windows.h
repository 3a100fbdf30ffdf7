// Impostor multitemplates of the calibration: which prints an impostor trial
// enrols against a probe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace calibrate {

// finger[i] is the finger of print i (a finger's prints lie together); usable[i]
// says whether print i has a template. Calls each(mt, p) for every impostor
// multitemplate mt of n templates against probe p, or every stride-th of a
// probe's (starting at p % stride). An enrolled multitemplate holds one
// finger, so where a finger has at least n impressions its windows are n
// consecutive impressions of that finger alone (one per start, cyclic); only
// rows larger than every finger take n consecutive prints across the other
// fingers, which overstates an impostor's best, never understates it.
template <typename F>
void impostor_windows(const std::vector<uint64_t>& finger, const std::vector<bool>& usable, int n, F&& each,
                      size_t stride = 1) {
    const size_t N = finger.size();
    if (n < 1 || stride < 1 || usable.size() != N) return;
    std::vector<std::pair<size_t, size_t>> groups;  // [begin, end) of one finger
    for (size_t i = 0; i < N; ++i)
        if (groups.empty() || finger[i] != finger[groups.back().first]) groups.push_back({i, i + 1});
        else groups.back().second = i + 1;
    bool filled = false;
    for (const auto& [b, e] : groups) filled = filled || e - b >= size_t(n);
    for (size_t p = 0; p < N; ++p) {
        size_t counter = 0;
        auto emit = [&](const std::vector<size_t>& mt) {
            if (counter++ % stride == p % stride) each(mt, p);
        };
        std::vector<size_t> others;
        for (const auto& [b, e] : groups) {
            if (finger[b] == finger[p]) continue;
            std::vector<size_t> own;
            for (size_t i = b; i < e; ++i)
                if (usable[i]) own.push_back(i);
            others.insert(others.end(), own.begin(), own.end());
            if (!filled || own.size() < size_t(n)) continue;
            for (size_t start = 0; start < own.size(); ++start) {
                std::vector<size_t> mt;
                for (int k = 0; k < n; ++k) mt.push_back(own[(start + size_t(k)) % own.size()]);
                emit(mt);
                if (own.size() == size_t(n)) break;  // every start holds the same prints
            }
        }
        if (filled || others.size() < size_t(n)) continue;
        for (size_t start = 0; start < others.size(); ++start) {
            std::vector<size_t> mt;
            for (int k = 0; k < n; ++k) mt.push_back(others[(start + size_t(k)) % others.size()]);
            emit(mt);
        }
    }
}

}  // namespace calibrate
