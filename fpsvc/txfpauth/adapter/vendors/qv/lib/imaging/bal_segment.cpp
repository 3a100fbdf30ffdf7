// Block segmentation of a fingerprint image: a block is finger when it is
// darker than an automatic grey threshold or richer in gradient energy than
// an automatic energy threshold; the mask is then cleaned up to one solid
// region. Features are measured on a half-size copy at full resolution.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bal_binarize.h"
#include "bal_filters.h"
#include "bal_normalize.h"
#include "bal_scaling.h"
#include "bal_segment.h"
#include "fx_alloc.h"
#include "qv_math.h"
#include "qv_returncodes.h"

namespace bal {
namespace {

// The iteration settles within a few rounds on real data; the bound only
// guards against a cycle.
constexpr int kMaxThresholdRounds = 256;

// Non-owning view of a block mask: writes through at() land in the caller's bytes even when the
// Mask is const. Coordinates are signed so that r - 1 at row 0 becomes -1 and inside() can reject
// it; at() itself checks nothing.
struct Mask {
    uint8_t* m;
    int64_t br, bc;
    bool inside(int64_t r, int64_t c) const { return r >= 0 && c >= 0 && r < br && c < bc; }
    uint8_t& at(int64_t r, int64_t c) const { return m[r * bc + c]; }
    int fg_neighbours(int64_t r, int64_t c) const {
        int n = 0;
        for (int64_t dr = -1; dr <= 1; ++dr)
            for (int64_t dc = -1; dc <= 1; ++dc)
                if ((dr || dc) && inside(r + dr, c + dc) && at(r + dr, c + dc)) ++n;
        return n;
    }
};

// Scratch of one segmentation, released on every road out.
struct Owned {
    void* p[6] = {};
    ~Owned() {
        for (void* q : p) fx_free(q);
    }
};

// A set corner survives only if both its neighbours along the edges and the diagonal one are set.
// On a mask one block wide or high the index 1 fails inside(), so the corner is cleared; the
// diagonal needs no test of its own because it combines two coordinates already checked.
void clear_corners(const Mask& k) {
    const int64_t rs[2] = {0, k.br - 1}, cs[2] = {0, k.bc - 1};
    for (int64_t r : rs)
        for (int64_t c : cs) {
            if (!k.at(r, c)) continue;
            const int64_t nr = r == 0 ? 1 : r - 1, nc = c == 0 ? 1 : c - 1;
            const bool full = k.inside(nr, c) && k.inside(r, nc) && k.at(nr, c) && k.at(r, nc) && k.at(nr, nc);
            if (!full) k.at(r, c) = 0;
        }
}

// A border block off the corners has at most five neighbours and needs three of them set. A strip
// lying only in row 0 gives each block two at most, so it vanishes. Clearing happens in place, so
// a block removed early also lowers the count of the next one in the scan.
void clear_thin_border(const Mask& k) {
    for (int64_t c = 1; c + 1 < k.bc; ++c)
        for (int64_t r : {int64_t{0}, k.br - 1})
            if (k.at(r, c) && k.fg_neighbours(r, c) < 3) k.at(r, c) = 0;
    for (int64_t r = 1; r + 1 < k.br; ++r)
        for (int64_t c : {int64_t{0}, k.bc - 1})
            if (k.at(r, c) && k.fg_neighbours(r, c) < 3) k.at(r, c) = 0;
}

// Labels the regions of blocks equal to `value` (4- or 8-connected) in raster
// order of their seeds and calls visit(blocks) for each.
template <typename Visit>
void regions(const Mask& k, uint8_t value, bool eight, std::vector<int32_t>& queue, std::vector<uint8_t>& seen,
             Visit visit) {
    // Only the contents are reset here: seen must already hold one entry for each block of the
    // mask.
    std::fill(seen.begin(), seen.end(), 0);
    for (int64_t s = 0; s < k.br * k.bc; ++s) {
        if (seen[s] || (k.m[s] != 0) != (value != 0)) continue;
        queue.clear();
        queue.push_back(int32_t(s));
        seen[s] = 1;
        // The queue is both the frontier and the result: h walks it while new blocks are appended,
        // and when h catches up it lists the whole region.
        for (std::size_t h = 0; h < queue.size(); ++h) {
            const int64_t r = queue[h] / k.bc, c = queue[h] % k.bc;
            for (int64_t dr = -1; dr <= 1; ++dr)
                for (int64_t dc = -1; dc <= 1; ++dc) {
                    if ((!dr && !dc) || (!eight && dr && dc) || !k.inside(r + dr, c + dc)) continue;
                    const int64_t i = (r + dr) * k.bc + c + dc;
                    if (seen[i] || (k.m[i] != 0) != (value != 0)) continue;
                    // Marking on entry rather than when the block is expanded keeps a block from
                    // being queued twice by two neighbours, so the queue never outgrows the number
                    // of blocks.
                    seen[i] = 1;
                    queue.push_back(int32_t(i));
                }
        }
        // The visitor sees the shared queue, which the next seed clears, so it must copy whatever
        // it wants to keep.
        visit(queue);
    }
}

// Foreground is joined through block sides only, so blobs touching at a corner count as separate.
// On equal sizes the region whose seed comes first in raster order wins, and survivors are
// rewritten as 1. An empty mask stays empty.
void keep_largest_region(const Mask& k, std::vector<int32_t>& queue, std::vector<uint8_t>& seen) {
    std::vector<int32_t> best;
    regions(k, 1, false, queue, seen, [&](const std::vector<int32_t>& r) {
        if (r.size() > best.size()) best = r;
    });
    std::memset(k.m, 0, std::size_t(k.br * k.bc));
    for (int32_t i : best) k.m[i] = 1;
}

// Background is joined through corners as well, the complement of the 4-connected foreground. The
// blocks to fill are collected first and written after the scan, since changing the mask during
// labelling would alter regions not yet visited.
void fill_enclosed_background(const Mask& k, std::vector<int32_t>& queue, std::vector<uint8_t>& seen) {
    std::vector<int32_t> fill;
    regions(k, 0, true, queue, seen, [&](const std::vector<int32_t>& r) {
        bool top = false, bottom = false, left = false, right = false;
        for (int32_t i : r) {
            const int64_t row = i / k.bc, col = i % k.bc;
            top |= row == 0, bottom |= row == k.br - 1, left |= col == 0, right |= col == k.bc - 1;
        }
        // A bay open to a single side of the image is filled like a true hole. A region holding a
        // corner block touches two sides and therefore stays background.
        if (top + bottom + left + right <= 1) fill.insert(fill.end(), r.begin(), r.end());
    });
    for (int32_t i : fill) k.m[i] = 1;
}

// Rows of W covered by block i when W has `spare` rows beyond n whole blocks.
void block_span(uint32_t i, uint32_t n, uint32_t bw, uint32_t spare, uint32_t* first, uint32_t* end) {
    *first = i * bw + uint32_t(uint64_t(i + 1) * spare / n);
    *end = (i + 1) * bw + uint32_t(uint64_t(i + 2) * spare / n);
}

}  // namespace
}  // namespace bal

extern "C" {

// Iterates a threshold between the mean of the values below T and the mean of those at or above
// it, working from a histogram so that a round costs the same for any input size. With no values
// both means fall back to T and start is returned.
uint8_t bal_find_opt_threshold(const uint8_t* values, uint32_t rows, uint32_t cols, uint8_t start) {
    uint64_t hist[256] = {};
    const std::size_t n = std::size_t(rows) * cols;
    for (std::size_t i = 0; i < n; ++i) ++hist[values[i]];
    uint32_t T = start, next = start;
    for (int round = 0; round < bal::kMaxThresholdRounds; ++round) {
        uint64_t sl = 0, nl = 0, sh = 0, nh = 0;
        for (uint32_t g = 0; g < 256; ++g) (g < T ? sl : sh) += g * hist[g], (g < T ? nl : nh) += hist[g];
        const uint32_t ml = nl ? uint32_t(sl / nl) : T, mh = nh ? uint32_t(sh / nh) : T;
        // The threshold sits a fifth of the way from the low mean to the high one. Values of 50
        // and 200 with start 128 give (200 + 4 * 50) / 5 = 80; the next round gives 80 again and
        // the loop ends.
        next = uint8_t((mh + 4 * ml) / 5);
        if ((next > T ? next - T : T - next) < 3) break;
        T = next;
    }
    return uint8_t(next);
}

uint32_t bal_segment_image_scale(const uint8_t* image, uint32_t rows, uint32_t cols, uint32_t block_rows,
                                 uint32_t block_cols, uint32_t bs, uint8_t* mask, uint32_t scale) {
    // The products are formed in 64 bits so that a wrapped one cannot pass for a match. The blocks
    // must tile the image exactly.
    if (uint64_t{block_rows} * bs != rows || uint64_t{block_cols} * bs != cols) return QVI_INVALID_PARAMETER;
    // Any scale other than 2 selects the half-size path, where a block side of 1 would shrink to 0
    // and is refused below.
    const uint32_t bw = scale == 2 ? bs : bs / 2;
    if (bw == 0 || block_rows == 0 || block_cols == 0) return QVI_INVALID_PARAMETER;
    const uint32_t wr = scale == 2 ? rows : rows / 2, wc = scale == 2 ? cols : cols / 2;
    const std::size_t nw = std::size_t(wr) * wc, nb = std::size_t(block_rows) * block_cols;
    bal::Owned s;
    for (int i = 0; i < 5; ++i) s.p[i] = fx_malloc(std::max<std::size_t>(i < 3 ? nw : nb, 1));
    if (lib_memory_check(s.p[0], s.p[1], s.p[2], s.p[3], s.p[4], nullptr, nullptr, 5) != QVI_OK) {
        // Emptying the slots keeps ~Owned from passing these blocks to fx_free after the check has
        // reported failure.
        for (void*& q : s.p) q = nullptr;
        return QVI_NO_MEMORY;
    }
    auto* w = static_cast<uint8_t*>(s.p[0]);
    auto* gx = static_cast<int8_t*>(s.p[1]);
    auto* gy = static_cast<int8_t*>(s.p[2]);
    auto* means = static_cast<uint8_t*>(s.p[3]);
    auto* energy = static_cast<uint8_t*>(s.p[4]);
    if (scale == 2) {
        std::memcpy(w, image, nw);
    } else if (bal_scale_down_bilinear_2_uint8(image, rows, cols, w) != QVI_OK) {
        return QVI_NO_MEMORY;
    }
    bal_normalize_image_simple(w, int32_t(wr), int32_t(wc), 127, 80, w);
    bal_sobel_2(w, wr, wc, gx, gy);
    // Halving an odd block side leaves spare rows and columns, which block_span spreads over the
    // blocks. With 4 block rows of side 5, wr is 10, bw is 2 and 2 rows are spare: the spans are
    // 0-3, 3-5, 5-8 and 8-10, ends excluded, so no row is lost or shared.
    const uint32_t spare_r = wr - block_rows * bw, spare_c = wc - block_cols * bw;
    for (uint32_t i = 0; i < block_rows; ++i) {
        uint32_t r0, r1;
        bal::block_span(i, block_rows, bw, spare_r, &r0, &r1);
        for (uint32_t j = 0; j < block_cols; ++j) {
            uint32_t c0, c1;
            bal::block_span(j, block_cols, bw, spare_c, &c0, &c1);
            uint64_t sum = 0, grad = 0;
            for (uint32_t r = r0; r < r1; ++r)
                for (uint32_t c = c0; c < c1; ++c) {
                    const std::size_t k = std::size_t(r) * wc + c;
                    sum += w[k];
                    // Two squared int8 values add up to at most 2 * 128 * 128 = 32768, which fits
                    // the 16-bit argument.
                    grad += qv_sqrt_16(uint16_t(gx[k] * gx[k] + gy[k] * gy[k]));
                }
            const uint64_t count = uint64_t(r1 - r0) * (c1 - c0);
            means[i * block_cols + j] = uint8_t(sum / count);
            // The mean gradient magnitude is kept in eighths to use the byte range: a mean of 10
            // is stored as 80, and from 32 upwards it saturates at 255.
            energy[i * block_cols + j] = uint8_t(std::min<uint64_t>(grad * 8 / count, 255));
        }
    }
    const uint8_t tm = bal_find_opt_threshold(means, block_rows, block_cols, 128);
    // The cap means a block with energy above 128 is finger whatever the rest of the image looks
    // like.
    const uint8_t tg = std::min<uint8_t>(bal_find_opt_threshold(energy, block_rows, block_cols, 64), 128);
    for (std::size_t b = 0; b < nb; ++b) mask[b] = (means[b] < tm || energy[b] > tg) ? 1 : 0;
    const bal::Mask k{mask, block_rows, block_cols};
    bal_binarize_remove_holes(mask, block_rows, block_cols, mask);
    bal::clear_corners(k);
    bal::clear_thin_border(k);
    // The vectors may throw, and an exception must not leave this C interface, so it becomes a
    // return code. The mask has already been written by then.
    try {
        std::vector<int32_t> queue;
        std::vector<uint8_t> seen(nb);
        queue.reserve(nb);
        bal::keep_largest_region(k, queue, seen);
        bal::fill_enclosed_background(k, queue, seen);
    } catch (...) {  // region buffers
        return QVI_NO_MEMORY;
    }
    // A failed opening is reported to the caller, while the result code of the blur after it is
    // discarded.
    const uint32_t rc = bal_open(mask, block_rows, block_cols, mask);
    if (rc != QVI_OK) return rc;
    (void)bal_binarize_blur(mask, block_rows, block_cols, mask);
    return QVI_OK;
}

uint32_t bal_segment_image(const uint8_t* image, uint32_t rows, uint32_t cols, uint32_t block_rows, uint32_t block_cols,
                           uint32_t bs, uint8_t* mask) {
    return bal_segment_image_scale(image, rows, cols, block_rows, block_cols, bs, mask, 1);
}

// Tells whether one block lies on the outline, seen from the finger side, the background side or
// both, as flags selects. A block outside the mask yields 0.
int bal_segmentation_at_edge(const uint8_t* mask, uint32_t block_rows, uint32_t block_cols, uint32_t row, uint32_t col,
                             uint32_t flags) {
    const bal::Mask k{const_cast<uint8_t*>(mask), block_rows, block_cols};
    if (!k.inside(row, col)) return 0;
    const int64_t r = row, c = col;
    const int64_t nb[4][2] = {{r, c - 1}, {r, c + 1}, {r - 1, c}, {r + 1, c}};
    if (k.at(r, c)) {
        if (!(flags & BAL_SEGMENTATION_FOREGROUND_EDGE)) return 0;
        // This test must precede the loop, which reads all four neighbours without a bounds check.
        // Finger touching the image border counts as edge.
        if (r == 0 || c == 0 || r + 1 == k.br || c + 1 == k.bc) return 1;
        for (const auto& n : nb)
            if (!k.at(n[0], n[1])) return 1;
        return 0;
    }
    if (!(flags & BAL_SEGMENTATION_BACKGROUND_EDGE)) return 0;
    for (const auto& n : nb)
        if (k.inside(n[0], n[1]) && k.at(n[0], n[1])) return 1;
    return 0;
}

// Sets bit 1 on finger blocks at the outline, turning 1 into 3. This can be done in place because
// neighbours are only compared with 0, so a block already flagged still counts as finger.
void bal_segmentation_flag_edge(uint8_t* mask, uint32_t block_rows, uint32_t block_cols) {
    for (uint32_t r = 0; r < block_rows; ++r)
        for (uint32_t c = 0; c < block_cols; ++c) {
            uint8_t& v = mask[std::size_t(r) * block_cols + c];
            if (v == 0) continue;
            bool edge = r == 0 || c == 0 || r + 1 == block_rows || c + 1 == block_cols;
            if (!edge) {
                const std::size_t i = std::size_t(r) * block_cols + c;
                edge = mask[i - 1] == 0 || mask[i + 1] == 0 || mask[i - block_cols] == 0 || mask[i + block_cols] == 0;
            }
            if (edge) v |= 2;
        }
}

// Averages the indices of the set blocks and moves to the middle of a block. Multiplying by bs
// before dividing keeps the fraction: one block in row 2 and one in row 3 with bs 16 give 5 * 16 /
// 2 + 8 = 48.
void bal_segmentation_center(const uint8_t* mask, uint32_t block_rows, uint32_t block_cols, uint32_t bs, uint32_t rows,
                             uint32_t cols, uint32_t* center_row, uint32_t* center_col) {
    uint32_t sr = 0, sc = 0, count = 0;
    for (uint32_t r = 0; r < block_rows; ++r)
        for (uint32_t c = 0; c < block_cols; ++c)
            if (mask[std::size_t(r) * block_cols + c]) sr += r, sc += c, ++count;
    // With no finger the image centre is reported, which is the only use of rows and cols.
    if (count == 0) {
        *center_row = rows / 2;
        *center_col = cols / 2;
        return;
    }
    *center_row = sr * bs / count + bs / 2;
    *center_col = sc * bs / count + bs / 2;
}

// Copies finger blocks and paints the others 255. in and out may be the same buffer, as memmove
// then copies each run onto itself. Pixels beyond the last whole block are not written.
void bal_segment_apply(const uint8_t* mask, uint32_t block_rows, uint32_t block_cols, uint32_t bs, const uint8_t* in,
                       uint32_t, uint32_t cols, uint8_t* out) {
    for (uint32_t i = 0; i < block_rows; ++i)
        for (uint32_t j = 0; j < block_cols; ++j) {
            const bool fg = mask[std::size_t(i) * block_cols + j] != 0;
            for (uint32_t r = i * bs; r < (i + 1) * bs; ++r) {
                const std::size_t k = std::size_t(r) * cols + std::size_t(j) * bs;
                if (fg) std::memmove(out + k, in + k, bs);
                else std::memset(out + k, 255, bs);
            }
        }
}

}  // extern "C"
