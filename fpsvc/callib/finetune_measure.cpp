// Measurements of one tuning frame: the DC and gain it was taken with, the
// grey histogram of one analysis block and its band means (top, valley,
// ridge), the dark share, the finger-detect verdict, and the classification
// the control law reads. Also the histogram stretch of low-contrast fingers.
//
// Analysis blocks are clipped to the frame: a frame smaller than the block
// contributes only the pixels it has, never bytes past its end.
#include <cstdint>
#include <cstring>

#include "FingerDetect.h"
#include "enhance.h"
#include "finetune_internal.h"

extern "C" {
// Side length of the analysis block in pixels; center_area must stay its square. FineTune_Init
// sets both before measuring (64 and 4096 in mode 5, otherwise 32 and 1024), because the
// percentage bands and block means divide by center_area.
unsigned cutsize = 64;
unsigned center_area = 4096;
// Grey histogram of the chosen analysis block. ImgHistogram fills it and CalcTop_X_Y reads it, so
// band means are meaningful only after ImgHistogram has run.
unsigned img_histogram[256] = {};
unsigned Small_img_histogram[256] = {};
// Means of the five candidate blocks. SortIndex reorders them in place, so after select_block
// index 0 is the darkest block, not the top left one. Mode 5 does not write them.
int blk_mean[5] = {};
// Set with mean_valley by CalcDiff and used as fallback limits by HistogramStretch. The statistics
// route leaves both as they were.
unsigned mean_ridge = 0;
unsigned mean_valley = 0;
unsigned blk_current = 0;
}

namespace callib::finetune {
namespace {

constexpr int kCentreNode = 2;
constexpr int kNodes = 5;
constexpr int kSmallBlock = 8;
constexpr int kMaxSmallBlocks = 64;
constexpr int kStatRecords = 8;
constexpr int kStatWords = 5;
constexpr int kBands = 5;
constexpr unsigned kNonLinearLow = 10, kNonLinearSpan = 240;

// Sum of the n brightest grey values of a histogram.
std::uint64_t brightest_sum(const unsigned* hist, std::uint64_t n) {
    // Takes whole bins from 255 downwards and a partial bin at the end. With 3 pixels of grey 200
    // and 5 of grey 100, n = 4 gives 3 * 200 + 1 * 100 = 700. If n exceeds the pixels present, the
    // sum of all of them is returned.
    std::uint64_t sum = 0;
    for (int g = 255; g >= 0 && n > 0; --g) {
        const std::uint64_t take = hist[g] < n ? hist[g] : n;
        sum += take * static_cast<unsigned>(g);
        n -= take;
    }
    return sum;
}

// Mean grey of the pixels ranked after the nx brightest up to the ny brightest, as the difference
// of two prefix sums. With greys 200 (3 pixels) and 100 (5 pixels), nx = 2 and ny = 4 give (700 -
// 400) / 2 = 150. Swapping nx and ny flips both signs and leaves the result unchanged; an empty
// band gives 0.
int band_mean(const unsigned* hist, std::uint64_t nx, std::uint64_t ny) {
    if (nx == ny) return 0;
    const std::int64_t s =
        static_cast<std::int64_t>(brightest_sum(hist, ny)) - static_cast<std::int64_t>(brightest_sum(hist, nx));
    return static_cast<int>(s / (static_cast<std::int64_t>(ny) - static_cast<std::int64_t>(nx)));
}

struct Frame {
    const unsigned char* img;
    int w, h;
};

// Clipped to the frame; empty when nothing of it lies inside.
BlkNode clip(BlkNode n, const Frame& f) {
    // The upper limit is the frame size itself, since End values are exclusive: a block spanning
    // -8 to 24 becomes 0 to 24.
    auto lim = [](int v, int hi) { return v < 0 ? 0 : (v > hi ? hi : v); };
    n.StartWidth = lim(n.StartWidth, f.w);
    n.EndWidth = lim(n.EndWidth, f.w);
    n.StartHeight = lim(n.StartHeight, f.h);
    n.EndHeight = lim(n.EndHeight, f.h);
    return n;
}

// Does no bounds check, so the node must already lie inside the frame. Counts are added to
// whatever hist holds, so the caller clears it first; a null hist gives just the sum.
std::uint64_t block_sum(const Frame& f, const BlkNode& n, unsigned* hist) {
    std::uint64_t sum = 0;
    for (int r = n.StartHeight; r < n.EndHeight; ++r) {
        const unsigned char* row = f.img + static_cast<std::size_t>(r) * static_cast<std::size_t>(f.w);
        for (int c = n.StartWidth; c < n.EndWidth; ++c) {
            sum += row[c];
            if (hist) ++hist[row[c]];
        }
    }
    return sum;
}

BlkNode node_at(int col, int row, int c) { return BlkNode{col, row, col + c, row + c}; }

// Order is top left, top right, centre, bottom left, bottom right; large frames inset the corners
// by gExpSizeAdapter. A 160 x 160 frame with c = 32 and no inset puts the right column at 128 and
// the centre at 64. Starts turn negative when the frame is smaller than the block, so callers must
// clip.
void place_nodes(BlkNode* nodes, const Frame& f, bool large) {
    const int c = static_cast<int>(cutsize), m = large ? gExpSizeAdapter : 0;
    nodes[0] = node_at(m, m, c);
    nodes[1] = node_at(f.w - c - m, m, c);
    nodes[2] = node_at(f.w / 2 - c / 2, f.h / 2 - c / 2, c);
    nodes[3] = node_at(m, f.h - c - m, c);
    nodes[4] = node_at(f.w - c - m, f.h - c - m, c);
}

void log_node(int i, const BlkNode& n) {
    FTLOG("Blk_Nodes[%d].StartWidth = %d, Blk_Nodes[%d].EndWidth = %d\n", i, n.StartWidth, i, n.EndWidth);
    FTLOG("Blk_Nodes[%d].StartHeight = %d, Blk_Nodes[%d].EndHeight = %d\n", i, n.StartHeight, i, n.EndHeight);
}

// Rank of the analysis block among five (or eight records); the settings
// check keeps it in range, this keeps a value written from outside harmless.
int selection_rank() { return blk_selection_mode < 0 ? 0 : (blk_selection_mode > 4 ? 4 : blk_selection_mode); }

// Divides by the nominal block area, not by the pixels left after clipping: a block with half its
// pixels inside the frame, all of grey 100, has a mean of 50.
unsigned block_mean(std::uint64_t sum) { return center_area ? static_cast<unsigned>(sum / center_area) : 0u; }

// Chooses the analysis block by blk_selection_mode, fills hist over it and
// returns its mean; nodes is the 5-node work area.
unsigned select_block(const Frame& f, bool large, BlkNode* nodes, unsigned* hist) {
    // Mode 5 takes the centre block without comparing, so the other four nodes stay unset and no
    // ranking takes place.
    if (blk_selection_mode == 5) {
        const int c = static_cast<int>(cutsize);
        FTLOG("blk_selection_mode = %d, select the center block as standard\n", blk_selection_mode);
        nodes[kCentreNode] = node_at((f.w - c) >> 1, (f.h - c) >> 1, c);
        FTLOG("Blk_Nodes[2].StartWidth = %d, Blk_Nodes[2].EndWidth = %d\n", nodes[kCentreNode].StartWidth,
              nodes[kCentreNode].EndWidth);
        FTLOG("Blk_Nodes[2].StartHeight = %d, Blk_Nodes[2].EndHeight = %d\n", nodes[kCentreNode].StartHeight,
              nodes[kCentreNode].EndHeight);
        return block_mean(block_sum(f, clip(nodes[kCentreNode], f), hist));
    }
    FTLOG("blk_selection_mode = %d, select the %d th darkest block as standard\n", blk_selection_mode,
          blk_selection_mode);
    place_nodes(nodes, f, large);
    int order[kNodes];
    for (int i = 0; i < kNodes; ++i) {
        log_node(i, nodes[i]);
        // The first pass sums without a histogram, because the block to be counted is not known
        // until all five means are ranked.
        blk_mean[i] = static_cast<int>(block_mean(block_sum(f, clip(nodes[i], f), nullptr)));
        FTLOG("blk_mean[%d] = %d\n", i, blk_mean[i]);
        order[i] = i;
    }
    // The sort moves order along with the means, so order[rank] still names the node that
    // blk_mean[rank] came from.
    SortIndex(blk_mean, order, kNodes);
    const int rank = selection_rank();
    FTLOG("After sorting, use blk_mean = %d as standard mean.\n", blk_mean[rank]);
    FTLOG("This is the origin %d th blk, start calculating histogram.\n", order[rank]);
    block_sum(f, clip(nodes[order[rank]], f), hist);
    return static_cast<unsigned>(blk_mean[rank]);
}

void write_dc(unsigned* word) {
    unsigned w = 0;
    // The caller's word is replaced only when the conversion succeeds. dc_residual carries the
    // upper bits that FineTune_Init saved in low-byte mode.
    if (word && word_from_dc(static_cast<int>(dc_mode), dc_current, dc_residual, w)) *word = w;
}

// Both ends belong to the range: for 80 to 120, 79 gives -1, 80 and 120 give 0, and 121 gives 1.
int classify(unsigned v, const struRange& r) { return v < r.RANGE_LOW ? -1 : (v <= r.RANGE_HIGH ? 0 : 1); }

// Block contrast of a finger-detect frame: the larger of the strongest
// block's contrast and the spread of contrasts; -1 without work memory.
int small_block_contrast(const Frame& f) {
    WorkArea list_area(kMaxSmallBlocks * sizeof(int));
    WorkArea block_area(kSmallBlock * kSmallBlock);
    if (!list_area || !block_area) {
        if (list_area) TXLOG(4, "img_tmp malloc fail");
        return -1;
    }
    int* contrasts = list_area.as<int>();
    // A frame too small for one whole 8 x 8 block leaves these start values in place and yields 0,
    // which differs from the -1 for lack of memory.
    int idiff_max = 0, idiff_min = 255, n = 0;
    // Integer division drops partial blocks at the right and bottom edges, so the blocks below
    // need no clipping.
    const int bw = f.w / kSmallBlock, bh = f.h / kSmallBlock;
    // The contrast list holds 64 blocks; a larger frame is judged on its first 64.
    for (int by = 0; by < bh && n < kMaxSmallBlocks; ++by)
        for (int bx = 0; bx < bw && n < kMaxSmallBlocks; ++bx) {
            std::memset(Small_img_histogram, 0, sizeof Small_img_histogram);
            const BlkNode b = node_at(bx * kSmallBlock, by * kSmallBlock, kSmallBlock);
            block_sum(f, b, Small_img_histogram);
            // For 64 pixels the bands become ranks 4 to 6 and 58 to 60 from the brightest, which
            // leaves out the extreme pixels at both ends.
            contrasts[n] = Small_Img_CalcTop(5, 10) - Small_Img_CalcTop(90, 95);
            if (contrasts[n] > idiff_max) idiff_max = contrasts[n];
            if (contrasts[n] < idiff_min) idiff_min = contrasts[n];
            ++n;
        }
    TXLOG(4, "idiff_max = %d, diff_max_min = %d\n", idiff_max, idiff_max - idiff_min);
    return idiff_max > idiff_max - idiff_min ? idiff_max : idiff_max - idiff_min;
}

// Bands run from dark (1) to bright (5). mean is the mean grey of a band and cum the pixel count
// up to and including it; entry 0 is a zero anchor so that interpolation can start below the first
// band.
struct Bands {
    std::int64_t mean[kBands + 1];
    std::int64_t cum[kBands + 1];
    std::int64_t total;
};

// Dark share by interpolating the band means; an all-dark frame is all dark.
unsigned dark_share(const Bands& b) {
    const std::int64_t thr = threshold_mean_ridge;
    // Stays at the full total unless some band mean exceeds the threshold. With threshold 60,
    // means 40 and 80 and cumulative counts 20 and 70, the dark count is 20 + 20 * 50 / 40 = 45,
    // which is 4 percent of 1000 pixels.
    std::int64_t dark = b.total;
    for (int k = 1; k <= kBands; ++k)
        if (b.mean[k] > thr) {
            const std::int64_t dm = b.mean[k] - b.mean[k - 1];
            dark = b.cum[k - 1] + (dm == 0 ? 0 : (thr - b.mean[k - 1]) * (b.cum[k] - b.cum[k - 1]) / dm);
            break;
        }
    // A negative threshold extrapolates below the zero anchor and gives a negative count, which is
    // cut to 0 here.
    if (dark < 0) dark = 0;
    if (dark > b.total) dark = b.total;
    return b.total > 0 ? static_cast<unsigned>(dark * 100 / b.total) : 0u;
}

// Measurements from the sensor's block statistics (no image): the first
// eight five-word records. False when the frame has no pixels or no work memory.
bool measure_statistics(const unsigned* stats, int w, int h) {
    WorkArea area(kStatRecords * kStatWords * sizeof(unsigned));
    if (!area) {
        TXLOG(4, "temp_blk_mean malloc error!\n");
        return false;
    }
    const std::int64_t n = std::int64_t{w} * h;
    if (n <= 0 || !stats) {
        FTLOG("no block statistics for a %d x %d frame\n", w, h);
        return false;
    }
    // Rounded 2 and 5 percent of the pixels; the middle band takes the rest so that the counts add
    // up to n. For n = 1000 they are 20, 50, 860, 50 and 20. Very small frames round to 0, hence
    // the checks before each division by a count.
    const std::int64_t c1 = (n + 25) / 50, c2 = (5 * n + 50) / 100;
    const std::int64_t count[kBands + 1] = {0, c1, c2, n - 2 * (c1 + c2), c2, c1};
    unsigned* rec = area.as<unsigned>();
    // Reads 40 words, so the caller's statistics must hold at least that many.
    std::memcpy(rec, stats, kStatRecords * kStatWords * sizeof(unsigned));
    auto band_sum = [&](int r, int band) -> std::int64_t {
        const unsigned* q = rec + r * kStatWords;
        // A record stores the total and four band sums but not the middle band, which is what
        // remains after subtraction. The first operand is widened so that the arithmetic is
        // signed.
        if (band == 3) return std::int64_t{q[0]} - q[1] - q[2] - q[3] - q[4];
        static constexpr int kWordOfBand[kBands + 1] = {0, 1, 2, 0, 3, 4};
        return q[kWordOfBand[band]];
    };
    Bands b{};
    // Mode 5 pools all eight records: sums are averaged over eight, while the pixel counts are
    // multiplied by eight to match b.total.
    if (blk_selection_mode == 5) {
        std::int64_t all = 0, top_sum = 0, w2 = 0;
        for (int r = 0; r < kStatRecords; ++r) {
            all += rec[r * kStatWords];
            top_sum += rec[r * kStatWords + 3];
            w2 += rec[r * kStatWords + 2];
        }
        mean = static_cast<unsigned>((all >> 3) / n);
        top_mean = static_cast<unsigned>(c2 ? (top_sum >> 3) / c2 : 0);
        diff_val = static_cast<unsigned>(static_cast<std::int64_t>(top_mean) - (c2 ? (w2 / 8) / c2 : 0));
        b.total = kStatRecords * n;
        for (int k = 1; k <= kBands; ++k) {
            std::int64_t s = 0;
            for (int r = 0; r < kStatRecords; ++r) s += band_sum(r, k);
            b.mean[k] = count[k] ? (s / count[k]) / 8 : 0;
            b.cum[k] = b.cum[k - 1] + kStatRecords * count[k];
        }
    } else {
        int means[kStatRecords], order[kStatRecords];
        for (int r = 0; r < kStatRecords; ++r) {
            means[r] = static_cast<int>(rec[r * kStatWords] / n);
            order[r] = r;
        }
        // Ranks the records from dark to bright as select_block does with blocks. selection_rank
        // stops at 4, so the three brightest of the eight are not chosen.
        SortIndex(means, order, kStatRecords);
        const int r = order[selection_rank()];
        const unsigned* q = rec + r * kStatWords;
        mean = static_cast<unsigned>(means[selection_rank()]);
        top_mean = static_cast<unsigned>(c2 ? q[3] / c2 : 0);
        diff_val = static_cast<unsigned>(static_cast<std::int64_t>(top_mean) - (c2 ? q[2] / c2 : 0));
        b.total = n;
        for (int k = 1; k <= kBands; ++k) {
            b.mean[k] = count[k] ? band_sum(r, k) / count[k] : 0;
            b.cum[k] = b.cum[k - 1] + count[k];
        }
    }
    dark_percentage = dark_share(b);
    return true;
}

void measure_large(const Frame& f, unsigned char* img, int* fft, int* check_image_state) {
    // Uses the histogram ImgHistogram has already built, so removing lines from the image below
    // does not alter these values. CalcDiff also sets the ridge and valley means.
    diff_val = static_cast<unsigned>(CalcDiff(diff_right_r[0], diff_right_l[0], diff_left_r[0], diff_left_l[0]));
    top_mean = static_cast<unsigned>(CalcTop_X_Y(top_mean_r[0], top_mean_l[0]));
    // Both sizes are passed on as unsigned char, so a side above 255 would be truncated. When this
    // step is skipped, the verdict comes from what fft already holds.
    if (flag_enhance == 1 && f.w <= 255 && f.h <= 255) {
        tx_remove_line_new(img, static_cast<unsigned char>(f.h), static_cast<unsigned char>(f.w));
        FingerBLKTest(img, f.w, f.h, fft, gExpSizeAdapter);
        FTLOG("Pre remove line, and additional FFT test done!\n");
    }
    GetFingerDetectInfo(fft, &blk_current, check_image_state);
    flag_detect = blk_current >= threshold_BLK_detect ? 1u : 0u;
    FTLOG("!!!!!check_image_state = %d\n", *check_image_state);
}

void measure_small(const Frame& f, unsigned char* img, int* fft, int* check_image_state) {
    top_mean = static_cast<unsigned>(CalcTop_X_Y(top_mean_r[0], top_mean_l[0]));
    const int contrast = small_block_contrast(f);
    // A gain level outside the table falls back to the last level, which keeps the gain_diff
    // lookup in bounds.
    const unsigned level = gain_level < kGainLevels ? gain_level : kLastLevel;
    // The sign is tested before the cast: -1 for lack of memory would become a huge unsigned value
    // and pass as strong contrast.
    if (contrast >= 0 && static_cast<unsigned>(contrast) >= gain_diff[level]) {
        blk_current = 6;
        *check_image_state = 1;
        flag_detect = 1;
        FTLOG("!!!!! xiaotu !!!!!check_image_state = %d   blk_current = %d\n", *check_image_state, blk_current);
        return;
    }
    FingerBLKTest(img, f.w, f.h, fft, 0);
    GetFingerDetectInfo(fft, &blk_current, check_image_state);
    // Here a single block is enough for detection, whereas measure_large asks for
    // threshold_BLK_detect blocks.
    flag_detect = blk_current != 0 ? 1u : 0u;
    FTLOG("!!!!!small image check_image_state = %d\n", *check_image_state);
}

}  // namespace
}  // namespace callib::finetune

using namespace callib::finetune;

extern "C" {

// Ascending selection sort that carries iIndex along: values 50, 20, 40 with indices 0, 1, 2 end
// as 20, 40, 50 with 1, 2, 0. Values below -1000 are not picked as a maximum, which is no limit
// for grey means.
void SortIndex(int* fValue, int* iIndex, int len) {
    if (!fValue || !iIndex) return;
    for (int m = len; m >= 1; --m) {
        int best = -1000, at = -1;
        for (int j = 0; j < m; ++j)
            if (fValue[j] >= best) {
                best = fValue[j];
                at = j;
            }
        if (at < 0) continue;
        const int v = fValue[at], i = iIndex[at];
        fValue[at] = fValue[m - 1];
        iIndex[at] = iIndex[m - 1];
        fValue[m - 1] = v;
        iIndex[m - 1] = i;
    }
}

// Turns percentages of the block area into brightness ranks: with center_area 1024, X = 5 and Y =
// 10 give 51 and 102, so the mean covers the 52nd to the 102nd brightest pixel. Equal percentages
// give 0.
int CalcTop_X_Y(int X, int Y) {
    const std::uint64_t nx = static_cast<unsigned>(X) * center_area / 100u;
    const std::uint64_t ny = static_cast<unsigned>(Y) * center_area / 100u;
    return band_mean(img_histogram, nx, ny);
}

int CalcTop_X_Y_Stretch(int X, int Y, int* img_histogram_Stretch) {
    if (!img_histogram_Stretch) return 0;
    unsigned hist[256];
    for (int g = 0; g < 256; ++g) hist[g] = static_cast<unsigned>(img_histogram_Stretch[g]);
    // Ranks come from center_area, not from the total of the given histogram, so that histogram
    // must have been taken over a block of the current cutsize.
    const unsigned nx = static_cast<unsigned>(X) * center_area / 100u;
    const unsigned ny = static_cast<unsigned>(Y) * center_area / 100u;
    FTLOG("int X = %d, int Y = %d, i_threshold_X = %d, i_threshold_Y = %d\n", X, Y, nx, ny);
    const std::uint64_t sx = brightest_sum(hist, nx), sy = brightest_sum(hist, ny);
    FTLOG("i_top_X = %d, i_top_Y = %d\n", static_cast<int>(sx), static_cast<int>(sy));
    return band_mean(hist, nx, ny);
}

int Small_Img_CalcTop(int X, int Y) {
    int total = 0;
    // Percentages refer to the pixels actually counted, so this works for 8 x 8 blocks regardless
    // of center_area.
    for (unsigned v : Small_img_histogram) total += static_cast<int>(v);
    const int nx = X * total / 100, ny = Y * total / 100;
    // A negative count would turn into a huge rank once cast to unsigned.
    if (nx < 0 || ny < 0) return 0;
    return band_mean(Small_img_histogram, static_cast<unsigned>(nx), static_cast<unsigned>(ny));
}

// Besides returning the contrast it stores both means for HistogramStretch. The unsigned
// subtraction wraps when the ridge is brighter, and the cast turns that back into a negative
// difference.
int CalcDiff(int R1, int R2, int L2, int L1) {
    mean_valley = static_cast<unsigned>(CalcTop_X_Y(R1, R2));
    mean_ridge = static_cast<unsigned>(CalcTop_X_Y(L2, L1));
    return static_cast<int>(mean_valley - mean_ridge);
}

// Height comes before width here, the reverse of img_minmax. Bad input returns before anything is
// cleared, so the previous measurements remain.
void ImgHistogram(unsigned char* img, int height, int width, int img_Mode) {
    WorkArea area(kNodes * sizeof(BlkNode));
    if (!area || !img || width <= 0 || height <= 0) return;
    mean = 0;
    dark_percentage = 0;
    std::memset(img_histogram, 0, sizeof img_histogram);
    std::memset(blk_mean, 0, sizeof blk_mean);
    const Frame f{img, width, height};
    mean = select_block(f, img_Mode == 1, area.as<BlkNode>(), img_histogram);
    if (threshold_mean_ridge >= 0 && center_area) {
        std::uint64_t dark = 0;
        // The threshold grey itself counts as dark. With 256 such pixels in an area of 1024 the
        // share is 25.
        for (int g = 0; g <= threshold_mean_ridge && g < 256; ++g) dark += img_histogram[g];
        dark_percentage = static_cast<unsigned>(dark * 100 / center_area);
    }
}

void GetFingerDetectInfo(int* iFFTMeasureBLK, unsigned* blk_num, int* check_image_state) {
    if (!iFFTMeasureBLK || !blk_num || !check_image_state) return;
    const int* fft = iFFTMeasureBLK;
    // The array holds ten values: five texture scores followed by the means of the same five
    // blocks.
    const int* bm = iFFTMeasureBLK + 5;
    unsigned n = 0;
    int min_mean = 255;
    for (int i = 0; i < 5; ++i) {
        TXLOG(7, "FineTuneLog -- iFFTMeasureBLK [%d] = %d, BLK_mean [%d] = %d\n", i, fft[i], i, bm[i]);
        if (fft[i] > threshold_fft) {
            ++n;
            if (bm[i] < min_mean) min_mean = bm[i];
        }
    }
    FTLOG("iEffectMinMean update: %d\n", min_mean);
    // A dark block beside the finger counts even with little texture.
    if (n >= threshold_BLK_detect - 1u && is_blk_double_check == 1) {
        // Counts afresh, including the blocks that already passed. If those have means 90 and 110
        // and Threshold_double_check is 10, every block with a mean up to 100 is counted too.
        n = 0;
        for (int i = 0; i < 5; ++i)
            if (fft[i] > threshold_fft || std::int64_t{bm[i]} <= std::int64_t{min_mean} + Threshold_double_check) ++n;
        FTLOG("BLK double check done! Eff.Blk = %d\n", n);
    }
    *blk_num = n;
    *check_image_state = n >= threshold_BLK_detect ? 1 : (n > 0 ? -1 : -2);
    // With exactly two blocks, their position can overrule the state. Blocks above the
    // stricter-named threshold_fft_high_q are marked, and if these are two neighbouring corners or
    // include the centre, the state becomes -1. The diagonal pairs 0-4 and 1-3 keep theirs. The
    // block count stays 2, so flag_detect is not affected.
    if (n == 2) {
        int marked[5], m = 0;
        for (int i = 0; i < 5; ++i)
            if (fft[i] > threshold_fft_high_q) marked[m++] = i;
        if (m == 2) {
            const int a = marked[0], b = marked[1];
            const bool edge = a == kCentreNode || b == kCentreNode || (a == 0 && b == 1) || (a == 0 && b == 3) ||
                              (a == 1 && b == 4) || (a == 3 && b == 4);
            if (edge) *check_image_state = -1;
        }
    }
}

// Returns 1 when the measurements and flags describe this frame. It returns 0 for missing
// pointers, an unlisted gain, a DC that had to be raised, or input that cannot be measured; the
// flags then keep earlier values, and iTuneDAC may have been rewritten.
int FineTune_Init(unsigned char* img, sSizeInfo sImgSizeInfo, unsigned* iTuneDAC, unsigned* iGain20, unsigned* iGain2C,
                  int* iFFTMeasureBLK, int iDCMode, int img_Mode, int* check_image_state, unsigned* BlockGrayValue) {
    FTLOG("!!!!!FineTune_Init\n");
    if (!iTuneDAC || !iGain20 || !iGain2C || !check_image_state) return 0;
    const int W = sImgSizeInfo.iWidth, H = sImgSizeInfo.iHeight;
    dc_mode = static_cast<unsigned>(iDCMode);
    // Keeps the bits above the low byte so that write_dc can put them back: a word of 0x1234
    // leaves 0x1200.
    if (iDCMode == FINETUNE_DC_MODE_LOW_BYTE) dc_residual = *iTuneDAC & ~0xFFu;
    dc_from_word(iDCMode, *iTuneDAC, dc_current);

    if (!GetGainLevel(iGain20, iGain2C)) {
        FTLOG("Current gain is not in GAIN_TABLE\n");
        const unsigned f = DC_RECOMMEND_OFF(gain_level);
        if (f > dc_current) {
            dc_current = f;
            write_dc(iTuneDAC);
        }
        return 0;
    }
    const unsigned f = DC_RECOMMEND_OFF(gain_level);
    // Raises a DC below the floor for this gain and stops, because the frame at hand was taken
    // with the old DC.
    if (dc_current < f) {
        FTLOG("dc_current < DC_RECOMMEND_OFF(gain_level), RESET DC\n");
        dc_current = f;
        write_dc(iTuneDAC);
        return 0;
    }
    // Must precede every measurement, as block placement and percentage ranks depend on both
    // values.
    cutsize = blk_selection_mode == 5 ? 64u : 32u;
    center_area = cutsize * cutsize;

    if (img) {
        if (W <= 0 || H <= 0) {
            FTLOG("frame of %d x %d refused\n", W, H);
            return 0;
        }
        int fft_local[10] = {};
        int* fft = iFFTMeasureBLK ? iFFTMeasureBLK : fft_local;
        TXLOG(4, "remove_dead_line_type: %d", remove_dead_line_type);
        // Has to run before measure_large and measure_small, which take their band means from
        // img_histogram.
        ImgHistogram(img, H, W, img_Mode);
        const Frame fr{img, W, H};
        if (img_Mode == 1) measure_large(fr, img, fft, check_image_state);
        else measure_small(fr, img, fft, check_image_state);
    } else {
        if (!measure_statistics(BlockGrayValue, W, H)) return 0;
        // Statistics carry no texture to test, so this route takes a finger as present.
        blk_current = 6;
        *check_image_state = 1;
        flag_detect = 1;
    }

    // Selects the range tables: entry 1 with a finger detected, entry 0 without.
    const unsigned d = flag_detect == 1 ? 1u : 0u;
    flag_recommend_top = classify(top_mean, range_recommend[d]);
    flag_recommend = classify(mean, range_mean_recommend);
    flag_effective = classify(mean, img_Mode == 1 ? range_mean[d] : range_mean_small_img[d]);
    // The unsigned subtraction wraps below 10, so one comparison covers both ends: values under 10
    // or over 250 match, while 10 and 250 do not. Both means must be outside.
    flag_non_linear = (mean - kNonLinearLow > kNonLinearSpan && top_mean - kNonLinearLow > kNonLinearSpan) ? 1 : 0;

    FTLOG("DC = 0x%02x, GAIN20C = 0x%04x, gain_level = %d, gain_ratio = %d,k = %d/100\n", dc_current,
          code_from_registers(*iGain20, *iGain2C), gain_level, gain_ratio(gain_table[gain_level]),
          K_CALC(static_cast<int>(gain_level)));
    FTLOG("top_mean = %d, mean = %d, flag_non_linear = %d\n", top_mean, mean, flag_non_linear);
    if (img_Mode == 1) FTLOG("mean_ridge = %d, mean_valley = %d, diff_val = %d\n", mean_ridge, mean_valley, diff_val);
    FTLOG("blk_current = %d, flag_effective = %d, flag_recommend = %d\n", blk_current, flag_effective, flag_recommend);
    FTLOG("!!!!!dark_percentage = %d\n", dark_percentage);
    return 1;
}

void img_minmax(unsigned char* img, int width, int height, unsigned* iStretch_min, unsigned* iStretch_max) {
    if (!img || width <= 0 || height <= 0 || !iStretch_min || !iStretch_max) return;
    BlkNode nodes[kNodes];
    // A local histogram keeps img_histogram intact, although select_block still rewrites blk_mean
    // outside mode 5. On bad input the outputs are untouched, so the caller's initial values
    // stand.
    unsigned hist[256] = {};
    select_block(Frame{img, width, height}, true, nodes, hist);
    int h[256];
    for (int g = 0; g < 256; ++g) h[g] = static_cast<int>(hist[g]);
    *iStretch_max = static_cast<unsigned>(CalcTop_X_Y_Stretch(diff_right_r[0], diff_right_l[0], h));
    *iStretch_min = static_cast<unsigned>(CalcTop_X_Y_Stretch(diff_left_r[0], diff_left_l[0], h));
}

void HistogramStretch(unsigned char* finger_image, int iWidth, int iHeight) {
    unsigned valley = mean_valley, ridge = mean_ridge;
    if (flag_enhance == 1 && finger_image) {
        img_minmax(finger_image, iWidth, iHeight, &ridge, &valley);
        FTLOG("refresh mean_valley and mean_ridge!!!\n");
    }
    FTLOG("HistogramStretch mean_valley = %d\n", valley);
    FTLOG("HistogramStretch mean_ridge = %d\n", ridge);
    // Equal limits would make span zero and divide by it.
    if (valley == ridge || !finger_image || iWidth <= 0 || iHeight <= 0) return;
    const std::size_t n = static_cast<std::size_t>(iWidth) * static_cast<std::size_t>(iHeight);
    // If valley is below ridge, span wraps but is not used: a pixel above ridge is then also at or
    // above valley and takes hi, so the image is simply split at valley.
    const unsigned lo = HistogramStretch_min, hi = HistogramStretch_max, span = valley - ridge;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned p = finger_image[i];
        // Pixels at or below ridge get lo, those from valley up get hi, and those between are
        // scaled linearly. With ridge 50, valley 150, lo 0 and hi 255, grey 100 becomes 50 * 255 /
        // 100 = 127.
        unsigned v = lo;
        if (p >= valley) v = hi;
        else if (p > ridge) v = lo + (p - ridge) * (hi - lo) / span;
        finger_image[i] = static_cast<unsigned char>(v);
    }
}

}  // extern "C"
