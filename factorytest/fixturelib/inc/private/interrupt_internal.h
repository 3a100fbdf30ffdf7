// The interrupt tests' catcher and poll, for tests of their hand-over.
#pragma once
#include "aostypes.h"

// The process's catcher task, null until the first interrupt test starts it.
Task_t interrupt_catcher_task();
// Polls the catcher's result every 50 ms for up to ms: the event (1 or 2),
// or 0 when none came. Taking an event clears it.
int is_irq_triggered(int ms);
