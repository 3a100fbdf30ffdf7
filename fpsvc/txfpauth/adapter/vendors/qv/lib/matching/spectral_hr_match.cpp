// High-resolution spectral matcher: from a seed alignment, local hill
// climbing over rotation and shift on an orientation-and-frequency
// correlation of the two cell grids, then the 27 scores of the best
// alignment. Resampled grids of the first template depend only on rotation
// and sub-cell shift, so they are cached; recent candidates are remembered
// in a small ring so they are not correlated twice.
#include <cstring>

#include "bal_image.h"
#include "fx_alloc.h"
#include "qv_math.h"
#include "qv_probe_memo.h"
#include "qv_returncodes.h"
#include "qv_spectral_hr.h"
#include "spectral_hr_internal.h"
#include "spectral_hr_match.h"
#include "spectral_pair_sums.h"
#include "spectral_resample_run.h"

namespace qv::spectral_hr {

namespace {
// Rounds towards minus infinity, where plain division would round towards zero: -1 gives -1, -32
// gives -1, -33 gives -2 and 31 gives 0.
int64_t floor_cells(int64_t v) { return v >= 0 ? v / 32 : -((-v + 31) / 32); }
}  // namespace

// Finds the cells of the resampled grid that can overlap the second grid at some shift within the
// radius of the seed. The offsets must be formed exactly as in xcorr_features_hr, or the search
// would read cells that were cleared instead of resampled.
Box readable_box(int32_t side, int32_t rows, int32_t cols, int32_t seed_x, int32_t seed_y, int32_t shift_radius) {
    const int64_t r = shift_radius > 0 ? shift_radius : 0;
    const auto clamp = [side](int64_t v) { return static_cast<int32_t>(v < 0 ? 0 : v > side ? side : v); };
    const auto span = [&](int32_t at, int32_t other, int32_t* lo, int32_t* hi) {
        // With side 40, 20 rows, a seed of 0 and a radius of 64, the centre is 10 and the offsets
        // run from -12 to -8, which makes rows 8 to 32 readable.
        const int64_t centre = (int64_t{side} - other) / 2;
        const int64_t o_min = floor_cells(int64_t{at} - r) - centre, o_max = floor_cells(int64_t{at} + r) - centre;
        *lo = clamp(-o_max);
        *hi = clamp(int64_t{other} - o_min);
        // Shifts that leave no overlap give an empty span instead of an inverted one.
        if (*hi < *lo) *hi = *lo;
    };
    Box box;
    span(seed_y, rows, &box.row0, &box.row1);
    span(seed_x, cols, &box.col0, &box.col1);
    return box;
}

// Sets up the map from destination cells back to source cells, both grids turned about their
// centres. Source positions are in 1/4096 cell and shifts in 1/32 cell.
void AlignMatrix::init(int32_t rows, int32_t cols, int32_t dst_rows, int32_t dst_cols, int32_t rotation, int32_t x,
                       int32_t y) {
    // A rotation unit is 1/512 turn, so 512 units make the full 65536; the cast wraps negative
    // rotations, -1 becoming 65408.
    const uint16_t angle = static_cast<uint16_t>(rotation * 128);
    c = 8 * int64_t{qv_cos14_(angle)} / 32;
    s = 8 * int64_t{qv_sin14_(angle)} / 32;
    // Just the sub-cell part of the shift enters. The whole cells are applied in
    // xcorr_features_hr, which lets one resampled grid serve many candidates.
    const int64_t x0 = sub_cell(x) + int64_t{dst_cols - 1} * 16, y0 = sub_cell(y) + int64_t{dst_rows - 1} * 16;
    // Without rotation or shift, 10 source columns in 20 destination columns start at -20480,
    // which is -5 cells, so destination column 5 shows source column 0.
    u_start = int64_t{cols - 1} * 2048 - (c * x0 + s * y0) / 32;
    v_start = int64_t{rows - 1} * 2048 + (s * x0 - c * y0) / 32;
}

namespace {

// Every row of the grid in one dispatched call.
struct ResampleRows {
    struct Job {
        qv::spectral::ResampleSource src;
        AlignMatrix m;
        Box box;
        int32_t side = 0;
        std::ptrdiff_t stride = 0;
        uint8_t* grid = nullptr;
        uint8_t turn = 0;

        // The source position steps by (c, -s) along a row: the terms of
        // source_col and source_row.
        int64_t u(int32_t i) const { return m.u_start + int64_t{i} * m.s + 2048; }
        // One row down moves the source by (s, c). The 2048 is half a cell, so dropping the low 12
        // bits of the position gives the nearest cell.
        int64_t v(int32_t i) const { return m.v_start + int64_t{i} * m.c + 2048; }
        // Clears the cells of a row outside its run [j0, j1) and the padding.
        void clear_outside(uint8_t* row, int32_t j0, int32_t j1) const {
            std::memset(row, 0, 2 * std::size_t(j0));
            // The tail reaches to the stride. A side of 5 has a stride of 16, so a run from 1 to 4
            // clears bytes 0 to 1 and 8 to 15.
            std::memset(row + 2 * std::size_t(j1), 0, std::size_t(stride) - 2 * std::size_t(j1));
        }
    };

    BAL_KERNEL static void run(const Job* job) {
        // A local copy, because stores through the byte pointer grid could alias the job and force
        // its fields to be read again.
        const Job k = *job;
        for (int32_t i = 0; i < k.side; ++i) {
            uint8_t* row = k.grid + i * k.stride;
            // Rows outside the box are cleared, since the buffer may still hold the grid of an
            // earlier cache entry.
            if (i < k.box.row0 || i >= k.box.row1) {
                std::memset(row, 0, std::size_t(k.stride));
                continue;
            }
            int32_t j0 = 0, j1 = 0;
            qv::spectral::resample_run(k.src, k.u(i), k.v(i), k.m.c, -k.m.s, k.box.col0, k.box.col1, k.turn, row, &j0,
                                       &j1);
            k.clear_outside(row, j0, j1);
        }
    }
};

#if BAL_X86_DISPATCH
// ResampleRows with the cells gathered, the whole loop built for AVX2 (code
// built for the baseline cannot take a gather inline).
static_assert(QV_SPECTRAL_HR_CELL_BYTES >= 4, "an unguarded gather reads a cell's first four bytes");

// Zeroes n bytes from p in stores that overlap rather than stop short: a
// row costs a few stores where two library calls cost more.
BAL_TARGET_AVX2 inline void clear_bytes(uint8_t* p, std::size_t n) {
    if (n >= 32) {
        const __m256i zero = _mm256_setzero_si256();
        // Stops before the last 32 bytes, which the final store covers with overlap: 40 bytes take
        // stores at 0 and 8, 32 bytes just the final one.
        for (std::size_t o = 0; o + 32 < n; o += 32) _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + o), zero);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + n - 32), zero);
    } else if (n >= 16) {
        const __m128i zero = _mm_setzero_si128();
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), zero);
        // For 20 bytes the two stores cover 0 to 15 and 4 to 19.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + n - 16), zero);
    } else {
        std::memset(p, 0, n);
    }
}

// Each row is cleared whole and its run then written over the zeros.
BAL_TARGET_AVX2 void resample_rows_gather(const ResampleRows::Job* job) {
    const ResampleRows::Job k = *job;
    for (int32_t i = 0; i < k.side; ++i) {
        uint8_t* row = k.grid + i * k.stride;
        clear_bytes(row, std::size_t(k.stride));
        if (i < k.box.row0 || i >= k.box.row1) continue;
        int32_t j0 = 0, j1 = 0;
        qv::spectral::resample_run_gather<false>(k.src, k.u(i), k.v(i), k.m.c, -k.m.s, k.box.col0, k.box.col1, k.turn,
                                                 row, &j0, &j1);
    }
}
#endif

}  // namespace

// Fills side x side two-byte cells with the first template turned and shifted by its sub-cell
// part. The grid must hold side * stride bytes; with a side of 0 or less it is left untouched.
void resample_box(const qv_spectral_hr_template_t* a, int32_t rotation, int32_t x, int32_t y, const Box& box,
                  int32_t side, std::ptrdiff_t stride, uint8_t* grid) {
    if (side <= 0) return;
    // The box is limited to the grid and an inverted one becomes empty, so the row loops can rely
    // on 0 <= start <= end <= side.
    const auto clamp = [side](int32_t v) { return v < 0 ? 0 : v > side ? side : v; };
    ResampleRows::Job job;
    job.src = qv::spectral::ResampleSource{a->cells, a->rows, a->cols, QV_SPECTRAL_HR_CELL_BYTES};
    job.m.init(a->rows, a->cols, side, side, rotation, x, y);
    job.box.row0 = clamp(box.row0), job.box.row1 = clamp(box.row1);
    job.box.col0 = clamp(box.col0), job.box.col1 = clamp(box.col1);
    if (job.box.row1 < job.box.row0) job.box.row1 = job.box.row0;
    if (job.box.col1 < job.box.col0) job.box.col1 = job.box.col0;
    // Orientations are doubled directions with 256 steps per half turn, so one rotation unit of
    // 1/512 turn is one orientation step, and the cast to a byte wraps at the half turn.
    job.side = side, job.stride = stride, job.grid = grid, job.turn = static_cast<uint8_t>(rotation);
#if BAL_X86_DISPATCH
    if (bal::simd::active() != bal::simd::Target::kBaseline) return resample_rows_gather(&job);
#endif
    bal::simd::run_baseline<ResampleRows>(static_cast<const ResampleRows::Job*>(&job));
}

namespace {

// Enough for a climbing pass. Whole-cell steps keep the sub-cell shift, so 27 neighbours share 3
// grids; half-cell steps have two sub-cell values per axis, so they need 3 * 4 = 12.
constexpr uint32_t kCacheEntries = 32;
constexpr uint32_t kVisitedKeys = 16;
constexpr int32_t kClimbPasses = 5;
constexpr int32_t kAgreementRange = 21;  // orientation and frequency, in the search
// Overlaps with fewer pairs are scored as if they had 20, which keeps a few good cells from
// winning.
constexpr uint32_t kMinWeightingPairs = 20;
constexpr uint32_t kScoreMultiplier = 59;

// Rotation in 1/512 turn, left unwrapped so it may be negative; x and y in 1/32 cell. The count is
// the number of cell pairs behind the score.
struct Candidate {
    int32_t rotation = 0, x = 0, y = 0;
    uint32_t score = 0, count = 0;
};

// A grid of 2-byte cells (orientation, frequency).
struct Grid {
    uint8_t* cells = nullptr;
    int32_t rows = 0, cols = 0, stride = 0;
    const uint8_t* at(int32_t r, int32_t c) const { return cells + std::size_t(r) * stride + 2 * std::size_t(c); }
};

// Row bytes rounded up to a multiple of 8: 5 columns need 10 bytes and get 16.
constexpr int32_t grid_stride(int32_t cols) { return (2 * cols + 7) & ~7; }

struct CacheEntry {
    uint64_t key = 0;
    Grid grid;
};

// The first template resampled per rotation and sub-cell shift. Only the
// cells inside the box are resampled, the others cleared: the search reads
// no other.
class GridCache {
public:
    GridCache(const qv_spectral_hr_template_t* a, int32_t side, const Box& box) : a_(a), side_(side), box_(box) {}
    GridCache(const GridCache&) = delete;
    GridCache& operator=(const GridCache&) = delete;
    ~GridCache() { fx_free(memory_); }

    bool allocate() {
        const std::size_t grid_bytes = std::size_t(grid_stride(side_)) * std::size_t(side_);
        // One block serves the whole cache. An empty grid still asks for a byte per entry, so a
        // null result means that memory ran out.
        memory_ = static_cast<uint8_t*>(fx_malloc(kCacheEntries * (grid_bytes ? grid_bytes : 1)));
        if (!memory_) return false;
        for (uint32_t i = 0; i < kCacheEntries; ++i)
            entries_[i].grid = Grid{memory_ + i * grid_bytes, side_, side_, grid_stride(side_)};
        return true;
    }

    // The entries hold distinct keys, so the order of the scan does not
    // matter; the oldest is replaced.
    const Grid& get_active_entry(const Candidate& k) {
        // Five bits for each sub-cell shift, the rotation above them. Rotation 3 with x = 40 and y
        // = -16 has the sub-cell parts 8 and 16 and the key 3072 + 256 + 16 = 3344.
        const uint64_t key = uint64_t{static_cast<uint32_t>(k.rotation)} << 10 |
                             static_cast<uint32_t>(sub_cell(k.x)) << 5 | static_cast<uint32_t>(sub_cell(k.y));
        // Limited to the filled entries, because the initial key 0 is also the real key of
        // rotation 0 without a sub-cell shift.
        for (uint32_t i = 0; i < filled_; ++i)
            if (entries_[i].key == key) {
                ++hits_;
                return entries_[i].grid;
            }
        ++misses_;
        // Replacement goes round in turn, so a returned grid is overwritten at the 32nd later
        // miss; callers use it at once.
        CacheEntry& e = entries_[next_];
        next_ = (next_ + 1) % kCacheEntries;
        if (filled_ < kCacheEntries) ++filled_;
        e.key = key;
        transform_features_hr(k, &e.grid);
        return e.grid;
    }

private:
    void transform_features_hr(const Candidate& k, Grid* g) const {
        resample_box(a_, k.rotation, k.x, k.y, box_, g->rows, g->stride, g->cells);
    }

    const qv_spectral_hr_template_t* a_;
    int32_t side_;
    Box box_;
    uint8_t* memory_ = nullptr;
    CacheEntry entries_[kCacheEntries];
    uint32_t filled_ = 0, next_ = 0;
    uint32_t hits_ = 0, misses_ = 0;
};

class VisitedRing {
public:
    VisitedRing(const Candidate& seed) : seed_(seed) {
        // Marks a free slot. Real keys stay at 0 or above as long as a candidate is within 32
        // rotation units and 32 half cells of the seed.
        for (int32_t& k : keys_) k = -1;
    }
    // true when the candidate was seen lately; otherwise it is remembered.
    bool is_already_visited(const Candidate& k) {
        // Packs the offsets from the seed into one number, shifts counted in half cells. A
        // rotation of +1, y of +16 and x of -16 give 64 * (64 + 1 + 2080) + 31 = 137311.
        const int32_t key =
            64 * (64 * (k.rotation - seed_.rotation) + (k.y - seed_.y) / 16 + 2080) + (k.x - seed_.x) / 16 + 32;
        for (int32_t v : keys_)
            if (v == key) return true;
        keys_[next_] = key;
        next_ = (next_ + 1) % kVisitedKeys;
        return false;
    }

private:
    Candidate seed_;
    int32_t keys_[kVisitedKeys];
    uint32_t next_ = 0;
};

// Correlation of the resampled first grid (side M) with the second grid at
// the candidate's whole-cell shift.
void xcorr_features_hr(const Grid& b, const Grid& a, Candidate* k) {
    // Cell (i, j) of the first grid meets cell (i + oy, j + ox) of the second; subtracting half
    // the size difference makes shift 0 mean that the centres coincide.
    const int32_t ox = whole_cells(k->x) - (a.cols - b.cols) / 2;
    const int32_t oy = whole_cells(k->y) - (a.rows - b.rows) / 2;
    // Overlapping rows. With 40 rows against 20 and a shift of 2 cells, oy is -8 and rows 8 to 27
    // take part.
    const int32_t i0 = oy < 0 ? -oy : 0, i1 = a.rows < b.rows - oy ? a.rows : b.rows - oy;
    const int32_t j0 = ox < 0 ? -ox : 0, j1 = a.cols < b.cols - ox ? a.cols : b.cols - ox;
    qv::spectral::PairSums sums;
    // Without overlap the sums stay at zero, and the candidate leaves below with count and score
    // 0.
    if (i0 < i1 && j0 < j1)
        qv::spectral::add_pair_sums_rows(a.at(i0, j0), a.stride, b.at(i0 + oy, j0 + ox), b.stride, i1 - i0, j1 - j0, 1,
                                         &sums);
    const uint64_t sum = sums.weight;
    const uint32_t n = sums.pairs;
    k->count = n;
    k->score = 0;
    if (n == 0) return;
    const uint32_t nw = n > kMinWeightingPairs ? n : kMinWeightingPairs;
    // The gain grows with the fourth root of the pairs, so a larger overlap wins at equal
    // agreement: 100 pairs give 194 and 1600 pairs 388.
    const uint64_t g = qv_sqrt_32(qv_sqrt_32(4096 * nw) * kScoreMultiplier);
    // The mean agreement per pair, scaled so that a mean weight of 21 * 21 = 441 becomes 32768.
    const uint64_t s = sum * 32768 / (uint64_t{nw} * kAgreementRange * kAgreementRange);
    k->score = static_cast<uint32_t>(g * (s / 2));
}

class Search {
public:
    Search(const Grid& b, GridCache* cache, const Candidate& seed, const MatchParams& p)
        : b_(b), cache_(cache), seed_(seed), p_(p), visited_(seed) {}

    Candidate run() {
        // The seed is scored without the pair minimum, so it remains the result when no other
        // candidate is accepted.
        best_ = seed_;
        xcorr_features_hr(b_, cache_->get_active_entry(best_), &best_);
        // Rotations are swept at the seed's shift first, so the climb starts from a good angle;
        // the seed's own is already scored.
        for (int32_t d = -p_.rotation_radius; d <= p_.rotation_radius; ++d)
            if (d != 0) try_candidate(seed_.rotation + d, seed_.x, seed_.y);
        // A step of 32 is one whole cell, the later 16 half a cell. The coarse climb reuses cached
        // grids, and the fine one starts where it ended.
        climb(32, true);
        climb(16, false);
        return best_;
    }

private:
    bool allowed(const Candidate& k) {
        // The seed is not in the ring, so it is turned away here instead.
        if (k.rotation == seed_.rotation && k.x == seed_.x && k.y == seed_.y) return false;
        if (distance(k.rotation, seed_.rotation) > p_.rotation_radius) return false;
        if (distance(k.x, seed_.x) > p_.shift_radius || distance(k.y, seed_.y) > p_.shift_radius) return false;
        // Asked last because the question also records the key; a candidate outside the radii
        // would otherwise use up one of the 16 slots.
        return !visited_.is_already_visited(k);
    }
    static int64_t distance(int32_t a, int32_t b) { return a > b ? int64_t{a} - b : int64_t{b} - a; }

    // true when the candidate became the best.
    bool try_candidate(int32_t rotation, int32_t x, int32_t y) {
        Candidate k;
        k.rotation = rotation, k.x = x, k.y = y;
        if (!allowed(k)) return false;
        xcorr_features_hr(b_, cache_->get_active_entry(k), &k);
        // A tie keeps the earlier candidate, so the order of the tries decides between equals and
        // the climb cannot circle among them.
        if (int64_t{k.count} < p_.min_pairs || k.score <= best_.score) return false;
        best_ = k;
        return true;
    }

    // Passes of the 27 neighbours of the best so far at the given step; the
    // whole-cell order visits the row of the centre first.
    void climb(int32_t step, bool whole_cells_order) {
        static constexpr int32_t kWholeRows[3] = {0, -1, 1};
        static constexpr int32_t kWholeCols[3] = {0, -1, 1};
        static constexpr int32_t kHalf[3] = {-1, 0, 1};
        const int32_t* rows = whole_cells_order ? kWholeRows : kHalf;
        const int32_t* cols = whole_cells_order ? kWholeCols : kHalf;
        for (int32_t pass = 0; pass < kClimbPasses; ++pass) {
            // The centre stays fixed for the pass even when best_ changes midway; the next pass
            // starts from the new best.
            const Candidate centre = best_;
            bool improved = false;
            for (int32_t dr = -1; dr <= 1; ++dr)
                for (int32_t gy = 0; gy < 3; ++gy)
                    for (int32_t gx = 0; gx < 3; ++gx)
                        improved |=
                            try_candidate(centre.rotation + dr, centre.x + cols[gx] * step, centre.y + rows[gy] * step);
            if (!improved) return;
        }
    }

    const Grid& b_;
    GridCache* cache_;
    Candidate seed_;
    const MatchParams& p_;
    VisitedRing visited_;
    Candidate best_;
};

bool read_params(const int16_t* raw, MatchParams* p) {
    // Without raw parameters the values p already holds stay in force. The list of pointers fixes
    // the order of the caller's array, so reordering it changes what callers pass.
    if (raw) {
        int32_t* fields[QV_SPECTRAL_HR_MATCH_PARAMS] = {&p->min_dominance,   &p->coherence_range, &p->strength_range,
                                                        &p->rotation_radius, &p->shift_radius,    &p->grid_scale,
                                                        &p->min_pairs,       &p->frequency_range, &p->orientation_range,
                                                        &p->dominance_range, &p->contrast_range};
        for (uint32_t i = 0; i < QV_SPECTRAL_HR_MATCH_PARAMS; ++i) *fields[i] = raw[i];
    }
    // Radii, minimum dominance and minimum pairs are not tested. A negative radius rejects every
    // neighbour in allowed, and the seed alone remains.
    return p->coherence_range > 0 && p->strength_range > 0 && p->grid_scale > 0 && p->frequency_range > 0 &&
           p->orientation_range > 0 && p->dominance_range > 0 && p->contrast_range > 0;
}

// Offsets are stored as bytes: 250 is read as -6.
int32_t signed_byte(uint8_t v) { return static_cast<int8_t>(v); }

// Column (x) and row (y) terms of turning a grid about its centre, as used
// by both conversions.
struct CentreTurn {
    int64_t x, y;
};
// How far the grid's centre moves when it is turned about the origin, in 1/256 pixel; it converts
// between turning about the origin and about the centre. For 10 x 10 cells of 16 pixels a quarter
// turn gives x = -40704, that is -159 pixels, and y = 0.
CentreTurn centre_turn(uint16_t angle, int32_t cell, const qv_spectral_hr_template_t* b) {
    const int64_t c14 = qv_cos14_(angle), s14 = qv_sin14_(angle);
    const int64_t cb = int64_t{cell} * b->cols - 1, rb = int64_t{cell} * b->rows - 1;
    return {(c14 * cb - s14 * rb - 16384 * cb) / 128, (c14 * rb + s14 * cb - 16384 * rb) / 128};
}

Candidate seed_candidate(const qv_spectral_hr_template_t* a, const qv_spectral_hr_template_t* b,
                         qv_spectral_state_t* st) {
    const int64_t c = qv_cos_(st->rotation), sn = qv_sin_(st->rotation);
    const int64_t xa = signed_byte(a->col_offset), ya = signed_byte(a->row_offset);
    const int64_t xb = signed_byte(b->col_offset), yb = signed_byte(b->row_offset);
    // Moves the shift from the original images to the fitted ones: the first template's offset is
    // turned along and added, the second's is subtracted.
    const int64_t dx = st->dx + ((xa * c - ya * sn) >> 14) - xb;
    const int64_t dy = st->dy + ((xa * sn + ya * c) >> 14) - yb;
    // The caller's state is changed here already, before the search, and is set again by
    // write_alignment.
    st->dx = static_cast<int32_t>(dx);
    st->dy = static_cast<int32_t>(dy);
    const int32_t cell = b->block_size;
    const CentreTurn t = centre_turn(static_cast<uint16_t>(st->rotation * 256), cell, b);
    Candidate k;
    // The state counts 256 steps per turn, the search 512.
    k.rotation = 2 * st->rotation;
    // From 1/256 pixel to 1/32 pixel, then to 1/32 cell: without rotation a shift of 8 pixels with
    // 16 pixel cells gives 2048 / 8 / 16 = 16, half a cell.
    k.x = static_cast<int32_t>(((t.x + 256 * dx) / 8) / cell);
    k.y = static_cast<int32_t>(((t.y + 256 * dy) / 8) / cell);
    return k;
}

void write_alignment(const qv_spectral_hr_template_t* a, const qv_spectral_hr_template_t* b, const Candidate& k,
                     qv_spectral_state_t* st) {
    const int32_t cell = b->block_size;
    // An odd search rotation loses its half step here, and -2 becomes 255. The centre term below
    // still uses the full search rotation.
    st->rotation = static_cast<uint8_t>(k.rotation / 2);
    const CentreTurn t = centre_turn(static_cast<uint16_t>(k.rotation * 128), cell, b);
    const int64_t tx = t.x * 32 / cell, ty = t.y * 32 / cell;
    // The reverse of the conversion in seed_candidate: x = 16 with 16 pixel cells gives 16 * 4096
    // / 8192 = 8 pixels.
    const int64_t gx = cell * (256 * int64_t{k.x} - tx) / 8192, gy = cell * (256 * int64_t{k.y} - ty) / 8192;
    const int64_t c = qv_cos_(st->rotation), sn = qv_sin_(st->rotation);
    const int64_t xa = signed_byte(a->col_offset), ya = signed_byte(a->row_offset);
    const int64_t xb = signed_byte(b->col_offset), yb = signed_byte(b->row_offset);
    st->dx = static_cast<int32_t>(xb + gx - ((xa * c - ya * sn) >> 14));
    st->dy = static_cast<int32_t>(yb + gy - ((xa * sn + ya * c) >> 14));
}

// The second template decoded, with its cells laid out as a grid: what a
// verification derives from its probe once.
struct Decoded {
    qv_spectral_hr_template_t* t = nullptr;
    bal_image_t* grid = nullptr;
};

// Has the signature the probe memo expects for dropping a value, and accepts null because
// DecodedOwner may own nothing.
void drop_decoded(void* p) {
    auto* d = static_cast<Decoded*>(p);
    if (!d) return;
    bal_image_delete(d->grid);
    qv_spectral_hr_destroy_template(d->t);
    fx_free(d);
}

struct DecodedOwner {
    Decoded* d = nullptr;
    DecodedOwner(const DecodedOwner&) = delete;
    DecodedOwner& operator=(const DecodedOwner&) = delete;
    explicit DecodedOwner(Decoded* p) : d(p) {}
    ~DecodedOwner() { drop_decoded(d); }
};

// Decodes b and lays out its grid. Without memory for the grid the result
// holds none, and the match says so where it needs it.
uint32_t decode_second(const uint8_t* data, uint16_t length, Decoded** out) {
    *out = nullptr;
    qv_spectral_hr_template_t* t = nullptr;
    const uint32_t rc = spectral_hr_template_decode(data, length, &t);
    // Takes the template before the result is checked, so each later return releases it until
    // release() below.
    TemplateOwner own(t);
    if (rc != QVI_OK) return rc;
    auto* d = static_cast<Decoded*>(fx_calloc(1, sizeof(Decoded)));
    if (!d) return QVI_NO_MEMORY;
    DecodedOwner own_d(d);
    // Uses the stride rule of the cached grids. The correlation needs orientation and frequency
    // alone, so two of the cell's components are copied.
    d->grid = bal_image_create_ex(t->rows, t->cols, 2, grid_stride(t->cols));
    for (uint32_t r = 0; d->grid && r < t->rows; ++r)
        for (uint32_t c = 0; c < t->cols; ++c) {
            auto* g = static_cast<uint8_t*>(bal_image_ptr(d->grid, int32_t(r), int32_t(c)));
            g[0] = cell(t, r, c)[0];
            g[1] = cell(t, r, c)[1];
        }
    // Ownership moves to d after the last return that can fail, so the template has one owner at a
    // time.
    d->t = own.release();
    *out = own_d.d;
    own_d.d = nullptr;
    return QVI_OK;
}

uint32_t match(const qv_spectral_hr_template_t* a, const Decoded& bd, const MatchParams& p, uint16_t* scores,
               qv_spectral_state_t* st) {
    const qv_spectral_hr_template_t* b = bd.t;
    Candidate seed = seed_candidate(a, b, st);
    // A square on the longer side leaves room for turning. The scale is in 1/256: 20 x 14 cells at
    // 384 give a side of 30.
    const int32_t side = static_cast<int32_t>(int64_t{a->rows > a->cols ? a->rows : a->cols} * p.grid_scale / 256);
    if (!bd.grid) return QVI_NO_MEMORY;
    const Grid bgrid{bd.grid->pixels, b->rows, b->cols, bd.grid->stride};
    // The box is computed from the seed and the shift radius, so it is valid just for a search
    // that starts from this same seed.
    GridCache cache(a, side, readable_box(side, bgrid.rows, bgrid.cols, seed.x, seed.y, p.shift_radius));
    if (!cache.allocate()) return QVI_NO_MEMORY;

    Search search(bgrid, &cache, seed, p);
    const Candidate best = search.run();
    // Scored from the full templates, not the two-component grids of the search.
    score_alignment(a, b, best.rotation, best.x, best.y, p, scores);
    write_alignment(a, b, best, st);
    return QVI_OK;
}

}  // namespace
}  // namespace qv::spectral_hr

using namespace qv::spectral_hr;

extern "C" uint32_t qv_spectral_hr_match(const uint8_t* a, uint16_t length_a, const uint8_t* b, uint16_t length_b,
                                         uint16_t* scores, uint8_t* count, qv_spectral_state_t* alignment,
                                         const int16_t* params) {
    // The count works both ways: it must hold the number of scores on entry and is set again on
    // success.
    if (!scores || !count || !alignment || *count != QV_SPECTRAL_HR_SCORES) return QVI_NOT_SUPPORTED;
    if (!a || !b) return QVI_NOT_FOUND;
    qv_spectral_hr_template_t* ta = nullptr;
    uint32_t rc = spectral_hr_template_decode(a, length_a, &ta);
    TemplateOwner own_a(ta);
    if (rc != QVI_OK) return rc;
    // In a verification the second template is the probe, the same for
    // every template it meets: decoded once.
    using qv::probe_memo::Kind;
    // Finds nothing outside a memo scope or for other bytes; the template is then decoded below.
    auto* bd = static_cast<Decoded*>(qv::probe_memo::find(Kind::spectral_hr, b, length_b));
    DecodedOwner own_b(nullptr);
    if (!bd) {
        rc = decode_second(b, length_b, &bd);
        if (rc != QVI_OK) return rc;
        // Either the memo or own_b owns the decoded template, so it is released once. A result
        // without a grid is not kept, which lets the next call try the allocation again.
        if (!bd->grid || !qv::probe_memo::keep(Kind::spectral_hr, b, length_b, bd, drop_decoded)) own_b.d = bd;
    }
    const qv_spectral_hr_template_t* tb = bd->t;
    MatchParams p;
    // Both grids must share one cell size because shifts are counted in cells, and a size of 0
    // would be a divisor in seed_candidate.
    if (ta->block_size != tb->block_size || tb->block_size == 0 || !read_params(params, &p)) return QVI_NOT_SUPPORTED;
    // Cleared after the checks, so the refusals above leave scores and count as they were; a
    // failure in match leaves zeros and a count of 0.
    std::memset(scores, 0, QV_SPECTRAL_HR_SCORES * sizeof(uint16_t));
    *count = 0;
    rc = match(ta, *bd, p, scores, alignment);
    if (rc == QVI_OK) *count = QV_SPECTRAL_HR_SCORES;
    return rc;
}
