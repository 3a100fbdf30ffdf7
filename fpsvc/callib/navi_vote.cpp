// The vote of a gesture: per-pair centroid and block-match moves weighed into
// four direction scores (normal and double-scan modes), or counted centroid
// judgements and total travel (hg mode); then the mounting and direction
// filter. Sums and products run in 64 bits, so long gestures cannot wrap.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "FpNavi.h"
#include "int_math.h"
#include "navi_internal.h"
#include "txlog.h"

using namespace callib::navi;

namespace {

// Turns the frame pairs recorded in s_voteInfo into one direction code. Voting is the entry: it
// waits for a timeout or the last frame, runs the hg or the fp vote by mode, and filters the
// result by the allowed directions. The fp vote only reads the record, while the hg vote also
// stores the net travel in it. Both depend on the thresholds in P, so the settings must be in
// place first.
constexpr int64_t kLengthScale = 10000;
constexpr int64_t kShareScale = 1000000;

int64_t root(int64_t v) { return v > 0 ? callib::isqrt64(static_cast<uint64_t>(v)) : 0; }

struct Scores {
    int64_t up = 0, down = 0, right = 0, left = 0;
};

// Adds the direction shares of (x, y) when it is long enough; false for a
// vector that passes the length test with no direction.
bool add_shares(int64_t x, int64_t y, Scores& s) {
    // The scale sits under the root, so len is the length times 100: (3, 4) gives root(250000) =
    // 500, which passes an s_minDelta of 5.
    const int64_t len = root((x * x + y * y) * kLengthScale);
    if (len < int64_t{P.s_minDelta} * 100) return true;
    // The shares are percentages of |x| + |y|, rounded down. For (3, 4) denom is 70000, so up
    // gains 57 and right gains 42. A zero component lands on down or left but adds 0.
    const int64_t ax = std::llabs(x), ay = std::llabs(y), denom = ay * kLengthScale + ax * kLengthScale;
    // Only a zero vector gets here, and only when s_minDelta is 0 or less; leaving now avoids
    // dividing by zero.
    if (denom == 0) return false;
    (y >= 1 ? s.up : s.down) += ay * kShareScale / denom;
    (x >= 1 ? s.right : s.left) += ax * kShareScale / denom;
    return true;
}

void log_vote(const NaviVoteInfo_t& v) {
    const int32_t n = std::min<int32_t>(v.calc_cnt, kMaxPairs);
#define VFN "Voting_fp_mode"
// Argument counts must match the formats: L10 feeds the ten numbers of LIST10, P11 the eleven
// pairs of PAIRS11. Slots past calc_cnt are printed as well.
#define L10(a) a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9]
#define P11(a, b)                                                                                                     \
    a[0], b[0], a[1], b[1], a[2], b[2], a[3], b[3], a[4], b[4], a[5], b[5], a[6], b[6], a[7], b[7], a[8], b[8], a[9], \
        b[9], a[10], b[10]
#define PAIRS11 "{(%d,%d) (%d,%d) (%d,%d) (%d,%d) (%d,%d) (%d,%d) (%d,%d) (%d,%d) (%d,%d) (%d,%d) (%d,%d)"
#define LIST10 " %d, %d, %d, %d, %d, %d, %d, %d, %d, %d\n"
    TXLOG_FN(VFN, TX_LOG_DEBUG, "##################### Vote information ########################\n");
    TXLOG_FN(VFN, TX_LOG_DEBUG, "calculate count = %d\n", v.calc_cnt);
    TXLOG_FN(VFN, TX_LOG_DEBUG, "Initial and final centroid position are (%d, %d) and (%d, %d).\n", v.xc[0], v.yc[0],
             v.xc[n], v.yc[n]);
    TXLOG_FN(VFN, TX_LOG_DEBUG, "Centroid method result array are:\n" LIST10, L10(v.vkey_ct));
    TXLOG_FN(VFN, TX_LOG_DEBUG, "Centroid results (dx, dy) array are:\n " PAIRS11 "}\n", P11(v.dx_ct, v.dy_ct));
    TXLOG_FN(VFN, TX_LOG_DEBUG,
             "Initial and final centroid position of hardware navigation are (%d, %d) and (%d, %d).\n", v.xc_ds[0],
             v.yc_ds[0], v.xc_ds[n], v.yc_ds[n]);
    TXLOG_FN(VFN, TX_LOG_DEBUG, "Centroid results of hardware navigation (dx, dy) array are:\n " PAIRS11 "}\n",
             P11(v.dx_ds, v.dy_ds));
    TXLOG_FN(VFN, TX_LOG_DEBUG, "Fingerprint match result array are:\n" LIST10, L10(v.vkey_fp));
    TXLOG_FN(VFN, TX_LOG_DEBUG, "Fingerprint results (dx, dy) array are:\n " PAIRS11 " }\n", P11(v.dx_fp, v.dy_fp));
    TXLOG_FN(VFN, TX_LOG_DEBUG, "Fingerprint diff array are:\n" LIST10, L10(v.diff));
#undef VFN
#undef L10
#undef P11
#undef PAIRS11
#undef LIST10
}

int32_t voting_fp_mode() {
    const NaviVoteInfo_t& v = s_voteInfo;
    if (P.s_logShowFlag == 1) log_vote(v);
    const bool ds = G.s_doubleScanFlag == 1;
    const int32_t pairs = std::clamp<int32_t>(v.calc_cnt, 0, kMaxPairs);
    int64_t csx = 0, csy = 0, fsx = 0, fsy = 0;
    int32_t no_move = 0;
    Scores ct_s, fp_s;
    for (int32_t i = 0; i < pairs; ++i) {
        const int64_t cx = ds ? v.dx_ds[i] : v.dx_ct[i], cy = ds ? v.dy_ds[i] : v.dy_ct[i];
        const int64_t fx = v.dx_fp[i], fy = v.dy_fp[i];
        const bool matched = v.diff[i] <= P.s_diffThresholdStr;
        // Travel is summed before the no-move test, so a no-move pair still adds to the travel but
        // not to the scores. A block match whose diff is above the threshold adds to neither.
        csx += cx, csy += cy;
        if (matched) fsx += fx, fsy += fy;
        if (v.vkey_fp[i] == VKEY_NO_MOVE) {
            ++no_move;
            continue;
        }
        if (!add_shares(cx, cy, ct_s)) return -1;
        if (matched && !add_shares(fx, fy, fp_s)) return -1;
    }
    // This is the length of the net move, so steps of +10 and -10 cancel to 0.
    const int64_t ct = root(csx * csx + csy * csy), fp = root(fsx * fsx + fsy * fsy);
    bool decide = false;  // skip the no-move test and go on to the travel test
    // A slight centroid drift that no block match backs up: fp is also 0 when no pair matched.
    if (ct > 0 && ct < P.s_ct_none_threshold && fp == 0 && no_move == 0) {
        if (P.s_open_vkey_none_navi == 1) return VKEY_NONE;
        decide = true;
    }
    if (!decide && no_move > 0 && fp <= P.s_fpMoveThreshold && ct <= P.s_ct_not_move_threshold) return VKEY_NO_MOVE;
    if (v.calc_cnt == 0 || ct + fp <= P.s_totalMoveThreshold) return VKEY_NO_MOVE;
    // With this setting a single moving pair is not enough for a direction.
    if (P.s_directionControlFlag == 1 && pairs - no_move <= 1) return VKEY_NO_MOVE;
    const int64_t wf = P.s_fpImp, wc = P.s_ctImp;
    // The weights act as percentages: s_fpImp 60 and s_ctImp 40 with scores 57 and 100 give (3420
    // + 4000) / 100 = 74.
    const int64_t up = (wf * fp_s.up + wc * ct_s.up) / 100, down = (wf * fp_s.down + wc * ct_s.down) / 100;
    const int64_t right = (wf * fp_s.right + wc * ct_s.right) / 100, left = (wf * fp_s.left + wc * ct_s.left) / 100;
    const int64_t max = std::max({up, down, right, left});
    if (up == down && down == right && right == left && P.s_open_vkey_none_navi == 1) return VKEY_NONE;
    int32_t key = VKEY_NONE;
    // On a tie the later test wins, so up and right both at the maximum give VKEY_RIGHT.
    // Reordering these lines changes the results.
    if (up == max) key = VKEY_UP;
    if (down == max) key = VKEY_DOWN;
    if (right == max) key = VKEY_RIGHT;
    if (left == max) key = VKEY_LEFT;
    // A vote forced by timeout before the last frame counts as a resting finger when both travels
    // are short.
    if (s_lastFrameFlag == 0 && ct < P.s_totalMoveThresholdLongpressCt && fp < P.s_totalMoveThresholdLongpressFp)
        return VKEY_NO_MOVE;
    if (P.s_sensorBackFlag == 1 && (key == VKEY_RIGHT || key == VKEY_LEFT))
        key = key == VKEY_RIGHT ? VKEY_LEFT : VKEY_RIGHT;
    return key;
}

int32_t voting_hg_mode() {
    NaviVoteInfo_t& v = s_voteInfo;
    const int32_t last = std::clamp<int32_t>(v.calc_cnt, 0, kMaxPairs);
    // Written before any early return, so the record holds the net travel even when the vote ends
    // in no move.
    v.dx_sum = v.xc[last] - v.xc[0];
    v.dy_sum = v.yc[last] - v.yc[0];
    if (v.calc_cnt < 1) return VKEY_NO_MOVE;
    // Indexed by key code, so VKEY_UP to VKEY_LEFT must stay within 0 to 4.
    int32_t no_move = 0, move = 0, cnt[5] = {};
    for (int32_t i = 0; i < last; ++i) {
        const int32_t k = v.vkey_ct[i];
        if (k == VKEY_NO_MOVE) ++no_move;
        else if (k >= VKEY_UP && k <= VKEY_LEFT) ++move, ++cnt[k];
    }
    if (move == 0) return VKEY_NO_MOVE;
    const int64_t ax = std::llabs(v.dx_sum), ay = std::llabs(v.dy_sum);
    // The longer axis must be at least 1.2 times the shorter, or the move is too diagonal: 60
    // against 50 passes, 59 does not.
    if (std::max(ax, ay) * 100 < std::min(ax, ay) * 120) return VKEY_NO_MOVE;
    // Either enough moving pairs in absolute number, or a smaller number that still outweighs the
    // no-move pairs.
    const bool counts = move >= P.s_moveCntEffThr || (no_move < move && move > P.s_moveCntMinThr);
    const int32_t up = cnt[VKEY_UP], down = cnt[VKEY_DOWN], right = cnt[VKEY_RIGHT], left = cnt[VKEY_LEFT];
    int32_t key = VKEY_NO_MOVE;
    if (ay < ax) {
        if (ax < P.s_totalMoveThreshold) return VKEY_NO_MOVE;
        // Start and end on the same side of zero need the pair counts to agree, with no vote for
        // the opposite way. Crossing zero is proof enough: from -20 to 30 the product is -600 and
        // dx_sum 50 gives VKEY_RIGHT.
        if (int64_t{v.xc[0]} * v.xc[last] >= 0) {
            if (up < right && down < right && left == 0 && counts) key = VKEY_RIGHT;
            else if (up < left && down < left && right == 0 && counts) key = VKEY_LEFT;
        } else {
            key = v.dx_sum > 0 ? VKEY_RIGHT : VKEY_LEFT;
        }
    } else {
        if (ay < P.s_totalMoveThreshold) return VKEY_NO_MOVE;
        // Same rule for the vertical axis. Zero travel on both axes also takes this branch, where
        // a positive threshold has already stopped it.
        if (int64_t{v.yc[0]} * v.yc[last] >= 0) {
            if (left < up && right < up && down == 0 && counts) key = VKEY_UP;
            else if (left < down && right < down && up == 0 && counts) key = VKEY_DOWN;
        } else {
            key = v.dy_sum > 0 ? VKEY_UP : VKEY_DOWN;
        }
    }
    if (P.s_sensorBackFlag == 1 && (key == VKEY_RIGHT || key == VKEY_LEFT))
        key = key == VKEY_RIGHT ? VKEY_LEFT : VKEY_RIGHT;
    return key;
}

}  // namespace

extern "C" int IntSqrt(int x) { return x < 1 ? 0 : static_cast<int>(callib::isqrt64(static_cast<uint64_t>(x))); }

extern "C" int Voting(int time_out) {
    // Here -1 means that the gesture is still running; the record is left untouched.
    if (time_out != 1 && s_lastFrameFlag != 1) return -1;
    int32_t v = P.s_modeFlag == kModeHg ? voting_hg_mode() : voting_fp_mode();
    // Runs after the left-right swap: 0 blocks everything, 1 keeps vertical moves, 2 keeps
    // horizontal ones, and other values filter nothing. A -1 from the fp vote survives 1 and 2 but
    // becomes VKEY_NO_MOVE under 0.
    switch (P.s_directionControlFlag) {
        case 0: v = VKEY_NO_MOVE; break;
        case 1:
            if (v == VKEY_RIGHT || v == VKEY_LEFT) v = VKEY_NO_MOVE;
            break;
        case 2:
            if (v == VKEY_UP || v == VKEY_DOWN) v = VKEY_NO_MOVE;
            break;
        default: break;
    }
    if (P.s_logShowFlag == 1)
        TXLOG_FN("Voting", TX_LOG_DEBUG, "TXCODE -- TARNEX_FP_NAVI -- Voting - FINAL VKEY VALUE = %d!!\n", v);
    return v;
}
