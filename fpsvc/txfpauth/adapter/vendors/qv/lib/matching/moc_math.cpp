// Integer math of the match-on-card engine. The 32-bit root, the sines and
// the angle helpers are the library's own; the 16-bit root and the arctangent
// are the engine's.
#include "moc_layout.h"
#include "qv_math.h"
#include "qv_math_tables.h"
#include "qv_moc.h"

extern "C" {

uint32_t lc_sqrt_32(uint32_t x) { return qv_sqrt_32(x); }
uint16_t lc_sqrt16_(uint16_t x) { return qv::moc::sqrt16(x); }
int16_t lc_sin_(uint8_t angle) { return qv_sin_(angle); }
int16_t lc_cos_(uint8_t angle) { return qv_cos_(angle); }
uint8_t lc_angle_difference(uint8_t a, uint8_t b) { return qv_angle_difference(a, b); }
int8_t lc_angle_difference_signed(uint8_t a, uint8_t b) { return qv_angle_difference_signed(a, b); }
uint8_t lc_angle_average(uint8_t a, uint8_t b) { return qv_angle_average(a, b); }

uint8_t lc_atan2f_(int16_t y, int16_t x) {
    if (x == 0) return y > 0 ? 64 : (y < 0 ? 192 : 0);
    const int32_t ax = x < 0 ? -int32_t{x} : x;
    const int32_t ay = y < 0 ? -int32_t{y} : y;
    int32_t t;
    if (ay <= ax) {
        t = atan_table_[(ay * 128 + ax / 2) / ax];
    } else {
        // Above 45 degrees the table is read at the angle less 45 degrees.
        const int32_t sum = ax + ay;
        t = 32 + atan_table_[((ay - ax) * 128 + sum / 2) / sum];
    }
    int32_t a;
    if (x > 0) a = y >= 0 ? t : 256 - t;
    else a = y >= 0 ? 128 - t : 128 + t;
    return static_cast<uint8_t>(a & 0xFF);
}

}  // extern "C"
