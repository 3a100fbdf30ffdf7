// The strategy functions a manager points at: what to do with an entry whose
// data was reduced (prune hooks), and which candidate to drop when the
// multitemplate is over its capacity or byte budget (pick functions).
#include "fx_alloc.h"
#include "qv_mtm_int.h"

#include <algorithm>
#include <cstddef>

namespace {

constexpr uint8_t kKept = 4;
constexpr uint8_t kReconsider = 6;
constexpr int32_t kCoverageCell = 20;  // pixels per side of a coverage grid cell
constexpr uint64_t kRandomMultiplier = 0x2545F4914F6CDD1Dull;

using Entry = qv_mtm_template_t;

bool droppable(const Entry* e) { return e->state == kKept && e->locked == 0; }

// Lower grid edge (snapped toward zero) and upper edge one cell past it.
int32_t grid_low(int32_t v) { return v / kCoverageCell * kCoverageCell; }
int32_t grid_high(int32_t v) { return v / kCoverageCell * kCoverageCell + kCoverageCell; }

// Number of grid cells holding at least one point of the candidates other than skip.
uint32_t coverage_without(Entry* const* candidates, uint32_t n, const Entry* skip) {
    int32_t min_row = 32767, max_row = -32768, min_col = 32767, max_col = -32768;
    bool any = false;
    for (uint32_t i = 0; i < n; ++i) {
        if (candidates[i] == skip || !candidates[i]->points) continue;
        for (uint32_t k = 0; k < candidates[i]->nbr_of_points; ++k) {
            const qv_mtm_point_t& p = candidates[i]->points[k];
            any = true;
            if (p.row < min_row) min_row = p.row;
            if (p.row > max_row) max_row = p.row;
            if (p.column < min_col) min_col = p.column;
            if (p.column > max_col) max_col = p.column;
        }
    }
    if (!any) return 0;
    // The cells are counted from the sorted cell numbers of the points, not
    // from a dense grid: points far apart would otherwise ask for millions
    // of cells.
    const int32_t top = grid_low(min_row), left = grid_low(min_col);
    const int64_t width = (grid_high(max_col) - left) / kCoverageCell;
    std::size_t total = 0;
    for (uint32_t i = 0; i < n; ++i)
        if (candidates[i] != skip && candidates[i]->points) total += candidates[i]->nbr_of_points;
    auto* keys = static_cast<int64_t*>(fx_malloc(total * sizeof(int64_t)));
    if (!keys) return 0;
    std::size_t k = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (candidates[i] == skip || !candidates[i]->points) continue;
        for (uint32_t j = 0; j < candidates[i]->nbr_of_points; ++j) {
            const qv_mtm_point_t& p = candidates[i]->points[j];
            keys[k++] = (p.column - left) / kCoverageCell + width * ((p.row - top) / kCoverageCell);
        }
    }
    std::sort(keys, keys + total);
    uint32_t covered = 0;
    for (std::size_t j = 0; j < total; ++j)
        if (j == 0 || keys[j] != keys[j - 1]) ++covered;
    fx_free(keys);
    return covered;
}

}  // namespace

extern "C" {

uint32_t prune_template_1(qv_multitemplate_manager_t*, qv_mtm_template_t* entry) {
    if (entry) entry->state = kReconsider;
    return kReconsider;
}

uint32_t prune_template_2(qv_multitemplate_manager_t* manager, qv_mtm_template_t* entry) {
    if (!entry) return kReconsider;
    entry->state = kReconsider;
    if (manager) manager->running_size += qv::mtm::kInstanceOverhead + qv_template_get_data_size(entry->tmpl);
    return kReconsider;
}

qv_mtm_template_t* find_least_contributing_template(qv_multitemplate_manager_t*, const qv_mtm_island_entry_t* islands,
                                                    uint32_t nbr_of_islands, qv_mtm_template_t** candidates,
                                                    uint32_t nbr_of_candidates) {
    if (!islands || nbr_of_islands == 0 || !candidates) return nullptr;
    // The smallest island that has candidates, the later among equals; the last when none has.
    uint32_t chosen = nbr_of_islands - 1;
    uint32_t smallest = 0;
    for (uint32_t i = 0; i < nbr_of_islands; ++i) {
        const uint32_t c = islands[i].nbr_of_candidates;
        if (c > 0 && (smallest == 0 || c <= smallest)) {
            smallest = c;
            chosen = i;
        }
    }
    const uint8_t island = islands[chosen].island;
    Entry* best = nullptr;
    uint32_t best_coverage = 0;
    for (uint32_t i = 0; i < nbr_of_candidates; ++i) {
        Entry* e = candidates[i];
        if (e->state != kKept || e->island != island) continue;
        const uint32_t coverage = coverage_without(candidates, nbr_of_candidates, e);
        if (!best || coverage >= best_coverage) {
            best = e;
            best_coverage = coverage;
        }
    }
    return best;
}

qv_mtm_template_t* pick_first_template(qv_multitemplate_manager_t*, const qv_mtm_island_entry_t* islands,
                                       uint32_t nbr_of_islands, qv_mtm_template_t** candidates,
                                       uint32_t nbr_of_candidates) {
    if (!islands || !candidates) return nullptr;
    for (uint32_t k = nbr_of_islands; k-- > 0;)
        for (uint32_t i = 0; i < nbr_of_candidates; ++i)
            if (candidates[i]->island == islands[k].island && droppable(candidates[i])) return candidates[i];
    return nullptr;
}

qv_mtm_template_t* pick_random_template(qv_multitemplate_manager_t* manager, const qv_mtm_island_entry_t* islands,
                                        uint32_t nbr_of_islands, qv_mtm_template_t** candidates,
                                        uint32_t nbr_of_candidates) {
    if (!manager || !islands || !candidates) return nullptr;
    for (uint32_t k = nbr_of_islands; k-- > 0;) {
        uint32_t count = 0;
        for (uint32_t i = 0; i < nbr_of_candidates; ++i)
            if (candidates[i]->island == islands[k].island && droppable(candidates[i])) ++count;
        if (count == 0) continue;
        uint64_t x = manager->random_state;
        x ^= x >> 12;
        x ^= x << 25;
        x ^= x >> 27;
        manager->random_state = x;
        uint64_t pick = (x * kRandomMultiplier) % count;
        for (uint32_t i = 0; i < nbr_of_candidates; ++i)
            if (candidates[i]->island == islands[k].island && droppable(candidates[i]) && pick-- == 0)
                return candidates[i];
    }
    return nullptr;
}

}  // extern "C"
