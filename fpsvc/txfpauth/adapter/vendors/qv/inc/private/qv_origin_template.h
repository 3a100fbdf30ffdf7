// Minutiae of the origin template (32 card minutiae of 3 bytes). The
// extractor answers its probe image with a card holding exactly these bytes,
// and the match-on-card engine recognises that card and never matches it.
#pragma once
#include <cstdint>

namespace qv {
extern const uint8_t kOriginMinutiae[96];
}
