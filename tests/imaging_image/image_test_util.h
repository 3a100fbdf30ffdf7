// Small helpers of the image-library tests: seeded pictures and views.
#pragma once
#include <cstdint>
#include <random>
#include <vector>

namespace itest {

inline std::vector<uint8_t> random_image(uint32_t rows, uint32_t cols, uint32_t seed, int lo = 0, int hi = 255) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> d(lo, hi);
    std::vector<uint8_t> v(std::size_t(rows) * cols);
    for (auto& p : v) p = uint8_t(d(gen));
    return v;
}

}  // namespace itest
