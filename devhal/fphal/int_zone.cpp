// Interrupt-zone relocation at the first bring-up: nothing to move yet.
#include "fphal_internal.h"

int check_pre_data_int_mode(void) { return 0; }
