// Sizing a spectral match. All sizes are computed in 64 bits before any is
// kept in its 8- or 16-bit field, so a large grid is refused instead of
// wrapping into a small, wrong one.
#include "qv_spectral_grid.h"
#include "qv_spectral_match.h"
#include "qv_spectral_plan.h"

#include <algorithm>

namespace qv::spectral {

namespace {

// Parses a probe and a reference and works out the grid sizes and work memory for matching them,
// or why they cannot be matched. plan_pair serves both the size query and the matcher, so the two
// agree only when given the same templates and flags. The decision thresholds live here too,
// shared by the matcher and the standalone decision call.
constexpr uint32_t kLevels = 19;
constexpr uint32_t kMatchFarThreshold[kLevels] = {32768, 6078,  7050,  8630,  9147,  10137, 10507, 11253, 11523, 12119,
                                                  12316, 12669, 12776, 12918, 12934, 12934, 12934, 12934, 12934};
constexpr uint32_t kMatchFarThreshold360[kLevels] = {32768, 6699,  7536,  8972,  9453,  10385, 10728,
                                                     11420, 11698, 12277, 12475, 12843, 12962, 13145,
                                                     13185, 13185, 13185, 13185, 13185};

// Fine grids triple every dimension; their rows are limited by the per-row
// extents of a box.
constexpr uint64_t kFineFactor = 3;
constexpr uint64_t kMaxFineRows = kBoxRows;
constexpr uint64_t kMaxSourceSide = 255;

uint32_t read(const uint8_t* t, uint16_t length, Parsed* p) {
    if (!t) return kBad;
    return verify_unpack_template(t, length, &p->cols, &p->rows, &p->block, &p->dpi, &p->cells, &p->fine, &p->quality,
                                  &p->ref);
}

}  // namespace

uint32_t level_threshold(uint32_t level, uint32_t flags) {
    // Levels beyond the tables use the last entry. From level 1 on, the full-turn thresholds are
    // the higher ones.
    const uint32_t i = std::min(level, kLevels - 1);
    return (flags & QV_SPECTRAL_FULL_TURN) ? kMatchFarThreshold360[i] : kMatchFarThreshold[i];
}

PlanStatus plan_pair(const uint8_t* a, uint16_t length_a, const uint8_t* b, uint16_t length_b, uint32_t flags,
                     Plan* plan) {
    *plan = Plan{};
    if (read(a, length_a, &plan->a) != kOk) return PlanStatus::malformed;
    plan->b_code = read(b, length_b, &plan->b);
    if (plan->b_code != kOk) return PlanStatus::malformed;
    const Parsed& pa = plan->a;
    const Parsed& pb = plan->b;
    if (pa.cols == 0 || pa.rows == 0) return PlanStatus::empty;

    // Size of a probe cell in 1/32 reference cells: blocks 10 and 8 at equal dpi give 40, so 21
    // probe columns become 26. Both divisions round down.
    const uint64_t s = (uint64_t{pa.block} * 32 * pb.dpi / pb.block) / pa.dpi;
    uint64_t w = (uint64_t{pa.cols} * s) >> 5;
    uint64_t h = (uint64_t{pa.rows} * s) >> 5;
    // A square on the longer side also holds the probe after a quarter turn.
    if (flags & QV_SPECTRAL_SQUARE_GRID) w = h = (uint64_t{std::max(pa.cols, pa.rows)} * s) >> 5;
    if (w == 0 || h == 0) return PlanStatus::empty;
    if (w > kMaxGridCols || h > kMaxSourceSide || pb.cols > kMaxGridCols) return PlanStatus::malformed;

    // Kept before the tripling below; the matcher multiplies by 3 itself.
    plan->scale = static_cast<uint32_t>(s);
    plan->w = static_cast<uint32_t>(w);
    plan->h = static_cast<uint32_t>(h);
    plan->fine = pa.fine && pb.fine && pb.cols != 0 && pb.rows != 0;
    uint64_t cb = pb.cols, rb = pb.rows;
    if (plan->fine) {
        w *= kFineFactor;
        h *= kFineFactor;
        cb *= kFineFactor;
        rb *= kFineFactor;
        // Fine grids that are too large refuse the whole pair; there is no fallback to the coarse
        // grids.
        if (w > kMaxGridCols || cb > kMaxGridCols || h > kMaxFineRows || rb > kMaxFineRows ||
            kFineFactor * pa.cols > kMaxSourceSide || kFineFactor * pa.rows > kMaxSourceSide)
            return PlanStatus::malformed;
    }
    // With fine grids these are the tripled sizes, which also cover the coarse stage that uses the
    // same memory first.
    plan->need = std::max<uint64_t>(kMinWorkBytes, padded_bytes(w, h) + padded_bytes(cb, rb));
    return PlanStatus::ok;
}

}  // namespace qv::spectral

using namespace qv::spectral;

extern "C" uint16_t qv_spectral_match_required_mem(const uint8_t* a, uint16_t length_a, const uint8_t* b,
                                                   uint16_t length_b, uint32_t flags) {
    Plan plan;
    switch (plan_pair(a, length_a, b, length_b, flags, &plan)) {
        case PlanStatus::malformed: return 0;
        // An empty pair needs no work area, but 0 already stands for refusal.
        case PlanStatus::empty: return 1;
        case PlanStatus::ok: break;
    }
    return plan.need > UINT16_MAX ? 0 : static_cast<uint16_t>(plan.need);
}

extern "C" uint32_t qv_spectral_decision(uint16_t score, uint32_t level, uint32_t* decision, uint32_t flags) {
    // Level 0 is refused because it has no decision. A score equal to the threshold is a 2: at
    // level 1 without the full-turn flag, 6078 gives 2 and 6079 gives 1.
    if (!decision || level < 1 || level > 12) return kBad;
    *decision = level_threshold(level, flags) < score ? 1 : 2;
    return kOk;
}
