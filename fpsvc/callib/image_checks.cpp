// Image cut, the high-gain finger check, the two dead-point judges and the
// bad-line test. Plain functions on caller-owned frames; the judges mark what
// they find in a map of the frame's size (255 good, 0 defective).
#include "FingerDetectOld.h"
#include "fx_alloc.h"
#include "txlog.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

struct Geometry {
    int w, h;
    int right, bottom, left, top;
};

// The cuts are listed as right, bottom, left, top. For 128 x 109 they are 7, 1, 1, 1, which leaves
// 128 - 1 - 7 = 120 columns and 109 - 1 - 1 = 107 rows.
constexpr Geometry kGeometries[] = {
    {118, 110, 0, 0, 0, 0}, {128, 109, 7, 1, 1, 1}, {80, 200, 2, 5, 0, 0},  {123, 107, 1, 0, 0, 0},
    {80, 194, 2, 0, 0, 0},  {160, 160, 0, 0, 0, 0}, {104, 100, 0, 0, 0, 0}, {132, 114, 0, 0, 0, 0},
    {88, 112, 0, 0, 0, 0},  {64, 100, 0, 0, 0, 0},  {64, 176, 0, 0, 0, 0},
};

constexpr int kPpi = 508;
constexpr int kFingerBlock = 32;
constexpr int kFingerMinSide = 36;     // the corner blocks sit 4 pixels in
// A side of 33 gives 32 neighbour steps, the fewest SortMaxCopy accepts.
constexpr unsigned kLineMinSide = 33;  // the 32 largest steps are taken out
// Lines found beyond this number are no longer counted, though LineFinder still clears them in the
// map.
constexpr unsigned kMaxLines = 12;
constexpr unsigned kAbnormalLine = 255;

std::int64_t iabs(std::int64_t v) { return v < 0 ? -v : v; }

// Zeroed scratch of n 64-bit values, freed on scope exit.
class Scratch {
public:
    explicit Scratch(std::size_t n) : p_(static_cast<std::int64_t*>(fx_calloc(n ? n : 1, sizeof(std::int64_t)))) {}
    ~Scratch() { fx_free(p_); }
    // The destructor frees p_, so a copy would free it twice.
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    explicit operator bool() const { return p_ != nullptr; }
    std::int64_t& operator[](std::size_t i) { return p_[i]; }

private:
    std::int64_t* p_;
};

// Sum of the 32 largest of n values (n >= 32), through the shared sort.
std::int64_t sum_of_32_largest(Scratch& v, std::size_t n, int* ints, int* top) {
    // ints must have room for n values. Column and row steps fit an int, as an 8.8 mean is at most
    // 256 * 255 = 65280.
    for (std::size_t i = 0; i < n; ++i) ints[i] = static_cast<int>(v[i]);
    SortMaxCopy(ints, top, static_cast<int>(n));
    std::int64_t s = 0;
    for (int i = 0; i < 32; ++i) s += top[i];
    return s;
}

}  // namespace

// Looks up the frame size and cuts the image in place. An unknown size returns -1 even when
// cutParam is given. h and w are written only on success, while ppi is written before any check.
extern "C" int imagecut(unsigned char* image, int imwith_t, int imhight_t, int* h, int* w, int* ppi,
                        unsigned int cutParam) {
    if (ppi) *ppi = kPpi;
    const Geometry* g = nullptr;
    for (const auto& e : kGeometries)
        if (e.w == imwith_t && e.h == imhight_t) g = &e;
    if (!g || !h || !w) return -1;
    int right = g->right, bottom = g->bottom, left = g->left, top = g->top;
    // A nonzero cutParam replaces all four table values, one byte each from the low end: right,
    // left, bottom, top. 0x01010107 gives 7 on the right and 1 on the other sides; a zero byte
    // means no cut on that side.
    if (cutParam != 0) {
        right = static_cast<int>(cutParam & 0xFFu);
        left = static_cast<int>((cutParam >> 8) & 0xFFu);
        bottom = static_cast<int>((cutParam >> 16) & 0xFFu);
        top = static_cast<int>((cutParam >> 24) & 0xFFu);
    }
    const int ch = imhight_t - top - bottom;
    const int cw = imwith_t - left - right;
    if (ch < 1 || cw < 1) {
        TXLOG(TX_LOG_ERROR, "imagecut: cut 0x%08x leaves no pixels of %d x %d\n", cutParam, imwith_t, imhight_t);
        return -1;
    }
    *h = ch;
    *w = cw;
    // A null image asks for the size only. Otherwise the rows end up packed at cw bytes each, and
    // the bytes past ch * cw keep their old content.
    if (image) {
        // The window only moves toward the buffer's start, row by row.
        for (int r = 0; r < ch; ++r)
            std::memmove(image + static_cast<std::size_t>(r) * cw,
                         image + static_cast<std::size_t>(r + top) * imwith_t + left, static_cast<std::size_t>(cw));
    }
    return 0;
}

// Averages four corner blocks and a central one, 32 x 32 pixels each; one mean below threshold is
// enough to set *result to 1. The return value tells only whether the input was accepted.
extern "C" int HighGainFingerDetect(unsigned char* image, int height, int width, int threshold, int* result) {
    if (!image || !result || height < kFingerMinSide || width < kFingerMinSide) {
        TXLOG(TX_LOG_DEBUG, "HighGainFingerDetect input error!");
        return -1;
    }
    *result = 0;
    const int corners[5][2] = {{4, 4},
                               {4, width - 36},
                               {(height - kFingerBlock) / 2, (width - kFingerBlock) / 2},
                               {height - 36, 4},
                               {height - 36, width - 36}};
    for (const auto& c : corners) {
        std::int64_t sum = 0;
        for (int r = 0; r < kFingerBlock; ++r)
            for (int k = 0; k < kFingerBlock; ++k)
                sum += image[static_cast<std::size_t>(c[0] + r) * width + static_cast<std::size_t>(c[1] + k)];
        // The mean is truncated: a sum of 102399 gives 99 and falls below a threshold of 100,
        // while 102400 gives 100 and does not.
        if (sum / (kFingerBlock * kFingerBlock) < threshold) *result = 1;
    }
    return 0;
}

extern "C" void SortMax(int* t, int size) {
    if (!t) return;
    for (int p = 0; p + 1 < size; ++p)
        for (int q = p + 1; q < size; ++q)
            if (t[q] > t[p]) std::swap(t[p], t[q]);
}

// Keeps the 32 largest in descending order, so top[31] is the one a larger value pushes out. With
// n below 32 top is left untouched.
extern "C" void SortMaxCopy(int* t, int* top, int n) {
    if (!t || !top || n < 32) return;
    std::memcpy(top, t, 32 * sizeof(int));
    SortMax(top, 32);
    for (int i = 32; i < n; ++i) {
        if (t[i] > top[31]) {
            top[31] = t[i];
            SortMax(top, 32);
        }
    }
}

// *line_len is both the count and the next free slot. A line already listed is not added again, so
// several tests may report the same one.
extern "C" unsigned int DetectLineAdd(unsigned short* line_buf, unsigned int line_now, unsigned int* line_len,
                                      unsigned int line_max) {
    if (!line_buf || !line_len) return 0;
    if (*line_len >= line_max) return *line_len;
    for (unsigned i = 0; i < *line_len; ++i)
        if (line_buf[i] == line_now) return *line_len;
    line_buf[(*line_len)++] = static_cast<unsigned short>(line_now);
    return *line_len;
}

extern "C" int dead_point_judge_hard(unsigned int height, unsigned int width, unsigned char* image,
                                     unsigned int threashlod, unsigned int* badpointnum, unsigned char* pointjudge) {
    // Mirrored neighbours need a second row and column.
    if (!image || !badpointnum || !pointjudge || height < 2 || width < 2 || threashlod == 0) {
        TXLOG(TX_LOG_DEBUG, "dead_point_judge_hard input error!");
        return -1;
    }
    const std::size_t H = height, W = width;
    std::memset(pointjudge, 255, H * W);
    *badpointnum = 0;
    // Overwrites row 0 of the caller's image with row 1, so row 0 is judged, and left behind, as a
    // copy.
    std::memcpy(image, image + W, W);
    for (std::size_t r = 0; r < H; ++r) {
        for (std::size_t c = 0; c < W; ++c) {
            const int p = image[r * W + c];
            // At a border the neighbour on the inner side is used twice, which keeps the index
            // inside the frame.
            const std::size_t up = r == 0 ? r + 1 : r - 1;
            const std::size_t down = r + 1 == H ? r - 1 : r + 1;
            const std::size_t lf = c == 0 ? c + 1 : c - 1;
            const std::size_t rt = c + 1 == W ? c - 1 : c + 1;
            int n[4] = {image[up * W + c], image[r * W + lf], image[r * W + rt], image[down * W + c]};
            std::sort(n, n + 4);
            // Leaving out the lowest and highest neighbour keeps a single defective one from
            // deciding. With p = 200 and neighbours 90, 100, 104, 255, d is 100 + 96 = 196, so the
            // threshold applies to a sum of two differences.
            const unsigned d = static_cast<unsigned>(std::abs(p - n[1]) + std::abs(p - n[2]));
            if (d > threashlod) {
                ++*badpointnum;
                pointjudge[r * W + c] = 0;
            }
        }
    }
    return 0;
}

// A pixel has to differ between the two frames by at least threshold: 120 against 110 with a
// threshold of 20 is marked.
extern "C" int dead_point_judge_normal(unsigned char* imgW, unsigned char* imgB, int Width, int Height, int threshold,
                                       int cutsize, unsigned int* result, unsigned char* pointjudge) {
    if (!imgW || !imgB || !result || !pointjudge || Width < 1 || Height < 1 || cutsize < 0) {
        TXLOG(TX_LOG_DEBUG, "dead_point_judge_normal input error!");
        return -1;
    }
    const std::size_t n = static_cast<std::size_t>(Width) * static_cast<std::size_t>(Height);
    std::memset(pointjudge, 255, n);
    *result = 0;
    // The border of cutsize pixels is not judged and stays 255. A cutsize that leaves no pixels
    // still returns 0, with no defects counted.
    for (int r = cutsize; r < Height - cutsize; ++r) {
        for (int c = cutsize; c < Width - cutsize; ++c) {
            const std::size_t i =
                static_cast<std::size_t>(r) * static_cast<std::size_t>(Width) + static_cast<std::size_t>(c);
            if (std::abs(static_cast<int>(imgW[i]) - static_cast<int>(imgB[i])) < threshold) {
                ++*result;
                pointjudge[i] = 0;
            }
        }
    }
    return 0;
}

namespace {

struct LineFinder {
    const unsigned char* img;
    unsigned char* map;
    long H, W;
    unsigned short list[kMaxLines];
    unsigned* count;

    void bad_column(long c) {
        DetectLineAdd(list, static_cast<unsigned>(c + 1), count, kMaxLines);
        if (map)
            for (long r = 0; r < H; ++r) map[r * W + c] = 0;
    }
    void bad_row(long r) {
        DetectLineAdd(list, static_cast<unsigned>(W + 1 + r), count, kMaxLines);
        if (map) std::memset(map + r * W, 0, static_cast<std::size_t>(W));
    }
    int px(long r, long c) const { return img[r * W + c]; }
};

constexpr std::int64_t kGrey = 256;  // one grey level in 8.8
constexpr long kSetAside = 32;       // the largest steps left out of a sum

// One run of the bad-line test. Means and steps are 8.8 fixed point. A check
// that cannot judge the frame (flat frame, uneven last block, a run of
// ambiguous rows) marks it abnormal.
struct LineTest {
    LineFinder& f;
    long H, W, s;    // frame size and the margin left out of the means
    long k, ec, er;  // columns after the last full 8-column block; end column and row of the step checks
    // ww and hh limit column and row steps in grey levels; lw and lh are limits relative to what
    // is usual in the frame.
    std::int64_t ww, hh, lh, lw;
    std::int64_t mean = 0;  // the frame's mean grey, 8.8
    // Zeroed on construction. row_energy and block_steps are only added to, so their passes may
    // run just once per LineTest.
    Scratch col_mean, row_mean, col_step, row_step, row_energy, half_row_mean, block_steps, block_row;
    // Shared work buffer for sum_of_32_largest, sized for the longer side.
    int* ints;
    int top[kSetAside];
    bool abnormal = false;

    // With w = 132 and a margin of 2, k is 4 and ec is 125: the last column pair compared is
    // 124/125, two short of the last full block's end.
    LineTest(LineFinder& finder, long h, long w, long margin, int detev_ww, int detev_hh, int deteline_h,
             int deteline_w)
        : f(finder),
          H(h),
          W(w),
          s(margin),
          k(w % 8),
          ec(w - w % 8 - margin - 1),
          er(h - margin - 1),
          ww(detev_ww),
          hh(detev_hh),
          lh(deteline_h),
          lw(deteline_w),
          col_mean(static_cast<std::size_t>(w)),
          row_mean(static_cast<std::size_t>(h)),
          col_step(static_cast<std::size_t>(w)),
          row_step(static_cast<std::size_t>(h)),
          row_energy(static_cast<std::size_t>(h)),
          half_row_mean(static_cast<std::size_t>(h)),
          block_steps(static_cast<std::size_t>(h)),
          block_row(static_cast<std::size_t>(h)),
          ints(static_cast<int*>(fx_malloc(static_cast<std::size_t>(std::max(h, w)) * sizeof(int)))) {}
    ~LineTest() { fx_free(ints); }
    LineTest(const LineTest&) = delete;
    LineTest& operator=(const LineTest&) = delete;

    bool ready() const {
        return col_mean && row_mean && col_step && row_step && row_energy && half_row_mean && block_steps &&
               block_row && ints;
    }
    // Of two neighbours that differ, the one further from the frame mean is taken as the bad line.
    std::int64_t off_mean(std::int64_t x) const { return iabs(x - mean); }
    // Steps at the margin and the last full block count half.
    int edge_c(long c) const { return (s < c && c < W - 2 - s - k) ? 1 : 2; }
    // With H = 110 and s = 0 the pairs start at rows 0 to 108, and the pairs at 0 and 108 need
    // twice the step.
    int edge_r(long r) const { return (s < r && r < H - 2 - s) ? 1 : 2; }

    void means() {
        std::int64_t total = 0;
        for (long i = 0; i < H * W; ++i) total += f.img[i];
        // The inner division comes first, so the mean is a whole grey level: an average of 100.9
        // becomes 25600.
        mean = kGrey * (total / (H * W));
        for (long c = 0; c < W; ++c) {
            std::int64_t sum = 0;
            for (long r = s; r < H - s; ++r) sum += f.px(r, c);
            col_mean[c] = kGrey * sum / H;
        }
        for (long r = 0; r < H; ++r) {
            std::int64_t sum = 0;
            for (long c = s; c < W - s; ++c) sum += f.px(r, c);
            row_mean[r] = kGrey * sum / W;
        }
    }

    // Steps between neighbouring columns and rows; the column pair 7/8 is not
    // compared. Columns after the last full block must stay near the mean.
    void neighbour_steps() {
        for (long c = s; c < ec; ++c) {
            if (c == 7) continue;
            // With ww = 3 an inner step must reach 768, three grey levels, and an edge step 1536.
            if (iabs(col_mean[c] - col_mean[c + 1]) >= kGrey * ww * edge_c(c))
                f.bad_column(off_mean(col_mean[c]) > off_mean(col_mean[c + 1]) ? c : c + 1);
        }
        // These columns lie beyond ec, so the step tests do not see them. With ww = 3 a column
        // more than 3840 (15 grey levels) off the mean is bad, and a spread above 1536 (6 levels)
        // makes the frame abnormal. A single leftover column is not judged here.
        if (k >= 2) {
            std::int64_t lo = col_mean[W - k], hi = col_mean[W - k];
            for (long c = W - k; c < W; ++c) {
                if (off_mean(col_mean[c]) > 5 * kGrey * ww) f.bad_column(c);
                lo = std::min(lo, col_mean[c]);
                hi = std::max(hi, col_mean[c]);
            }
            if (hi - lo > 2 * kGrey * ww) abnormal = true;
        }
        for (long r = s; r < er; ++r)
            if (iabs(row_mean[r] - row_mean[r + 1]) >= kGrey * hh * edge_r(r))
                f.bad_row(off_mean(row_mean[r]) < off_mean(row_mean[r + 1]) ? r + 1 : r);
    }

    // Steps large against the frame's usual step, the largest set aside.
    void relative_steps() {
        std::int64_t sum_c = 0, sum_r = 0;
        // Entries outside the compared range keep their initial 0, so they add nothing when the 32
        // largest are picked.
        for (long c = s; c < ec; ++c) sum_c += col_step[c] = iabs(col_mean[c] - col_mean[c + 1]);
        for (long r = s; r < er; ++r) sum_r += row_step[r] = iabs(row_mean[r] - row_mean[r + 1]);
        sum_c -= sum_of_32_largest(col_step, static_cast<std::size_t>(W - 1), ints, top);
        sum_r -= sum_of_32_largest(row_step, static_cast<std::size_t>(H - 1), ints, top);
        // Nothing is left to compare with, and the divisions below need a nonzero sum. The later
        // passes still run.
        if (sum_r < 1 || sum_c < 1) {
            abnormal = true;
            return;
        }
        for (long c = s; c < ec; ++c) {
            if (c == 7) continue;
            // Compares the step with the average of those left in the sum. With W = 133 and sum_c
            // = 5000 that average is 50, so a step of 400 gives 100 * 400 / 5000 = 8 and is bad at
            // an inner column if lw is below 8.
            if ((W - kSetAside - 1) * col_step[c] / sum_c > lw * edge_c(c))
                f.bad_column(off_mean(col_mean[c]) < off_mean(col_mean[c + 1]) ? c + 1 : c);
        }
        for (long r = s; r < er; ++r)
            if ((H - kSetAside - 1) * row_step[r] / sum_r > lh * edge_r(r))
                f.bad_row(off_mean(row_mean[r]) < off_mean(row_mean[r + 1]) ? r + 1 : r);
    }

    // Rows that step in one half of the frame only.
    void half_row_steps() {
        const long half = W / 2;
        for (long from = 0; from <= half; from += half) {
            for (long r = 0; r < H; ++r) {
                std::int64_t sum = 0;
                for (long c = from; c < from + half; ++c) sum += f.px(r, c);
                half_row_mean[r] = kGrey * sum / half;
            }
            for (long r = s; r < er; ++r)
                if (iabs(half_row_mean[r] - half_row_mean[r + 1]) >= kGrey * (hh + 1))
                    f.bad_row(off_mean(half_row_mean[r]) < off_mean(half_row_mean[r + 1]) ? r + 1 : r);
            if (half == 0) break;
        }
    }

    // Row energy against the rows around it.
    void row_energies() {
        Scratch& E = row_energy;
        // The two end rows have one neighbour inside the margin, so they use a plain difference.
        // The entry check leaves at least two rows, so s and er are different rows.
        for (long c = 0; c < W; ++c) E[s] += std::abs(f.px(s, c) - f.px(s + 1, c));
        for (long c = 0; c < W; ++c) E[er] += std::abs(f.px(er, c) - f.px(er - 1, c));
        // A single odd row leaves a pattern: 20 levels brighter in a flat frame 100 wide, it gets
        // 2000 and each neighbour 1000, about half. The 30 to 70 percent test below looks for
        // this.
        for (long r = s + 1; r < er; ++r)
            for (long c = 0; c < W; ++c) E[r] += std::abs(f.px(r, c) - (f.px(r - 1, c) + f.px(r + 1, c)) / 2);
        std::int64_t energy = 0;
        for (long r = 0; r < H; ++r) energy += E[r];
        energy -= sum_of_32_largest(E, static_cast<std::size_t>(H), ints, top);
        if (energy < 1) {
            abnormal = true;
            return;
        }
        // Rescales to quarters of the average energy left in the sum: with H = 132 a row at twice
        // that average becomes 8. lh is compared in this unit.
        for (long r = s; r < H - s; ++r) E[r] = (4 * H - 4 * kSetAside) * E[r] / energy;
        bool pending = false;
        for (long r = s; r <= er; ++r) {
            if (E[r] < lh) {
                pending = false;
                continue;
            }
            const std::int64_t hi = 70 * E[r] / 100, lo = 30 * E[r] / 100;
            auto within = [&](std::int64_t v) { return v >= lo && v <= hi; };
            // The first and last row of the frame lack a neighbour, so they are bad on their
            // energy alone; testing them first also keeps E[r - 1] and E[r + 1] in range.
            if (r == 0 || r == H - 1 || (within(E[r - 1]) && within(E[r + 1]))) {
                f.bad_row(r);
                pending = false;
            } else if (pending) {
                // One strong row without the pattern is tolerated; a second directly after it ends
                // the pass. A quiet or a bad row in between clears pending.
                abnormal = true;
                break;
            } else {
                pending = true;
            }
        }
    }

    // Rows that differ from the next one in several 8-column blocks.
    void block_row_steps() {
        for (long b = 0; b < W / 8; ++b) {
            for (long r = 0; r < H; ++r) {
                std::int64_t sum = 0;
                for (long c = 8 * b; c < 8 * b + 8; ++c) sum += f.px(r, c);
                block_row[r] = 32 * sum;  // the block's mean, 8.8
            }
            for (long r = 0; r + 1 < H; ++r)
                if (iabs(block_row[r] - block_row[r + 1]) >= 2 * kGrey * hh) ++block_steps[r];
        }
        for (long j = s; j < er; ++j) {
            // A step must show in at least four blocks. If the next row steps too, in three or
            // more, row j + 1 differs from both sides and is the bad one; otherwise j is named.
            if (block_steps[j] > 3) f.bad_row((j + 1 < er && block_steps[j + 1] >= 3) ? j + 1 : j);
        }
    }
};

}  // namespace

// Returns 0 for a judged frame even when bad lines were found, so callers must read *badlinenum.
// The map only receives zeros here; unlike the two judges, this function does not fill it with 255
// first.
extern "C" int HardwareDetectLineTest(unsigned int height, unsigned int width, unsigned char* image,
                                      unsigned int* badlinenum, unsigned int scut, int detev_ww, int detev_hh,
                                      int deteline_h, int deteline_w, unsigned char* pointjudge) {
    // The 32 largest steps are set aside, and the margin must leave two rows
    // and two columns, so smaller frames or wider margins have no answer.
    if (!image || !badlinenum || height < kLineMinSide || width < kLineMinSide || detev_ww < 0 || detev_hh < 0 ||
        deteline_h < 0 || deteline_w < 0 || scut > (height - 2) / 2 || scut > (width - 2) / 2) {
        TXLOG(TX_LOG_DEBUG, "HardwareDetectLineTest input error!");
        return -1;
    }
    const long H = height, W = width;
    LineFinder f{image, pointjudge, H, W, {}, badlinenum};
    LineTest t(f, H, W, static_cast<long>(scut), detev_ww, detev_hh, deteline_h, deteline_w);
    if (!t.ready()) {
        TXLOG(TX_LOG_DEBUG, "HardwareDetectLineTest input error!");
        return -1;
    }
    *badlinenum = 0;
    // Has to come first, since the passes below read the means it stores.
    t.means();
    t.neighbour_steps();
    t.relative_steps();
    t.half_row_steps();
    t.row_energies();
    t.block_row_steps();
    // Lines already found keep their count. With none found, one marker entry raises it to 1, so
    // an abnormal frame does not report zero bad lines.
    if (t.abnormal) {
        if (*badlinenum == 0) DetectLineAdd(f.list, kAbnormalLine, badlinenum, kMaxLines);
        return 1;
    }
    return 0;
}
