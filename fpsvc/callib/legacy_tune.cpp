// DC and gear tuning of the two legacy sensors. One implementation; the
// families differ only in their analysis blocks and B8 values.
#include "legacy_tune.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "FingerDetect.h"
#include "algadapter_internal.h"
#include "legacy_internal.h"
#include "txlog.h"

extern "C" {
// Each family has its own cut image, filled by cut_for_process and read by the calibration steps.
// Both arrays must keep the same size, because that function clears and checks either one with
// sizeof IMGCut_7307.
unsigned char IMGCut_7307[65536];
unsigned char IMGCut_7316[65536];
}

namespace callib::legacy {
namespace {

constexpr int kBlock = 50, kBlockArea = kBlock * kBlock;
constexpr int kNoPhase = 3;
// phase2 settles after kFixFrames finger frames even without a good verdict. kMtWindow is the
// reach of the match range to either side of a 0C, and kMtFrames limits the search in match_tune.
constexpr int kFixFrames = 100, kMtWindow = 10, kMtFrames = 10, kB8Trials = 8;

// Per gear: start 0C, lowest, highest.
constexpr unsigned kGears[4][3] = {{224, 192, 255}, {160, 128, 191}, {96, 64, 127}, {32, 0, 63}};

struct Family {
    bool strip;  // three blocks in the middle column, else five
    // bisect cycles the low three bits of B8. Reaching b8_wrap, where they are zero, ends the
    // cycle, and change_gear then settles on b8_best.
    unsigned b8_wrap, b8_best;
    unsigned char* cut;
};

constexpr Family kFamilies[2] = {{false, 0x104040u, 0x104047u, IMGCut_7307}, {true, 0x108040u, 0x108047u, IMGCut_7316}};

// Lasts between frames, since one call makes one step and the next call judges its effect on a new
// image. match_data works on the first group, bisect on the second, and func_initial on the third
// and, through bisect, the second. No lock guards it, so calls for one family must not overlap.
struct State {
    // Per-frame step.
    unsigned iCurrent0C = 0, iLow = 128, iHigh = 191, iDelta0C = 0;
    // iPre is the phase that led to the last step, kNoPhase at rest. iBridgeTime marks the frame
    // after an overshoot. iNoMoreProcess is 1 while tuning goes on and 0 once it rests.
    int iDelta0COrient = 0, iCur = kNoPhase, iPre = kNoPhase, iBridgeTime = 0, iNoMoreProcess = 0;
    sNewMatchTuneInfo sMTCoeff{};
    // Judge and bisection.
    unsigned min0c = 128, max0c = 191, il_tree = 128, ir_tree = 191;
    // Sum of the two shortfalls judge found at its last -3, hence negative; nearer to zero means
    // more dark and bright pixels.
    int iB8Measure = 0;
    unsigned iB8Value = 0;
    // Calibration.
    int bIsFirst = 1, bIsUpload = 1, iCurrentGear = 2, iDefaultGear = 2, iMatchTuneOn = 1, iInitPhaseFlag = 1;
    // The latest calibration verdict, 0 to -3. The initial 4 is not a verdict and shows that
    // nothing has been judged yet.
    int bAdjustImageState = 4;
    unsigned iCur0c = 0, iCurb8 = 0, i0cToBeTest = 0, i0cFixed = 0, ib8Fixed = 0;
    // iShiftO is the window edge hit last, -1 low or 1 high, and iShiftC the number of hits there
    // in a row.
    int iOrientToBeTest = 0, iShiftO = 0, iShiftC = 0, iB8Count = 0;
    int vSTD[kB8Trials] = {};
    unsigned vB8Val[kB8Trials] = {};
    // iMatchTunePhaseFlag is 0 before the start, -1 during a search in a neighbouring gear, and 1
    // or 5 when finished.
    int bIsB8Fixed = 0, iFingerDetectCount = 0, bFingerDetectState = 0, iMatchTunePhaseFlag = 0, iMatchTuneCount = 0;
    unsigned i0cMTCheck = 0, ib8MTCheck = 0, i0cMatchTuneDown = 0, i0cMatchTuneUp = 0;
    int iImgHeight = 0, iImgWidth = 0, GainFlag = 0;
};

State s_state[2];

// Gear window of v; false (outputs kept) above 255.
bool find_min_max(unsigned v, unsigned* lo, unsigned* hi) {
    for (const auto& g : kGears)
        if (v >= g[1] && v <= g[2]) {
            *lo = g[1];
            *hi = g[2];
            return true;
        }
    return false;
}

// Gears count from 1 at the highest 0C: 224 is in gear 1, 130 in gear 2, 20 in gear 4. Above 255
// the result is 0.
int gear_of(unsigned v) {
    for (int i = 0; i < 4; ++i)
        if (v >= kGears[i][1] && v <= kGears[i][2]) return i + 1;
    return 0;
}

// Picks the block whose mean is the median and puts that block alone into hist, so one very dark
// or bright area does not decide the result. Counts are added to what hist holds, so the caller
// supplies 256 zeroed entries. Each of the three outputs may be null.
void block_hist(const Family& f, const unsigned char* img, int height, int width, unsigned* hist, float* means_out,
                int* median_out) {
    struct Blk {
        int c0, r0;
    } blocks[5];
    int n = 0;
    const int W = width, H = height;
    if (f.strip) {
        const int c = (W - kBlock) / 2;
        blocks[n++] = {c, 8};
        blocks[n++] = {c, (H - kBlock) / 2};
        blocks[n++] = {c, H - 58};
    } else {
        // The 58 is the block edge plus a margin of 8. In a 118 by 110 image the corner blocks
        // start at columns 8 and 60 and rows 8 and 52, the centre one at column 34, row 30.
        blocks[n++] = {8, 8};
        blocks[n++] = {W - 58, 8};
        blocks[n++] = {(W - kBlock) / 2, (H - kBlock) / 2};
        blocks[n++] = {8, H - 58};
        blocks[n++] = {W - 58, H - 58};
    }
    float mean[5];
    int index[5];
    for (int b = 0; b < n; ++b) {
        int64_t sum = 0;
        for (int r = 0; r < kBlock; ++r) {
            const int rr = blocks[b].r0 + r;
            if (rr < 0 || rr >= H) continue;
            for (int c = 0; c < kBlock; ++c) {
                const int cc = blocks[b].c0 + c;
                if (cc >= 0 && cc < W)
                    sum +=
                        img[static_cast<std::size_t>(rr) * static_cast<std::size_t>(W) + static_cast<std::size_t>(cc)];
            }
        }
        // The divisor stays 2500 for a block that reaches past the image, so its skipped pixels
        // count as 0 and pull the mean down.
        mean[b] = static_cast<float>(sum) / static_cast<float>(kBlockArea);
        if (means_out) means_out[b] = mean[b];
        index[b] = b;
    }
    sort_index(mean, index, n);
    // After the ascending sort the middle entry is the median: index[1] of three blocks, index[2]
    // of five.
    const int m = index[n / 2];
    if (median_out) *median_out = m;
    if (!hist) return;
    for (int r = 0; r < kBlock; ++r) {
        const int rr = blocks[m].r0 + r;
        if (rr < 0 || rr >= H) continue;
        for (int c = 0; c < kBlock; ++c) {
            const int cc = blocks[m].c0 + c;
            if (cc >= 0 && cc < W)
                ++hist[img[static_cast<std::size_t>(rr) * static_cast<std::size_t>(W) + static_cast<std::size_t>(cc)]];
        }
    }
}

// m is the mean gray of the median block. dark and bright count its pixels below 60 and from 200
// up, scaled so that a full block is 128.
struct Measures {
    int m, dark, bright;
};

Measures measure(const Family& f, const unsigned char* img, int height, int width) {
    unsigned hist[256] = {};
    block_hist(f, img, height, width, hist, nullptr, nullptr);
    int64_t sum = 0, d = 0, b = 0;
    for (int g = 0; g < 256; ++g) {
        sum += int64_t{g} * hist[g];
        if (g < 60) d += hist[g];
        if (g >= 200) b += hist[g];
    }
    // Integer division drops the fraction: 500 dark pixels give 500 * 128 / 2500 = 25.
    return {static_cast<int>(sum / kBlockArea), static_cast<int>(d * 128 / kBlockArea),
            static_cast<int>(b * 128 / kBlockArea)};
}

// The judge's first checks: too dark / too bright, else 0.
int brightness_verdict(const Measures& x, int bright, int dark, int mean, int var) {
    // A low mean alone is not enough: with target 120, var 20 and m 90 the verdict is -2 only if
    // bright is under its limit too. A gap of exactly var passes.
    if (mean - x.m > var && x.bright < bright) return -2;
    if (x.m - mean > var && x.dark < dark) return -1;
    return 0;
}

// ---- per-frame step -------------------------------------------------------

void fill_ladder(sNewMatchTuneInfo& l) {
    l = {};
    l.iLowBoundary = 50;
    l.iLowLevelCount = 5;
    // Six limits bound five levels, level i lying between entries i and i + 1. Steps shrink from 8
    // at the extremes to 1 next to the accepted range, so the 0C closes in gently.
    const int low[6] = {0, 10, 20, 30, 40, 50}, high[6] = {255, 240, 225, 210, 195, 180}, delta[5] = {8, 6, 4, 2, 1};
    l.iHighBoundary = 180;
    l.iHighLevelCount = 5;
    for (int i = 0; i < 6; ++i) {
        l.iLow[i] = low[i];
        l.iHigh[i] = high[i];
    }
    for (int i = 0; i < 5; ++i) l.iLowDelta[i] = l.iHighDelta[i] = delta[i];
}

int get_phase(const State& s, int mean) {
    // Both boundaries belong to the outer phases: 50 gives -1, 51 to 179 give 0, and 180 gives 1.
    if (mean <= s.sMTCoeff.iLowBoundary) return -1;
    if (mean >= s.sMTCoeff.iHighBoundary) return 1;
    return 0;
}

// A dark image raises the 0C, a bright one lowers it. A mean of 35 lies between 30 and 40 and
// gives a step of 2. On a shared limit the first level wins, so 20 gives 6, not 4.
void get_delta(State& s, int mean, int phase) {
    const sNewMatchTuneInfo& l = s.sMTCoeff;
    if (phase == -1) {
        s.iDelta0COrient = 1;
        for (int k = 0; k < l.iLowLevelCount; ++k)
            if (l.iLow[k] <= mean && mean <= l.iLow[k + 1]) {
                s.iDelta0C = static_cast<unsigned>(l.iLowDelta[k]);
                return;
            }
    } else if (phase == 1) {
        s.iDelta0COrient = -1;
        for (int k = 0; k < l.iHighLevelCount; ++k)
            if (l.iHigh[k] >= mean && mean >= l.iHigh[k + 1]) {
                s.iDelta0C = static_cast<unsigned>(l.iHighDelta[k]);
                return;
            }
    } else {
        s.iDelta0COrient = 0;
        s.iDelta0C = 0;
    }
}

// Applies the stored step but stops at iLow or iHigh, so 188 plus 8 ends at 191. If the 0C is
// already at that edge, no step is possible and the tuning goes to rest.
void change_0c(State& s) {
    if (s.iDelta0COrient == 1) {
        if (s.iCurrent0C < s.iHigh) {
            s.iNoMoreProcess = 1;
            s.iPre = s.iCur;
            s.iCurrent0C = s.iCurrent0C + s.iDelta0C < s.iHigh ? s.iCurrent0C + s.iDelta0C : s.iHigh;
        } else {
            s.iNoMoreProcess = 0;
            s.iPre = kNoPhase;
        }
    } else if (s.iDelta0COrient == -1) {
        if (s.iCurrent0C > s.iLow) {
            s.iPre = s.iCur;
            s.iNoMoreProcess = 1;
            // The step is added to iLow instead of being taken from the 0C first, because an
            // unsigned result below zero would wrap to a huge value.
            s.iCurrent0C = s.iCurrent0C > s.iDelta0C + s.iLow ? s.iCurrent0C - s.iDelta0C : s.iLow;
        } else {
            s.iNoMoreProcess = 0;
            s.iPre = kNoPhase;
        }
    }
}

// From rest, a mean outside the accepted range starts a step. The same phase again makes another,
// the middle phase ends the run, and a jump to the opposite phase steps back.
void process(State& s, int mean) {
    const int phase = get_phase(s, mean);
    s.iCur = phase;
    if (s.iPre == kNoPhase) {
        if (phase == 0) {
            s.iNoMoreProcess = 0;
        } else {
            s.iNoMoreProcess = 1;
            get_delta(s, mean, phase);
            change_0c(s);
        }
    } else if (s.iBridgeTime == 1) {
        // The frame after stepping back ends the run whatever its mean is, which keeps the 0C from
        // swinging between too dark and too bright.
        s.iBridgeTime = 0;
        s.iPre = kNoPhase;
        s.iNoMoreProcess = 0;
    } else if (phase == 0) {
        s.iPre = kNoPhase;
        s.iNoMoreProcess = 0;
    } else if (phase == s.iPre) {
        s.iNoMoreProcess = 1;
        get_delta(s, mean, phase);
        change_0c(s);
    } else {
        // Overshoot: back by half the last step, then one frame without a step.
        s.iBridgeTime = 1;
        s.iNoMoreProcess = 1;
        s.iDelta0COrient = -s.iDelta0COrient;
        // Direction and step are those of the previous step, so get_delta must not run first: 6 up
        // becomes 3 down, and 1 becomes 0.
        s.iDelta0C >>= 1;
        change_0c(s);
    }
}

// ---- judge and bisection --------------------------------------------------

int judge(int fam, const unsigned char* img, int height, int width, int bright, int dark, int mean, int var,
          int B8Fixed) {
    // The verdict is 0 for accepted, -1 for too bright, -2 for too dark, and -3 for a fitting mean
    // with too few dark and bright pixels. -3 needs B8Fixed 0; the calibration phases pass 1.
    const Measures x = measure(kFamilies[fam], img, height, width);
    const int v = brightness_verdict(x, bright, dark, mean, var);
    if (v != 0) return v;
    if (B8Fixed != 0 || std::abs(x.m - mean) >= var) return 0;
    if (x.dark < dark && x.bright < bright) {
        // With limits of 25 dark and 46 bright, 10 and 20 give -15 - 26 = -41.
        s_state[fam].iB8Measure = (x.dark - dark) + (x.bright - bright);
        return -3;
    }
    return 0;
}

void whole_window(State& s) {
    s.il_tree = s.min0c;
    s.ir_tree = s.max0c;
}

// Makes one bisection step per frame. The interval il_tree to ir_tree stays in the state, so the
// next frame must be taken with the i0c and ib8 returned here. With IsUpload other than 1 the
// image is judged and neither value moves.
int bisect(int fam, const unsigned char* img, int height, int width, int bright, int dark, int mean, int var,
           int IsUpload, int B8Fixed, unsigned* i0c, unsigned* ib8) {
    const int r = judge(fam, img, height, width, bright, dark, mean, var, B8Fixed);
    if (IsUpload != 1) return r;
    State& s = s_state[fam];
    if (r == 0) {
        whole_window(s);
        return 0;
    }
    if (r == -1) {
        // Too bright, so the 0C in use becomes the upper bound. In 128 to 191, 160 moves to 144; a
        // too dark image would move it to 175.
        s.ir_tree = *i0c;
        *i0c = *i0c - ((*i0c - s.il_tree) >> 1);
        if ((*i0c & 0xFFu) < s.min0c) *i0c = (*i0c & ~0xFFu) | s.min0c;
    } else if (r == -2) {
        s.il_tree = *i0c;
        *i0c = *i0c + ((s.ir_tree - *i0c) >> 1);
        if ((*i0c & 0xFFu) > s.max0c) *i0c = (*i0c & ~0xFFu) | s.max0c;
    } else if (r == -3) {
        // change_gear records this value next to iB8Measure, so it must be the B8 just judged,
        // saved before the low bits advance. 0x104047 is followed by 0x104040.
        s.iB8Value = *ib8;
        *ib8 = (*ib8 & ~7u) | ((*ib8 + 1u) & 7u);
    }
    // In a used-up interval the halved steps are 0 and the 0C would stick. It reopens when its
    // width is 1, or when one bound comes within 2 of the opposite edge: in gear 2, il_tree at 189
    // or ir_tree at 130.
    const bool wide = s.ir_tree - s.il_tree > 1u;
    if (!(wide && s.il_tree + 3u <= s.max0c && s.min0c + 3u <= s.ir_tree)) whole_window(s);
    return r;
}

// ---- calibration ----------------------------------------------------------

void set_config(State& s, int gear, int flag, unsigned* i0c) {
    if (gear < 1 || gear > 4) return;
    const unsigned* g = kGears[gear - 1];
    s.min0c = g[1];
    s.max0c = g[2];
    whole_window(s);
    if (flag == 1) *i0c = g[0];
}

void clear_records(State& s) {
    s.iB8Count = 0;
    std::memset(s.vSTD, 0, sizeof s.vSTD);
    std::memset(s.vB8Val, 0, sizeof s.vB8Val);
}

// Goes back to phase 1 in the default gear. Flag 1 also loads that gear's start 0C, while 0 keeps
// the one in hand. The first-frame flag, image size, match tuning switch and last verdict survive.
void redo_init(State& s, int flag) {
    s.iInitPhaseFlag = 1;
    s.bIsUpload = 1;
    s.iCurrentGear = s.iDefaultGear;
    s.i0cToBeTest = 0;
    s.iOrientToBeTest = 0;
    s.i0cFixed = s.ib8Fixed = 0;
    s.iCurb8 = 0;
    s.iShiftO = s.iShiftC = 0;
    clear_records(s);
    s.bIsB8Fixed = 0;
    s.iFingerDetectCount = 0;
    s.bFingerDetectState = 0;
    s.iMatchTunePhaseFlag = 0;
    s.iMatchTuneCount = 0;
    s.i0cMTCheck = s.ib8MTCheck = 0;
    s.i0cMatchTuneDown = s.i0cMatchTuneUp = 0;
    set_config(s, s.iDefaultGear, flag, &s.iCur0c);
}

// Moves to gear g with its start 0C, or starts over outside 1..4.
void move_gear(State& s, int g) {
    if (g >= 1 && g <= 4) {
        s.iCurrentGear = g;
        set_config(s, g, 1, &s.iCur0c);
    } else {
        redo_init(s, 1);
    }
}

void fix_b8(const Family& f, State& s) {
    clear_records(s);
    s.bIsB8Fixed = 1;
    s.iCurb8 = f.b8_best;
}

// The 0C within 1 of the window's edge in the direction of state (-1 low, -2 high).
bool reg_compare(const State& s, int state) {
    // In gear 2 this holds for 128 and 129, and the next check for 190 and 191. Adding 1 avoids an
    // unsigned subtraction.
    if (state == -1) return s.iCur0c <= s.min0c + 1u;
    if (state == -2) return s.iCur0c + 1u >= s.max0c;
    return false;
}

// Runs after bisect has moved the 0C. A gear change takes three hits in a row on the same window
// edge, so a single odd frame does not leave the gear.
void change_gear(const Family& f, State& s, int state, bool finger) {
    if (state == -1 || state == -2) {
        clear_records(s);
        if (!reg_compare(s, state)) {
            s.iShiftO = s.iShiftC = 0;
            return;
        }
        const int dir = state == -1 ? -1 : 1;
        if (s.iShiftO != dir) {
            s.iShiftO = dir;
            s.iShiftC = 1;
        } else if (++s.iShiftC >= 3) {
            s.iShiftO = s.iShiftC = 0;
            move_gear(s, s.iCurrentGear + dir);
        }
    } else if (state == -3 && finger) {
        // bisect has already advanced B8 here, so this compares the value to be tried next, not
        // the one just judged.
        if (s.iCurb8 == f.b8_wrap) {
            fix_b8(f, s);
            return;
        }
        // The index stays below kB8Trials, because fix_b8 sets the count back to 0 after the
        // eighth record.
        s.vSTD[s.iB8Count] = s.iB8Measure;
        s.vB8Val[s.iB8Count] = s.iB8Value;
        if (++s.iB8Count >= kB8Trials) fix_b8(f, s);
    } else {
        s.iShiftO = s.iShiftC = 0;
        clear_records(s);
    }
}

// Reaches 10 to either side of v but stops at the edges of its gear window: 130 gives 128 to 140.
void clipped_window(State& s, unsigned v) {
    unsigned lo = 0, hi = 255;
    find_min_max(v, &lo, &hi);
    s.i0cMatchTuneDown = v > lo + kMtWindow ? v - kMtWindow : lo;
    s.i0cMatchTuneUp = v + kMtWindow < hi ? v + kMtWindow : hi;
}

unsigned edge_distance(unsigned v) {
    unsigned lo = 0, hi = 255;
    find_min_max(v, &lo, &hi);
    const unsigned a = v - lo, b = hi - v;
    return a < b ? a : b;
}

// Keeps the setting that lies farther from its own window edge, and the fixed one on a tie. With
// 135 fixed and 224 as the candidate, 7 loses to 31 and the range becomes 214 to 234.
void find_best(State& s) {
    if (edge_distance(s.i0cFixed) >= edge_distance(s.i0cMTCheck)) {
        s.iCur0c = s.i0cFixed;
        s.iCurb8 = s.ib8Fixed;
    } else {
        s.i0cFixed = s.i0cMTCheck;
        s.ib8Fixed = s.ib8MTCheck;
    }
    clipped_window(s, s.i0cFixed);
}

// The ends of the scale are checked before the window, since no gear lies beyond them: with margin
// 10, a 0C of 5 gives -2, not -1. In gear 2, 137 gives -1, 138 to 181 give 0, and 182 gives 1.
int out_of_gear(const State& s, unsigned v, unsigned margin) {
    if (v < margin) return -2;
    if (v + margin > 255u) return 2;
    if (v >= s.min0c + margin) return v + margin > s.max0c ? 1 : 0;
    return -1;
}

bool finger_on(const State& s, const sParam& p, const Family& f) {
    return FingerDetectBLK(f.cut, s.iImgHeight, s.iImgWidth, p.ifftMin, 8) > 3;
}

// Finds out whether the range around the fixed 0C fits its gear or needs a search in a
// neighbouring one. A fixed 135 in gear 2 is too close to 128, so the search starts in gear 1 at
// 224.
void init_match_tune(State& s) {
    const unsigned v = s.i0cFixed;
    const int g = out_of_gear(s, v, kMtWindow);
    if (g == 0) {
        s.i0cMatchTuneDown = v - kMtWindow;
        s.i0cMatchTuneUp = v + kMtWindow;
        s.iMatchTunePhaseFlag = 1;
    } else if (g == -2) {
        s.i0cMatchTuneDown = 0;
        s.i0cMatchTuneUp = v + kMtWindow;
        s.iMatchTunePhaseFlag = 1;
    } else if (g == 2) {
        s.i0cMatchTuneDown = v - kMtWindow;
        s.i0cMatchTuneUp = 255;
        s.iMatchTunePhaseFlag = 1;
    } else if ((g == -1 && s.iCurrentGear > 1) || (g == 1 && s.iCurrentGear < 4)) {
        set_config(s, g == -1 ? s.iCurrentGear - 1 : s.iCurrentGear + 1, 1, &s.iCur0c);
        s.iMatchTunePhaseFlag = -1;
    } else {
        // There is no gear number left on that side, so the range is cut at the window: 195 in
        // gear 1 gives 192 to 205.
        s.iMatchTunePhaseFlag = 5;
        clipped_window(s, v);
    }
}

int match_tune(int fam, const sParam& p) {
    State& s = s_state[fam];
    const Family& f = kFamilies[fam];
    if (s.iMatchTunePhaseFlag == 0) {
        init_match_tune(s);
    } else if (s.iMatchTunePhaseFlag == -1) {
        // Ten frames are searched. The eleventh gives up, shrinks the range to the fixed 0C and
        // puts iCur0c back, which still lies in the other gear.
        if (++s.iMatchTuneCount > kMtFrames) {
            s.iMatchTunePhaseFlag = 5;
            s.i0cMatchTuneDown = s.i0cMatchTuneUp = s.i0cFixed;
            s.iCur0c = s.i0cFixed;
        } else {
            const bool finger = finger_on(s, p, f);
            s.bFingerDetectState = finger ? 1 : 0;
            // IsUpload is passed as a plain 1, because phase2 has cleared bIsUpload and the search
            // could not move with it.
            const int r = bisect(fam, f.cut, s.iImgHeight, s.iImgWidth, p.bright, p.dark, p.mean, p.var, 1, 1,
                                 &s.iCur0c, &s.iCurb8);
            s.bAdjustImageState = r;
            if (finger && (r == 0 || (r == -3 && s.iCurb8 == f.b8_wrap))) {
                // On verdict 0 bisect leaves the 0C alone, so this is the value the image was
                // taken with. find_best reads the candidate, so it is stored first.
                s.i0cMTCheck = s.iCur0c;
                s.ib8MTCheck = r == 0 ? s.iCurb8 : f.b8_best;
                s.iMatchTunePhaseFlag = 1;
                find_best(s);
            }
        }
    }
    return s.iMatchTunePhaseFlag == 1 || s.iMatchTunePhaseFlag == 5 ? 1 : 0;
}

void set_boundary(State& s, int r) {
    if (r == -1) s.iCur0c = s.min0c;
    if (r == -2) s.iCur0c = s.max0c;
}

// r is the verdict at the window edge and opposes the first one, so the target lies between the
// two. With 160 too dark and 191 too bright, the result is 351 >> 1 = 175.
void set_middle(State& s, int r) {
    if (r == -1) s.iCur0c = (s.i0cToBeTest + s.max0c) >> 1;
    if (r == -2) s.iCur0c = (s.i0cToBeTest + s.min0c) >> 1;
}

void phase1_change_gear(State& s, int r) {
    if (r == -1) move_gear(s, s.iCurrentGear - 1);
    if (r == -2) move_gear(s, s.iCurrentGear + 1);
}

// Coarse search that does not wait for a finger. It judges the start 0C, then the edge the verdict
// points to. The same verdict at both changes the gear; opposite ones give the middle and lead to
// phase 2.
void phase1(int fam, const sParam& p) {
    State& s = s_state[fam];
    const int r = judge(fam, kFamilies[fam].cut, s.iImgHeight, s.iImgWidth, p.bright, p.dark, p.mean, p.var, 1);
    s.bAdjustImageState = r;
    if (r == 0 || r == -3) {
        s.iInitPhaseFlag = 2;
        s.iOrientToBeTest = 0;
    } else if (s.iOrientToBeTest == 0) {
        s.iOrientToBeTest = r;
        s.i0cToBeTest = s.iCur0c;
        set_boundary(s, r);
    } else if (s.iOrientToBeTest != r) {
        set_middle(s, r);
        s.iInitPhaseFlag = 2;
        s.iOrientToBeTest = 0;
    } else {
        s.iOrientToBeTest = 0;
        phase1_change_gear(s, r);
    }
}

// Fine search that settles only with a finger present. change_gear may switch the gear or, past
// the last one, send the calibration back to phase 1.
void phase2(int fam, const sParam& p) {
    State& s = s_state[fam];
    const Family& f = kFamilies[fam];
    const bool finger = finger_on(s, p, f);
    s.bFingerDetectState = finger ? 1 : 0;
    const int r = bisect(fam, f.cut, s.iImgHeight, s.iImgWidth, p.bright, p.dark, p.mean, p.var, s.bIsUpload, 1,
                         &s.iCur0c, &s.iCurb8);
    s.bAdjustImageState = r;
    bool fixed = false;
    if (finger) {
        // A good verdict settles at once. Otherwise the 100th finger frame settles with the values
        // at hand, so a finger image that is not accepted cannot hold up the calibration. Frames
        // without a finger do not reset the count.
        if (r == 0 || ++s.iFingerDetectCount >= kFixFrames) {
            fixed = true;
        } else if (s.bIsUpload == 1) {
            change_gear(f, s, r, true);
        }
    } else if (r != 0 && s.bIsUpload == 1) {
        change_gear(f, s, r, false);
    }
    if (fixed) {
        s.i0cFixed = s.iCur0c;
        s.ib8Fixed = s.iCurb8;
        // Clearing bIsUpload stops further 0C steps in phase2, and phase 3 lets func_initial go on
        // to match tuning in the same call.
        s.bIsUpload = 0;
        s.iInitPhaseFlag = 3;
    }
}

// The gear of the 0C under test becomes the current and the default one.
void judge_and_set_config(State& s) {
    const int g = gear_of(s.iCur0c);
    if (g) s.iCurrentGear = s.iDefaultGear = g;
}

// The image inside the borders into the family's cut buffer; false (buffer
// cleared) when the cut size is empty or larger than the buffer.
bool cut_for_process(int fam, const unsigned char* buf, const sSizeInfo& size) {
    const State& s = s_state[fam];
    unsigned char* cut = kFamilies[fam].cut;
    std::memset(cut, 0, sizeof IMGCut_7307);
    const int64_t cut_bytes = int64_t{s.iImgHeight} * s.iImgWidth;
    if (s.iImgHeight <= 0 || s.iImgWidth <= 0 || cut_bytes > int64_t{sizeof IMGCut_7307}) return false;
    // The cut size dates from the first frame, but borders and row width come from this call, so
    // the geometry must stay the same until init_is_first is called.
    for (int r = 0; r < s.iImgHeight; ++r)
        std::memcpy(cut + static_cast<std::size_t>(r) * static_cast<std::size_t>(s.iImgWidth),
                    buf + static_cast<std::size_t>(r + size.iUp) * static_cast<std::size_t>(size.iWidth) +
                        static_cast<std::size_t>(size.iLeft),
                    static_cast<std::size_t>(s.iImgWidth));
    return true;
}

}  // namespace

// Ascending selection sort that moves idx along with v; among equal values the later one goes to
// the back. Values must not be below -1000, where the running maximum starts.
void sort_index(float* v, int* idx, int len) {
    for (int m = len; m >= 1; --m) {
        float best = -1000.0f;
        int at = 0;
        for (int i = 0; i < m; ++i)
            if (v[i] >= best) {
                best = v[i];
                at = i;
            }
        const float tv = v[at];
        v[at] = v[m - 1];
        v[m - 1] = tv;
        const int ti = idx[at];
        idx[at] = idx[m - 1];
        idx[m - 1] = ti;
    }
}

int match_data(int fam, unsigned char* img, const sParam* p, const sSizeInfo* size, int iMatchTuneOn,
               unsigned* iTuneDAC) {
    State& s = s_state[fam];
    if (iMatchTuneOn == 0) {
        s.iNoMoreProcess = 0;
        return 0;
    }
    if (!img || !p || !size || !iTuneDAC) return -1;
    // The whole word is the 0C: a word outside every gear is not tuned.
    if (*iTuneDAC > 255u) {
        TXLOG(TX_LOG_ERROR, "DC word 0x%x is outside the gears\n", *iTuneDAC);
        return -1;
    }
    s.iCurrent0C = *iTuneDAC;
    fill_ladder(s.sMTCoeff);
    // change_0c stops at this window, so it has to fit the new 0C before process runs.
    find_min_max(s.iCurrent0C, &s.iLow, &s.iHigh);
    const Measures x = measure(kFamilies[fam], img, size->iHeight, size->iWidth);
    process(s, x.m);
    *iTuneDAC = s.iCurrent0C;
    return s.iNoMoreProcess;
}

int adjust(int fam, unsigned char* img, int height, int width, int bright, int dark, int mean, int var, int B8Fixed) {
    if (!img) return 0;
    return judge(fam, img, height, width, bright, dark, mean, var, B8Fixed);
}

int finger_adjust(int fam, unsigned char* img, int height, int width, int bright, int dark, int mean, int var,
                  int IsUpload, int B8Fixed, unsigned* i0c, unsigned* ib8) {
    if (!img || !i0c || !ib8) return 0;
    return bisect(fam, img, height, width, bright, dark, mean, var, IsUpload, B8Fixed, i0c, ib8);
}

void ag_and_mean(int fam, unsigned char* img, int height, int width, int bright, int dark, int mean, int var, int* ag,
                 int* m) {
    if (!img) return;
    const Measures x = measure(kFamilies[fam], img, height, width);
    if (ag) *ag = brightness_verdict(x, bright, dark, mean, var);
    if (m) *m = x.m;
}

void histogram(int fam, unsigned char* img, int height, int width, unsigned* hist) {
    if (img && hist) block_hist(kFamilies[fam], img, height, width, hist, nullptr, nullptr);
}

// Takes one frame and the 0C it was taken with, and leaves the 0C for the next frame in cur0c.
// Phase 1 finds the gear, phase 2 the exact value, phase 3 the match range. Returns 1 when
// finished, and 0 while frames are still needed or the input is unusable.
int func_initial(int fam, unsigned char* buf, const sParam* p, const sSizeInfo* size, int iMTOn, unsigned* cur0c) {
    if (!buf || !p || !size || !cur0c) return 0;
    State& s = s_state[fam];
    s.iCur0c = *cur0c;
    if (s.bIsFirst) {
        s.iMatchTuneOn = iMTOn;
        s.iImgHeight = size->iHeight - size->iUp - size->iDown;
        s.iImgWidth = size->iWidth - size->iLeft - size->iRight;
        // redo_init starts from the default gear, so the gear is derived from the caller's 0C
        // first; flag 0 then keeps that 0C.
        judge_and_set_config(s);
        redo_init(s, 0);
        s.bIsFirst = 0;
    }
    if (!cut_for_process(fam, buf, *size)) return 0;
    int result = 0;
    if (s.iInitPhaseFlag == 1) {
        phase1(fam, *p);
    } else if (s.iInitPhaseFlag == 2) {
        phase2(fam, *p);
    }
    // Not an else branch, so that match tuning starts on the same frame in which phase2 settles.
    if (s.iInitPhaseFlag == 3) result = s.iMatchTuneOn == 0 ? 1 : match_tune(fam, *p);
    *cur0c = s.iCur0c;
    return result;
}

void params(int fam, unsigned* i0c, unsigned* ib8, unsigned* down, unsigned* up) {
    const State& s = s_state[fam];
    if (i0c) *i0c = s.i0cFixed;
    if (ib8) *ib8 = s.ib8Fixed;
    if (down) *down = s.i0cMatchTuneDown;
    if (up) *up = s.i0cMatchTuneUp;
}

void init_is_first(int fam) { s_state[fam].bIsFirst = 1; }
int ad_state(int fam) { return s_state[fam].bAdjustImageState; }
int fd_state(int fam) { return s_state[fam].bFingerDetectState; }
void set_gain_flag(int fam, int flag) { s_state[fam].GainFlag = flag; }
void set_gear(int fam, int gear) { s_state[fam].iCurrentGear = gear; }
int b8_value(int fam) { return static_cast<int>(s_state[fam].iB8Value); }
int b8_measure(int fam) { return s_state[fam].iB8Measure; }
unsigned best_b8(int fam) { return kFamilies[fam].b8_best; }

// Uses the same limit as finger_on. Width comes before height in this signature, but the detector
// takes height first.
int check_state(unsigned char* img, int width, int height, int ifftMin) {
    const int n = FingerDetectBLK(img, height, width, ifftMin, 8);
    if (n > 3) return 1;
    if (n == 0) return -2;
    return -1;
}

// Gives the verdict judge would give with bright 46, dark 25, mean 110 and var 30, but leaves the
// state alone. Means of 80 and 140 are exactly var away and yield 0.
void strip_values(unsigned char* img, int height, int width, int* result, int* mean, int* dark, int* bright) {
    if (!img) return;
    const Measures x = measure(kFamilies[kStrip], img, height, width);
    if (mean) *mean = x.m;
    if (dark) *dark = x.dark;
    if (bright) *bright = x.bright;
    int r = 0;
    if (x.bright < 46 && 110 - x.m > 30) {
        r = -2;
    } else if (x.m >= 141) {
        if (x.dark < 25) r = -1;
    } else if (x.m >= 81 && x.m < 140) {
        if (x.bright < 46 && x.dark < 25) r = -3;
    }
    if (result) *result = r;
}

// Returns which block has the median mean: 0 top, 1 middle, 2 bottom. means needs room for three
// values, stored from top to bottom.
int strip_order(unsigned char* img, int height, int width, float* means) {
    if (!img) return 0;
    float m[5] = {};
    int median = 0;
    block_hist(kFamilies[kStrip], img, height, width, nullptr, m, &median);
    if (means)
        for (int i = 0; i < 3; ++i) means[i] = m[i];
    return median;
}

}  // namespace callib::legacy

// The steps of both families under their own names, each on its family's
// state; a null pointer leaves everything as it is.
namespace {
namespace lg = callib::legacy;
}

// These steps share their state with a running calibration and can disturb it. The phase and match
// steps read the cut image, so CutForProcess comes first; it returns -1 until func_initial has set
// the cut size. SetConfig with a null i0c still changes the window and drops just the start 0C.
#define FX_LEGACY_STEPS(sfx, fam)                                                                     \
    void SetConfig_##sfx(int i, int flag, unsigned* i0c) {                                            \
        unsigned ignored = 0;                                                                         \
        lg::set_config(lg::s_state[fam], i, flag, i0c ? i0c : &ignored);                              \
    }                                                                                                 \
    int RegCompare_##sfx(int state) { return lg::reg_compare(lg::s_state[fam], state) ? 1 : 0; }      \
    void SetBoundary0C_##sfx(int state) { lg::set_boundary(lg::s_state[fam], state); }               \
    void SetMiddle0C_##sfx(int state) { lg::set_middle(lg::s_state[fam], state); }                   \
    int JudgeIsOutOfGear_##sfx(unsigned i0c, unsigned margin) {                                       \
        return lg::out_of_gear(lg::s_state[fam], i0c, margin);                                        \
    }                                                                                                 \
    void ChangeGear_##sfx(int state, int finger) {                                                    \
        lg::change_gear(lg::kFamilies[fam], lg::s_state[fam], state, finger != 0);                    \
    }                                                                                                 \
    void InitPhase_1_ChangeGear_##sfx(int state) { lg::phase1_change_gear(lg::s_state[fam], state); } \
    void InitPhase_1_Process_##sfx(const sParam* sParamToInIt) {                                      \
        if (sParamToInIt) lg::phase1(fam, *sParamToInIt);                                             \
    }                                                                                                 \
    void InitPhase_2_Process_##sfx(const sParam* sParamToInIt) {                                      \
        if (sParamToInIt) lg::phase2(fam, *sParamToInIt);                                             \
    }                                                                                                 \
    void JudgeAndSetConfig_##sfx(void) { lg::judge_and_set_config(lg::s_state[fam]); }               \
    void RedoFuncInit_##sfx(int flag) { lg::redo_init(lg::s_state[fam], flag); }                     \
    void InitMatchTune_##sfx(void) { lg::init_match_tune(lg::s_state[fam]); }                        \
    void FindBestParam_##sfx(void) { lg::find_best(lg::s_state[fam]); }                              \
    int MatchTune_##sfx(const sParam* sParamToInIt) {                                                 \
        return sParamToInIt ? lg::match_tune(fam, *sParamToInIt) : 0;                                 \
    }                                                                                                 \
    int CutForProcess_##sfx(unsigned char* IMGBUF, const sSizeInfo* sImgSizeInfo) {                   \
        if (!IMGBUF || !sImgSizeInfo) return -1;                                                      \
        return lg::cut_for_process(fam, IMGBUF, *sImgSizeInfo) ? 0 : -1;                              \
    }                                                                                                 \
    void FindMinMax_##sfx(unsigned i0c, unsigned* min0c, unsigned* max0c) {                           \
        if (min0c && max0c) lg::find_min_max(i0c, min0c, max0c);                                     \
    }                                                                                                 \
    void FindBoundary_##sfx(unsigned i0c) {                                                           \
        lg::State& s = lg::s_state[fam];                                                              \
        lg::find_min_max(i0c, &s.iLow, &s.iHigh);                                                     \
    }                                                                                                 \
    int GetPhase_##sfx(int mean) { return lg::get_phase(lg::s_state[fam], mean); }                   \
    void GetDelta_##sfx(int mean, int phase) { lg::get_delta(lg::s_state[fam], mean, phase); }       \
    void Change0C_##sfx(void) { lg::change_0c(lg::s_state[fam]); }                                   \
    void MatchData_Process_##sfx(int mean) { lg::process(lg::s_state[fam], mean); }

extern "C" {
FX_LEGACY_STEPS(7307, lg::kSquare)
FX_LEGACY_STEPS(7316, lg::kStrip)
}
