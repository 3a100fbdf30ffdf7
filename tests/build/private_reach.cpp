// Compiled with the hardware access module's include folders; must not build.
#include "fphal_internal.h"
#include "navi_internal.h"
