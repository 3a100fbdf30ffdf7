// Correlation of two padded cell grids at an integer offset, the statistics
// of one alignment and their entropy measure. Sums and products are 64-bit:
// a full 119 x 80 overlap of perfect pairs would wrap 32 bits in the score.
#include "qv_math.h"
#include "qv_spectral_grid.h"
#include "spectral_pair_sums.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "../imaging/bal_filter_dispatch.h"

namespace qv::spectral {

namespace {

constexpr int32_t kWeightSpan = 21;
constexpr uint32_t kMinNormPairs = 20;
constexpr uint32_t kScoreCap = 32767;
constexpr uint64_t kScoreProductLimit = 0x7FFFFF;

// Cells a..a+count-1 of A (in A's index) meet cells a-d.. of B.
struct Span {
    int32_t start = 0;
    int32_t count = 0;
};

Span whole_span(int32_t na, int32_t nb, int32_t d) {
    Span s;
    s.start = std::max(d, 0);
    s.count = std::max(0, std::min(na - s.start, nb + std::min(d, 0)));
    return s;
}

Span box_span(int32_t min_a, int32_t max_a, int32_t min_b, int32_t max_b, int32_t d) {
    Span s;
    s.start = std::max(min_b + d, min_a);
    s.count = std::max(0, std::min(max_a + 1 - s.start, max_b + 1 - std::max(min_a - d, min_b)));
    return s;
}

// Which cells of A meet which of B for one offset.
struct Region {
    Span rows;
    Span cols;
    const Box* a = nullptr;
    const Box* b = nullptr;
    bool per_row = false;
    int32_t dx = 0;
    int32_t dy = 0;

    Span cols_of(int32_t r) const {
        if (!per_row) return cols;
        const int32_t rb = r - dy;
        return box_span(a->row_min_col[r], a->row_max_col[r], b->row_min_col[rb], b->row_max_col[rb], dx);
    }
};

// False when the boxes cannot be used together.
bool make_region(uint8_t cols_a, uint8_t rows_a, const Box* box_a, uint8_t cols_b, uint8_t rows_b, const Box* box_b,
                 int32_t dx, int32_t dy, Region* g) {
    g->dx = dx;
    g->dy = dy;
    if (!box_a && !box_b) {
        g->rows = whole_span(rows_a, rows_b, dy);
        g->cols = whole_span(cols_a, cols_b, dx);
        return true;
    }
    if (!box_a || !box_b || box_a->mode != box_b->mode) return false;
    g->a = box_a;
    g->b = box_b;
    g->rows = box_span(box_a->min_row, box_a->max_row, box_b->min_row, box_b->max_row, dy);
    if (box_a->mode == 1) {
        g->per_row = true;
        // Extents exist only for boxes that fit the per-row tables.
        if (box_a->max_row >= kBoxRows || box_b->max_row >= kBoxRows) g->rows.count = 0;
    } else {
        g->cols = box_span(box_a->min_col, box_a->max_col, box_b->min_col, box_b->max_col, dx);
    }
    return true;
}

struct Weights {
    int32_t d_ori;
    int32_t d_freq;
    int32_t w_ori;
    int32_t w_freq;
};

inline bool pair_weights(const uint8_t* a, const uint8_t* b, Weights* w) {
    if (a[1] == 0 || b[1] == 0) return false;
    const int32_t d_ori = static_cast<int8_t>(static_cast<uint8_t>(a[0] - b[0]));
    w->d_ori = d_ori < 0 ? -d_ori : d_ori;
    w->d_freq = a[1] > b[1] ? a[1] - b[1] : b[1] - a[1];
    w->w_ori = std::max(kWeightSpan - w->d_ori, 0);
    w->w_freq = std::max(kWeightSpan - w->d_freq, 0);
    return true;
}

// Calls f(first cell of A, first cell of B, cells left in the row) for every
// step-th row of the region from the given offsets, each row starting at the
// column offset.
template <class F>
void visit_rows(const Region& g, const uint8_t* grid_a, uint8_t cols_a, const uint8_t* grid_b, uint8_t cols_b,
                int32_t row_off, int32_t col_off, int32_t step, F&& f) {
    const uint32_t stride_a = padded_stride_bytes(cols_a);
    const uint32_t stride_b = padded_stride_bytes(cols_b);
    for (int32_t i = row_off; i < g.rows.count; i += step) {
        const int32_t r = g.rows.start + i;
        const Span cs = g.cols_of(r);
        if (cs.count <= col_off) continue;
        const uint8_t* pa = grid_a + static_cast<size_t>(r) * stride_a + 2 * static_cast<size_t>(cs.start);
        const uint8_t* pb =
            grid_b + static_cast<size_t>(r - g.dy) * stride_b + 2 * static_cast<std::ptrdiff_t>(cs.start - g.dx);
        f(pa + 2 * col_off, pb + 2 * col_off, cs.count - col_off);
    }
}

void padded_region_sums(const Region& g, const uint8_t* grid_a, uint8_t cols_a, const uint8_t* grid_b, uint8_t cols_b,
                        PairSums* acc);

// Pair sums over the region, every step-th row and column from the given
// offsets; a rectangle goes to the kernel in one call, and so does the whole
// region when every cell counts.
void pair_sums(const Region& g, const uint8_t* grid_a, uint8_t cols_a, const uint8_t* grid_b, uint8_t cols_b,
               int32_t row_off, int32_t col_off, int32_t step, PairSums* acc) {
    if (step == 1 && row_off == 0 && col_off == 0 && cols_a <= kMaxGridCols && cols_b <= kMaxGridCols)
        return padded_region_sums(g, grid_a, cols_a, grid_b, cols_b, acc);
    if (g.per_row) {
        visit_rows(g, grid_a, cols_a, grid_b, cols_b, row_off, col_off, step,
                   [&](const uint8_t* a, const uint8_t* b, int32_t count) { add_pair_sums(a, b, count, step, acc); });
        return;
    }
    if (g.cols.count <= col_off || g.rows.count <= row_off) return;
    const std::ptrdiff_t stride_a = padded_stride_bytes(cols_a), stride_b = padded_stride_bytes(cols_b);
    const int32_t r = g.rows.start + row_off;
    const uint8_t* pa = grid_a + r * stride_a + 2 * std::ptrdiff_t{g.cols.start + col_off};
    const uint8_t* pb = grid_b + (r - g.dy) * stride_b + 2 * std::ptrdiff_t{g.cols.start + col_off - g.dx};
    add_pair_sums_rows(pa, step * stride_a, pb, step * stride_b, (g.rows.count - row_off - 1) / step + 1,
                       g.cols.count - col_off, step, acc);
}

// Calls f(cell of A, cell of B) over the region, every step-th row and column
// from the given offsets.
template <class F>
void visit(const Region& g, const uint8_t* grid_a, uint8_t cols_a, const uint8_t* grid_b, uint8_t cols_b,
           int32_t row_off, int32_t col_off, int32_t step, F&& f) {
    visit_rows(g, grid_a, cols_a, grid_b, cols_b, row_off, col_off, step,
               [&](const uint8_t* pa, const uint8_t* pb, int32_t count) {
                   for (int32_t j = 0; j < count; j += step) f(pa + 2 * j, pb + 2 * j);
               });
}

// Pair sums of one row, branch free so that the blocks of eight cells
// become vector loops in 16-bit lanes (a block's weights sum to at most
// 8 x 441). Whether a frequency is set is taken by arithmetic, not by a
// comparison: GCC 12 at -O3 widened such flags to all-ones lanes in the
// 16-bit block sums.
template <int32_t Step>
struct PairRow {
    static constexpr int32_t kBlock = 8;

    BAL_KERNEL static uint16_t weight(const uint8_t* a, const uint8_t* b, uint16_t* valid) {
        const int16_t fa = a[1], fb = b[1];
        const int16_t d_ori = static_cast<int8_t>(static_cast<uint8_t>(a[0] - b[0]));
        const int16_t abs_ori = d_ori < 0 ? static_cast<int16_t>(-d_ori) : d_ori;
        const int16_t abs_freq = fa > fb ? static_cast<int16_t>(fa - fb) : static_cast<int16_t>(fb - fa);
        const int16_t w_ori = std::max<int16_t>(static_cast<int16_t>(kWeightSpan - abs_ori), 0);
        const int16_t w_freq = std::max<int16_t>(static_cast<int16_t>(kWeightSpan - abs_freq), 0);
        const uint16_t v = static_cast<uint16_t>(static_cast<uint16_t>(fa + 255) >> 8) &
                           static_cast<uint16_t>(static_cast<uint16_t>(fb + 255) >> 8);
        *valid = v;
        return static_cast<uint16_t>(static_cast<uint16_t>(w_ori * w_freq) & static_cast<uint16_t>(0 - v));
    }

    BAL_KERNEL static void row(const uint8_t* a, const uint8_t* b, int32_t m, PairSums* acc) {
        uint64_t sum = acc->weight;
        uint32_t n = acc->pairs;
        for (; m >= kBlock; m -= kBlock, a += 2 * Step * kBlock, b += 2 * Step * kBlock) {
            uint16_t s = 0, c = 0;
            for (int32_t q = 0; q < kBlock; ++q) {
                uint16_t v;
                s = static_cast<uint16_t>(s + weight(a + 2 * Step * q, b + 2 * Step * q, &v));
                c = static_cast<uint16_t>(c + v);
            }
            sum += s;
            n += c;
        }
        for (int32_t q = 0; q < m; ++q) {
            uint16_t v;
            sum += weight(a + 2 * Step * q, b + 2 * Step * q, &v);
            n += v;
        }
        acc->weight = sum;
        acc->pairs = n;
    }

    BAL_KERNEL static void run(const uint8_t* a, std::ptrdiff_t stride_a, const uint8_t* b, std::ptrdiff_t stride_b,
                               int32_t rows, int32_t m, PairSums* acc) {
        for (int32_t r = 0; r < rows; ++r) row(a + r * stride_a, b + r * stride_b, m, acc);
    }
};

void exact_rows(const Region* g, const uint8_t* grid_a, int32_t cols_a, const uint8_t* grid_b, int32_t cols_b,
                PairSums* acc);

static_assert(std::endian::native == std::endian::little, "a cell is read as one 16-bit word, orientation low");

// The whole region of two padded grids, every cell, in one dispatched call:
// the rows are short, so the kernel reads a cell as one 16-bit word and ends
// each row in a block masked by lane, reading at most 7 cells of the
// padding, where a per-row call with a scalar tail spent more on the call
// and the tail than on the cells. Rows whose spans leave either grid's
// columns (boxes not of these grids) take the exact row loop instead.
struct PaddedRegion {
    static constexpr int32_t kLanes = 16;
    // Lanes that count: from kLaneMask + 2 kLanes - m the first m, from
    // kLaneMask + m the last m.
    static constexpr uint16_t kLaneMask[3 * kLanes] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                       1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    static constexpr int32_t kLaneCells = 65535 / (kWeightSpan * kWeightSpan);
    static constexpr int32_t kMaxOverread = 7;
    static_assert(kMaxOverread < static_cast<int32_t>(kPadCells));

    static const uint16_t* first_lanes(int32_t m) { return kLaneMask + 2 * kLanes - std::min(m, kLanes); }

    // Lanes in vectors of the target's width: lane by lane, the same
    // integer operations as a loop over the cells. Always inlined, no vector
    // crosses a call.
    template <int32_t Lanes>
    struct Vec {
        typedef uint16_t U __attribute__((vector_size(2 * Lanes)));
        typedef uint8_t B __attribute__((vector_size(2 * Lanes)));
        typedef uint32_t W __attribute__((vector_size(4 * Lanes)));
    };
    template <int32_t Lanes>
    using U16 = typename Vec<Lanes>::U;
    template <int32_t Lanes>
    using U8 = typename Vec<Lanes>::B;
    template <int32_t Lanes>
    using U32 = typename Vec<Lanes>::W;

    // The weights of a block of cells and the smaller frequency of each
    // pair. Both bytes of a cell are weighed at once in byte lanes: the
    // distance of two bytes is their maximum less their minimum, an
    // orientation takes the nearer way round the 256 steps (the magnitude of
    // the signed byte difference), a frequency the distance itself, and each
    // weight is 21 less the distance, at least 0.
    template <int32_t Lanes>
    BAL_KERNEL static void weigh(const uint8_t* a, const uint8_t* b, U16<Lanes>& weight, U16<Lanes>& lo_freq) {
        U8<Lanes> xa, xb;
        std::memcpy(&xa, a, sizeof xa);
        std::memcpy(&xb, b, sizeof xb);
        const U8<Lanes> hi = xa > xb ? xa : xb, lo = xa < xb ? xa : xb;
        const U8<Lanes> d = hi - lo;
        // The way back round, never the nearer one for a frequency byte.
        const U8<Lanes> freq_bytes = (U8<Lanes>)(U16<Lanes>{} + static_cast<uint16_t>(0xFF00));
        const U8<Lanes> back = (static_cast<uint8_t>(0) - d) | freq_bytes;
        const U8<Lanes> near = d < back ? d : back;
        const U8<Lanes> span = U8<Lanes>{} + static_cast<uint8_t>(kWeightSpan);
        const U16<Lanes> w = (U16<Lanes>)((near > span ? near : span) - near);
        weight = (w & 0xFF) * (w >> 8);
        lo_freq = (U16<Lanes>)lo >> 8;
    }

    // Cells whose lane_in is 1 count; the others are read but weigh nothing.
    // Unmasked, every lane counts and lane_in is not read.
    template <int32_t Lanes, bool Masked = true>
    BAL_KERNEL static void block(const uint8_t* a, const uint8_t* b, const uint16_t* lane_in, U16<Lanes>& s,
                                 U16<Lanes>& c) {
        U16<Lanes> weight, lo_freq;
        weigh<Lanes>(a, b, weight, lo_freq);
        // Both frequencies set: the smaller one is.
        U16<Lanes> v = lo_freq < 1 ? lo_freq : 1;
        if constexpr (Masked) {
            U16<Lanes> in;
            std::memcpy(&in, lane_in, sizeof in);
            v &= in;
        }
        s += weight & (static_cast<uint16_t>(0) - v);
        c += v;
    }

    // As a block, each lane of c falling by one for a pair without both
    // frequencies or a lane left out (all ones in out): a lane's pairs are
    // its blocks plus its c.
    template <int32_t Lanes, bool Masked = false>
    BAL_KERNEL static void block_unset(const uint8_t* a, const uint8_t* b, U16<Lanes>& s, U16<Lanes>& c,
                                       const U16<Lanes>* out = nullptr) {
        U16<Lanes> weight, lo_freq;
        weigh<Lanes>(a, b, weight, lo_freq);
        U16<Lanes> unset = (U16<Lanes>)(lo_freq == 0);
        if constexpr (Masked) unset |= *out;
        s += weight & ~unset;
        c += unset;
    }

    // Halves folded onto halves: a fold stays in vector registers where a
    // running scalar sum did not.
    template <int32_t N>
    BAL_KERNEL static uint32_t fold(const U32<N>& t) {
        if constexpr (N == 1) {
            return t[0];
        } else {
            U32<N / 2> lo, hi;
            std::memcpy(&lo, &t, sizeof lo);
            std::memcpy(&hi, reinterpret_cast<const unsigned char*>(&t) + sizeof lo, sizeof hi);
            return fold<N / 2>(lo + hi);
        }
    }

    // The lanes' total in 32 bits: at most 16 x 65535.
    template <int32_t Lanes>
    BAL_KERNEL static uint32_t lane_total(const U16<Lanes>& v) {
        return fold<Lanes>(__builtin_convertvector(v, U32<Lanes>));
    }

    // Adds the lanes to the sums and clears them.
    template <int32_t Lanes>
    BAL_KERNEL static void flush(U16<Lanes>& s, U16<Lanes>& c, PairSums* acc) {
        acc->weight += lane_total<Lanes>(s);
        acc->pairs += lane_total<Lanes>(c);
        s = U16<Lanes>{};
        c = U16<Lanes>{};
    }

    // As flush, only the lanes whose lane_in is 1.
    template <int32_t Lanes>
    BAL_KERNEL static void flush(U16<Lanes>& s, U16<Lanes>& c, const uint16_t* lane_in, PairSums* acc) {
        U16<Lanes> in;
        std::memcpy(&in, lane_in, sizeof in);
        in = static_cast<uint16_t>(0) - in;
        s &= in;
        c &= in;
        flush<Lanes>(s, c, acc);
    }

    // A rectangle of rows of m cells inside both grids, Lanes < m <= Lanes
    // + Tail when there is a tail block, else m <= Lanes: the same blocks
    // under the same lanes in every row, so the lanes stay in registers from
    // row to row, and the lanes past the rectangle are dropped once, when
    // they are added up, not in every row. A lane takes one cell a row: they
    // are emptied every kLaneCells rows, before 16 bits could wrap.
    template <int32_t Lanes, int32_t Tail>
    BAL_KERNEL static void rectangle(const uint8_t* pa, std::ptrdiff_t stride_a, const uint8_t* pb,
                                     std::ptrdiff_t stride_b, int32_t rows, int32_t m, PairSums* acc) {
        constexpr int32_t kTail = Tail ? Tail : 2;
        for (int32_t r0 = 0; r0 < rows; r0 += kLaneCells) {
            const int32_t r1 = std::min(rows, r0 + kLaneCells);
            U16<Lanes> s{}, c{};
            U16<kTail> s_tail{}, c_tail{};
            for (int32_t r = r0; r < r1; ++r, pa += stride_a, pb += stride_b) {
                block_unset<Lanes>(pa, pb, s, c);
                if constexpr (Tail) block_unset<Tail>(pa + 2 * Lanes, pb + 2 * Lanes, s_tail, c_tail);
            }
            c += static_cast<uint16_t>(r1 - r0);
            if constexpr (Tail) c_tail += static_cast<uint16_t>(r1 - r0);
            if constexpr (Tail) {
                flush<Lanes>(s, c, acc);
                flush<Tail>(s_tail, c_tail, first_lanes(m - Lanes), acc);
            } else {
                flush<Lanes>(s, c, first_lanes(m), acc);
            }
        }
    }

    BAL_KERNEL static void run(const Region* g, const uint8_t* grid_a, int32_t cols_a, const uint8_t* grid_b,
                               int32_t cols_b, PairSums* acc) {
        const std::ptrdiff_t stride_a = padded_stride_bytes(static_cast<uint32_t>(cols_a));
        const std::ptrdiff_t stride_b = padded_stride_bytes(static_cast<uint32_t>(cols_b));
        if (!g->per_row) {
            const Span cs = g->cols;
            if (cs.count <= 0) return;
            const int32_t start_b = cs.start - g->dx;
            if (cs.start >= 0 && start_b >= 0 && cs.start + cs.count <= cols_a && start_b + cs.count <= cols_b &&
                cs.count <= 2 * kLanes) {
                const uint8_t* pa = grid_a + g->rows.start * stride_a + 2 * std::ptrdiff_t{cs.start};
                const uint8_t* pb = grid_b + (g->rows.start - g->dy) * stride_b + 2 * std::ptrdiff_t{start_b};
                const int32_t rows = g->rows.count, m = cs.count;
                // Every block holds at least its lanes - kMaxOverread cells
                // of the row: no read leaves the row's padding.
                if (m <= kLanes / 2) return rectangle<kLanes / 2, 0>(pa, stride_a, pb, stride_b, rows, m, acc);
                if (m <= kLanes) return rectangle<kLanes, 0>(pa, stride_a, pb, stride_b, rows, m, acc);
                if (m <= kLanes + kLanes / 2)
                    return rectangle<kLanes, kLanes / 2>(pa, stride_a, pb, stride_b, rows, m, acc);
                return rectangle<kLanes, kLanes>(pa, stride_a, pb, stride_b, rows, m, acc);
            }
        }
        // A lane takes at most one cell of a row per block and weighs up to
        // 441 a cell: the lanes are emptied before 16 bits could wrap. The
        // row-ending half blocks sum in lanes of their own, so that neither
        // set of lanes leaves its registers for the other.
        const int32_t widest = std::min(cols_a, cols_b);
        const int32_t rows_held = kLaneCells / std::max(1, (widest + kLanes - 1) / kLanes);
        constexpr int32_t kHalf = kLanes / 2;
        U16<kLanes> s{}, c{};
        U16<kHalf> s_half{}, c_half{};
        // The row loop reads a local copy, which the compiler need not
        // reload through the pointer every row.
        const Region region = *g;
        bool outside = false;
        const uint8_t* row_a = grid_a + g->rows.start * stride_a;
        const uint8_t* row_b = grid_b + (g->rows.start - g->dy) * stride_b;
        for (int32_t i0 = 0; i0 < g->rows.count; i0 += rows_held) {
            const int32_t i1 = std::min(g->rows.count, i0 + rows_held);
            for (int32_t i = i0; i < i1; ++i, row_a += stride_a, row_b += stride_b) {
                const Span cs = region.cols_of(region.rows.start + i);
                if (cs.count <= 0) continue;
                const int32_t start_b = cs.start - region.dx;
                if (cs.start < 0 || start_b < 0 || cs.start + cs.count > cols_a || start_b + cs.count > cols_b) {
                    outside = true;
                    continue;
                }
                const uint8_t* pa = row_a + 2 * std::ptrdiff_t{cs.start};
                const uint8_t* pb = row_b + 2 * std::ptrdiff_t{start_b};
                int32_t m = cs.count;
                if (widest <= kLanes) {
                    // One block a row.
                    if (m > kHalf) block<kLanes>(pa, pb, first_lanes(m), s, c);
                    else block<kHalf>(pa, pb, first_lanes(m), s_half, c_half);
                    continue;
                }
                for (; m > kLanes - kMaxOverread - 1; m -= kLanes, pa += 2 * kLanes, pb += 2 * kLanes)
                    block<kLanes>(pa, pb, first_lanes(m), s, c);
                if (m > 0) block<kHalf>(pa, pb, first_lanes(m), s_half, c_half);
            }
            flush<kLanes>(s, c, acc);
            flush<kHalf>(s_half, c_half, acc);
        }
        if (outside) exact_rows(g, grid_a, cols_a, grid_b, cols_b, acc);
    }
};

// The rows of a region that leave either grid's columns, cell by cell; out
// of line, they are not the hot path.
[[gnu::noinline]] void exact_rows(const Region* g, const uint8_t* grid_a, int32_t cols_a, const uint8_t* grid_b,
                                  int32_t cols_b, PairSums* acc) {
    const std::ptrdiff_t stride_a = padded_stride_bytes(static_cast<uint32_t>(cols_a));
    const std::ptrdiff_t stride_b = padded_stride_bytes(static_cast<uint32_t>(cols_b));
    for (int32_t i = 0; i < g->rows.count; ++i) {
        const int32_t r = g->rows.start + i;
        const Span cs = g->cols_of(r);
        if (cs.count <= 0) continue;
        const int32_t start_b = cs.start - g->dx;
        if (cs.start < 0 || start_b < 0 || cs.start + cs.count > cols_a || start_b + cs.count > cols_b)
            PairRow<1>::row(grid_a + r * stride_a + 2 * std::ptrdiff_t{cs.start},
                            grid_b + (r - g->dy) * stride_b + 2 * std::ptrdiff_t{start_b}, cs.count, acc);
    }
}

// Rows of any grid, every cell, no cell read past the row: whole blocks,
// then one block ending at the row's end whose lanes already summed are
// masked. Rows shorter than a block keep the row loop.
struct WordRows {
    static constexpr int32_t kLanes = PaddedRegion::kLanes;

    BAL_KERNEL static void run(const uint8_t* a, std::ptrdiff_t stride_a, const uint8_t* b, std::ptrdiff_t stride_b,
                               int32_t rows, int32_t m, PairSums* acc) {
        const int32_t full = m / kLanes, rem = m % kLanes;
        const int32_t blocks = full + (rem ? 1 : 0);
        if (full == 0 || blocks > PaddedRegion::kLaneCells)
            return PairRow<1>::run(a, stride_a, b, stride_b, rows, m, acc);
        const int32_t rows_held = PaddedRegion::kLaneCells / blocks;
        // The last block's lanes already summed, all ones.
        PaddedRegion::U16<kLanes> out;
        std::memcpy(&out, PaddedRegion::kLaneMask + rem, sizeof out);
        out -= 1;
        const std::ptrdiff_t tail = 2 * std::ptrdiff_t{m - kLanes};
        PaddedRegion::U16<kLanes> s{}, c{};
        for (int32_t r0 = 0; r0 < rows; r0 += rows_held) {
            const int32_t r1 = std::min(rows, r0 + rows_held);
            for (int32_t r = r0; r < r1; ++r) {
                const uint8_t* pa = a + r * stride_a;
                const uint8_t* pb = b + r * stride_b;
                for (int32_t k = 0; k < full; ++k)
                    PaddedRegion::block_unset<kLanes>(pa + 2 * kLanes * k, pb + 2 * kLanes * k, s, c);
                if (rem) PaddedRegion::block_unset<kLanes, true>(pa + tail, pb + tail, s, c, &out);
            }
            c += static_cast<uint16_t>((r1 - r0) * blocks);
            PaddedRegion::flush<kLanes>(s, c, acc);
        }
    }
};

}  // namespace

void add_pair_sums_rows(const uint8_t* a, std::ptrdiff_t stride_a, const uint8_t* b, std::ptrdiff_t stride_b,
                        int32_t rows, int32_t count, int32_t step, PairSums* acc) {
    if (rows <= 0 || count <= 0 || step <= 0) return;
    const int32_t m = (count - 1) / step + 1;
    if (step == 1) return bal::simd::run<WordRows>(a, stride_a, b, stride_b, rows, m, acc);
    if (step == 2) return bal::simd::run<PairRow<2>>(a, stride_a, b, stride_b, rows, m, acc);
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t j = 0; j < m; ++j) {
            const std::ptrdiff_t at = 2 * std::ptrdiff_t{step} * j;
            PairRow<1>::row(a + r * stride_a + at, b + r * stride_b + at, 1, acc);
        }
}

void add_pair_sums(const uint8_t* a, const uint8_t* b, int32_t count, int32_t step, PairSums* acc) {
    add_pair_sums_rows(a, 0, b, 0, 1, count, step, acc);
}

namespace {

// Grids of at most kMaxGridCols columns, whose strides hold the padding.
void padded_region_sums(const Region& g, const uint8_t* grid_a, uint8_t cols_a, const uint8_t* grid_b, uint8_t cols_b,
                        PairSums* acc) {
    if (g.rows.count <= 0) return;
    bal::simd::run<PaddedRegion>(&g, grid_a, int32_t{cols_a}, grid_b, int32_t{cols_b}, acc);
}

}  // namespace

namespace {

uint64_t isqrt64(uint64_t v) {
    if (v <= UINT32_MAX) return qv_sqrt_32(static_cast<uint32_t>(v));
    uint64_t r = 0;
    for (uint64_t bit = uint64_t{1} << 62; bit; bit >>= 2) {
        if (v >= r + bit) {
            v -= r + bit;
            r = (r >> 1) + bit;
        } else {
            r >>= 1;
        }
    }
    return r;
}

template <size_t N>
uint16_t first_max_index(const uint32_t (&h)[N]) {
    size_t best = 0;
    for (size_t i = 1; i < N; ++i)
        if (h[i] > h[best]) best = i;
    return static_cast<uint16_t>(best);
}

constexpr int16_t kEntropyX[15] = {1, 10, 20, 40, 80, 120, 200, 300, 400, 500, 600, 700, 800, 900, 1000};
constexpr int16_t kEntropyLut[15] = {-9966, -6644, -5644, -4644, -3644, -3059, -2322, -1737,
                                     -1322, -1000, -737,  -515,  -322,  -153,  0};

}  // namespace

uint16_t entropy_gap(uint32_t e1, uint32_t e2) {
    const uint64_t d = e1 > e2 ? e1 - e2 : e2 - e1;
    return static_cast<uint16_t>(isqrt64(65536 * d / (uint64_t{e1} + e2 + 1)));
}

uint32_t correlation_score(uint64_t weight_sum, uint32_t pairs, uint32_t weighting_pairs, uint32_t multiplier) {
    const uint64_t norm = std::max(pairs, kMinNormPairs);
    const uint64_t s = weight_sum * 32768 / (norm * 441);
    const uint64_t g = isqrt64(isqrt64(uint64_t{4096} * weighting_pairs) * multiplier);
    const uint64_t gs = g * s;
    return gs <= kScoreProductLimit ? static_cast<uint32_t>(gs >> 8) : kScoreCap;
}

uint32_t xcorr_features(const uint8_t* grid_a, uint8_t cols_a, uint8_t rows_a, const Box* box_a, const uint8_t* grid_b,
                        uint8_t cols_b, uint8_t rows_b, const Box* box_b, int32_t dx, int32_t dy, uint32_t* score,
                        uint32_t* reserved, uint32_t min_overlap, uint32_t subsample, uint32_t multiplier) {
    *score = 0;
    if (reserved) *reserved = 0;
    const Span oc = whole_span(cols_a, cols_b, dx);
    const Span orows = whole_span(rows_a, rows_b, dy);
    if (static_cast<uint64_t>(oc.count) * static_cast<uint64_t>(orows.count) < min_overlap) return 0;
    Region g;
    if (!make_region(cols_a, rows_a, box_a, cols_b, rows_b, box_b, dx, dy, &g)) return 0;

    PairSums sums;
    uint32_t weighting = 0;
    if (!subsample) {
        pair_sums(g, grid_a, cols_a, grid_b, cols_b, 0, 0, 1, &sums);
        weighting = sums.pairs;
    } else {
        uint32_t phases = 0;
        for (uint32_t p = 0; p < 4; ++p) {
            pair_sums(g, grid_a, cols_a, grid_b, cols_b, static_cast<int32_t>(p / 2), static_cast<int32_t>(p % 2), 2,
                      &sums);
            phases = p + 1;
            if (sums.pairs > 31 && uint64_t{4} * sums.pairs >= uint64_t{min_overlap} * (p + 1)) break;
        }
        weighting = static_cast<uint32_t>((uint64_t{4} * sums.pairs + phases - 1) / phases);
    }
    const uint64_t weight_sum = sums.weight;
    const uint32_t n = sums.pairs;
    *score = correlation_score(weight_sum, n, weighting, multiplier);
    return weighting;
}

uint32_t calc_extra_scores(const uint8_t* grid_a, uint8_t cols_a, uint8_t rows_a, const Box* box_a,
                           const uint8_t* grid_b, uint8_t cols_b, uint8_t rows_b, const Box* box_b, int32_t dx,
                           int32_t dy, uint32_t* score, uint32_t* reserved, uint32_t multiplier, uint16_t* ext) {
    *score = 0;
    if (reserved) *reserved = 0;
    Region g;
    if (!make_region(cols_a, rows_a, box_a, cols_b, rows_b, box_b, dx, dy, &g)) return 0;

    uint64_t weight_sum = 0, sum_w = 0, sum_fo = 0, sum_o = 0, sum_f = 0;
    uint32_t n = 0;
    uint32_t ori_a[32] = {}, ori_b[32] = {}, hist_wf[22] = {}, hist_wo[22] = {}, hist_w[22] = {};
    visit(g, grid_a, cols_a, grid_b, cols_b, 0, 0, 1, [&](const uint8_t* a, const uint8_t* b) {
        Weights w;
        if (!pair_weights(a, b, &w)) return;
        const int32_t prod = w.w_ori * w.w_freq;
        weight_sum += static_cast<uint64_t>(prod);
        sum_w += static_cast<uint64_t>(w.w_ori + w.w_freq);
        sum_fo += static_cast<uint64_t>(w.d_freq * w.d_ori);
        sum_o += static_cast<uint64_t>(w.d_ori);
        sum_f += static_cast<uint64_t>(w.d_freq);
        ++ori_a[a[0] >> 3];
        ++ori_b[b[0] >> 3];
        ++hist_wf[w.w_freq];
        ++hist_wo[w.w_ori];
        ++hist_w[prod / kWeightSpan];
        ++n;
    });
    *score = correlation_score(weight_sum, n, n, multiplier);
    if (!ext) return n;

    const uint64_t norm = std::max(n, kMinNormPairs);
    const uint16_t e1 = calculate_entropy_score(ori_a, 32, 1);
    const uint16_t e2 = calculate_entropy_score(ori_b, 32, 1);
    const uint16_t e3 = calculate_entropy_score(ori_a, 32, 4);
    const uint16_t e4 = calculate_entropy_score(ori_b, 32, 4);
    ext[2] = 17;
    ext[3] = static_cast<uint16_t>(n);
    ext[4] = static_cast<uint16_t>(weight_sum / norm);
    ext[5] = static_cast<uint16_t>(sum_w / norm);
    ext[6] = static_cast<uint16_t>(isqrt64(64 * sum_fo / norm));
    ext[7] = static_cast<uint16_t>(isqrt64(256 * sum_o / norm));
    ext[8] = static_cast<uint16_t>(isqrt64(256 * sum_f / norm));
    ext[9] = entropy_gap(e1, e2);
    ext[10] = std::min(e1, e2);
    ext[11] = entropy_gap(e3, e4);
    ext[12] = std::min(e3, e4);
    ext[13] = calculate_entropy_score(hist_wf, 22, 1);
    ext[14] = calculate_entropy_score(hist_wo, 22, 1);
    ext[15] = calculate_entropy_score(hist_w, 22, 1);
    ext[16] = first_max_index(hist_wf);
    ext[17] = first_max_index(hist_wo);
    ext[18] = first_max_index(hist_w);
    return n;
}

uint16_t calculate_entropy_score(const uint32_t* hist, int32_t bins, int32_t group) {
    if (bins <= 0 || group <= 0) return 0;
    uint64_t total = 0;
    for (int32_t i = 0; i < bins; ++i) total += hist[i];
    if (total == 0) total = 1;
    int64_t sum = 0;
    for (int32_t i = 0; i < bins; i += group) {
        uint64_t run = 0;
        for (int32_t j = i; j < std::min(bins, i + group); ++j) run += hist[j];
        const int64_t p = static_cast<int64_t>(run * 1000 / total);
        int32_t k = 14;
        for (int32_t m = 1; m < 15; ++m)
            if (kEntropyX[m] >= p) {
                k = m;
                break;
            }
        const int64_t t = (kEntropyX[k] - p) * 1000 / (kEntropyX[k] - kEntropyX[k - 1]);
        const int64_t lg = kEntropyLut[k - 1] * t / 1000 + kEntropyLut[k] * (1000 - t) / 1000;
        sum += (lg * -p) / 10000;
    }
    return static_cast<uint16_t>(std::min<int64_t>(std::max<int64_t>(sum, 0), 65535));
}

}  // namespace qv::spectral
