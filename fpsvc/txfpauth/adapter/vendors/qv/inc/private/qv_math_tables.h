// Constant tables behind the fixed-point math; generated, see math_tables.cpp.
#pragma once
#include <cstdint>

// atan_table_, sin_table_ and sin_table_14 are declared there.
#include "qv_math.h"
