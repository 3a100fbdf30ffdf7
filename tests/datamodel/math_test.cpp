// Fixed-point math against 113-bit floating-point references.
#if defined(__x86_64__)
#include <quadmath.h>
#else
// aarch64's long double is already IEEE binary128.
#include <cmath>
using __float128 = long double;
#define sinq sinl
#define cosq cosl
#define atanq atanl
#define atan2q atan2l
#define sqrtq sqrtl
#define floorq floorl
#define roundq roundl
#define fabsq fabsl
#define fmodq fmodl
#endif

#include <cstdint>
#include <random>

#include "fxtest.h"
#include "qv_math.h"
#include "qv_math_tables.h"

namespace {

using quad = __float128;
const quad kPi = 4 * atanq(1);

quad sin_turns(quad fraction_of_turn) { return sinq(2 * kPi * fraction_of_turn); }

// floor() of a reference value that is only ever an integer where it is exactly
// rational (sin 0, 1/2, 1); such spots are named by the caller.
int64_t floor_ref(quad v, bool exact_here) {
    const quad nearest = roundq(v);
    if (fabsq(v - nearest) < quad(1e-25)) {
        EXPECT_TRUE(exact_here) << "unexpected near-integer table value";
        return static_cast<int64_t>(nearest);
    }
    EXPECT_FALSE(exact_here);
    return static_cast<int64_t>(floorq(v));
}

TEST(MathTables, AtanTableIsRoundedArctangent) {
    for (int i = 0; i <= 128; ++i) {
        const quad v = atanq(static_cast<quad>(i) / 128) * 128 / kPi;
        EXPECT_GT(fabsq(v - floorq(v) - quad(0.5)), quad(1e-20)) << i;  // no ties
        EXPECT_EQ(static_cast<int64_t>(roundq(v)), atan_table_[i]) << i;
    }
}

TEST(MathTables, SineTablesAreFlooredSine) {
    for (int i = 0; i <= 64; ++i)
        EXPECT_EQ(floor_ref(16384 * sin_turns(static_cast<quad>(i) / 256), i == 0 || i == 64), sin_table_[i]) << i;
    // Entry 85 is 16384 sin(pi/6) = 8192 exactly, one above what double precision gives.
    for (int i = 0; i <= 255; ++i)
        EXPECT_EQ(floor_ref(16384 * sin_turns(static_cast<quad>(i) / 1020), i == 0 || i == 85 || i == 255),
                  sin_table_14[i])
            << i;
    EXPECT_EQ(8192, sin_table_14[85]);
}

TEST(MathRoots, AgainstReference) {
    for (uint32_t x = 0; x <= 0xFFFF; ++x) {
        const quad r = sqrtq(static_cast<quad>(x));
        const uint16_t expect = x < 16384 ? static_cast<uint16_t>(roundq(r)) : static_cast<uint16_t>(floorq(r));
        ASSERT_EQ(expect, qv_sqrt_16(static_cast<uint16_t>(x))) << x;
    }
    auto check32 = [](uint32_t x) {
        EXPECT_EQ(static_cast<uint32_t>(floorq(sqrtq(static_cast<quad>(x)))), qv_sqrt_32(x)) << x;
        EXPECT_EQ(static_cast<uint32_t>(roundq(sqrtq(static_cast<quad>(x & 0x3FFFFFFFu)))), qv_sqrt_(x)) << x;
        EXPECT_EQ(static_cast<uint32_t>(floorq(sqrtq(static_cast<quad>(x) / 16384))), qv_sqrt_24_5(x)) << x;
    };
    // Both sides of every perfect square and of every rounding midpoint k^2 + k.
    for (uint64_t k = 0; k <= 65535; ++k)
        for (int64_t d : {-1, 0, 1})
            for (uint64_t base : {k * k, k * k + k, (k * k) << 14})
                if (static_cast<int64_t>(base) + d >= 0 && base + d <= 0xFFFFFFFFu)
                    check32(static_cast<uint32_t>(base + d));
    std::mt19937 rng(7);
    for (int n = 0; n < 200000; ++n) check32(rng());
    check32(0xFFFFFFFFu);

    struct {
        uint32_t (*f)(uint32_t);
        uint32_t x, out;
    } cases[] = {
        {qv_sqrt_32, 0xFFFFFFFFu, 65535}, {qv_sqrt_32, 15, 3},      {qv_sqrt_, 15, 4},
        {qv_sqrt_, (1u << 30) + 16, 4},   {qv_sqrt_24_5, 16383, 0}, {qv_sqrt_24_5, 65536, 2},
    };
    for (auto c : cases) EXPECT_EQ(c.out, c.f(c.x)) << c.x;
    struct {
        uint16_t x, out;
    } c16[] = {{16383, 128}, {16385, 128}, {2, 1}, {3, 2}};
    for (auto c : c16) EXPECT_EQ(c.out, qv_sqrt_16(c.x)) << c.x;
}

TEST(MathBits, LogAndLeadingZeros) {
    EXPECT_EQ(0u, qv_log2_32(0));
    EXPECT_EQ(32u, qv_clz32(0));
    for (int b = 0; b < 32; ++b)
        for (uint32_t x : {1u << b, (1u << b) | ((1u << b) - 1), (1u << b) + (b > 1 ? 1u : 0u)}) {
            EXPECT_EQ(static_cast<uint32_t>(31 - __builtin_clz(x)), qv_log2_32(x)) << x;
            EXPECT_EQ(static_cast<uint32_t>(__builtin_clz(x)), qv_clz32(x)) << x;
        }
}

// Distance in 1/256 turn between an 8-bit angle and an exact one.
double angle_error(uint8_t got, quad exact_units) {
    quad d = fmodq(static_cast<quad>(got) - exact_units, 256);
    if (d < 0) d += 256;
    if (d > 128) d = 256 - d;
    return static_cast<double>(d);
}

TEST(MathAtan, TangentAndTwoArgumentAccuracy) {
    // The table part is exact to half a unit; past 45 degrees the reciprocal
    // ratio is truncated, which costs up to one more unit.
    for (int32_t r = -200000; r <= 200000; ++r) {
        const quad exact = atanq(static_cast<quad>(r) / 128) * 128 / kPi;
        const double e = angle_error(qv_atan_(r), exact);
        ASSERT_LE(e, (r >= -128 && r <= 128) ? 0.5 : 1.5) << r;
    }
    for (int32_t r : {INT32_MIN, INT32_MIN + 1, INT32_MAX}) EXPECT_LE(angle_error(qv_atan_(r), r > 0 ? 64 : 192), 0.5);

    auto check2 = [](int32_t y, int32_t x) {
        if (x == 0 && y == 0) return;
        const quad exact = atan2q(static_cast<quad>(y), static_cast<quad>(x)) * 128 / kPi;
        ASSERT_LE(angle_error(qv_atan2_(y, x), exact), 0.81) << y << "," << x;
    };
    for (int32_t y = -300; y <= 300; ++y)
        for (int32_t x = -300; x <= 300; ++x) check2(y, x);
    std::mt19937 rng(11);
    for (int n = 0; n < 300000; ++n) {
        const int shift = static_cast<int>(rng() % 32);
        check2(static_cast<int32_t>(rng()) >> shift, static_cast<int32_t>(rng()) >> (rng() % 32));
    }
    for (int32_t a : {INT32_MIN, INT32_MAX, 0xFFFFFF, 0x1000000, -0x1000000})
        for (int32_t b : {INT32_MIN, INT32_MAX, 1, -1, 0x1000000}) {
            check2(a, b);
            check2(b, a);
        }

    struct {
        int32_t y, x;
        uint8_t out;
    } cases[] = {
        {1, 1, 32},   {1, -1, 96}, {-1, -1, 160}, {-1, 1, 224}, {0, 5, 0},
        {0, -5, 128}, {5, 0, 64},  {-5, 0, 192},  {0, 0, 0},
    };
    for (auto c : cases) EXPECT_EQ(c.out, qv_atan2_(c.y, c.x)) << c.y << "," << c.x;
}

TEST(MathSine, ByteAngles) {
    for (int a = 0; a < 256; ++a) {
        const quad s = 16384 * sin_turns(static_cast<quad>(a) / 256);
        const quad c = 16384 * sin_turns(static_cast<quad>(a) / 256 + quad(0.25));
        EXPECT_LT(fabsq(qv_sin_(static_cast<uint8_t>(a)) - s), 1) << a;
        EXPECT_LT(fabsq(qv_cos_(static_cast<uint8_t>(a)) - c), 1) << a;
        if (a <= 64) {
            EXPECT_EQ(static_cast<int16_t>(floorq(s + quad(1e-25))), qv_sin_(static_cast<uint8_t>(a))) << a;
        }
        // The quarter wave is mirrored, so the symmetries hold exactly.
        EXPECT_EQ(qv_sin_(static_cast<uint8_t>(a)), -qv_sin_(static_cast<uint8_t>(a + 128))) << a;
        EXPECT_EQ(qv_sin_(static_cast<uint8_t>(a)), qv_sin_(static_cast<uint8_t>(128 - a))) << a;
    }
    EXPECT_EQ(16384, qv_sin_(64));
    EXPECT_EQ(-16384, qv_sin_(192));
    EXPECT_EQ(16384, qv_cos_(0));
    EXPECT_EQ(0, qv_sin_(128));
}

TEST(MathSine, RadianAngles) {
    // A turn is 411774 units (2 pi x 65536, truncated) and 255 steps cover a
    // quarter; the index is in effect truncated (its +128 is far below half a
    // step), so the look-up lands within one step of the angle on that circle.
    const double bound = 16384 * (3.14159265358979 / 2 / 255) + 1.5;
    auto check = [&](int32_t angle) {
        const int64_t on_circle = static_cast<int64_t>(angle) % 411774;
        const quad rad = static_cast<quad>(on_circle) / 411774 * 2 * kPi;
        ASSERT_LE(fabsq(qv_sin_14(angle) - 16384 * sinq(rad)), bound) << angle;
        if (angle > INT32_MIN + 102943) {
            ASSERT_LE(fabsq(qv_cos_14(angle) - 16384 * cosq(rad)), bound + 1) << angle;
        }
        if (angle != INT32_MIN) {
            ASSERT_EQ(qv_sin_14(angle), -qv_sin_14(-angle)) << angle;
        }
    };
    for (int32_t a = -411774; a <= 411774; a += 5) check(a);
    for (int32_t q = -8; q <= 8; ++q)
        for (int32_t d = -300; d <= 300; ++d) check(q * 102943 + q / 2 + d);  // quadrant seams
    std::mt19937 rng(5);
    for (int n = 0; n < 100000; ++n) check(static_cast<int32_t>(rng()));
    for (int32_t a : {INT32_MIN, INT32_MIN + 1, INT32_MAX, INT32_MAX - 102943}) check(a);
    // The cosine's shifted argument must not overflow at the bottom of the range.
    // 102943 - INT32_MIN = 185181 + 5215 turns.
    EXPECT_EQ(qv_sin_14(185181), qv_cos_14(INT32_MIN));

    struct {
        int32_t a;
        int16_t s;
    } cases[] = {
        {0, 0}, {102943, 16384}, {-102943, -16384}, {205887, 0}, {308830, -16384}, {411774, 0},
    };
    for (auto c : cases) EXPECT_EQ(c.s, qv_sin_14(c.a)) << c.a;
    EXPECT_EQ(16384, qv_cos_14(0));
}

TEST(MathSine, SixteenBitTurns) {
    // The index rounds to steps of 64 with a +32 offset, but on the negative
    // half-waves the offset works against the folding, so the entry read can be
    // up to one and a half steps (96 units) behind the angle.
    const double bound = 16384 * 2 * 3.14159265358979 * 96 / 65536 + 1.5;
    for (uint32_t a = 0; a <= 0xFFFF; ++a) {
        const quad f = static_cast<quad>(a) / 65536;
        ASSERT_LE(fabsq(qv_sin14_(static_cast<uint16_t>(a)) - 16384 * sin_turns(f)), bound) << a;
        ASSERT_LE(fabsq(qv_cos14_(static_cast<uint16_t>(a)) - 16384 * sin_turns(f + quad(0.25))), bound) << a;
    }
    EXPECT_EQ(16384, qv_sin14_(16352));
    EXPECT_EQ(16384, qv_sin14_(16384));
    EXPECT_EQ(0, qv_sin14_(0));
    EXPECT_EQ(-16384, qv_sin14_(49152));
    EXPECT_EQ(16384, qv_cos14_(0));
}

TEST(MathAngles, AllPairs) {
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b) {
            const int fwd = (b - a + 256) % 256;  // b - a on the circle
            const int dist = fwd < 128 ? fwd : 256 - fwd;
            const auto ua = static_cast<uint8_t>(a), ub = static_cast<uint8_t>(b);
            ASSERT_EQ(dist, qv_angle_difference(ua, ub)) << a << "," << b;
            ASSERT_EQ(fwd < 128 ? fwd : fwd - 256, qv_angle_difference_signed(ua, ub)) << a << "," << b;
            if (dist < 128) {
                // Mean on the shorter arc, floored.
                const int s = fwd < 128 ? fwd : fwd - 256;
                const int mean = ((a * 2 + s) >> 1) & 255;
                ASSERT_EQ(mean, qv_angle_average(ua, ub)) << a << "," << b;
            }
        }
    struct {
        uint8_t a, b, out;
    } avg[] = {{10, 250, 2}, {0, 128, 192}, {255, 0, 255}, {128, 0, 192}};
    for (auto c : avg) EXPECT_EQ(c.out, qv_angle_average(c.a, c.b)) << int{c.a} << "," << int{c.b};
    EXPECT_EQ(56, qv_angle_difference(0, 200));
}

TEST(MathDirections, AllValidPairs) {
    for (int a = 0; a < 128; ++a)
        for (int b = 0; b < 128; ++b) {
            const int fwd = (b - a + 128) % 128;  // b - a on the half circle
            const int dist = fwd < 64 ? fwd : 128 - fwd;
            const auto ua = static_cast<uint8_t>(a), ub = static_cast<uint8_t>(b);
            ASSERT_EQ(dist, qv_direction_difference(ua, ub)) << a << "," << b;
            const int sd = qv_direction_difference_signed(ua, ub);
            ASSERT_GE(sd, -64);
            ASSERT_LE(sd, 64);
            ASSERT_EQ(fwd, (sd + 128) % 128) << a << "," << b;
            if (dist < 64) {
                const int s = fwd < 64 ? fwd : fwd - 128;
                ASSERT_EQ(((a * 2 + s) >> 1) & 127, qv_direction_average(ua, ub)) << a << "," << b;
            }
        }
    EXPECT_EQ(-64, qv_direction_difference_signed(0, 64));
    EXPECT_EQ(64, qv_direction_difference_signed(64, 0));
    EXPECT_EQ(28, qv_direction_difference(0, 100));
    EXPECT_EQ(1, qv_direction_average(10, 120));
    EXPECT_EQ(31, qv_direction_average(0, 63));
}

}  // namespace
