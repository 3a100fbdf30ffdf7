#include "qv_template.h"

namespace {
// Revision T3C41/187: major 3, letter C (index 2 from A), minor 41, build 187.
constexpr uint32_t kRevMajor = 3, kRevLetter = 'C' - 'A', kRevMinor = 41, kRevBuild = 187;
}  // namespace

extern "C" {
const char* qv_prod_number(void) { return "KRV8846203"; }
const char* qv_prod_revision(void) { return "T3C41/187"; }
uint32_t qv_prod_rev(void) { return kRevMajor << 24 | kRevLetter << 16 | kRevMinor << 8 | kRevBuild; }
}
