// Ghost removal: a faint second print (a latent left on the sensor) shows as
// a third population of grey levels in the finger's histogram, between the
// ridges and the background. When it is there, pixels brighter than the
// valley below it are pushed towards white.
#include <cstring>

#include "bal_block_stats.h"
#include "bal_extract.h"
#include "fx_alloc.h"

namespace {

// Turns an image into a 64-bin grey histogram, reads a brightness threshold out of its shape and
// whitens pixels above that threshold. bal_ghost_remove_bs drives the work: it copies the input to
// the output, takes block means from the copy, and hands both to dark_histogram. ghost_threshold
// then looks for three peaks and answers -1 when the shape does not fit, in which case the copy
// stays as it is. Otherwise bal_filter_ghost edits the copy in place. A return of 0 therefore
// still leaves a usable copy in the output, unless a pointer was null or a dimension zero.
constexpr int kBins = 64;
constexpr int kMaxPeaks = 8;
enum Mark : uint8_t { kNone = 0, kPeak = 1, kValley = 2 };

int32_t iabs(int32_t v) { return v < 0 ? -v : v; }

// Histogram of the dark blocks, in parts of 1024, smoothed; false when empty.
bool dark_histogram(const uint8_t* img, uint32_t rows, uint32_t cols, uint32_t bs, const uint8_t* means,
                    int32_t h[kBins]) {
    uint8_t brightest = 0;
    for (size_t i = 0, n = size_t(rows) * cols; i < n; ++i)
        if (img[i] > brightest) brightest = img[i];
    // Blocks whose mean comes within 8 of the brightest pixel count as background: with a
    // brightest pixel of 200, a mean of 192 is skipped and 191 is used. Below 8 the limit is 0, no
    // block qualifies, and the function returns false.
    const uint8_t dark = brightest < 8 ? 0 : uint8_t(brightest - 8);
    const uint32_t br = rows / bs, bc = cols / bs;
    uint32_t raw[kBins] = {};
    uint32_t n = 0;
    for (uint32_t r = 0; r < br; ++r)
        for (uint32_t c = 0; c < bc; ++c) {
            if (means[r * bc + c] >= dark) continue;
            for (uint32_t y = r * bs; y < (r + 1) * bs; ++y)
                for (uint32_t x = c * bs; x < (c + 1) * bs; ++x) {
                    // Four grey levels share a bin, so 255 lands in bin 63, the last one.
                    ++raw[img[y * cols + x] >> 2];
                    ++n;
                }
        }
    if (n == 0) return false;
    int32_t norm[kBins];
    // The product is taken in 64 bits because a bin with more than about four million pixels would
    // overflow 32 bits when multiplied by 1024.
    for (int i = 0; i < kBins; ++i) norm[i] = int32_t(uint64_t(raw[i]) * 1024 / n);
    h[0] = (norm[0] + norm[1]) / 2;
    for (int i = 1; i < kBins - 1; ++i) h[i] = (norm[i - 1] + norm[i] + norm[i + 1]) / 3;
    h[kBins - 1] = (norm[kBins - 2] + norm[kBins - 1]) / 2;
    return true;
}

// Follows the sign of the slope and marks the bin where it turns, so peaks and valleys alternate.
// A flat step keeps the trend, which puts the mark at the end of a plateau: 1, 5, 5, 2 gets its
// peak on the second 5. A completely flat histogram gets no marks.
void mark_extrema(const int32_t h[kBins], uint8_t marks[kBins]) {
    std::memset(marks, kNone, kBins);
    int trend = 0;  // 0 none, 1 rising, -1 falling
    for (int i = 0; i < kBins - 1; ++i) {
        const int32_t d = h[i + 1] - h[i];
        if (d > 0 && trend <= 0) {
            marks[i] = kValley;
            trend = 1;
        } else if (d < 0 && trend >= 0) {
            marks[i] = kPeak;
            trend = -1;
        }
    }
    if (trend < 0) marks[kBins - 1] = kValley;
    if (trend > 0) marks[kBins - 1] = kPeak;
}

// Merges shallow wiggles: three marks in a row within 7 of each other.
void flatten(const int32_t h[kBins], uint8_t marks[kBins]) {
    // a and b are the last two marks still standing. Each merge removes the middle mark and one
    // outer mark of the same kind as the other, so peaks and valleys keep alternating, which the
    // valley lookup in ghost_threshold relies on.
    int a = -1, b = -1;
    for (int i = 0; i < kBins; ++i) {
        if (marks[i] == kNone) continue;
        if (a >= 0 && b >= 0 && iabs(h[a] - h[b]) <= 7 && iabs(h[b] - h[i]) <= 7) {
            const uint8_t bm = marks[b];
            marks[b] = kNone;
            int survivor;
            if (bm == kPeak) {
                // the higher of the two valleys goes
                if (h[i] <= h[a]) {
                    // For valley 10, peak 14, valley 12 the other branch runs: the peak and the
                    // valley at 12 go, and the valley at 10 survives.
                    marks[a] = kNone;
                    survivor = i;
                } else {
                    marks[i] = kNone;
                    survivor = a;
                }
            } else {
                // the lower of the two peaks goes
                if (h[a] <= h[i]) {
                    marks[a] = kNone;
                    survivor = i;
                } else {
                    marks[i] = kNone;
                    survivor = a;
                }
            }
            b = survivor;
            // With a cleared, two more marks must pass before the survivor can take part in
            // another merge.
            a = -1;
        } else {
            a = b;
            b = i;
        }
    }
}

int32_t area_between(const int32_t h[kBins], int start, int end, int32_t level) {
    int32_t s = 0;
    for (int i = start; i <= end; ++i)
        if (h[i] > level) s += h[i] - level;
    return s;
}

// Threshold of the ghost filter, or -1 when there is no ghost.
int32_t ghost_threshold(const int32_t h[kBins]) {
    uint8_t marks[kBins];
    mark_extrema(h, marks);
    flatten(h, marks);
    int peaks[kMaxPeaks], valleys[kMaxPeaks];
    int np = 0;
    int last_mark = -1;
    for (int i = 0; i < kBins; ++i) {
        if (marks[i] == kPeak) {
            if (np == kMaxPeaks) break;
            // Marks alternate, so the last mark before a new peak is the valley that closes the
            // previous one.
            if (np > 0) valleys[np - 1] = last_mark;
            peaks[np++] = i;
        }
        if (marks[i] != kNone) last_mark = i;
    }
    if (np > 0) valleys[np - 1] = last_mark;
    // While more than three peaks remain, the one with the smallest area among the first three is
    // dropped; ties go to the later peak. Areas of 30, 10 and 20 drop the middle one.
    while (np > 3) {
        int32_t area[3];
        for (int k = 0; k < 3; ++k) {
            const int start = k == 0 ? 0 : valleys[k - 1];
            int32_t level = h[start] > h[valleys[k]] ? h[start] : h[valleys[k]];
            // When the first peak sits in bin 0, h[0] is the peak's own height and would make its
            // area zero, so the valley alone sets the level.
            if (k == 0 && peaks[0] == 0) level = h[valleys[0]];
            area[k] = area_between(h, start, valleys[k], level);
        }
        int drop;
        if (area[1] < area[0]) drop = area[2] <= area[1] ? 2 : 1;
        else drop = area[0] < area[2] ? 0 : 2;
        // Dropping a peak joins the ranges on both sides of it. The lower of its two valleys is
        // kept as the border before the arrays are shifted down.
        if (drop == 1) valleys[0] = h[valleys[0]] < h[valleys[1]] ? valleys[0] : valleys[1];
        else if (drop == 2) valleys[1] = h[valleys[1]] < h[valleys[2]] ? valleys[1] : valleys[2];
        for (int k = drop; k + 1 < np; ++k) {
            peaks[k] = peaks[k + 1];
            valleys[k] = valleys[k + 1];
        }
        --np;
    }
    if (np != 3) return -1;
    int32_t s1 = 0, s2 = 0;
    for (int i = 0; i <= valleys[0]; ++i) s1 += h[i];
    for (int i = valleys[0] + 1; i <= valleys[1]; ++i) s2 += h[i];
    const int32_t ratio = (s1 + s2) == 0 ? 0 : s1 * 100 / (s1 + s2);
    int32_t depth = h[valleys[0]] * peaks[0];
    // depth is a divisor below, and it is 0 when the valley is empty or the first peak is in bin
    // 0.
    if (depth == 0) depth = 1;
    // With a ratio of 60, peaks at 10 and 30 and a valley height of 10, 60 * 20 / 100 gives 12 and
    // passes. A valley height of 30 gives 4 and means no ghost.
    if (!(ratio > 20 && peaks[1] > 22 && ratio * (peaks[1] - peaks[0]) / depth > 5)) return -1;
    if (valleys[0] == 0) return 0;
    int t = valleys[0];
    int32_t sum = h[t];
    // Moves the cut from the valley down towards the first peak until the bins passed hold more
    // than a twentieth of that peak's mass. With s1 at 600, it stops once the sum exceeds 30.
    while (sum <= s1 / 20 && t > 1) {
        --t;
        sum += h[t];
    }
    // Converts a bin to a grey level: bin 16 gives 63. The highest bin gives 251, so the cast to
    // uint8_t in the caller loses nothing.
    return (t * 255) >> 6;
}

}  // namespace

extern "C" void bal_filter_ghost(uint8_t* img, uint32_t rows, uint32_t cols, uint8_t threshold) {
    if (!img || rows == 0 || cols == 0) return;
    if (rows >= 3 && cols >= 3) {
        auto* prev = static_cast<uint8_t*>(fx_malloc(cols));
        auto* cur = static_cast<uint8_t*>(fx_malloc(cols));
        if (!prev || !cur) {
            fx_free(prev);
            fx_free(cur);
            return;
        }
        std::memcpy(prev, img, cols);
        for (uint32_t r = 1; r + 1 < rows; ++r) {
            // Rows are rewritten in place, so prev and cur keep the unfiltered values of the row
            // above and the current row. The row below has not been touched yet and can be read
            // directly.
            std::memcpy(cur, img + size_t(r) * cols, cols);
            const uint8_t* below = img + size_t(r + 1) * cols;
            for (uint32_t c = 1; c + 1 < cols; ++c) {
                const uint8_t p = cur[c];
                if (p <= threshold) continue;
                uint32_t n = 0;
                for (int dc = -1; dc <= 1; ++dc) {
                    n += prev[c + dc] > threshold;
                    n += below[c + dc] > threshold;
                    if (dc) n += cur[c + dc] > threshold;
                }
                // Each bright neighbour moves the pixel an eighth of its distance to white: a
                // value of 100 with four of them becomes 177, and with all eight it becomes 255.
                img[size_t(r) * cols + c] = uint8_t(p + ((n * (255u - p)) >> 3));
            }
            std::memcpy(prev, cur, cols);
        }
        fx_free(prev);
        fx_free(cur);
    }
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < cols; ++c) {
            // Border pixels lack a full neighbourhood, so they go straight to 255. In an image
            // with fewer than three rows or columns, each pixel is a border pixel.
            if (r != 0 && r + 1 != rows && c != 0 && c + 1 != cols) continue;
            uint8_t& p = img[size_t(r) * cols + c];
            if (p > threshold) p = 255;
        }
}

extern "C" uint32_t bal_ghost_remove_bs(const uint8_t* in, uint32_t rows, uint32_t cols, uint8_t* out, uint32_t bs) {
    if (!in || !out || rows == 0 || cols == 0) return 0;
    // memmove allows the two buffers to overlap.
    if (in != out) std::memmove(out, in, size_t(rows) * cols);
    if (bs == 0 || rows < bs || cols < bs) return 0;
    const uint32_t br = rows / bs, bc = cols / bs;
    auto* means = static_cast<uint8_t*>(fx_malloc(size_t(br) * bc));
    if (!means) return 0;
    bal_mean_blockwise_uint8(out, rows, cols, bs, br, bc, means);
    int32_t h[kBins];
    int32_t threshold = -1;
    if (dark_histogram(out, rows, cols, bs, means, h)) threshold = ghost_threshold(h);
    fx_free(means);
    if (threshold < 0) return 0;
    bal_filter_ghost(out, rows, cols, uint8_t(threshold));
    return 1;
}

// The output must hold rows * cols bytes and may be the input buffer itself.
extern "C" uint32_t bal_ghost_remove(const uint8_t* in, uint32_t rows, uint32_t cols, uint8_t* out) {
    return bal_ghost_remove_bs(in, rows, cols, out, 12);
}
