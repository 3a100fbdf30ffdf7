#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "fxtest.h"
#include "qv_sort.h"

namespace {

int g_calls = 0;

// Orders by the first 32-bit word; the rest of the element is payload.
int by_key(const void* a, const void* b) {
    ++g_calls;
    int32_t x, y;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    return (x > y) - (x < y);
}
int always_equal(const void*, const void*) {
    ++g_calls;
    return 0;
}

TEST(Sort, OrdersEveryElementSizeAndAlignment) {
    std::mt19937 rng(3);
    // Sizes and offsets cover the word path (multiple of 8 on an 8-aligned base)
    // and the byte path (other sizes, or a base one byte off).
    struct {
        size_t size, offset;
    } layouts[] = {{4, 0}, {8, 0}, {16, 0}, {24, 0}, {12, 0}, {5, 0}, {8, 1}, {16, 3}};
    for (auto l : layouts)
        for (size_t n : {2u, 3u, 7u, 50u, 1000u, 5000u}) {
            std::vector<uint64_t> storage((n * l.size + l.offset) / 8 + 2);
            auto* base = reinterpret_cast<unsigned char*>(storage.data()) + l.offset;
            std::vector<std::vector<unsigned char>> expect;
            for (size_t i = 0; i < n; ++i) {
                std::vector<unsigned char> e(l.size);
                for (auto& b : e) b = static_cast<unsigned char>(rng());
                const int32_t key = static_cast<int32_t>(rng() % (n / 2 + 1)) - static_cast<int32_t>(n / 4);
                std::memcpy(e.data(), &key, 4);
                std::memcpy(base + i * l.size, e.data(), l.size);
                expect.push_back(e);
            }
            qv_sort(base, n, l.size, by_key);
            for (size_t i = 1; i < n; ++i)
                ASSERT_LE(by_key(base + (i - 1) * l.size, base + i * l.size), 0) << l.size << " n=" << n << " i=" << i;
            // Same multiset of whole elements: nothing torn or lost.
            std::vector<std::vector<unsigned char>> got;
            for (size_t i = 0; i < n; ++i) got.emplace_back(base + i * l.size, base + (i + 1) * l.size);
            std::sort(expect.begin(), expect.end());
            std::sort(got.begin(), got.end());
            ASSERT_EQ(expect, got) << l.size << " n=" << n;
        }
}

TEST(Sort, ComparisonCountsAndEqualElements) {
    int32_t v[4] = {3, 1, 2, 0};
    g_calls = 0;
    qv_sort(v, 0, 4, by_key);
    qv_sort(v, 1, 4, by_key);
    EXPECT_EQ(0, g_calls);
    qv_sort(v, 2, 4, by_key);
    EXPECT_EQ(1, g_calls);
    EXPECT_EQ(1, v[0]);

    int32_t same[64];
    for (int i = 0; i < 64; ++i) same[i] = 1000 - i;
    qv_sort(same, 64, 4, always_equal);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(1000 - i, same[i]);
}

TEST(Sort, NotStableThroughTheWiderGaps) {
    // Gap 3 moves the last element past two equal keys, which then stay
    // reversed: equal pairs are never swapped back.
    struct E {
        int32_t key;
        int32_t tag;
    } e[4] = {{1, 'a'}, {1, 'b'}, {0, 'c'}, {0, 'd'}};
    qv_sort(e, 4, sizeof(E), by_key);
    const int32_t tags[4] = {'d', 'c', 'b', 'a'};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(tags[i], e[i].tag) << i;
}

}  // namespace
