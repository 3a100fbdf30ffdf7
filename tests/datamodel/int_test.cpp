// The integer rules at their edges: minimum values, negative operands, wrap points.
#include "fxtest.h"
#include "qv_int.h"

namespace {
using namespace qv::num;

// Narrowing keeps the low bits and reads them as a signed number, so 32768 becomes -32768 and
// -32769 becomes 32767.
TEST(IntegerRules, Narrowing) {
    struct {
        int64_t in;
        int16_t out;
    } w16[] = {
        {32767, 32767}, {32768, -32768}, {-32769, 32767}, {65535, -1}, {65536, 0}, {-1, -1}, {0x12345678, 0x5678},
    };
    for (auto c : w16) EXPECT_EQ(c.out, wrap16(c.in)) << c.in;
    struct {
        int64_t in;
        int8_t out;
    } w8[] = {{127, 127}, {128, -128}, {255, -1}, {-129, 127}, {256, 0}};
    for (auto c : w8) EXPECT_EQ(c.out, wrap8(c.in)) << c.in;
    EXPECT_EQ(255, wrapu8(-1));
}

// The shift rounds down, so -16385 >> 14 is -2, while the division cuts towards zero, so -7 / 2 is
// -3. Dividing by 0 gives 0.
TEST(IntegerRules, ShiftsAndDivision) {
    struct {
        int32_t v;
        unsigned s;
        int32_t out;
    } shifts[] = {
        {-1, 14, -1}, {-16384, 14, -1}, {-16385, 14, -2}, {16383, 14, 0}, {INT32_MIN, 31, -1}, {INT32_MAX, 30, 1},
    };
    for (auto c : shifts) EXPECT_EQ(c.out, asr(c.v, c.s)) << c.v << ">>" << c.s;
    EXPECT_EQ(INT64_C(-1), asr(INT64_MIN, 63));
    struct {
        int32_t a, b, out;
    } divs[] = {
        {7, 2, 3},
        {-7, 2, -3},
        {7, -2, -3},
        {-7, -2, 3},
        {5, 0, 0},
        {INT32_MIN, -1, INT32_MIN},
        {INT32_MIN, 1, INT32_MIN},
    };
    // INT32_MIN / -1 would be 2147483648, one more than fits, so the result stays INT32_MIN.
    for (auto c : divs) EXPECT_EQ(c.out, div_trunc(c.a, c.b)) << c.a << "/" << c.b;
    // The result is unsigned, which gives the magnitude of INT32_MIN room.
    EXPECT_EQ(0x80000000u, magnitude(INT32_MIN));
    EXPECT_EQ(5u, magnitude(-5));
}
}  // namespace
