// Cores and deltas from the Poincare index of the per-pixel orientation
// field (values 64..191, read modulo 128), each with a direction from the
// correlation of its surroundings with a reference core or delta pattern.
#include <cstring>
#include <utility>

#include "bal_extract.h"
#include "bal_image.h"
#include "fx_alloc.h"
#include "qv_math.h"
#include "qv_returncodes.h"

namespace {

// Scans an orientation grid for cells around which the field turns by a half or full turn, and
// reports them as cores and deltas. One path tests every interior cell of sufficient quality, adds
// directions and sorts by quality; another tests only the peaks of a supplied map and leaves
// direction at 0. Entries store a flat row-major index, so later steps need the same column count.
// Codes become signed kinds by subtracting 256, for example 253 to -3.
constexpr uint8_t kCore = 253, kDoubleCore = 254, kDelta = 255, kRegular = 1;

// Sums the wrapped orientation steps around the closed ring of eight neighbours. The caller must
// pass an interior cell, since nothing here checks bounds.
uint8_t classify(const uint8_t* o, uint32_t cols, uint32_t pos) {
    const int64_t w = cols;
    const int64_t path[9] = {-w - 1, -w, -w + 1, 1, w + 1, w, w - 1, -1, -w - 1};
    int16_t sum = 0;
    for (int i = 0; i < 8; ++i) {
        int32_t d = int32_t(o[int64_t(pos) + path[i + 1]]) - int32_t(o[int64_t(pos) + path[i]]);
        // Takes the shorter way round the 128-step circle: 190 to 66 gives -124, which becomes +4.
        // Steps of exactly 64 either way stay as they are.
        if (d < -64) d += 128;
        if (d > 64) d -= 128;
        sum = int16_t(sum + d);
    }
    if (sum >= 255 && sum <= 257) return kDoubleCore;
    if (sum >= 127 && sum <= 129) return kCore;
    if (sum >= -129 && sum <= -127) return kDelta;
    if (sum >= -1 && sum <= 1) return kRegular;
    return 0;
}

// Correlates the 9x9 surroundings with a reference pattern as 2-D vectors; a gathers the dot
// products and b the cross products, so their arctangent is the mean rotation between pattern and
// field.
uint8_t direction_of(const uint8_t* o, int32_t rows, uint32_t cols, int32_t r, int32_t c, bool core) {
    const int16_t* tx = core ? bal_core_x : bal_delta_x;
    const int16_t* ty = core ? bal_core_y : bal_delta_y;
    int64_t a = 0, b = 0;
    int32_t n = 0;
    for (int32_t dr = -4; dr <= 4; ++dr)
        for (int32_t dc = -4; dc <= 4; ++dc) {
            const int32_t rr = r + dr, cc = c + dc;
            if ((!dr && !dc) || rr < 0 || cc < 0 || rr >= rows || cc >= int32_t(cols)) continue;
            const int32_t t = (dr + 4) * 9 + dc + 4;
            // Doubling maps the 128-step orientation onto a full 256-step circle, so values 128
            // apart give the same vector: 64 and 192 both become 0.
            const uint8_t theta = uint8_t((o[uint32_t(rr) * cols + uint32_t(cc)] + 64) * 2);
            const int32_t cs = qv_cos_(theta) >> 6, sn = qv_sin_(theta) >> 6;
            a += sn * ty[t] + cs * tx[t];
            b += cs * ty[t] - sn * tx[t];
            ++n;
        }
    // Both fallbacks equal what an angle of 0 yields below.
    if (n == 0) return core ? 64 : 106;
    const uint8_t angle = qv_atan2_(int32_t(b / n), int32_t(a / n));
    // A delta looks the same after a third of a turn, so its angle is reduced to 0..85 and lands
    // in 106..191.
    return core ? uint8_t(angle + 64) : uint8_t(angle / 3 + 106);
}

// Insertion sort, best quality first; the strict comparison keeps equal entries in scan order.
void sort_by_quality(bal_singularity_t* e, uint32_t n, const uint8_t* quality) {
    for (uint32_t i = 1; i < n; ++i) {
        const bal_singularity_t x = e[i];
        uint32_t j = i;
        while (j > 0 && quality[e[j - 1].position] < quality[x.position]) {
            e[j] = e[j - 1];
            --j;
        }
        e[j] = x;
    }
}

}  // namespace

// Returns 0 with an empty list for absent inputs or grids under 3x3. Once maximum is reached,
// later cells are ignored whatever their quality, because sorting happens only after the scan.
extern "C" uint32_t bal_find_singularities_poincare(const uint8_t* orientation, const uint8_t* quality, int32_t rows,
                                                    uint32_t cols, bal_singularity_t* entries, uint32_t* count,
                                                    uint32_t maximum) {
    if (!count) return 14;
    *count = 0;
    if (!orientation || !quality || !entries || rows < 3 || cols < 3) return 0;
    auto* prev = static_cast<uint8_t*>(fx_calloc(cols, 1));
    auto* cur = static_cast<uint8_t*>(fx_calloc(cols, 1));
    if (!prev || !cur) {
        fx_free(prev);
        fx_free(cur);
        return QVI_NO_MEMORY;
    }
    for (int32_t r = 1; r + 1 < rows; ++r) {
        // After the swap this buffer still holds flags from two rows up, so it must be cleared.
        std::memset(cur, 0, cols);
        for (uint32_t c = 1; c + 1 < cols; ++c) {
            const uint32_t pos = uint32_t(r) * cols + c;
            // prev[c] is set when the row above has a hit within one column, so one singularity is
            // not reported again from the next row.
            if (quality[pos] <= 40 || prev[c] || *count >= maximum) continue;
            const uint8_t k = classify(orientation, cols, pos);
            if (k != kCore && k != kDoubleCore && k != kDelta) continue;
            const bool core = k != kDelta;
            bal_singularity_t& e = entries[(*count)++];
            e.position = pos;
            e.kind = int8_t(k - 256);
            e.direction = direction_of(orientation, rows, cols, r, int32_t(c), core);
            // A hit at column 20 blocks columns 19 to 21 in the next row; the extra increment
            // below skips column 21 in this one.
            cur[c - 1] = cur[c] = cur[c + 1] = 1;
            ++c;
        }
        std::swap(prev, cur);
    }
    sort_by_quality(entries, *count, quality);
    fx_free(prev);
    fx_free(cur);
    return 0;
}

// Splits the entries into cores and deltas, keeping the first four of each, so the input order
// decides which survive. Either output may be null, and its kind is then dropped.
extern "C" void bal_convert_singularities(const bal_singularity_t* e, uint32_t count, uint32_t cols,
                                          qv_ref_points_t* cores, qv_ref_points_t* deltas) {
    if (cores) cores->count = 0;
    if (deltas) deltas->count = 0;
    if (!e || cols == 0) return;
    for (uint32_t i = 0; i < count; ++i) {
        qv_ref_points_t* rec = e[i].kind == BAL_SINGULARITY_DELTA ? deltas : cores;
        if (e[i].kind < BAL_SINGULARITY_CORE || e[i].kind > BAL_SINGULARITY_DELTA) continue;
        if (!rec || rec->count >= 4) continue;
        qv_ref_point_t& p = rec->points[rec->count++];
        p.row = int16_t(e[i].position / cols);
        p.col = int16_t(e[i].position % cols);
        const uint8_t d = e[i].direction;
        p.angle[0] = d;
        // The other two delta arms lie about a third of a turn away, wrapping at 256: 106 gives
        // 191 and 20.
        p.angle[1] = e[i].kind == BAL_SINGULARITY_DELTA ? uint8_t(d + 85) : 0;
        p.angle[2] = e[i].kind == BAL_SINGULARITY_DELTA ? uint8_t(d - 86) : 0;
        p.angle_valid = 1;
    }
}

// Measures how well the doubled orientations in each 3x3 block agree, from the length of their
// vector sum.
extern "C" void bal_irregularity(const uint8_t* o, uint32_t rows, uint32_t cols, uint8_t* out) {
    if (!o || !out || rows < 2 || cols < 2) return;
    auto at_sum = [&](int64_t r, int64_t c, int32_t& sx, int32_t& sy) {
        sx = sy = 0;
        for (int64_t dr = -1; dr <= 1; ++dr)
            for (int64_t dc = -1; dc <= 1; ++dc) {
                const int64_t rr = r + dr, cc = c + dc;
                if (rr < 0 || cc < 0 || rr >= int64_t(rows) || cc >= int64_t(cols)) continue;
                const uint8_t t = uint8_t(o[rr * cols + cc] * 2);
                sx += qv_cos_(t);
                sy += qv_sin_(t);
            }
        // Scaling down keeps the sum of squares within 32 bits: nine aligned vectors of length
        // 16384 give 36864, whose square still fits.
        sx /= 4;
        sy /= 4;
    };
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < cols; ++c) {
            const bool rb = r == 0 || r + 1 == rows, cb = c == 0 || c + 1 == cols;
            if (rb && cb) continue;
            int32_t sx, sy;
            at_sum(r, c, sx, sy);
            // The divisors stand in the ratio 9 to 6, the cells present inside and on an edge, so
            // equal agreement scores alike in both.
            const uint32_t d = (rb || cb) ? 192 : 288;
            const uint32_t len = qv_sqrt_24_5(uint32_t(sx * sx + sy * sy));
            // Rounds to nearest, then negates modulo 256: a ratio of 256 gives 0, and 200 gives
            // 56.
            out[r * cols + c] = uint8_t(-int32_t((len * 256 + d / 2) / d));
        }
    // Corners are filled after the loop, which skips them, because they average the edge cells
    // beside them.
    auto mean2 = [&](uint32_t a, uint32_t b) { return uint8_t((out[a] + out[b]) / 2); };
    const uint32_t last = (rows - 1) * cols;
    out[0] = mean2(1, cols);
    out[cols - 1] = mean2(cols - 2, 2 * cols - 1);
    out[last] = mean2(last + 1, last - cols);
    out[last + cols - 1] = mean2(last + cols - 2, last - 1);
}

// Keeps map cells above 128 that no neighbour exceeds and that classify as singular. Results stay
// in row order, unsorted.
extern "C" void bal_find_singularities(const uint8_t* map, const uint8_t* o, int32_t rows, uint32_t cols,
                                       bal_singularity_t* e, uint32_t* count, uint32_t maximum) {
    if (!count) return;
    *count = 0;
    if (!map || !o || !e || rows < 3 || cols < 3) return;
    for (int32_t r = 1; r + 1 < rows; ++r)
        for (uint32_t c = 1; c + 1 < cols && *count < maximum; ++c) {
            const uint32_t p = uint32_t(r) * cols + c;
            if (map[p] <= 128) continue;
            bool peak = true;
            // Only a strictly larger neighbour rejects a cell, so adjacent equal peaks can both be
            // reported.
            for (int32_t dr = -1; dr <= 1 && peak; ++dr)
                for (int32_t dc = -1; dc <= 1; ++dc)
                    if (map[int64_t(p) + dr * int64_t(cols) + dc] > map[p]) peak = false;
            if (!peak) continue;
            const uint8_t k = classify(o, cols, p);
            // Drops both 0 and kRegular, which lie below the three singular codes.
            if (k < kCore) continue;
            e[*count].position = p;
            e[*count].kind = int8_t(k - 256);
            e[*count].direction = 0;
            ++*count;
        }
}

// Hands the caller a newly allocated brightened copy with the entries drawn on it; out stays null
// on failure. A null entry list gives the plain brightened copy.
extern "C" void bal_visualize_singularities(const uint8_t* image, int32_t rows, int32_t cols,
                                            const bal_singularity_t* e, uint32_t count, uint8_t** out) {
    if (!out) return;
    *out = nullptr;
    if (!image || rows <= 0 || cols <= 0) return;
    auto* copy = static_cast<uint8_t*>(fx_malloc(size_t(rows) * size_t(cols)));
    if (!copy) return;
    bal_image_brighten(image, rows, cols, 50, copy);
    for (uint32_t i = 0; e && i < count; ++i) {
        const int32_t r = int32_t(e[i].position / uint32_t(cols)), c = int32_t(e[i].position % uint32_t(cols));
        bal_image_draw_circle(copy, rows, cols, 5, c, r, 0);
        const int lines = e[i].kind == BAL_SINGULARITY_DELTA ? 3 : 1;
        for (int k = 0; k < lines; ++k) {
            const uint8_t a = uint8_t(e[i].direction + k * 85);
            // The shift removes the 14 fraction bits of the sine and cosine, giving arms of up to
            // 16 pixels. The row term is subtracted because rows count downwards.
            bal_image_draw_line(copy, rows, cols, c, r, c + ((16 * qv_cos_(a)) >> 14), r - ((16 * qv_sin_(a)) >> 14),
                                0);
        }
    }
    *out = copy;
}
