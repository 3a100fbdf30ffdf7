// Constant tables behind the fixed-point math; generated, see math_tables.cpp.
#pragma once
#include <cstdint>

extern const uint8_t atan_table_[129];   // atan(i / 128) in 1/256 turn, rounded
extern const int16_t sin_table_[65];     // Q14 sine, quarter wave in 1/256-turn steps, floored
extern const int16_t sin_table_14[256];  // Q14 sine, quarter wave in 255 steps, floored
