// Internals shared by the manager's enrolment roads and the enrolment object.
#pragma once
#include "qv_multitemplate_enroll.h"
#include "qv_multitemplate_manager.h"
#include "qv_subtemplate.h"

namespace qv::mtm {

// Most minutiae a template contributes to the coverage points (the point
// count is one byte and 25 frame points follow them).
constexpr uint32_t kMaxPointMinutiae = 230;
constexpr uint32_t kFramePoints = 25;

}  // namespace qv::mtm
