// Ownership check that every hardware entry point runs first.
#pragma once
#include "devhal_shared.h"
