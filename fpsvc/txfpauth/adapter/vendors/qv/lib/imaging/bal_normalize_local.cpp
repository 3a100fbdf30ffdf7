// Local normalisations: the gain mapping block by block around a smooth
// per-pixel local mean, with three ways of estimating the local statistics.
// The variance target is d0 squared in full (not cut to 16 bits), so the
// targets above 255 that the global form takes work here too.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "bal_block_stats.h"
#include "bal_filters.h"
#include "bal_medians.h"
#include "bal_normalize.h"
#include "bal_normalize_internal.h"
#include "bal_scaling.h"
#include "bal_segment.h"
#include "fx_alloc.h"
#include "qv_returncodes.h"

namespace bal {
namespace {

// The plane is the area covered by whole blocks and can be smaller than the image. With 100
// columns, bs = 8 and bc = 12, it is 96 columns wide, so image and plane need different strides.
struct Grid {
    const uint8_t* in;
    uint32_t rows, cols, bs, br, bc;
    std::size_t blocks() const { return std::size_t(br) * bc; }
    std::size_t plane() const { return std::size_t(br) * bs * bc * bs; }
    uint32_t plane_cols() const { return bc * bs; }
};

// Scratch of one local normalisation, one group.
struct Buffers {
    uint8_t* means = nullptr;
    uint8_t* local = nullptr;
    uint16_t* vars = nullptr;
    uint8_t* extra = nullptr;
    // Frees the arrays on every return path of the functions below.
    ~Buffers() {
        fx_free(means);
        fx_free(local);
        fx_free(vars);
        fx_free(extra);
    }
    // With extra_bytes at 0 the extra pointer stays null and is left out of the count to check, so
    // it is not taken for a failed allocation.
    bool take(const Grid& g, std::size_t extra_bytes) {
        means = static_cast<uint8_t*>(fx_malloc(std::max<std::size_t>(g.blocks(), 1)));
        local = static_cast<uint8_t*>(fx_malloc(std::max<std::size_t>(g.plane(), 1)));
        vars = static_cast<uint16_t*>(fx_malloc(std::max<std::size_t>(g.blocks(), 1) * sizeof(uint16_t)));
        if (extra_bytes) extra = static_cast<uint8_t*>(fx_malloc(extra_bytes));
        const uint8_t n = extra_bytes ? 4 : 3;
        if (lib_memory_check(means, local, vars, extra, nullptr, nullptr, nullptr, n) == QVI_OK) return true;
        // lib_memory_check has already released the arrays, so the pointers are cleared to stop
        // the destructor from freeing them again.
        means = local = extra = nullptr;
        vars = nullptr;
        return false;
    }
};

// Background blocks become 255; each foreground pixel is mapped around its
// local mean with its block's gain.
void map_blocks(const Grid& g, const uint8_t* mask, const uint8_t* local, const uint16_t* vars, uint8_t m0, uint32_t d0,
                uint8_t* out) {
    const uint64_t V0 = uint64_t{d0} * d0;
    for (uint32_t i = 0; i < g.br; ++i)
        for (uint32_t j = 0; j < g.bc; ++j) {
            const std::size_t b = std::size_t(i) * g.bc + j;
            // One gain per block is enough, as the variance is constant within it; the smooth
            // transition comes from the per-pixel mean.
            const uint32_t gain = mask[b] ? normalisation_gain(V0, vars[b]) : 0;
            // The loops cover whole blocks only. Pixels right of or below the grid are not
            // written, so out keeps what it held there.
            for (uint32_t r = i * g.bs; r < (i + 1) * g.bs; ++r)
                for (uint32_t c = j * g.bs; c < (j + 1) * g.bs; ++c) {
                    // The image and the local mean have different row lengths: with 100 and 96
                    // columns, row 2, column 5 is index 205 in one and 197 in the other.
                    const std::size_t k = std::size_t(r) * g.cols + c;
                    out[k] = mask[b] ? gain_map(g.in[k], local[std::size_t(r) * g.plane_cols() + c], m0, gain) : 255;
                }
        }
}

void smooth_variances(const Grid& g, const uint8_t* mask, uint16_t* vars) {
    (void)bal_blur_fingerprint_edge_uint16(vars, mask, g.br, g.bc, vars);
    (void)bal_blur_uint16(vars, g.br, g.bc, vars);
    // The floor comes after both blurs, so they cannot undercut it, and it limits how far flat
    // blocks are amplified. With d0 = 80 the ratio is at most 6400 / 100 = 64, an eightfold gain.
    for (std::size_t b = 0; b < g.blocks(); ++b) vars[b] = std::max<uint16_t>(vars[b], 100);
}

}  // namespace
}  // namespace bal

extern "C" {

// Local means are block averages blurred within the mask. The same blurred means feed both the
// per-pixel surface and the variance call, so the blur has to precede both.
uint32_t bal_normalize_locally(const uint8_t* in, int32_t rows, int32_t cols, const uint8_t* mask, uint32_t bs,
                               uint32_t block_rows, uint32_t block_cols, uint8_t m0, uint32_t d0, uint8_t* out) {
    const bal::Grid g{in, uint32_t(rows), uint32_t(cols), bs, block_rows, block_cols};
    bal::Buffers s;
    if (!s.take(g, 0)) return QVI_NO_MEMORY;
    bal_mean_blockwise_uint8(in, g.rows, g.cols, bs, g.br, g.bc, s.means);
    (void)bal_blur_fingerprint_edge_uint8(s.means, mask, g.br, g.bc, s.means);
    bal_scale_up_bilinear_uint8(s.means, g.br, g.bc, bs, s.local, g.br * bs, g.bc * bs);
    bal_var_blockwise_uint8(in, g.rows, g.cols, s.means, bs, g.br, g.bc, s.vars);
    bal::smooth_variances(g, mask, s.vars);
    bal::map_blocks(g, mask, s.local, s.vars, m0, d0, out);
    return QVI_OK;
}

// Repairs the statistics of background and edge blocks before smoothing, so that the finger's
// border is not mapped with values mixed from both sides. The mask is modified.
uint32_t bal_normalize_locally_edgefix(const uint8_t* in, int32_t rows, int32_t cols, uint8_t* mask, uint32_t bs,
                                       uint32_t block_rows, uint32_t block_cols, uint8_t m0, uint32_t d0,
                                       uint8_t* out) {
    const bal::Grid g{in, uint32_t(rows), uint32_t(cols), bs, block_rows, block_cols};
    bal::Buffers s;
    if (!s.take(g, 0)) return QVI_NO_MEMORY;
    bal_mean_blockwise_uint8(in, g.rows, g.cols, bs, g.br, g.bc, s.means);
    // The variances are taken against the raw block means here, before any repair or blur changes
    // them.
    bal_var_blockwise_uint8(in, g.rows, g.cols, s.means, bs, g.br, g.bc, s.vars);
    uint64_t sm = 0, sv = 0, count = 0;
    for (std::size_t b = 0; b < g.blocks(); ++b)
        if (mask[b]) sm += s.means[b], sv += s.vars[b], ++count;
    // Without a foreground block there is nothing to average, and the repair is skipped;
    // map_blocks then fills the whole grid with 255.
    if (count > 0) {
        // Background blocks take the foreground average, so the blurs below do not pull the
        // neighbouring foreground towards the background. This reads the mask as the caller passed
        // it and therefore comes before the edge flags.
        for (std::size_t b = 0; b < g.blocks(); ++b)
            if (!mask[b]) s.means[b] = uint8_t(sm / count), s.vars[b] = uint16_t(sv / count);
        // The caller's mask keeps the edge flags.
        bal_segmentation_flag_edge(mask, g.br, g.bc);
        for (uint32_t i = 0; i < g.br; ++i)
            for (uint32_t j = 0; j < g.bc; ++j) {
                const std::size_t b = std::size_t(i) * g.bc + j;
                // Just the blocks flagged with bit 2 are rewritten, and just unflagged ones are
                // read, so the result does not depend on the scan order.
                if (!(mask[b] & 2)) continue;
                uint32_t m = 0, v = 0, n = 0;
                for (int64_t di = -1; di <= 1; ++di)
                    for (int64_t dj = -1; dj <= 1; ++dj) {
                        const int64_t ni = i + di, nj = j + dj;
                        // The block itself and neighbours on the outermost ring of the grid are
                        // left out: in a grid of 10 x 10, rows and columns 1 to 8 can contribute.
                        if ((di == 0 && dj == 0) || ni < 1 || nj < 1 || ni + 1 >= g.br || nj + 1 >= g.bc) continue;
                        const std::size_t k = std::size_t(ni) * g.bc + std::size_t(nj);
                        if (mask[k] & 2) continue;
                        m += s.means[k], v += s.vars[k], ++n;
                    }
                // An edge block with no usable neighbour falls back to 255 for both mean and
                // variance.
                s.means[b] = n ? uint8_t(m / n) : 255;
                s.vars[b] = n ? uint16_t(v / n) : 255;
            }
    }
    (void)bal_blur_weighted_uint16(s.vars, g.br, g.bc, s.vars);
    (void)bal_blur_weighted_uint8(s.means, g.br, g.bc, s.means);
    bal_scale_up_bilinear_uint8(s.means, g.br, g.bc, bs, s.local, g.br * bs, g.bc * bs);
    // No variance floor applies on this path, so a foreground block whose smoothed variance is 0
    // is mapped with gain 0.
    bal::map_blocks(g, mask, s.local, s.vars, m0, d0, out);
    return QVI_OK;
}

// Takes the midpoint between the darkest and brightest pixel of a block as its mean, so the share
// of ridge and valley pixels in the block does not shift it.
uint32_t bal_normalize_locally_minmax(const uint8_t* in, int32_t rows, int32_t cols, const uint8_t* mask, uint32_t bs,
                                      uint32_t block_rows, uint32_t block_cols, uint8_t m0, uint32_t d0, uint8_t* out) {
    const bal::Grid g{in, uint32_t(rows), uint32_t(cols), bs, block_rows, block_cols};
    const std::size_t n = std::size_t(g.rows) * g.cols;
    bal::Buffers s;
    // The extra array holds the filtered image followed by the block maxima, each part at least
    // one byte long.
    if (!s.take(g, std::max<std::size_t>(n, 1) + std::max<std::size_t>(g.blocks(), 1))) return QVI_NO_MEMORY;
    uint8_t* filtered = s.extra;
    uint8_t* maxs = s.extra + std::max<std::size_t>(n, 1);
    std::memcpy(filtered, in, n);
    // Minimum and maximum react to a single outlier, so two median passes remove isolated specks
    // first. They run on the copy, and in stays untouched.
    bal_median_uint8(filtered, g.rows, g.cols, filtered);
    bal_median_uint8(filtered, g.rows, g.cols, filtered);
    // A block size of 0 leaves no pixels to scan, so the means get a constant mid grey.
    if (bs == 0) {
        std::memset(s.means, 127, g.blocks());
    } else {
        bal_min_max_blockwise_uint8(filtered, g.rows, g.cols, bs, g.br, g.bc, s.means, maxs);
        // means holds the minima up to here and is overwritten with the midpoints. The sum is
        // formed as int, so 200 + 240 gives 220 without wrapping.
        for (std::size_t b = 0; b < g.blocks(); ++b) s.means[b] = uint8_t((s.means[b] + maxs[b]) >> 1);
    }
    (void)bal_blur_fingerprint_edge_uint8(s.means, mask, g.br, g.bc, s.means);
    bal_scale_up_bilinear_uint8(s.means, g.br, g.bc, bs, s.local, g.br * bs, g.bc * bs);
    // The variance also comes from the filtered copy, so specks do not inflate it and weaken the
    // gain.
    bal_var_blockwise_uint8(filtered, g.rows, g.cols, s.means, bs, g.br, g.bc, s.vars);
    bal::smooth_variances(g, mask, s.vars);
    // The mapping reads the unfiltered input through g.in; the median influences the statistics
    // but does not soften the output.
    bal::map_blocks(g, mask, s.local, s.vars, m0, d0, out);
    return QVI_OK;
}

}  // extern "C"
