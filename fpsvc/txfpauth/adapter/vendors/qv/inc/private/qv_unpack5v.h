// Decoder of the five-symbol sub-block delta code.
#pragma once
#include <cstdint>

// Decodes up to wanted deltas; 0 when the stream was used exactly, 1 when
// more than seven bits or whole bytes remain, -1 when it ended early.
int unpack5v(const uint8_t* stream, uint32_t length, uint32_t wanted, int8_t* out, uint32_t* count);
