// The binarisers: each judges a pixel against a threshold into the two maps
// A (at or above) and B (below), leaving both at 1 where it makes no
// decision. They differ in where the threshold comes from.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "bal_binarize.h"
#include "bal_filters.h"
#include "bal_scaling.h"
#include "fx_alloc.h"
#include "qv_math.h"
#include "qv_returncodes.h"

namespace bal {
namespace {

// Compared with a strict greater-than, so 16 is the lowest quality that counts.
constexpr uint8_t kGoodQuality = 15;
// The largest int8. The histogram binariser falls back to it, and the local mean binariser uses it
// to mark blocks that had no good pixel.
constexpr int8_t kNoThreshold = 127;

// Sets exactly one of the two maps. A tie goes to A: p = 5 with t = 5 gives a = 1, b = 0.
void judge(int32_t p, int32_t t, uint8_t* a, uint8_t* b) {
    *a = p >= t ? 1 : 0;
    *b = p >= t ? 0 : 1;
}

void preset(uint8_t* a, uint8_t* b, std::size_t n) {
    std::memset(a, 1, n);
    std::memset(b, 1, n);
}

// Has no bounds check; the caller keeps r and c far enough from the edges for the offset. The
// 64-bit casts let a negative offset subtract from the unsigned row and column.
int32_t tap(const int16_t* img, uint32_t cols, uint32_t r, uint32_t c, int dr, int dc) {
    return img[(int64_t(r) + dr) * cols + (int64_t(c) + dc)];
}

}  // namespace
}  // namespace bal

extern "C" {

// Gives each masked-in block a threshold at the given percentile of its own pixels, smooths the
// grid of thresholds, then judges the block's pixels against the smoothed value. Blocks with a
// zero mask stay undecided.
uint32_t bal_binarize_local_histogram_threshold(const int8_t* image, const void*, uint32_t rows, uint32_t cols,
                                                const uint8_t* mask, uint32_t bs, uint8_t percent, uint8_t* a,
                                                uint8_t* b) {
    // Runs before anything can fail, so an early return leaves every pixel undecided rather than
    // unset.
    bal::preset(a, b, std::size_t(rows) * cols);
    if (bs == 0) return QVI_OK;
    // Only whole blocks are handled. With 100 rows and bs = 16, br is 6, and rows 96 to 99 keep
    // the preset 1 in both maps.
    const uint32_t br = rows / bs, bc = cols / bs;
    const std::size_t nb = std::size_t(br) * bc;
    // Zero-filled because masked-out blocks are skipped below, yet their cells are still passed to
    // the blur.
    auto* grid = static_cast<int8_t*>(fx_calloc(std::max<std::size_t>(nb, 1), 1));
    if (grid == nullptr) return QVI_NO_MEMORY;
    const uint64_t area = uint64_t(bs) * bs;
    for (uint32_t i = 0; i < br; ++i)
        for (uint32_t j = 0; j < bc; ++j) {
            if (!mask[std::size_t(i) * bc + j]) continue;
            uint32_t hist[256] = {};
            // Adding 128 shifts the signed pixel range -128..127 onto the bins 0..255.
            for (uint32_t r = i * bs; r < (i + 1) * bs; ++r)
                for (uint32_t c = j * bs; c < (j + 1) * bs; ++c) ++hist[image[std::size_t(r) * cols + c] + 128];
            int8_t t = bal::kNoThreshold;
            uint64_t count = 0;
            for (int v = 0; v < 256; ++v) {
                count += hist[v];
                // The integer quotient must exceed percent. With bs = 16 and percent = 10, 28
                // pixels give 2800 / 256 = 10 and the scan goes on, while 29 give 2900 / 256 = 11
                // and stop it. At 100 percent or more nothing passes, and the threshold stays at
                // 127.
                if (count * 100 / area > percent) {
                    t = int8_t(v - 128);
                    break;
                }
            }
            grid[std::size_t(i) * bc + j] = t;
        }
    const uint32_t rc = bal_blur_weighted_int8(grid, br, bc, grid);
    if (rc == QVI_OK)
        for (uint32_t i = 0; i < br; ++i)
            for (uint32_t j = 0; j < bc; ++j) {
                if (!mask[std::size_t(i) * bc + j]) continue;
                const int8_t t = grid[std::size_t(i) * bc + j];
                for (uint32_t r = i * bs; r < (i + 1) * bs; ++r)
                    for (uint32_t c = j * bs; c < (j + 1) * bs; ++c) {
                        const std::size_t k = std::size_t(r) * cols + c;
                        bal::judge(image[k], t, a + k, b + k);
                    }
            }
    fx_free(grid);
    return rc;
}

// Works in four steps: a mean of the good pixels per block, a fill for blocks that had none, a
// blur, and an upscale to one threshold per pixel. Poor pixels neither shape the threshold nor get
// judged, so they stay 1 in both maps.
uint32_t bal_binarize_local_threshold(const int8_t* image, const uint8_t* quality, uint32_t rows, uint32_t cols,
                                      uint32_t bs, uint8_t* a, uint8_t* b) {
    const std::size_t n = std::size_t(rows) * cols;
    bal::preset(a, b, n);
    if (bs == 0) return QVI_OK;
    const uint32_t br = rows / bs, bc = cols / bs;
    const std::size_t nb = std::size_t(br) * bc;
    // Asking for at least one byte keeps an image smaller than a block from making a zero-size
    // request, whose null result would look like a failure.
    auto* grid = static_cast<int8_t*>(fx_malloc(std::max<std::size_t>(nb, 1)));
    auto* plane = static_cast<int8_t*>(fx_malloc(std::max<std::size_t>(n, 1)));
    if (lib_memory_check(grid, plane, nullptr, nullptr, nullptr, nullptr, nullptr, 2) != QVI_OK) return QVI_NO_MEMORY;
    for (uint32_t i = 0; i < br; ++i)
        for (uint32_t j = 0; j < bc; ++j) {
            int32_t sum = 0, count = 0;
            for (uint32_t r = i * bs; r < (i + 1) * bs; ++r)
                for (uint32_t c = j * bs; c < (j + 1) * bs; ++c) {
                    const std::size_t k = std::size_t(r) * cols + c;
                    if (quality[k] > bal::kGoodQuality) sum += image[k], ++count;
                }
            // The sum is kept in 16 bits, as the thresholds were tuned with.
            grid[std::size_t(i) * bc + j] = count ? int8_t(int16_t(sum) / count) : bal::kNoThreshold;
        }
    // Fills each marked block with the mean of its known neighbours, up to eight, or 0 if none is
    // known. It writes in place, so a filled block counts as known for the blocks scanned after
    // it. No 127 marker is left when the blur runs, which would otherwise drag nearby thresholds
    // up.
    for (uint32_t i = 0; i < br; ++i)
        for (uint32_t j = 0; j < bc; ++j) {
            int8_t& t = grid[std::size_t(i) * bc + j];
            if (t != bal::kNoThreshold) continue;
            int32_t sum = 0, count = 0;
            for (int64_t di = -1; di <= 1; ++di)
                for (int64_t dj = -1; dj <= 1; ++dj) {
                    const int64_t ni = i + di, nj = j + dj;
                    if ((!di && !dj) || ni < 0 || nj < 0 || ni >= br || nj >= bc) continue;
                    const int8_t v = grid[ni * bc + nj];
                    if (v != bal::kNoThreshold) sum += v, ++count;
                }
            t = count ? int8_t(int16_t(sum) / count) : 0;
        }
    uint32_t rc = bal_blur_int8(grid, br, bc, grid);
    if (rc == QVI_OK) {
        bal_scale_up_bilinear_int8(grid, br, bc, bs, plane, rows, cols);
        // With no whole block there is no threshold to scale up, so the br and bc test leaves the
        // whole image undecided.
        for (std::size_t k = 0; k < n; ++k)
            if (quality[k] > bal::kGoodQuality && br && bc) bal::judge(image[k], plane[k], a + k, b + k);
    }
    fx_free(grid);
    fx_free(plane);
    return rc;
}

// Compares each pixel with the mean along a short line through it, laid in that pixel's own
// direction. All pixels are judged first, so the maps need no preset; blocks with a zero mask are
// then put back to undecided.
uint32_t bal_binarize_cross_section(const int8_t* image, uint32_t rows, uint32_t cols, const uint8_t* direction,
                                    const uint8_t* length, const uint8_t* mask, uint32_t block_rows,
                                    uint32_t block_cols, uint32_t bs, uint8_t* a, uint8_t* b) {
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < cols; ++c) {
            const std::size_t k = std::size_t(r) * cols + c;
            // Half the length on either side of the pixel: lengths 6 and 7 both give h = 3 and up
            // to seven samples.
            const int32_t h = length[k] >> 1;
            const int32_t s = qv_sin_(direction[k]), co = qv_cos_(direction[k]);
            int32_t sum = 0, count = 0;
            for (int32_t t = -h; t <= h; ++t) {
                // Sine and cosine are scaled by 16,384, so the shift brings the step back to whole
                // pixels. It rounds down: -8192 becomes -1 but 8192 becomes 0.
                const int64_t rr = int64_t(r) + ((t * s) >> 14), cc = int64_t(c) + ((t * co) >> 14);
                // Samples outside the image are dropped, so the mean near an edge rests on fewer
                // pixels. The centre, t = 0, always remains.
                if (rr < 0 || cc < 0 || rr >= rows || cc >= cols) continue;
                sum += image[rr * cols + cc], ++count;
            }
            bal::judge(image[k], count ? sum / count : 0, a + k, b + k);
        }
    for (uint32_t i = 0; i < block_rows; ++i)
        for (uint32_t j = 0; j < block_cols; ++j) {
            if (mask[std::size_t(i) * block_cols + j]) continue;
            // Clipped to the image, since the last blocks of the grid may reach past its edge.
            for (uint32_t r = i * bs; r < (i + 1) * bs && r < rows; ++r)
                for (uint32_t c = j * bs; c < (j + 1) * bs && c < cols; ++c)
                    a[std::size_t(r) * cols + c] = b[std::size_t(r) * cols + c] = 1;
        }
    return QVI_OK;
}

// Uses one threshold for the whole image, the mean of the good pixels. Poor pixels stay 1 in both
// maps; if no pixel is good, the fallback of 0 is never applied.
void bal_binarize_global_threshold(const int8_t* image, const uint8_t* quality, uint32_t rows, uint32_t cols,
                                   uint8_t* a, uint8_t* b) {
    const std::size_t n = std::size_t(rows) * cols;
    bal::preset(a, b, n);
    int64_t sum = 0, count = 0;
    for (std::size_t k = 0; k < n; ++k)
        if (quality[k] > bal::kGoodQuality) sum += image[k], ++count;
    const auto t = int8_t(count ? sum / count : 0);
    for (std::size_t k = 0; k < n; ++k)
        if (quality[k] > bal::kGoodQuality) bal::judge(image[k], t, a + k, b + k);
}

// Compares the centre of a small window with the ring around it and writes packed maps, eight
// pixels to a byte. Unlike the byte maps, every pixel gets its bit in exactly one map, and unused
// bits at the end of a row stay 0.
void bal_binarize_bandpass(const int16_t* image, uint32_t rows, uint32_t cols, const uint16_t* selector, uint8_t* a,
                           uint8_t* b) {
    const std::size_t stride = (std::size_t(cols) + 7) / 8;
    std::memset(a, 0, stride * rows);
    std::memset(b, 0, stride * rows);
    static constexpr int kWideCentre[9][2] = {{0, 0},   {-2, -1}, {-2, 1}, {2, -1}, {2, 1},
                                              {-1, -2}, {-1, 2},  {1, -2}, {1, 2}};
    static constexpr int kWideRing[16][2] = {{-5, -2}, {-5, 0}, {-5, 2}, {5, -2}, {5, 0},   {5, 2},  {-2, -5}, {0, -5},
                                             {2, -5},  {-2, 5}, {0, 5},  {2, 5},  {-4, -4}, {-4, 4}, {4, -4},  {4, 4}};
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < cols; ++c) {
            // The selector picks, pixel by pixel, between the two tap patterns. Both have 9 centre
            // and 16 ring taps, so one formula serves both.
            const bool wide = selector[std::size_t(r) * cols + c] >= 2304;
            // The farthest reach of the chosen pattern. Nearer the edge than this a tap would
            // leave the image, so the pixel goes to A unmeasured.
            const uint32_t border = wide ? 5 : 2;
            // The leftmost pixel takes the highest bit: column 9 is bit 0x40 of the row's second
            // byte.
            const uint8_t bit = uint8_t(0x80u >> (c % 8));
            const std::size_t byte = r * stride + c / 8;
            if (r < border || c < border || r + border >= rows || c + border >= cols) {
                a[byte] |= bit;
                continue;
            }
            int32_t centre = 0, ring = 0;
            if (wide) {
                for (const auto& t : kWideCentre) centre += bal::tap(image, cols, r, c, t[0], t[1]);
                for (const auto& t : kWideRing) ring += bal::tap(image, cols, r, c, t[0], t[1]);
            } else {
                for (int dr = -1; dr <= 1; ++dr)
                    for (int dc = -1; dc <= 1; ++dc) centre += bal::tap(image, cols, r, c, dr, dc);
                for (int d = -2; d <= 2; ++d)
                    ring += bal::tap(image, cols, r, c, -2, d) + bal::tap(image, cols, r, c, 2, d);
                for (int d = -1; d <= 1; ++d)
                    ring += bal::tap(image, cols, r, c, d, -2) + bal::tap(image, cols, r, c, d, 2);
            }
            // Equals 144 times the centre mean minus the ring mean, without a division. A flat
            // area gives 0 and goes to A; only a centre brighter than its ring goes to B.
            const int32_t response = 16 * centre - 9 * ring;
            (response <= 0 ? a : b)[byte] |= bit;
        }
}

}  // extern "C"
