// Ownership check that every hardware entry point runs first.
#pragma once

// 1 when another process holds a non-zero mode in the mode file, else 0
// (no file, a short file, mode 0 or our own pid leave the sensor free).
int check_mode(void);
