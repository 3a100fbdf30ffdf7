// Taking a frame into the gesture: the centroid move of each frame pair, the
// double-scan zone move, the no-move test on small shifts, and block
// matching for pairs that moved.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "FpNavi.h"
#include "fx_alloc.h"
#include "navi_internal.h"
#include "txlog.h"

using namespace callib::navi;

namespace {

// A mean of 8-bit differences cannot exceed 255, so 256 cannot be mistaken for a measured one.
constexpr int32_t kNoShift = 256;  // mean difference when no shift qualified

// Position in percent of the image size, measured from its middle, with right and up positive; cvr
// is coverage in percent.
struct Center {
    int32_t xc, yc, cvr;
};

Center zone_center(const uint8_t* zones) {
    int32_t n = 0, sx = 0, sy = 0;
    for (int z = 0; z < kZoneCount; ++z)
        if (zones[z] == 1) {
            ++n;
            // Zone centres in hundredths of a zone, which keeps the half-zone offset in integers.
            sx += 100 * (z % 8) + 50;
            sy += 100 * (z / 8) + 50;
        }
    // Avoids dividing by zero. The result looks like a centred blob, so cvr 0 is what tells an
    // empty map apart.
    if (n == 0) return {0, 0, 0};
    // Zone 0 alone gives 50 / 8 = 6, so xc is -44 and yc is 44: upper left.
    return {sx / (8 * n) - 50, 50 - sy / (8 * n), n * 100 / kZoneCount};
}

// Fills entries i and i + 1, so i must be below kMaxPairs; the callers check that.
void double_scan_move(int32_t i) {
    const Center a = zone_center(DoubleScanZonePrev), b = zone_center(DoubleScanZoneCurr);
    NaviVoteInfo_t& v = s_voteInfo;
    v.xc_ds[i] = a.xc, v.yc_ds[i] = a.yc, v.cvr_ds[i] = a.cvr;
    v.xc_ds[i + 1] = b.xc, v.yc_ds[i + 1] = b.yc, v.cvr_ds[i + 1] = b.cvr;
    v.dx_ds[i] = b.xc - a.xc;
    v.dy_ds[i] = b.yc - a.yc;
}

// Needs the centroids and coverage that GetCenterAndCoverage stores in both frames, and an i below
// kMaxPairs.
void center_move(int32_t i) {
    const NaviFrame_t &p = s_imagePrev, &c = s_imageCurr;
    int32_t dx = c.xc - p.xc, dy = c.yc - p.yc;
    // Turns percent of the image into pixels, rounding towards zero: 10 percent of a width of 120
    // becomes 12. The thresholds below must be in the unit chosen here.
    if (P.s_dimensionlessFlag == 0) {
        dx = G.s_imageWidth * dx / 100;
        dy = G.s_imageHeight * dy / 100;
    }
    NaviVoteInfo_t& v = s_voteInfo;
    v.dx_ct[i] = dx;
    v.dy_ct[i] = dy;
    const int32_t ax = std::abs(dx), ay = std::abs(dy);
    int32_t key = VKEY_NONE, along = 0;
    // With both frames well covered, a still centroid proves little, since a finger that fills the
    // sensor can slide without shifting it. The key then stays VKEY_NONE; with poor coverage in
    // either frame it is VKEY_NO_MOVE.
    if (std::max(ax, ay) < P.s_singleMoveThreshold) {
        key = (p.cvr < P.s_coverageMaxCt || c.cvr < P.s_coverageMaxCt) ? VKEY_NO_MOVE : VKEY_NONE;
    } else if (ax >= P.s_singleMoveThreshold && int64_t{ax} * 100 >= int64_t{ay} * 120) {
        // One axis must lead by a factor of 1.2. A move of 12 by 10 passes (1200 against 1200),
        // while 11 by 10 is too diagonal and keeps VKEY_NONE.
        key = dx >= 1 ? VKEY_RIGHT : VKEY_LEFT;
        along = dx;
    } else if (ay >= P.s_singleMoveThreshold && int64_t{ay} * 100 >= int64_t{ax} * 120) {
        key = dy >= 1 ? VKEY_UP : VKEY_DOWN;
        along = dy;
    }
    v.vkey_ct[i] = key;
    // A hg blob that grows or shrinks much faster than it moves is a press
    // changing shape, not a swipe.
    if (P.s_modeFlag == kModeHg && key >= VKEY_UP && key <= VKEY_LEFT) {
        // Coverage change per unit moved, rounded towards zero: 9 percent over 4 units is 2. The
        // test of along avoids a division by zero.
        const int32_t deform = along ? (c.cvr - p.cvr) / along : 0;
        if (std::abs(deform) > P.s_deformThreshold) {
            v.vkey_ct[i] = VKEY_NO_MOVE;
            v.dx_ct[i] = v.dy_ct[i] = 0;
        }
    }
    // The centroids are stored in percent even when the displacement above was converted to
    // pixels.
    v.xc[i] = p.xc, v.yc[i] = p.yc, v.cvr[i] = p.cvr;
    v.xc[i + 1] = c.xc, v.yc[i + 1] = c.yc, v.cvr[i + 1] = c.cvr;
}

// The better-covered frame's centroid stands for both frames of a no-move pair.
void merge_centers(int32_t i) {
    // Runs after center_move, whose cvr[i] it compares. On equal coverage the previous frame's
    // centroid stands for both.
    NaviVoteInfo_t& v = s_voteInfo;
    if (v.cvr[i] < s_imageCurr.cvr) {
        v.xc[i] = s_imageCurr.xc;
        v.yc[i] = s_imageCurr.yc;
    } else {
        v.xc[i + 1] = s_imagePrev.xc;
        v.yc[i + 1] = s_imagePrev.yc;
    }
}

// A rectangle that is compared with itself in the two frames, without crossing into its
// neighbours.
struct Region {
    int32_t row, col, rows, cols;
};

// Smallest mean grey difference over the small shifts, or kNoShift; -1 when
// the two images cannot be compared.
int32_t finger_no_move() {
    const NaviFrame_t &p = s_imagePrev, &c = s_imageCurr;
    if (!p.pData || !p.pType || !c.pData || !c.pType || p.width != c.width || p.height != c.height || p.width < 1 ||
        p.height < 1)
        return -1;
    const int32_t W = p.width, H = p.height, bw = P.s_boundWidth, bh = P.s_boundHeight;
    // Top, bottom, left and right border strips and the centre. The four corners are left out.
    const Region regions[5] = {
        {0, bw, bh, W - 2 * bw},      {H - bh, bw, bh, W - 2 * bw},     {bh, 0, H - 2 * bh, bw},
        {bh, W - bw, H - 2 * bh, bw}, {bh, bw, H - 2 * bh, W - 2 * bw},
    };
    auto inside = [&](int32_t r, int32_t col) { return r >= 0 && r < H && col >= 0 && col < W; };
    int32_t best = kNoShift;
    for (int32_t dr = -P.s_smallMoveTolRow; dr <= P.s_smallMoveTolRow; ++dr)
        for (int32_t dc = -P.s_smallMoveTolCol; dc <= P.s_smallMoveTolCol; ++dc) {
            int64_t sum = 0, overlap = 0;
            for (const Region& g : regions) {
                // Bounds of half the image or more leave nothing of some regions.
                if (g.rows <= 0 || g.cols <= 0) continue;
                // A positive dr moves the start in the previous image, a negative one the start in
                // the current image. With dr = 2, previous row g.row + 2 meets current row g.row.
                const int32_t pr = g.row + std::max(dr, 0), pc = g.col + std::max(dc, 0);
                const int32_t cr = g.row + std::max(-dr, 0), cc = g.col + std::max(-dc, 0);
                if (!inside(pr, pc) || !inside(cr, cc)) continue;
                // Shrinking by the shift keeps both rectangles inside their region; a shift larger
                // than the region gives a negative size and the loops do not run.
                const int32_t rows = g.rows - std::abs(dr), cols = g.cols - std::abs(dc);
                for (int32_t y = 0; y < rows; ++y) {
                    // Rows and columns past the image edge have nothing to compare.
                    if (pr + y >= H || cr + y >= H) break;
                    for (int32_t x = 0; x < cols; ++x) {
                        if (pc + x >= W || cc + x >= W) break;
                        const int64_t a = int64_t{pr + y} * W + pc + x, b = int64_t{cr + y} * W + cc + x;
                        if (p.pType[a] == 1 && c.pType[b] == 1) {
                            ++overlap;
                            sum += std::abs(p.pData[a] - c.pData[b]);
                        }
                    }
                }
            }
            // The second test guards the division when the configured minimum is zero or less. A
            // shift with too little common finger area is ignored, as its mean would be chance.
            if (overlap >= P.s_overlapAreaMinNoMove && overlap > 0) best = std::min<int64_t>(best, sum / overlap);
        }
    return best;
}

// The current image takes over as the previous one.
bool img_copy() {
    const NaviFrame_t& c = s_imageCurr;
    // The old previous image is dropped first, so a failed allocation leaves no previous image,
    // while the current one is untouched.
    ImgClear(&s_imagePrev);
    const size_t n = static_cast<size_t>(c.width) * static_cast<size_t>(c.height);
    auto* d = static_cast<uint8_t*>(fx_malloc(n));
    auto* t = static_cast<uint8_t*>(fx_malloc(n));
    if (!d || !t) {
        fx_free(d);
        fx_free(t);
        return false;
    }
    std::memcpy(d, c.pData, n);
    std::memcpy(t, c.pType, n);
    // The assignment also copies the plane pointers. They must be replaced at once, or both frames
    // would hold the same memory and clearing the current one would hurt the previous.
    s_imagePrev = c;
    s_imagePrev.pData = d;
    s_imagePrev.pType = t;
    return true;
}

// Gives up both images after an error, so that a later pair is not built from a half-prepared one.
// The frame count is not reset here.
int fail() {
    ImgClear(&s_imageCurr);
    ImgClear(&s_imagePrev);
    return -1;
}

// Judges the loaded pair and stores it at calc_cnt. The count moves on only at the end of a stored
// pair, so a pair that is skipped or fails leaves its slot to the next. A skipped pair still
// returns 0.
int take_pair() {
    NaviVoteInfo_t& v = s_voteInfo;
    const int32_t i = v.calc_cnt;
    if (GetCenterAndCoverage(&s_imagePrev) == -1 || GetCenterAndCoverage(&s_imageCurr) == -1) return fail();
    // Pair i writes entry i + 1: a full record keeps its pairs and takes no more.
    if (i >= kMaxPairs) {
        // s_recordFull limits the warning to the first pair that finds the record full.
        if (!s_recordFull) TXLOG_FN("OrientationCalc", TX_LOG_WARN, "navigation vote record full at %d pairs\n", i);
        s_recordFull = 1;
        return 0;
    }
    // Comes before the coverage test, so the zone move is written even for a pair that is then
    // skipped.
    if (G.s_doubleScanFlag == 1) double_scan_move(i);
    if (s_imagePrev.cvr < P.s_coverageMinEff || s_imageCurr.cvr < P.s_coverageMinEff) return 0;
    center_move(i);
    if (P.s_modeFlag == kModeHg) {
        // A shift too small to count is zeroed, so that it leaves no trace in the displacement.
        if (v.vkey_ct[i] == VKEY_NO_MOVE) {
            v.dx_ct[i] = v.dy_ct[i] = 0;
            merge_centers(i);
        }
        ++v.calc_cnt;
        return 0;
    }
    // The centroid alone settles hg mode; other modes also compare the pixels.
    const int32_t min = finger_no_move();
    if (min == -1) return fail();
    // The images already agree at a tiny shift. This outweighs a direction found from the
    // centroids, which pressure alone can move, so both results are set to no move.
    if (min < P.s_diffThresholdTol) {
        v.vkey_fp[i] = VKEY_NO_MOVE;
        v.dx_fp[i] = v.dy_fp[i] = 0;
        v.dx_ct[i] = v.dy_ct[i] = 0;
        v.vkey_ct[i] = VKEY_NO_MOVE;
        merge_centers(i);
    } else if (min == kNoShift) {
        // No shift had enough common finger area to judge, so the image result stays open and the
        // centroid result stands.
        v.dx_fp[i] = v.dy_fp[i] = 0;
        v.vkey_fp[i] = VKEY_NONE;
    } else if (s_imagePrev.cvr >= P.s_coverageMinFp && s_imageCurr.cvr >= P.s_coverageMinFp) {
        // Stores its result at calc_cnt, so it must run before the count is raised.
        if (CalcImgJoint() == -1) return fail();
    }
    ++v.calc_cnt;
    return 0;
}

}  // namespace

// data_prev is only checked for null: the previous image comes from the frame kept by the last
// call. Frames must therefore arrive in order.
extern "C" int OrientationCalc(unsigned char* data_prev, unsigned char* data_curr, int time_out) {
    if (P.s_logShowFlag == 1) TXLOG(TX_LOG_DEBUG, "TXCODE - OrientationCalc - Navi.ver.01.07.10!\n");
    if (!data_prev || !data_curr) return -1;
    // Such frames return before they are counted and do not disturb the stored image.
    if (time_out == 1 || s_lastFrameFlag == 1) return 0;
    ++s_frameNum;
    // The first frame has no partner yet, so it is prepared and kept.
    if (s_frameNum == 1) {
        if (ImgInit(G.s_imageHeight, G.s_imageWidth, data_curr) == -1) return -1;
        if (ImgPreProcess() == -1) {
            ImgClear(&s_imageCurr);
            return -1;
        }
        return 0;
    }
    if (!s_imageCurr.pData || !s_imageCurr.pType || s_imageCurr.width < 1 || s_imageCurr.height < 1) return fail();
    // The order matters: the current image is copied to the previous one before it is cleared and
    // the new data loaded.
    if (!img_copy()) return fail();
    ImgClear(&s_imageCurr);
    if (ImgInit(G.s_imageHeight, G.s_imageWidth, data_curr) == -1 || ImgPreProcess() == -1) return fail();
    return take_pair();
}

// The steps of OrientationCalc. The movement steps write the pair at the
// record's count; a full record takes no more.
extern "C" int ImgCopy(void) {
    if (!s_imageCurr.pData || !s_imageCurr.pType) return -1;
    return img_copy() ? 0 : -1;
}

// Expects both frames to be loaded and preprocessed by the earlier steps.
extern "C" int OrntCalcProcess(void) { return take_pair(); }

extern "C" void DoubleScanGetCenterAndCoverage(const unsigned char* zones, int* xc, int* yc, int* cvr) {
    // A null argument leaves the outputs unwritten.
    if (!zones || !xc || !yc || !cvr) return;
    const Center c = zone_center(zones);
    *xc = c.xc;
    *yc = c.yc;
    *cvr = c.cvr;
}

extern "C" void CalcDoubleScanMove(void) {
    // Entry i + 1 is written too, hence the strict limit. The count is not raised, so a repeated
    // call overwrites the same pair.
    const int32_t i = s_voteInfo.calc_cnt;
    if (i >= 0 && i < kMaxPairs) double_scan_move(i);
}

extern "C" void CalcCenterMove(void) {
    const int32_t i = s_voteInfo.calc_cnt;
    if (i >= 0 && i < kMaxPairs) center_move(i);
}

extern "C" int FingerNoMove(void) { return finger_no_move(); }
