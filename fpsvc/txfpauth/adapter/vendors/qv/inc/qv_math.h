/* Fixed-point math of the algorithm library. Angles are one byte per turn
 * (0 along +x, 64 along +y), ridge directions 0..127 per half turn, sines and
 * cosines Q14 (16384 = 1.0). Every function is pure integer arithmetic with
 * table look-ups; the results are part of the library's numeric behaviour. */
#ifndef QV_MATH_H
#define QV_MATH_H

#include <stdint.h>

#include "fx_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The tables behind the routines below. */
/* round(atan(i / 128) x 256 / (2 pi)), i = 0 to 128 */
FX_API extern const uint8_t atan_table_[129];
/* floor(16384 x sin(2 pi i / 256)), i = 0 to 64 */
FX_API extern const int16_t sin_table_[65];
/* floor(16384 x sin((pi / 2) x i / 255)), i = 0 to 255 */
FX_API extern const int16_t sin_table_14[256];

/* floor(sqrt(x)) */
FX_API uint32_t qv_sqrt_32(uint32_t x);
/* sqrt(x mod 2^30), rounded to the nearest integer */
FX_API uint32_t qv_sqrt_(uint32_t x);
/* sqrt(x) rounded below 16384, floor(sqrt(x)) from 16384 up */
FX_API uint16_t qv_sqrt_16(uint16_t x);
/* floor(sqrt(x >> 14)) */
FX_API uint32_t qv_sqrt_24_5(uint32_t x);
/* floor(log2(x)); 0 for 0 and 1 */
FX_API uint32_t qv_log2_32(uint32_t x);
/* leading zero bits; 32 for 0 */
FX_API uint32_t qv_clz32(uint32_t x);

/* Angle (1/256 turn) of atan(ratio / 128). */
FX_API uint8_t qv_atan_(int32_t ratio);
/* Angle (1/256 turn) of the vector (x, y), within 0.81 of a unit. */
FX_API uint8_t qv_atan2_(int32_t y, int32_t x);

/* Q14 sine and cosine of an angle in 1/256 turn. */
FX_API int16_t qv_sin_(uint8_t angle);
FX_API int16_t qv_cos_(uint8_t angle);
/* Q14 sine and cosine of an angle in radians x 65536 (a turn is 411774). */
FX_API int16_t qv_sin_14(int32_t angle);
FX_API int16_t qv_cos_14(int32_t angle);
/* Q14 sine and cosine of an angle in 1/65536 turn. */
FX_API int16_t qv_sin14_(uint16_t angle);
FX_API int16_t qv_cos14_(uint16_t angle);

/* Circular distance of two angles, 0..128. */
FX_API uint8_t qv_angle_difference(uint8_t a, uint8_t b);
/* b - a as a signed byte. */
FX_API int8_t qv_angle_difference_signed(uint8_t a, uint8_t b);
/* Mean of two angles on the shorter arc. */
FX_API uint8_t qv_angle_average(uint8_t a, uint8_t b);

/* Distance of two ridge directions (0..127), 0..64. */
FX_API uint8_t qv_direction_difference(uint8_t a, uint8_t b);
/* b - a folded onto -64..64 (b - a = 64 gives -64, a - b = 64 gives +64). */
FX_API int8_t qv_direction_difference_signed(uint8_t a, uint8_t b);
/* Mean of two ridge directions, 0..127. */
FX_API uint8_t qv_direction_average(uint8_t a, uint8_t b);

#ifdef __cplusplus
}
#endif
#endif
