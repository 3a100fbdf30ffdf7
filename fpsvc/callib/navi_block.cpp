// The navigation image from the sensor: block reordering, the double-scan
// zone map and the finger status that also marks the end of a gesture.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "FingerDetect.h"
#include "FpNavi.h"
#include "navi_internal.h"

using namespace callib::navi;

namespace {

// Mean of a w x h window at (row, col) of an image s_imageWidth wide; 0 for
// an empty window.
int32_t window_mean(const uint8_t* img, int32_t row, int32_t col, int32_t w, int32_t h) {
    if (w < 1 || h < 1) return 0;
    int64_t sum = 0;
    for (int32_t r = row; r < row + h; ++r)
        for (int32_t c = col; c < col + w; ++c) sum += img[static_cast<int64_t>(r) * G.s_imageWidth + c];
    return static_cast<int32_t>(sum / (int64_t{w} * h));
}

// Records the decision for OrientationCalc, which ignores frames while s_lastFrameFlag is 1. The
// error returns of the callers bypass this and leave the flag as it was.
int32_t set_status(int32_t finger) {
    s_lastFrameFlag = finger ? 0 : 1;
    return finger;
}

// Judges by the share of set zones in whole percent, rounded down: 5 of 64 zones would count as 7.
// The share must exceed the threshold, and at least one zone must be set.
int32_t double_scan_finger() {
    int32_t cnt = 0;
    for (uint8_t z : DoubleScanZoneCurr) cnt += z == 1;
    return set_status(cnt > 0 && cnt * 100 / kZoneCount > P.s_DoubleScanCvrThreshold);
}

// A finger is dark here: a mean at or below s_meanThreshold counts as touched. img must hold
// s_imageWidthHg x s_imageHeightHg bytes.
int32_t hg_finger(const uint8_t* img) {
    const int64_t n = int64_t{P.s_imageWidthHg} * P.s_imageHeightHg;
    if (n < 1) return -1;
    int64_t sum = 0;
    for (int64_t i = 0; i < n; ++i) sum += img[i];
    if (sum / n <= P.s_meanThreshold) return set_status(1);
    if (P.s_highSensitiveMode != 1) return set_status(0);
    // The darkest quadrant catches a finger that covers only part of the sensor.
    const int32_t qw = G.s_imageWidth / 2, qh = G.s_imageHeight / 2;
    // One above the largest possible mean, so the first quadrant replaces it.
    int32_t darkest = 256;
    for (int q = 0; q < 4; ++q) darkest = std::min(darkest, window_mean(img, (q / 2) * qh, (q % 2) * qw, qw, qh));
    return set_status(darkest <= P.s_meanThreshold);
}

int32_t fp_finger(uint8_t* img) {
    // Five pairs: entry i is tested against s_fftResThreshold and entry 5 + i against
    // s_meanThresholdFp. The start values 0 and 255 are the ends of the two scales least like a
    // press.
    int result[10] = {0, 0, 0, 0, 0, 255, 255, 255, 255, 255};
    FingerBLKTest(img, G.s_imageWidth, G.s_imageHeight, result, 0);
    int32_t pressed = 0;
    for (int i = 0; i < 5; ++i) pressed += result[i] >= P.s_fftResThreshold || result[5 + i] < P.s_meanThresholdFp;
    const int32_t bw = G.s_imageWidth / 4, bh = G.s_imageHeight / 4;
    int32_t hi = 0, lo = 255;
    // A 4 x 4 grid of block means; a large spread between the brightest and darkest block is a
    // second sign of a finger. Rows and columns left over by the division by 4 are not looked at.
    for (int b = 0; b < 16; ++b) {
        const int32_t m = window_mean(img, (b / 4) * bh, (b % 4) * bw, bw, bh);
        hi = std::max(hi, m);
        lo = std::min(lo, m);
    }
    int range = 0;
    if (GetGreyRange(img, &range) == -1) return -1;
    // The grey range decides alone when neither the block test nor the spread of means found a
    // finger; one of those signs is enough otherwise.
    if (pressed == 0 && hi - lo < P.s_blkMeanDiffThreshold) return set_status(range >= P.s_rangeThreshold);
    return set_status(1);
}

}  // namespace

// The input holds whole blocks one after another, row by row inside a block; the output is a plain
// raster image. The layout comes from G, and width serves only the row copy at the end.
extern "C" int GetNaviBlock(unsigned char* p_data_origin, int width, int, unsigned char* p_data_resort) {
    if (!p_data_origin || !p_data_resort) return -1;
    const int32_t bw = G.s_blockWidth, bh = G.s_blockHeight, cols = G.s_blockColNum, rows = G.s_blockRowNum;
    if (G.s_imageWidth < 1 || G.s_imageHeight < 1 || bw < 1 || bh < 1 || cols < 1 || rows < 1) return -1;
    // The blocks must tile the image exactly, or the copies below would run past its rows.
    if (int64_t{rows} * bh != G.s_imageHeight || int64_t{cols} * bw != G.s_imageWidth) return -1;
    const int64_t block = int64_t{bw} * bh;
    for (int64_t b = 0; b < int64_t{cols} * rows; ++b) {
        // Blocks run left to right, then down. With 2 columns of 4 x 3 blocks, block 3 starts at
        // row 3, column 4.
        const int64_t top = (b / cols) * bh, left = (b % cols) * bw;
        for (int32_t y = 0; y < bh; ++y)
            std::memcpy(p_data_resort + (top + y) * G.s_imageWidth + left, p_data_origin + b * block + int64_t{y} * bw,
                        static_cast<size_t>(bw));
    }
    // Row 0 of a double-scan image is unreliable when only up and down count.
    if (P.s_directionControlFlag == 1 && P.s_modeFlag == kModeDoubleScan && width >= 1)
        std::memmove(p_data_resort, p_data_resort + width, static_cast<size_t>(width));
    return 0;
}

extern "C" int GetDoubleScanNaviBlock(unsigned int gReg24, unsigned int gReg28) {
    // The old map must be saved before it is overwritten, because the zone move compares the two.
    std::memcpy(DoubleScanZonePrev, DoubleScanZoneCurr, sizeof DoubleScanZoneCurr);
    for (int r = 0; r < 8; ++r) {
        // Rows 0 to 3 come from gReg28 and rows 4 to 7 from gReg24, highest bit first. Row 1,
        // column 2 is bit 31 - 8 - 2 = 21 of gReg28.
        const uint32_t reg = r < 4 ? gReg28 : gReg24;
        for (int c = 0; c < 8; ++c) DoubleScanZoneCurr[8 * r + c] = (reg >> (31 - 8 * (r % 4) - c)) & 1u;
    }
    return 0;
}

// Double scan takes precedence over the mode and decides from the zone map, so p_data is then
// merely checked for null.
extern "C" int qtx_fp_navigation_detect_finger_status(unsigned char* p_data) {
    if (!p_data) return -1;
    if (G.s_doubleScanFlag == 1) return double_scan_finger();
    if (P.s_modeFlag == kModeHg) return hg_finger(p_data);
    return fp_finger(p_data);
}

// Gives the widest percentile span found among the 16 blocks, so one block with strong contrast is
// enough to raise it.
extern "C" int GetGreyRange(unsigned char* buffer, int* range) {
    if (!buffer || !range) return -1;
    const int32_t bw = G.s_imageWidth / 4, bh = G.s_imageHeight / 4;
    const int64_t blk = int64_t{bw} * bh;
    // Pixel counts scaled by 100 to avoid rounding: 400 pixels with a cut-off of 5 give 2000 and
    // 38000.
    const int64_t low = blk * P.s_cutOffPercent, high = blk * (100 - P.s_cutOffPercent);
    int32_t lo = 0, hi = 0, result = 0;
    for (int b = 0; b < 16; ++b) {
        uint32_t cum[256] = {};
        for (int32_t r = (b / 4) * bh; r < (b / 4 + 1) * bh; ++r)
            for (int32_t c = (b % 4) * bw; c < (b % 4 + 1) * bw; ++c) ++cum[buffer[int64_t{r} * G.s_imageWidth + c]];
        // From here cum[i] is the number of block pixels at level i or darker, and cum[255] is the
        // block size.
        for (int i = 1; i < 256; ++i) cum[i] += cum[i - 1];
        percentile_levels(cum, low, high, &lo, &hi);
        result = std::max(result, hi - lo);
    }
    *range = result;
    return 0;
}
