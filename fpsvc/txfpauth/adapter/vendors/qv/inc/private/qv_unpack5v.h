// Decoder of the five-symbol sub-block delta code.
#pragma once
#include <cstdint>

// unpack5v is declared in qv_spectral_template.h.
#include "qv_spectral_template.h"
