// Finger coverage: each grid of the frame is binarised at its Otsu threshold
// plus a margin; a block holding a dark (ridge) pixel is finger; isolated
// single-block disagreements are smoothed away.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "Coverage.h"
#include "coverage_internal.h"
#include "fx_alloc.h"
#include "txlog.h"

namespace {

// kGap appears only in the output of CoverageNoScar, for pixels enclosed by finger. CenterGet
// counts anything below kNoFinger as covered, so the order of these values matters.
constexpr unsigned char kFinger = 0, kNoFinger = 255, kGap = 128;

// With these defaults a grid holds 132 / 2 = 66 by 114 / 2 = 57 blocks.
int32_t s_gridWidth = 132;
int32_t s_gridHeight = 114;
int32_t s_blkWidth = 2;
int32_t s_blkHeight = 2;
int32_t s_mindelta = 10;

// Owns the scratch buffers of one call.
struct Scratch {
    unsigned char* p[5] = {};
    ~Scratch() {
        for (unsigned char* q : p) fx_free(q);
    }
};

}  // namespace

namespace callib::coverage {

// Tries each split level and keeps the one with the largest between-class variance, using
// whole-number means. thr is zeroed first, so it is defined even when the input is refused.
int CalcBiThr(const unsigned char* img, int width, int height, int* thr) {
    if (thr) *thr = 0;
    if (!img || !thr || width < 1 || height < 1) return -1;
    int64_t hist[256] = {};
    const int64_t count = int64_t{width} * height;
    int64_t total = 0;
    for (int64_t i = 0; i < count; ++i) {
        ++hist[img[i]];
        total += img[i];
    }
    const int64_t m = total / count;
    int64_t c0 = 0, s0 = 0, c1 = 0, s1 = 0;
    for (int v = 0; v < 255; ++v) {
        c1 += hist[v];
        s1 += v * hist[v];
    }
    int64_t best = 0;
    for (int t = 1; t <= 254; ++t) {
        // Level t - 1 moves from the upper class to the lower one.
        c0 += hist[t - 1];
        s0 += (t - 1) * hist[t - 1];
        c1 -= hist[t - 1];
        s1 -= (t - 1) * hist[t - 1];
        // An empty class gets mean 0, which avoids a division by zero; its pixel count of 0 also
        // cancels its term below.
        const int64_t m0 = c0 ? s0 / c0 : 0, m1 = c1 ? s1 / c1 : 0;
        const int64_t between = c1 * (m1 - m) * (m1 - m) + c0 * (m0 - m) * (m0 - m);
        // The strict comparison keeps the lowest of equal levels. With half the pixels at 50 and
        // half at 150, levels 51 to 150 tie and thr becomes 51. A flat image never beats 0, so thr
        // stays 0.
        if (between > best) {
            best = between;
            *thr = t;
        }
    }
    return 0;
}

int GetFingerRidge(const unsigned char* img, unsigned char* type, int width, int height, int thr) {
    if (!img || !type || width < 1 || height < 1) return -1;
    const int64_t count = int64_t{width} * height;
    // With a threshold of 51 and a margin of 10, pixels below 61 count as finger. On a flat grid
    // the threshold is 0, so only pixels below 10 do, and an evenly bright grid comes out as no
    // finger.
    const int64_t limit = int64_t{s_mindelta} + thr;
    for (int64_t i = 0; i < count; ++i) type[i] = img[i] < limit ? kFinger : kNoFinger;
    return 0;
}

}  // namespace callib::coverage

using callib::coverage::CalcBiThr;
using callib::coverage::GetFingerRidge;

extern "C" int SetCoverageParam(int* param) {
    // These size the grids and blocks; a zero would divide by zero later.
    if (!param || param[0] < 1 || param[1] < 1 || param[2] < 1 || param[3] < 1) {
        TXLOG(7, "SetCoverageParam refused\n");
        return -1;
    }
    // Nothing is stored until all four sizes have passed, so a refused call keeps the old
    // settings. The margin is not checked, since it is only added to a threshold and may be
    // negative.
    s_gridWidth = param[0];
    s_gridHeight = param[1];
    s_blkWidth = param[2];
    s_blkHeight = param[3];
    s_mindelta = param[4];
    return 0;
}

namespace {

// Works in place on a map holding just the finger and no-finger values, so a block that differs
// from both neighbours sits between two equal ones: 0, 255, 0 becomes 0, 0, 0. Later steps see
// earlier changes. The second pass catches single blocks that the horizontal step left in a
// column.
void smooth(unsigned char* map, int rows, int cols) {
    for (int pass = 0; pass < 2; ++pass) {
        if (rows > 2)
            for (int r = 1; r < rows - 1; ++r)
                for (int c = 0; c < cols; ++c) {
                    unsigned char& v = map[r * cols + c];
                    const unsigned char above = map[(r - 1) * cols + c], below = map[(r + 1) * cols + c];
                    if (v != above && v != below) v = above;
                }
        if (cols > 2)
            for (int r = 0; r < rows; ++r) {
                unsigned char* row = map + r * cols;
                for (int c = 0; c <= cols - 3; ++c)
                    if (row[c + 1] != row[c] && row[c + 1] != row[c + 2]) row[c + 1] = row[c];
            }
    }
}

}  // namespace

// Grids are thresholded one by one, so each adapts to its own brightness, and their block flags
// are joined into one map that is smoothed and scaled back up to pixels.
extern "C" int CalculateCoverage(unsigned char* img, unsigned char* result, int width, int height) {
    if (!img || !result || width < 1 || height < 1) return -1;
    const int W = width, H = height;
    const int gw = s_gridWidth, gh = s_gridHeight, bw = s_blkWidth, bh = s_blkHeight;
    const int nGx = W / gw, nGy = H / gh, nBx = gw / bw, nBy = gh / bh;
    // A block larger than its grid leaves no blocks to judge and is refused. A frame smaller than
    // one grid is accepted: the map is then empty and the whole result is no finger.
    if (nBx == 0 || nBy == 0) return -1;
    const int mapCols = nGx * nBx, mapRows = nGy * nBy;
    Scratch s;
    s.p[0] = static_cast<unsigned char*>(fx_malloc(static_cast<size_t>(gw) * gh));
    s.p[1] = static_cast<unsigned char*>(fx_malloc(static_cast<size_t>(gw) * gh));
    s.p[2] = static_cast<unsigned char*>(fx_malloc(static_cast<size_t>(nBx) * nBy));
    // An empty map still asks for one byte, so a null return can only mean that the allocation
    // failed.
    s.p[3] = static_cast<unsigned char*>(fx_malloc(std::max<size_t>(1, static_cast<size_t>(mapCols) * mapRows)));
    s.p[4] = static_cast<unsigned char*>(fx_malloc(static_cast<size_t>(W) * H));
    for (unsigned char* q : s.p)
        if (!q) return -1;
    unsigned char *grid = s.p[0], *ridge = s.p[1], *flags = s.p[2], *map = s.p[3], *out = s.p[4];

    for (int gy = 0; gy < nGy; ++gy)
        for (int gx = 0; gx < nGx; ++gx) {
            // The grid is copied out row by row because CalcBiThr and GetFingerRidge expect
            // contiguous pixels and take no stride.
            for (int r = 0; r < gh; ++r)
                std::memcpy(grid + r * gw, img + static_cast<size_t>(gy * gh + r) * W + gx * gw, gw);
            int thr = 0;
            CalcBiThr(grid, gw, gh, &thr);
            GetFingerRidge(grid, ridge, gw, gh, thr);
            std::memset(flags, kNoFinger, static_cast<size_t>(nBx) * nBy);
            for (int by = 0; by < nBy; ++by)
                for (int bx = 0; bx < nBx; ++bx) {
                    // One dark pixel is enough to make the block finger, so the search stops at
                    // the first.
                    bool dark = false;
                    for (int r = 0; r < bh && !dark; ++r)
                        for (int c = 0; c < bw; ++c)
                            if (ridge[(by * bh + r) * gw + bx * bw + c] == kFinger) {
                                dark = true;
                                break;
                            }
                    if (dark) flags[by * nBx + bx] = kFinger;
                }
            for (int by = 0; by < nBy; ++by)
                std::memcpy(map + (gy * nBy + by) * mapCols + gx * nBx, flags + by * nBx, nBx);
        }

    // Smoothing waits until all grids are in the map, so it also works across the borders between
    // them.
    smooth(map, mapRows, mapCols);

    // The part of the frame that the grids do not tile has no blocks: no finger.
    for (int y = 0; y < H; ++y) {
        // With the default sizes, pixel row 115 falls in block row 57, the first one of the second
        // row of grids.
        const int br = y / bh;
        for (int x = 0; x < W; ++x) {
            const int bc = x / bw;
            out[static_cast<size_t>(y) * W + x] = (br < mapRows && bc < mapCols) ? map[br * mapCols + bc] : kNoFinger;
        }
    }
    // result is written only here, after the last use of img, so the two may be the same buffer
    // and a failed call leaves result untouched.
    std::memcpy(result, out, static_cast<size_t>(W) * H);
    return 0;
}

extern "C" int CoverageNoScar(unsigned char* img, unsigned char* result, int width, int height) {
    if (!img || !result || width < 1 || height < 1) return -1;
    const int W = width, H = height;
    unsigned char* m = static_cast<unsigned char*>(fx_malloc(static_cast<size_t>(W) * H));
    if (!m) return -1;
    if (CalculateCoverage(img, m, W, H) != 0) {
        fx_free(m);
        return -1;
    }
    // Fill between the first and the last finger pixel of each row, then column.
    auto fill_line = [&](int n, auto at) {
        int first = -1, last = -1;
        // The two end pixels of a line are not searched, so finger there can't start or end a
        // fill, and lines shorter than three pixels are never filled.
        for (int i = 1; i <= n - 2; ++i)
            if (at(i) == kFinger) {
                if (first < 0) first = i;
                last = i;
            }
        if (first < 0) return;
        // A row of 255, 0, 255, 255, 0, 255 becomes 255, 0, 128, 128, 0, 255. The marker differs
        // from kFinger, so gaps filled along the rows don't widen the span found along the
        // columns.
        for (int i = first; i < last; ++i)
            if (at(i) == kNoFinger) at(i) = kGap;
    };
    for (int y = 0; y < H; ++y)
        fill_line(W, [&](int i) -> unsigned char& { return m[static_cast<size_t>(y) * W + i]; });
    for (int x = 0; x < W; ++x)
        fill_line(H, [&](int i) -> unsigned char& { return m[static_cast<size_t>(i) * W + x]; });
    for (size_t i = 0; i < static_cast<size_t>(W) * H; ++i)
        result[i] = (m[i] == kNoFinger || m[i] == kGap) ? m[i] : kFinger;
    fx_free(m);
    return 0;
}

extern "C" int CenterGet(unsigned char* img, int* x_cen, int* y_cen, int width, int height) {
    if (!img || !x_cen || !y_cen || width < 1 || height < 1) return -1;
    const int W = width, H = height;
    unsigned char* m = static_cast<unsigned char*>(fx_malloc(static_cast<size_t>(W) * H));
    if (!m) return -1;
    if (CoverageNoScar(img, m, W, H) != 0) {
        fx_free(m);
        return -1;
    }
    int64_t sx = 0, sy = 0, n = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if (m[static_cast<size_t>(y) * W + x] < kNoFinger) {
                // Coordinates are counted from 1, so a centre of 0, 0 can only mean that nothing
                // was covered. Columns 10 to 19 average 15.5 and give 15.
                sx += x + 1;
                sy += y + 1;
                ++n;
            }
    fx_free(m);
    *x_cen = n ? static_cast<int>(sx / n) : 0;
    *y_cen = n ? static_cast<int>(sy / n) : 0;
    return 0;
}

extern "C" int LocationJudge(unsigned char* img, int* result, int width, int height, int threshold) {
    if (!img || !result || width < 1 || height < 1 || threshold < 0) return -1;
    int xc = 0, yc = 0;
    if (CenterGet(img, &xc, &yc, width, height) != 0) return -1;
    const int hw = width / 2, hh = height / 2, T = threshold;
    // The offset is a percentage of half the width: for width 132 and centre 99 it is 33 * 100 /
    // 66 = 50, which is right of the middle for a threshold of 30. A one-pixel side has no half
    // and counts as centred.
    const int dx = hw ? (xc - hw) * 100 / hw : 0;
    const int dy = hh ? (yc - hh) * 100 / hh : 0;
    const int col = dx < -T ? 0 : (dx > T ? 2 : 1);
    const int row = dy < -T ? 0 : (dy > T ? 2 : 1);
    // The table is indexed by column first, then row. Row index 0 is the start of the buffer and
    // maps to the DOWN codes.
    static constexpr int kCodes[3][3] = {{DOWN_LEFT, LEFT, UP_LEFT}, {DOWN, MID, UP}, {DOWN_RIGHT, RIGHT, UP_RIGHT}};
    *result = kCodes[col][row];
    return 0;
}

// Sets the contrast from the brighter, non-ridge pixels only, using a single threshold for the
// whole frame, and then rescales all pixels in place.
extern "C" int Grey_stretch(unsigned char* img, int width, int height) {
    if (!img || width < 1 || height < 1) return -1;
    int thr = 0;
    const int rc = CalcBiThr(img, width, height, &thr);
    if (rc != 0) return rc;
    const size_t count = static_cast<size_t>(width) * height;
    unsigned char* ridge = static_cast<unsigned char*>(fx_malloc(count));
    if (!ridge) return -1;
    const int rr = GetFingerRidge(img, ridge, width, height, thr);
    if (rr != 0) {
        fx_free(ridge);
        return rr;
    }
    int64_t hist[256] = {};
    int64_t n = 0;
    for (size_t i = 0; i < count; ++i)
        if (ridge[i] == kNoFinger) {
            ++hist[img[i]];
            ++n;
        }
    fx_free(ridge);
    int64_t cum[256];
    cum[0] = hist[0];
    for (int i = 1; i < 256; ++i) cum[i] = cum[i - 1] + hist[i];
    int lo = 0, hi = 0;
    for (int i = 1; i < 256; ++i)
        if (cum[i - 1] * 100 <= 3 * n && 3 * n < cum[i] * 100) {
            lo = i - 1;
            break;
        }
    for (int i = 1; i < 256; ++i)
        if (cum[i - 1] * 100 < 97 * n && 97 * n <= cum[i] * 100) {
            hi = i;
            break;
        }
    // With no bright pixels both limits stay 0. The image is then left unchanged, and the division
    // below never sees a zero or negative range.
    if (hi <= lo) return 0;
    for (size_t i = 0; i < count; ++i) {
        // lo maps to 155 and hi to 255, so the bright area fills the top of the scale. With lo =
        // 120 and hi = 170, a pixel of 145 becomes 205, and a ridge pixel of 40 comes to -5 and is
        // clamped to 0.
        const int v = (img[i] - lo) * 100 / (hi - lo) + 155;
        img[i] = static_cast<unsigned char>(std::clamp(v, 0, 255));
    }
    return 0;
}
