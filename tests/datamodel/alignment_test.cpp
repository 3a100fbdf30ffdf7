/*
 * Tests alignments, which rotate a point and then shift it, with 256 rotation steps to a full
 * turn. Fixed tables pin down rounding, 16-bit storage and limit checks, while random alignments
 * are held against floating-point rotation and against each other through inverse, combination and
 * difference. The results are counted objects, so each is held by an owner that drops one
 * reference at scope end.
 */
#include <cmath>
#include <cstdlib>
#include <random>

#include "alloc_steps.h"
#include "fxtest.h"
#include "qv_alignment.h"

namespace {

// Takes over one reference and converts to the raw pointer for calls. It must not be copied, since
// both copies would delete the same reference.
struct Owned {
    qv_alignment_t* a;
    explicit Owned(qv_alignment_t* p) : a(p) { EXPECT_NE(nullptr, p); }
    ~Owned() { qv_alignment_delete(a); }
    operator qv_alignment_t*() const { return a; }
};

TEST(Alignment, CreateConvertsToFiveHundredDpi) {
    // Offsets become d * 500 / res: 7 at 1000 is 3.5 and is cut to 3. A resolution of 0 gives 0
    // instead of a division, and -32768 at 250 gives -65536, whose low 16 bits are 0.
    struct {
        int16_t dx, dy, res, out_dx, out_dy;
    } rows[] = {
        {10, -10, 250, 20, -20},      {10, -10, 0, 0, 0},         {7, -7, 1000, 3, -3},  // truncation toward zero
        {123, -45, 500, 123, -45},    {-32768, 100, 250, 0, 200},                        // stored in 16 bits
        {100, 100, -500, -100, -100},
    };
    for (auto r : rows) {
        Owned a(qv_alignment_create_ex(r.dx, r.dy, 17, r.res));
        // Nonzero start values, so that an expected 0 proves the getter wrote it.
        int16_t dx = 1, dy = 1;
        uint8_t rot = 0;
        qv_alignment_get(a, &dx, &dy, &rot);
        EXPECT_EQ(r.out_dx, dx) << r.dx << "@" << r.res;
        EXPECT_EQ(r.out_dy, dy) << r.dy << "@" << r.res;
        EXPECT_EQ(17, rot);
    }
    Owned b(qv_alignment_create(-3, 4, 200));
    Owned c(qv_alignment_copy(b));
    EXPECT_NE(b.a, c.a);
    EXPECT_EQ(-3, qv_alignment_get_dx(c));
    EXPECT_EQ(4, qv_alignment_get_dy(c));
    EXPECT_EQ(200, qv_alignment_get_rotation(c));
    EXPECT_EQ(b.a, qv_alignment_retain(b));
    EXPECT_EQ(2u, b.a->num_refs);
    // Drops only the reference added by the retain above; the owner still holds the last one.
    qv_alignment_delete(b);
    EXPECT_EQ(nullptr, qv_alignment_retain(nullptr));
    qv_alignment_delete(nullptr);
}

TEST(Alignment, PureTranslationAndQuarterTurns) {
    Owned t(qv_alignment_create(5, -3, 0));
    int16_t x = 0, y = 0;
    qv_alignment_transform_point(t, 10, 10, &x, &y);
    EXPECT_EQ(15, x);
    EXPECT_EQ(7, y);
    qv_alignment_transform_point_inverse(t, 15, 7, &x, &y);
    EXPECT_EQ(10, x);
    EXPECT_EQ(10, y);

    // A quarter turn maps +x onto +y.
    Owned q(qv_alignment_create(20, 30, 64));
    qv_alignment_transform_point(q, 10, 0, &x, &y);
    EXPECT_EQ(20, x);
    EXPECT_EQ(40, y);
    // These are the offsets turned back by the rotation: (20, 30) turned by minus a quarter is
    // (30, -20).
    EXPECT_EQ(30, qv_alignment_get_dx_prim(q));
    EXPECT_EQ(-20, qv_alignment_get_dy_prim(q));

    int16_t lo_x, hi_x, lo_y, hi_y;
    // The extremes are those of the rectangle mapped through the inverse: corner (0, 0) goes to
    // (-5, 3) and (100, 50) to (95, 53).
    qv_alignment_get_rectangle_extremes(t, 100, 50, &lo_x, &hi_x, &lo_y, &hi_y);
    EXPECT_EQ(-5, lo_x);
    EXPECT_EQ(95, hi_x);  // the corner is (width, height) itself
    EXPECT_EQ(3, lo_y);
    EXPECT_EQ(53, hi_y);
}

TEST(Alignment, TransformsAgreeWithRealRotation) {
    std::mt19937 rng(23);
    for (int n = 0; n < 20000; ++n) {
        const int16_t dx = static_cast<int16_t>(rng() % 601) - 300, dy = static_cast<int16_t>(rng() % 601) - 300;
        const uint8_t r = static_cast<uint8_t>(rng());
        const int16_t px = static_cast<int16_t>(rng() % 801) - 400, py = static_cast<int16_t>(rng() % 801) - 400;
        Owned a(qv_alignment_create(dx, dy, r));
        const double th = r * 2 * 3.14159265358979 / 256;
        int16_t x, y;
        qv_alignment_transform_point(a, px, py, &x, &y);
        // Q14 coefficients are floored, products floored after the shift.
        EXPECT_NEAR(dx + px * std::cos(th) - py * std::sin(th), x, 1.2);
        EXPECT_NEAR(dy + px * std::sin(th) + py * std::cos(th), y, 1.2);
        int16_t bx, by;
        // The inverse starts from coordinates already rounded to integers, so the way back may
        // miss by up to 2.
        qv_alignment_transform_point_inverse(a, x, y, &bx, &by);
        EXPECT_LE(std::abs(bx - px), 2);
        EXPECT_LE(std::abs(by - py), 2);

        // C++ leaves the order of function arguments open, so these draws may land in different
        // parameters on another compiler. The checks hold for either order.
        Owned b(qv_alignment_create(static_cast<int16_t>(rng() % 201) - 100, static_cast<int16_t>(rng() % 201) - 100,
                                    static_cast<uint8_t>(rng())));
        // The combination applies a first and then b. The two-step path rounds once more than the
        // combined one, hence the tolerance of 3 below.
        Owned ab(qv_alignment_combine(a, b));
        int16_t x2, y2, x3, y3;
        qv_alignment_transform_point(b, x, y, &x2, &y2);
        qv_alignment_transform_point(ab, px, py, &x3, &y3);
        EXPECT_LE(std::abs(x2 - x3), 3);
        EXPECT_LE(std::abs(y2 - y3), 3);
        EXPECT_EQ(static_cast<uint8_t>(r + b.a->rotation), ab.a->rotation);

        Owned inv(qv_alignment_inverse(a));
        Owned id(qv_alignment_combine(a, inv));
        EXPECT_EQ(0, id.a->rotation);
        EXPECT_EQ(0, id.a->dx);
        EXPECT_EQ(0, id.a->dy);
        Owned diff(qv_alignment_difference(a, a));
        EXPECT_EQ(0, diff.a->rotation);
        EXPECT_LE(std::abs(diff.a->dx), 2);
        EXPECT_LE(std::abs(diff.a->dy), 2);
    }
}

TEST(Alignment, Limits) {
    // Limits are inclusive and rotation is measured the short way round: 200 is 56 steps
    // backwards. The offset (-32768, -32768) has length 46340.95, so 46341 admits it and 46340
    // does not.
    struct {
        int16_t dx, dy;
        uint8_t rot;
        uint16_t max_d;
        uint8_t max_r;
        int in;
    } single[] = {
        {0, 0, 200, 0, 56, 1},
        {0, 0, 200, 0, 55, 0},
        {0, 0, 128, 0, 128, 1},
        {0, 0, 128, 0, 127, 0},
        {3, -4, 0, 5, 0, 1},
        {3, -4, 0, 4, 0, 0},
        {-32768, -32768, 0, 46341, 0, 1},
        {-32768, -32768, 0, 46340, 0, 0},
    };
    for (auto c : single) {
        Owned a(qv_alignment_create(c.dx, c.dy, c.rot));
        EXPECT_EQ(c.in, qv_alignment_within_limits_single(a, c.max_d, c.max_r)) << c.dx << "," << c.rot;
    }
    // Rotations 10 and 250 are 16 apart across zero. In the last row the squares add up to
    // 8589672450, which in 32 bits would wrap to 4294705154 and wrongly pass the limit of 65535
    // squared, 4294836225.
    struct {
        int16_t adx, ady;
        uint8_t ar;
        int16_t bdx, bdy;
        uint8_t br;
        uint16_t max_d;
        uint8_t max_r;
        int in;
    } pair[] = {
        {10, 0, 10, 13, 4, 250, 5, 16, 1},
        {10, 0, 10, 13, 4, 250, 5, 15, 0},
        {10, 0, 10, 13, 4, 250, 4, 16, 0},
        {0, 0, 0, 0, 0, 128, 0, 128, 1},
        // Squares of differences up to 65535 overflow 32 bits: 65535^2 + 1000^2
        // wraps to 868929 and would pass a limit of 1000.
        {32767, 500, 0, -32768, -500, 0, 1000, 0, 0},
        {32767, 0, 0, -32768, 0, 0, 65535, 0, 1},
        {32767, 32767, 0, -32768, -32768, 0, 65535, 0, 0},
    };
    for (auto c : pair) {
        Owned a(qv_alignment_create(c.adx, c.ady, c.ar));
        Owned b(qv_alignment_create(c.bdx, c.bdy, c.br));
        EXPECT_EQ(c.in, qv_alignment_within_limits(a, b, c.max_d, c.max_r)) << c.adx << "," << c.bdx;
        EXPECT_EQ(c.in, qv_alignment_within_limits(b, a, c.max_d, c.max_r));
    }
}

TEST(Alignment, AllocationFailure) {
    // A result of 1 means the object is a single block: the call fails with the first allocation
    // and succeeds once only the second would fail.
    EXPECT_EQ(1, fxtest::fail_each_allocation([] { return qv_alignment_create(1, 2, 3); }, qv_alignment_delete));
    Owned a(qv_alignment_create(4, 5, 6));
    Owned b(qv_alignment_create(-4, 9, 60));
    EXPECT_EQ(1, fxtest::fail_each_allocation([&] { return qv_alignment_copy(a); }, qv_alignment_delete));
    EXPECT_EQ(1, fxtest::fail_each_allocation([&] { return qv_alignment_combine(a, b); }, qv_alignment_delete));
    EXPECT_EQ(1, fxtest::fail_each_allocation([&] { return qv_alignment_inverse(a); }, qv_alignment_delete));
    // The intermediate inverse is deleted also when the combination fails.
    EXPECT_EQ(2, fxtest::fail_each_allocation([&] { return qv_alignment_difference(a, b); }, qv_alignment_delete));
}

}  // namespace
