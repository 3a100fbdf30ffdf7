// Masters of every class that several test files draw on.
#pragma once

#include <cstdint>
#include <string>

#include "finger/finger_types.h"

namespace fxfinger_test {

// The counts are the singular points expected in a master of that class.
struct ClassCase {
    fxfinger::FingerClass cls;
    uint64_t finger_id;
    int cores, deltas;
};

// Each class has its own finger id, so no two cases share a master: the arch has no singular
// points, the whorl two of each kind.
inline constexpr ClassCase kClassCases[] = {
    {fxfinger::FingerClass::arch, 11, 0, 0},      {fxfinger::FingerClass::tented_arch, 12, 1, 1},
    {fxfinger::FingerClass::left_loop, 13, 1, 1}, {fxfinger::FingerClass::right_loop, 14, 1, 1},
    {fxfinger::FingerClass::whorl, 15, 2, 2},
};

inline std::string class_case_name(const ClassCase& c) { return fxfinger::finger_class_name(c.cls); }

}  // namespace fxfinger_test
