// Rigid transforms in fixed point: Q14 sine and cosine, signed 32-bit
// products, arithmetic shifts (floor), results narrowed to 16 bits.
#include "fx_alloc.h"
#include "qv_alignment.h"
#include "qv_int.h"
#include "qv_math.h"
#include "qv_refcount.h"

namespace {

using qv::num::asr;
using qv::num::wrap16;

void destroy_alignment(qv_alignment_t* a) { fx_free(a); }

// Cosine and sine in Q14, where 16384 stands for 1.0.
struct Rot {
    int32_t c, s;
};
Rot rot(uint8_t angle) { return {qv_cos_(angle), qv_sin_(angle)}; }
// Angles are 8-bit with 256 steps to the turn, so negation wraps: 10 becomes 246, while 0 and 128
// stay as they are.
uint8_t neg(uint8_t angle) { return static_cast<uint8_t>(-angle); }

// (x c - y s, x s + y c) before the shift; |terms| < 2^30, so no overflow.
int32_t turn_x(int32_t x, int32_t y, Rot r) { return x * r.c - y * r.s; }
int32_t turn_y(int32_t x, int32_t y, Rot r) { return x * r.s + y * r.c; }

// Size of the turn the shorter way round: 250 counts as 6, and 128, half a turn, is the largest
// result.
uint32_t rotation_magnitude(uint8_t r) { return r <= 128 ? r : 256u - r; }

// Squared distances in 64 bits: differences of two int16 reach 65535, and the
// sum of two such squares does not fit 32 bits.
bool within(int64_t ddx, int64_t ddy, uint32_t rot_distance, uint16_t max_distance, uint8_t max_rotation) {
    const uint64_t d2 = static_cast<uint64_t>(ddx * ddx) + static_cast<uint64_t>(ddy * ddy);
    return rot_distance <= max_rotation && d2 <= uint64_t{max_distance} * max_distance;
}

}  // namespace

extern "C" {

// Stores the translation rescaled to a resolution of 500, so alignments from different resolutions
// can be combined directly. A dx of 10 at resolution 250 becomes 10 * 500 / 250 = 20. The product
// of an int16 and 500 fits 32 bits.
qv_alignment_t* qv_alignment_create_ex(int16_t dx, int16_t dy, uint8_t rotation, int16_t resolution) {
    auto* a = static_cast<qv_alignment_t*>(fx_malloc(sizeof(qv_alignment_t)));
    if (a == nullptr) return nullptr;
    *a = qv_alignment_t{1, wrap16(qv::num::div_trunc(dx * 500, resolution)),
                        wrap16(qv::num::div_trunc(dy * 500, resolution)), rotation, destroy_alignment};
    return a;
}

// For values already in 500 units: the scale factor is then 1 and nothing is rounded, which lets
// copy, combine and inverse go through here.
qv_alignment_t* qv_alignment_create(int16_t dx, int16_t dy, uint8_t rotation) {
    return qv_alignment_create_ex(dx, dy, rotation, 500);
}

qv_alignment_t* qv_alignment_retain(qv_alignment_t* a) { return qv::ref_retain(a); }
void qv_alignment_delete(qv_alignment_t* a) { qv::ref_release(a); }

qv_alignment_t* qv_alignment_copy(const qv_alignment_t* a) {
    return a ? qv_alignment_create(a->dx, a->dy, a->rotation) : nullptr;
}

int16_t qv_alignment_get_dx(const qv_alignment_t* a) { return a ? a->dx : 0; }
int16_t qv_alignment_get_dy(const qv_alignment_t* a) { return a ? a->dy : 0; }
uint8_t qv_alignment_get_rotation(const qv_alignment_t* a) { return a ? a->rotation : 0; }

// NULL outputs are skipped, and a NULL alignment reads as the identity.
void qv_alignment_get(const qv_alignment_t* a, int16_t* dx, int16_t* dy, uint8_t* rotation) {
    if (dx) *dx = qv_alignment_get_dx(a);
    if (dy) *dy = qv_alignment_get_dy(a);
    if (rotation) *rotation = qv_alignment_get_rotation(a);
}

// The translation as seen in the rotated frame: (dx, dy) turned back by the alignment's own
// rotation. qv_alignment_transform_point_inverse subtracts it after turning the point back.
int16_t qv_alignment_get_dx_prim(const qv_alignment_t* a) {
    if (a == nullptr) return 0;
    return wrap16(asr(turn_x(a->dx, a->dy, rot(neg(a->rotation))), 14));
}

int16_t qv_alignment_get_dy_prim(const qv_alignment_t* a) {
    if (a == nullptr) return 0;
    return wrap16(asr(turn_y(a->dx, a->dy, rot(neg(a->rotation))), 14));
}

// Rotates about the origin first, then translates. With a NULL alignment the outputs are left
// unwritten, so the caller must not read them.
void qv_alignment_transform_point(const qv_alignment_t* a, int16_t x, int16_t y, int16_t* x_out, int16_t* y_out) {
    if (a == nullptr) return;
    const Rot r = rot(a->rotation);
    if (x_out) *x_out = wrap16(a->dx + asr(turn_x(x, y, r), 14));
    if (y_out) *y_out = wrap16(a->dy + asr(turn_y(x, y, r), 14));
}

void qv_alignment_transform_point_inverse(const qv_alignment_t* a, int16_t x, int16_t y, int16_t* x_out,
                                          int16_t* y_out) {
    if (a == nullptr) return;
    // The point term is rounded, the translation term floored.
    const Rot r = rot(neg(a->rotation));
    // 8192 is half a Q14 unit and turns the floor into rounding to nearest: a product of 12000
    // gives 1 instead of 0.
    if (x_out) *x_out = wrap16(asr(turn_x(x, y, r) + 8192, 14) - qv_alignment_get_dx_prim(a));
    if (y_out) *y_out = wrap16(asr(turn_y(x, y, r) + 8192, 14) - qv_alignment_get_dy_prim(a));
}

// Bounding box of the width by height rectangle after the inverse transform. The four corners are
// enough because a rotated rectangle has its extremes there. A NULL alignment leaves the outputs
// unwritten.
void qv_alignment_get_rectangle_extremes(const qv_alignment_t* a, int16_t width, int16_t height, int16_t* min_x,
                                         int16_t* max_x, int16_t* min_y, int16_t* max_y) {
    if (a == nullptr) return;
    // The limits start inverted so that the first corner replaces them.
    int16_t lo_x = 32767, hi_x = -32768, lo_y = 32767, hi_y = -32768;
    const int16_t corners[4][2] = {{0, 0}, {0, height}, {width, 0}, {width, height}};
    for (const auto& c : corners) {
        int16_t x = 0, y = 0;
        qv_alignment_transform_point_inverse(a, c[0], c[1], &x, &y);
        if (x < lo_x) lo_x = x;
        if (x > hi_x) hi_x = x;
        if (y < lo_y) lo_y = y;
        if (y > hi_y) hi_y = y;
    }
    if (min_x) *min_x = lo_x;
    if (max_x) *max_x = hi_x;
    if (min_y) *min_y = lo_y;
    if (max_y) *max_y = hi_y;
}

// Both limits are inclusive: a translation of (3, 4) passes a max_distance of 5, since 25 <= 25.
int qv_alignment_within_limits_single(const qv_alignment_t* a, uint16_t max_distance, uint8_t max_rotation) {
    if (a == nullptr) return 0;
    return within(a->dx, a->dy, rotation_magnitude(a->rotation), max_distance, max_rotation) ? 1 : 0;
}

// Compares the translations and the rotations separately; no relative transform is composed.
// Widening to 64 bits comes before the subtraction, as within needs.
int qv_alignment_within_limits(const qv_alignment_t* a, const qv_alignment_t* b, uint16_t max_distance,
                               uint8_t max_rotation) {
    if (a == nullptr || b == nullptr) return 0;
    return within(int64_t{a->dx} - b->dx, int64_t{a->dy} - b->dy, qv_angle_difference(a->rotation, b->rotation),
                  max_distance, max_rotation)
               ? 1
               : 0;
}

// The result applies a first, then b, so the order of the arguments matters. With a = (10, 0, 0)
// and b = (0, 5, 64), a quarter turn, a's translation turns to (0, 10) and the result is (0, 15,
// 64). Rotations add modulo 256, so 200 and 100 give 44.
qv_alignment_t* qv_alignment_combine(const qv_alignment_t* a, const qv_alignment_t* b) {
    if (a == nullptr || b == nullptr) return nullptr;
    const Rot r = rot(b->rotation);
    return qv_alignment_create(wrap16(b->dx + asr(turn_x(a->dx, a->dy, r), 14)),
                               wrap16(b->dy + asr(turn_y(a->dx, a->dy, r), 14)),
                               static_cast<uint8_t>(a->rotation + b->rotation));
}

// Undoes the rotation and negates the turned-back translation. The shift floors before the minus
// sign, so 2.5 becomes -2 and combining with the original can miss the identity by a small
// rounding error.
qv_alignment_t* qv_alignment_inverse(const qv_alignment_t* a) {
    if (a == nullptr) return nullptr;
    const Rot r = rot(neg(a->rotation));
    return qv_alignment_create(wrap16(-asr(turn_x(a->dx, a->dy, r), 14)), wrap16(-asr(turn_y(a->dx, a->dy, r), 14)),
                               neg(a->rotation));
}

// Undoes b and then applies a, giving the transform that takes a point as placed by b to where a
// places it. If a is NULL the combine yields NULL and the temporary inverse is still released.
qv_alignment_t* qv_alignment_difference(const qv_alignment_t* a, const qv_alignment_t* b) {
    qv_alignment_t* undo_b = qv_alignment_inverse(b);
    if (undo_b == nullptr) return nullptr;
    qv_alignment_t* d = qv_alignment_combine(undo_b, a);
    qv_alignment_delete(undo_b);
    return d;
}

}  // extern "C"
