// What a pair of spectral templates asks of the matcher: the parsed headers,
// the size of the resampled probe grid and the work area layout. The work
// size query and the matcher share it, so the size asked for is the size
// checked.
#pragma once
#include <cstdint>

namespace qv::spectral {

struct Parsed {
    uint8_t cols = 0;
    uint8_t rows = 0;
    uint8_t block = 0;
    uint16_t dpi = 0;
    const uint8_t* cells = nullptr;
    const uint8_t* fine = nullptr;
    uint8_t quality = 0;
    const uint8_t* ref = nullptr;
};

enum class PlanStatus {
    ok,
    malformed,  // a template is malformed or its grids exceed what the correlation handles
    empty,      // the probe has no cells or its resampled grid has no size
};

struct Plan {
    Parsed a;
    Parsed b;
    uint32_t scale = 0;  // probe cell in reference cells, 32 = equal
    uint32_t w = 0;      // resampled probe grid, coarse
    uint32_t h = 0;
    bool fine = false;    // both templates carry fine grids
    uint64_t need = 0;    // work bytes
    uint32_t b_code = 0;  // the reference's own reader code
};

constexpr uint32_t kMinWorkBytes = 48;

[[nodiscard]] PlanStatus plan_pair(const uint8_t* a, uint16_t length_a, const uint8_t* b, uint16_t length_b,
                                   uint32_t flags, Plan* plan);

// Bytes of one padded grid.
constexpr uint64_t padded_bytes(uint64_t cols, uint64_t rows) { return (cols + 8) * 2 * rows; }

// Decision threshold of a level 0..12 (0 is above every score).
uint32_t level_threshold(uint32_t level, uint32_t flags);

}  // namespace qv::spectral
