// The spectral matcher. The probe's grid is resampled under trial rotations
// and correlated with the reference's grid over a lattice of offsets, then
// refined in fixed windows: finer rotations, the fine grids when both
// templates carry them, the last rotations and half-cell shifts. Each stage
// keeps the best alignment; a decision level lets the refinement stop as soon
// as the score passes its threshold.
//
// Work area layout (bytes from the start): the resampled probe grid, then the
// reference's padded grid; in the fine stage the same with the tripled grids.
#include "qv_int.h"
#include "qv_math.h"
#include "qv_spectral_grid.h"
#include "qv_spectral_match.h"
#include "qv_spectral_plan.h"

#include <algorithm>
#include <cstring>

namespace qv::spectral {

namespace {

// Scores how well a probe template fits a reference and reports a score, a decision and the
// alignment. The entry point at the end plans the pair, builds a Matcher on the caller's work area
// and calls setup_grids, search_ready, then search or score_given, then finish; each step relies
// on fields the earlier ones filled. One best alignment is handed from stage to stage, and the
// geometry fields tell finish in which cell size it is measured. Angles are in 1/512 turn here but
// in 1/256 turn in the caller's state.
constexpr int16_t kPhi0[24] = {0,    21,  -21,  43,  -43,  64,  -64,  85,  -85,  107, -107, 128,
                               -128, 149, -149, 171, -171, 192, -192, 213, -213, 235, -235, -256};
// Without the full-turn flag only the first three entries of kPhi0 are tried: 0 and 21/512 turn,
// about 15 degrees, to either side. The order of the table therefore matters.
constexpr uint32_t kCoarseRotationsHalf = 3;
constexpr int8_t kPhi1[5] = {0, -7, 7, -14, 14};
constexpr int8_t kPhi2[3] = {0, -3, 3};
constexpr int8_t kSubXY3[3] = {0, -16, 16};

constexpr uint32_t kLargeCells = 169;
constexpr int32_t kFineWindow = 2;
constexpr uint32_t kQualityScaleNum = 56320;  // quality 90 leaves the score as it is
constexpr int32_t kQualityFloor = 40;
constexpr int32_t kQualityOffset = 35;

// The whole shift is dx + fx/32 cells, and likewise for y. Score 0 means that nothing has been
// found yet.
struct Best {
    int32_t score = 0;
    int32_t rot = 0;  // 1/512 turn
    int32_t dx = 0;   // whole reference cells
    int32_t dy = 0;
    int32_t fx = 0;  // 1/32 cell
    int32_t fy = 0;
};

int32_t iabs(int32_t v) { return v < 0 ? -v : v; }

// Division truncates toward zero, where a right shift would round down: -1 gives 0 here, not -1.
int64_t div_t32k(int64_t v) { return v / 32768; }

// Needs a >= 0 and b > 0; 84 over 16 gives 6.
int32_t ceil_div(int64_t a, int64_t b) { return static_cast<int32_t>((a + b - 1) / b); }

// Rounds 32000 * block_b / (13 * dpi_a) to the nearest integer by adding half the divisor first.
// With dpi 500 and block 8 that is 259250 / 6500 = 39. dpi_a must not be zero.
uint32_t multiplier(uint32_t dpi_a, uint32_t block_b) { return ((13 * dpi_a) / 2 + 32000 * block_b) / 13 / dpi_a; }

// Offset of the probe's rotated centre against its resampled grid's centre,
// in reference pixels; the term that turns a grid offset into an alignment.
int64_t centre_term(int64_t c, int64_t sn, int64_t bb, int64_t cols_a, int64_t rows_a, int64_t w, bool y) {
    const int64_t along = y ? rows_a : cols_a;
    const int64_t across = y ? cols_a : rows_a;
    const int64_t cross = y ? sn * (bb * across - 1) : -sn * (bb * across - 1);
    // c and sn carry 14 fraction bits and a centre is half of a side less one pixel, so one
    // division by 32768 removes both the scale and the half. Unturned (c = 16384, sn = 0), with bb
    // = 8, 20 probe columns and w = 25, the result is (159 - 199) / 2 = -20 pixels.
    return div_t32k(c * (bb * along - 1) + cross - (bb * w - 1) * 16384);
}

// Nearest integer of a / b, halves away from zero.
int32_t div_round(int64_t a, int64_t b) {
    // The quotient is cut toward zero and the remainder takes the sign of a, so its size decides
    // the rounding: -12 / 8 gives q = -1, r = -4, and 2 * 4 >= 8 moves q to -2. b must be
    // positive.
    int64_t q = a / b;
    const int64_t r = a % b;
    if (2 * (r < 0 ? -r : r) >= b) q += a < 0 ? -1 : 1;
    return static_cast<int32_t>(q);
}

// Serves one comparison. It keeps a reference to the plan and a bare pointer to the work area, so
// both must outlive it.
class Matcher {
public:
    Matcher(const Plan& plan, uint8_t* work, uint32_t flags, uint32_t threshold, uint16_t* ext)
        : p_(plan), work_(work), flags_(flags), threshold_(threshold), ext_(ext) {}

    void setup_grids();
    bool search_ready();
    void score_given(qv_spectral_state_t* state);
    void search();
    void finish(uint32_t level, uint16_t* result, uint32_t* decision, qv_spectral_state_t* state) const;

    bool skip_search() const { return skip_; }
    bool empty() const { return empty_; }

private:
    uint16_t resample(int32_t rot, int32_t fx, int32_t fy);
    uint32_t score_at(int32_t dx, int32_t dy, uint32_t min_overlap, bool subsample);
    bool rotation_allowed(int32_t r) const;
    void coarse();
    bool fine_rotations();
    void to_fine_grids();
    bool final_rotations();
    bool half_cells();
    void extra_statistics();
    // Only a strictly higher score replaces the best, so a tie keeps the alignment found first and
    // a score of 0 is never taken. fx and fy are left alone, because the stages that call this
    // resample without a shift.
    bool take(uint32_t score, int32_t rot, int32_t dx, int32_t dy) {
        if (static_cast<int32_t>(score) <= best_.score) return false;
        best_.score = static_cast<int32_t>(score);
        best_.rot = rot;
        best_.dx = dx;
        best_.dy = dy;
        return true;
    }
    // Strict, like the comparison in finish: a score equal to the threshold does not stop the
    // search.
    bool accepted() const { return static_cast<uint32_t>(best_.score) > threshold_; }

    const Plan& p_;
    uint8_t* work_;
    uint32_t flags_;
    uint32_t threshold_;
    uint16_t* ext_;

    // Current geometry: coarse first, tripled in the fine stage.
    const uint8_t* src_ = nullptr;
    uint8_t src_cols_ = 0, src_rows_ = 0;
    uint8_t w_ = 0, h_ = 0;
    uint8_t cols_b_ = 0, rows_b_ = 0;
    uint8_t* grid_a_ = nullptr;
    uint8_t* grid_b_ = nullptr;
    uint32_t block_b_ = 0;
    uint32_t mult_ = 0;
    uint16_t mode_ = 0;
    Box box_a_{};
    Box box_b_{};

    uint16_t hist_a_[kHistBins] = {};
    uint16_t hist_b_[kHistBins] = {};
    // Least overlap in cells: min_ov_ applies to an upright probe, low_ to a quarter turn in the
    // coarse stage, and min_ov1_ is the value fine_rotations derives for itself and the later
    // stages.
    int64_t min_ov_ = 0, low_ = 0, min_ov1_ = 0;
    int32_t step_ = 2, phases_ = 2;
    bool subsample_ = false;
    bool skip_ = false;
    bool empty_ = false;
    Best best_;
};

void Matcher::setup_grids() {
    const Parsed& a = p_.a;
    const Parsed& b = p_.b;
    src_ = a.cells;
    src_cols_ = a.cols;
    src_rows_ = a.rows;
    w_ = static_cast<uint8_t>(p_.w);
    h_ = static_cast<uint8_t>(p_.h);
    cols_b_ = b.cols;
    rows_b_ = b.rows;
    block_b_ = b.block;
    mult_ = multiplier(a.dpi, b.block);
    mode_ = (flags_ & QV_SPECTRAL_SQUARE_GRID) ? 1 : 0;
    grid_a_ = work_;
    // The reference grid starts right behind the padded probe grid; plan_pair adds up the same two
    // sizes for the required memory.
    grid_b_ = work_ + padded_bytes(w_, h_);
}

// Counts, overlap limits and the lattice; false when there is nothing to
// compare (the caller then returns with score 0).
bool Matcher::search_ready() {
    const Parsed& a = p_.a;
    const Parsed& b = p_.b;
    const uint64_t valid_a = hist_ori(a.cells, a.cols, a.rows, hist_a_);
    // scale is in 1/32, so its square over 1024 converts an area from probe cells to reference
    // cells: 100 valid cells at scale 40 count as 156.
    const uint64_t n_a = valid_a * p_.scale * p_.scale / 1024;
    const uint64_t valid_b = hist_ori(b.cells, b.cols, b.rows, hist_b_);
    // plan_pair lets a reference without columns or rows through, so it is caught here, before the
    // aspect ratio divides by its larger side.
    if (b.cols == 0 || b.rows == 0 || valid_b == 0 || n_a == 0) {
        empty_ = true;
        return false;
    }
    const int64_t total = static_cast<int64_t>(valid_b + n_a);
    // An overlap of 21/121 of the total is 21% of the union of both areas, since the union is the
    // total less the overlap. A total of 484 cells asks for 84.
    min_ov_ = 21 * total / 121;
    // The more elongated the reference, the smaller the overlap asked for at a quarter turn. A 10
    // by 30 grid gives 18, so f = 15 and, for a total of 484, low_ = 63; the cap of 21 makes low_
    // equal to min_ov_.
    const int64_t aspect = int64_t{std::min(b.cols, b.rows)} * 54 / std::max(b.cols, b.rows);
    const int64_t f = std::clamp<int64_t>(aspect - 3, 12, 21);
    low_ = f * total / (f + 100);
    if (n_a < kLargeCells) {
        step_ = 2;
        phases_ = 2;
    } else {
        step_ = 3;
        phases_ = 3;
    }
    subsample_ = !(flags_ & QV_SPECTRAL_NO_SUBSAMPLING) && valid_b >= kLargeCells && n_a >= kLargeCells;
    const int64_t fit = int64_t{std::min<uint32_t>(b.cols, p_.w)} * std::min<uint32_t>(b.rows, p_.h);
    // The demanded overlap is zero or larger than the two grids can ever share. Returning true
    // still lets finish report score 0 and an alignment, whereas the empty case above leaves the
    // caller's state untouched.
    skip_ = low_ == 0 || min_ov_ == 0 || min_ov_ > fit;
    if (skip_) return true;

    // Padded rows may be longer than the template's rows of two-byte cells, so the area is cleared
    // first and then filled row by row; otherwise the padding would keep old work area contents.
    const uint32_t stride_b = padded_stride_bytes(cols_b_);
    std::memset(grid_b_, 0, static_cast<size_t>(stride_b) * rows_b_);
    for (uint32_t r = 0; r < rows_b_; ++r)
        std::memcpy(grid_b_ + r * stride_b, b.cells + 2u * r * cols_b_, 2u * cols_b_);
    (void)get_bounding_box(grid_b_, cols_b_, rows_b_, &box_b_, mode_);
    return true;
}

// Overwrites the probe grid and its box, so every score_at after it refers to this rotation and
// shift. The search stages skip a rotation when the returned value is 0.
uint16_t Matcher::resample(int32_t rot, int32_t fx, int32_t fy) {
    const int32_t s = static_cast<int32_t>(p_.scale);
    transform_features(src_, src_cols_, src_rows_, grid_a_, w_, h_, static_cast<int16_t>(rot), fx, fy, s, s);
    return get_bounding_box(grid_a_, w_, h_, &box_a_, mode_);
}

uint32_t Matcher::score_at(int32_t dx, int32_t dy, uint32_t min_overlap, bool subsample) {
    uint32_t score = 0, reserved = 0;
    (void)xcorr_features(grid_b_, cols_b_, rows_b_, &box_b_, grid_a_, w_, h_, &box_a_, dx, dy, &score, &reserved,
                         min_overlap, subsample ? 1 : 0, mult_);
    return score;
}

// Scores the one alignment the caller supplies instead of searching. Adding the centre term turns
// the caller's shift into a grid offset; finish subtracts the same term again.
void Matcher::score_given(qv_spectral_state_t* state) {
    const uint16_t turn = static_cast<uint16_t>(state->rotation * 256u);
    const int64_t c = qv_cos14_(turn), sn = qv_sin14_(turn);
    const int64_t bb = block_b_;
    const int64_t x = centre_term(c, sn, bb, src_cols_, src_rows_, w_, false) + state->dx;
    const int64_t y = centre_term(c, sn, bb, src_cols_, src_rows_, h_, true) + state->dy;
    state->dx = static_cast<int32_t>(x);
    state->dy = static_cast<int32_t>(y);
    // Splits the offset into whole cells and a rest of at most half a cell. With bb = 8, x = 13
    // rounds to 2 cells and leaves (13 - 16) * 32 / 8 = -12, which is 2 - 12/32 = 1.625 cells.
    const int32_t dx = div_round(x, bb), dy = div_round(y, bb);
    const int32_t fx = static_cast<int32_t>((x - dx * bb) * 32 / bb);
    const int32_t fy = static_cast<int32_t>((y - dy * bb) * 32 / bb);
    const int32_t rot = 2 * state->rotation;
    (void)resample(rot, fx, fy);
    uint32_t score = 0, reserved = 0;
    (void)calc_extra_scores(grid_b_, cols_b_, rows_b_, &box_b_, grid_a_, w_, h_, &box_a_, dx, dy, &score, &reserved,
                            mult_, ext_);
    best_ = Best{static_cast<int32_t>(score), rot, dx, dy, fx, fy};
}

bool Matcher::rotation_allowed(int32_t r) const {
    // agree[k] is the overlap of the two orientation histograms with the reference's shifted by k
    // bins. search_ready must have filled both.
    uint32_t agree[kHistBins];
    uint32_t top = 0;
    for (uint32_t k = 0; k < kHistBins; ++k) {
        agree[k] = 0;
        for (uint32_t i = 0; i < kHistBins; ++i) agree[k] += std::min(hist_a_[i], hist_b_[(i + k) % kHistBins]);
        top = std::max(top, agree[k]);
    }
    const bool strict = flags_ & QV_SPECTRAL_STRICT_ROTATIONS;
    // A rotation must reach half of the best agreement, or five sixths when strict: a top of 120
    // gives limits of 60 and 100.
    const uint32_t limit = top * 50 / (strict ? 60 : 100);
    // Wrapping to 8 bits makes the angle repeat every half turn, as orientations without a
    // direction do, so -256 is judged by the same bin as 0.
    if (agree[orientation_bin(num::wrapu8(r))] < limit) return false;

    const uint8_t* ra = p_.a.ref;
    const uint8_t* rb = p_.b.ref;
    // Without reference data in both templates the histogram test decides alone.
    if (!ra || !rb) return true;
    // Both differences are measured as a percentage of the summed spreads; the floor of 1 prevents
    // a division by zero.
    const int32_t spread_dir = std::max(ra[1] + rb[1], 1);
    const int32_t spread_val = std::max(ra[3] + rb[3], 1);
    const int32_t value_term = iabs(ra[2] - rb[2]) * 100 / spread_val;
    // r / 2 brings the rotation to 1/256 turn, and the signed wrap gives the shorter way round:
    // directions 10 and 50 with r = 85 differ by 10 - 50 + 42 = 2.
    const int32_t dir = iabs(num::wrap8(ra[0] - rb[0] + r / 2));
    return dir * 100 / spread_dir + value_term <= (strict ? 90 : 180);
}

void Matcher::coarse() {
    const uint32_t count = (flags_ & QV_SPECTRAL_FULL_TURN) ? 24 : kCoarseRotationsHalf;
    const int32_t w = w_, h = h_, cb = cols_b_, rb = rows_b_;
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t r = kPhi0[i];
        if (!rotation_allowed(r)) continue;
        if (resample(r, 0, 0) == 0) continue;
        // Fewest rows that can hold the overlap at full width: 84 cells over 16 columns need 6. m
        // is at least 1 because search_ready skips the search when min_ov_ is 0.
        const int32_t m = ceil_div(min_ov_, std::min(cb, w));
        const int32_t dy_lo = m - h + 1, dy_hi = rb - m;
        if (dy_lo > dy_hi) continue;
        // Falls linearly from min_ov_ upright to low_ at a quarter turn (128) and rises again to
        // min_ov_ at a half turn. With 84 and 63, r = 64 asks for 63 + 10 = 73.
        const int64_t min_ov_r = low_ + ((iabs(128 - iabs(r)) * (min_ov_ - low_)) >> 7);
        const uint32_t ov = static_cast<uint32_t>(min_ov_r);
        // Shifts the first dx from row to row, by 1, 2, 0 with three phases, so the sampled points
        // are staggered rather than lined up in columns.
        int32_t phase = 1 % phases_;
        for (int32_t dy = dy_lo; dy <= dy_hi; dy += step_, phase = (phase + 1) % phases_) {
            // Rows shared by the two bounding boxes, measured in each grid's own coordinates; a
            // negative count means a gap between them.
            const int32_t rows_meet =
                std::min(box_b_.max_row + 1 - std::max<int32_t>(box_a_.min_row + dy, box_b_.min_row),
                         box_a_.max_row + 1 - std::max<int32_t>(box_b_.min_row - dy, box_a_.min_row));
            if (rows_meet < 0) continue;
            const int32_t rows_ov = std::min({dy + h, rb - dy, std::min(rb, h)});
            // Fewest columns needed with the rows available at this dy. The limits on dy keep
            // rows_ov at 1 or more, so the division is sound.
            const int32_t mc = ceil_div(min_ov_r, rows_ov);
            const int32_t dx_lo = mc - w, dx_hi = cb - mc;
            const bool dy_inside = m - h <= dy && dy < rb - m;
            // Two steps apart, neighbouring lattice points share a neighbour:
            // it was scored, and taken if it led, the first time.
            int32_t scored_right = INT32_MIN;
            for (int32_t dx = dx_lo + phase; dx <= dx_hi; dx += step_) {
                const uint32_t score = score_at(dx, dy, ov, subsample_);
                // Neighbours are tried only around points above 80% of the best so far: against a
                // best of 1000, 800 is passed over and 801 is followed up.
                if (int64_t{score} * 100 <= int64_t{best_.score} * 80) continue;
                take(score, r, dx, dy);
                for (const int32_t nx : {dx - 1, dx + 1})
                    if (dx_lo <= nx && nx < dx_hi && dy_inside && nx != scored_right) {
                        take(score_at(nx, dy, ov, subsample_), r, nx, dy);
                        scored_right = nx;
                    }
                for (const int32_t ny : {dy - 1, dy + 1})
                    if (dx_lo <= dx && dx < dx_hi && m - h <= ny && ny < rb - m)
                        take(score_at(dx, ny, ov, subsample_), r, dx, ny);
            }
        }
    }
}

// Tries five rotations and 25 offsets around the coarse result. The centre is copied first because
// take moves best_ during the loops. If the coarse stage found nothing, this searches around
// rotation 0 and offset 0.
bool Matcher::fine_rotations() {
    const int32_t r0 = best_.rot, dx0 = best_.dx, dy0 = best_.dy;
    const int64_t ar = iabs(r0);
    // Unlike the coarse rule, this one keeps falling up to a half turn: 84 and 63 at 64 give 78.
    // Coarse rotations reach at most 256, so neither weight turns negative.
    min_ov1_ = (min_ov_ * (256 - ar) + low_ * ar) >> 8;
    for (const int8_t off : kPhi1) {
        const int32_t r = r0 + off;
        if (resample(r, 0, 0) == 0) continue;
        for (int32_t dy = dy0 - kFineWindow; dy <= dy0 + kFineWindow; ++dy)
            for (int32_t dx = dx0 - kFineWindow; dx <= dx0 + kFineWindow; ++dx)
                if (take(score_at(dx, dy, static_cast<uint32_t>(min_ov1_), subsample_), r, dx, dy) && accepted())
                    return true;
    }
    return false;
}

// Switches all geometry to the tripled grids and overwrites the coarse ones in the work area. It
// must follow fine_rotations, whose best_ and min_ov1_ it converts.
void Matcher::to_fine_grids() {
    src_ = p_.a.fine;
    src_cols_ = static_cast<uint8_t>(3 * p_.a.cols);
    src_rows_ = static_cast<uint8_t>(3 * p_.a.rows);
    w_ = static_cast<uint8_t>(3 * p_.w);
    h_ = static_cast<uint8_t>(3 * p_.h);
    cols_b_ = static_cast<uint8_t>(3 * p_.b.cols);
    rows_b_ = static_cast<uint8_t>(3 * p_.b.rows);
    block_b_ = p_.b.block / 3;
    mult_ = multiplier(p_.a.dpi, block_b_) + 1;
    // One coarse cell covers 3 by 3 fine cells.
    min_ov1_ *= 9;
    // The middle of the three fine offsets that belong to a coarse one: 4 becomes 13, and a radius
    // of 1 then covers 12 to 14.
    best_.dx = 3 * best_.dx + 1;
    best_.dy = 3 * best_.dy + 1;

    grid_a_ = work_;
    grid_b_ = work_ + padded_bytes(w_, h_);
    const uint32_t stride_b = padded_stride_bytes(cols_b_);
    std::memset(grid_b_, 0, static_cast<size_t>(stride_b) * rows_b_);
    for (uint32_t r = 0; r < rows_b_; ++r)
        std::memcpy(grid_b_ + r * stride_b, p_.b.fine + 2u * r * cols_b_, 2u * cols_b_);
    (void)get_bounding_box(grid_b_, cols_b_, rows_b_, &box_b_, mode_);
}

bool Matcher::final_rotations() {
    const int32_t radius = p_.fine && (flags_ & QV_SPECTRAL_WIDE_FINE_RADIUS) ? 2 : 1;
    // This stage scores without subsampling and possibly on other grids, so the earlier score is
    // no yardstick and is dropped; rotation and offset stay as the centre.
    best_.score = 0;
    const int32_t r1 = best_.rot, dx1 = best_.dx, dy1 = best_.dy;
    for (const int8_t off : kPhi2) {
        const int32_t r = r1 + off;
        if (resample(r, 0, 0) == 0) continue;
        for (int32_t dy = dy1 - radius; dy <= dy1 + radius; ++dy)
            for (int32_t dx = dx1 - radius; dx <= dx1 + radius; ++dx)
                if (take(score_at(dx, dy, static_cast<uint32_t>(min_ov1_), false), r, dx, dy) && accepted())
                    return true;
    }
    return false;
}

// Shifts the probe by 0 or 16/32 cell each way in x and y while rotation and whole offset stay
// fixed.
bool Matcher::half_cells() {
    for (const int8_t fy : kSubXY3)
        for (const int8_t fx : kSubXY3) {
            if (resample(best_.rot, fx, fy) == 0) continue;
            const uint32_t score = score_at(best_.dx, best_.dy, static_cast<uint32_t>(min_ov1_), false);
            if (static_cast<int32_t>(score) <= best_.score) continue;
            best_.score = static_cast<int32_t>(score);
            best_.fx = fx;
            best_.fy = fy;
            if (accepted()) return true;
        }
    return false;
}

// half_cells leaves the last shift it tried in the probe grid, so the best one is resampled first.
// The score is discarded; the call is made for what goes to ext_.
void Matcher::extra_statistics() {
    (void)resample(best_.rot, best_.fx, best_.fy);
    uint32_t score = 0, reserved = 0;
    (void)calc_extra_scores(grid_b_, cols_b_, rows_b_, &box_b_, grid_a_, w_, h_, &box_a_, best_.dx, best_.dy, &score,
                            &reserved, mult_, ext_);
}

// A stage that reaches the threshold ends the search at once, leaving the geometry at that stage's
// cell size, which finish then uses.
void Matcher::search() {
    coarse();
    if (fine_rotations()) return;
    if (p_.fine) to_fine_grids();
    if (final_rotations()) return;
    if (half_cells()) return;
    if (ext_) extra_statistics();
}

void Matcher::finish(uint32_t level, uint16_t* result, uint32_t* decision, qv_spectral_state_t* state) const {
    const uint32_t best = static_cast<uint32_t>(best_.score);
    // Decided on the raw score, before the quality scaling below; level 0 asks for no decision.
    if (decision) *decision = level == 0 ? 0 : (threshold_ < best ? 1 : 2);
    if (result) {
        if (flags_ & QV_SPECTRAL_RAW_SCORE) {
            result[0] = static_cast<uint16_t>(std::min<uint32_t>(best, UINT16_MAX));
        } else {
            const int32_t q = std::max(p_.a.quality, p_.b.quality);
            // The better of the two qualities sets the scale. 90 gives 55 and a factor of 1; 75 or
            // less is held at 40 and raises the score by about 17%; 100 gives 65 and lowers it by
            // about 8%.
            const uint32_t qq = static_cast<uint32_t>(std::max(q - kQualityOffset, kQualityFloor));
            const uint64_t v = uint64_t{qv_sqrt_32(kQualityScaleNum)} * best / qv_sqrt_32(qq * 1024);
            result[0] = static_cast<uint16_t>(std::min<uint64_t>(v, UINT16_MAX));
        }
    }
    if (!state) return;
    state->rotation = num::wrapu8(best_.rot / 2);
    // The table angle has 65536 steps per turn, so 1/512 turn is 128 steps. The unsigned cast lets
    // negative rotations wrap: -256 becomes 32768, a half turn.
    const uint16_t turn = static_cast<uint16_t>(static_cast<uint32_t>(best_.rot * 128));
    const int64_t c = qv_cos14_(turn), sn = qv_sin14_(turn);
    const int64_t bb = block_b_;
    const int64_t x = bb * (best_.fx + 32 * int64_t{best_.dx}) / 32;
    const int64_t y = bb * (best_.fy + 32 * int64_t{best_.dy}) / 32;
    const int64_t rx = centre_term(c, sn, bb, src_cols_, src_rows_, w_, false);
    const int64_t ry = centre_term(c, sn, bb, src_cols_, src_rows_, h_, true);
    // Removes the centre term and converts reference pixels to 500 dpi: 40 pixels at 400 dpi
    // become 50.
    state->dx = static_cast<int32_t>((x - rx) * 500 / p_.b.dpi);
    state->dy = static_cast<int32_t>((y - ry) * 500 / p_.b.dpi);
}

}  // namespace

}  // namespace qv::spectral

using namespace qv::spectral;

extern "C" uint32_t qv_spectral_match(void* work, uint16_t work_size, const uint8_t* a, uint16_t length_a,
                                      const uint8_t* b, uint16_t length_b, uint32_t level, uint16_t* result,
                                      uint32_t* decision, qv_spectral_state_t* state, uint32_t flags) {
    // Outputs are cleared before any check, so an early return leaves score 0 and no decision.
    if (decision) *decision = 0;
    if (result) result[0] = 0;
    if (level > 12) return kBad;
    Plan plan;
    switch (plan_pair(a, length_a, b, length_b, flags, &plan)) {
        // Passes on the reference's own parse error; a pair refused for its size has b_code kOk
        // and yields kBad.
        case PlanStatus::malformed: return plan.b_code != kOk ? plan.b_code : kBad;
        case PlanStatus::empty: return kOk;
        case PlanStatus::ok: break;
    }
    if (!work || work_size < plan.need) return kBad;

    uint16_t* ext = nullptr;
    // The caller requests the longer result by presetting words 1 and 2. Without the flag only
    // result[0] is touched, so one word is then enough.
    if ((flags & QV_SPECTRAL_EXTENDED_RESULT) && result && result[1] == kExtLastWord && result[2] == 0) {
        result[2] = 1;
        ext = result;
    }
    Matcher m(plan, static_cast<uint8_t*>(work), flags, level_threshold(level, flags), ext);
    m.setup_grids();
    if (!m.search_ready()) return kOk;
    if (!m.skip_search()) {
        if ((flags & QV_SPECTRAL_SCORE_GIVEN_ALIGNMENT) && state) m.score_given(state);
        else m.search();
    }
    m.finish(level, result, decision, state);
    return kOk;
}
