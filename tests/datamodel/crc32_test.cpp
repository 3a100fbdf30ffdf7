/*
 * Checks the CRC-32 against zlib as reference, over random data of many lengths and over mostly
 * constant bytes, and fixes the result for empty input.
 */
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

#include "fxtest.h"
#include "qv_crc32.h"

namespace {

uint32_t zlib_crc(const std::vector<uint8_t>& v) {
    return static_cast<uint32_t>(crc32(0L, v.data(), static_cast<uInt>(v.size())));
}

TEST(Crc32, MatchesZlib) {
    // Length 9 leaves out the terminating zero of the literal.
    const uint8_t check[] = "123456789";
    EXPECT_EQ(0xCBF43926u, qv_crc32(check, 9));
    std::mt19937 rng(17);
    for (size_t len : {1u, 2u, 3u, 4u, 7u, 8u, 255u, 256u, 1000u, 4096u, 65537u, 1u << 20}) {
        std::vector<uint8_t> v(len);
        for (auto& b : v) b = static_cast<uint8_t>(rng());
        EXPECT_EQ(zlib_crc(v), qv_crc32(v.data(), static_cast<uint32_t>(len))) << len;
    }
    for (int n = 0; n < 500; ++n) {
        std::vector<uint8_t> v(rng() % 300 + 1, static_cast<uint8_t>(rng() % 2 ? 0x00 : 0xFF));
        for (auto& b : v)
            if (rng() % 3 == 0) b = static_cast<uint8_t>(rng());
        ASSERT_EQ(zlib_crc(v), qv_crc32(v.data(), static_cast<uint32_t>(v.size())));
    }
}

TEST(Crc32, EmptyInputIsZero) {
    const uint8_t b = 0x55;
    // A null pointer gives 0 even with a nonzero length, so it must be tested before any read.
    EXPECT_EQ(0u, qv_crc32(nullptr, 10));
    EXPECT_EQ(0u, qv_crc32(&b, 0));
}

}  // namespace
