// Expansion of block grids to pixel images: bilinear between block centres
// (plain, padded and cyclic) and by block repetition.
//
// Every output row maps to one row of the interpolated core, clamped at its
// ends, and every core index along an axis with a single block is clamped to
// that block, so no size reads outside the grid or writes outside out.
#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>

#include "bal_filter_common.h"
#include "bal_filter_dispatch.h"
#include "bal_scaling.h"

namespace bal {
namespace {

// Plain bilinear value of cell (a b / c d) at (y, x), truncated toward zero.
// Wide holds ((f - x) a + x b) f for the grid's largest magnitude.
template <typename T, typename Wide>
struct Linear {
    Wide f, ff;
    T operator()(T a, T b, T c, T d, uint32_t x, uint32_t y) const {
        const Wide l = Wide(a) * (f - Wide(y)) + Wide(c) * Wide(y);
        const Wide r = Wide(b) * (f - Wide(y)) + Wide(d) * Wide(y);
        return T((f * l + Wide(x) * (r - l)) / ff);
    }
    void run(T a, T b, T c, T d, uint32_t y, uint32_t n, T* o) const {
        for (uint32_t x = 0; x < n; ++x) o[x] = (*this)(a, b, c, d, x, y);
    }
};

// Exact division of magnitudes below 2^31 by a fixed d < 2^31: with
// l = ceil(log2 d), m = ceil(2^(32 + l) / d) and q = (n m) >> (32 + l), which
// holds for every 32-bit n and fits 64 bits for n below 2^31.
struct Reciprocal {
    uint64_t m;
    unsigned shift;
    explicit Reciprocal(uint32_t d) {
        unsigned l = 0;
        while ((uint64_t(1) << l) < d) ++l;
        shift = 32 + l;
        m = uint64_t((((unsigned __int128)1 << shift) + d - 1) / d);
    }
    int32_t div(int32_t n) const {
        const uint64_t q = (uint64_t(n < 0 ? -int64_t(n) : n) * m) >> shift;
        return n < 0 ? -int32_t(q) : int32_t(q);
    }
};

// The common case (numerators within 32 bits): each core row of a cell is an
// arithmetic progression in x, divided through the reciprocal.
template <typename T>
struct LinearFast {
    int32_t f;
    Reciprocal r;
    T operator()(T a, T b, T c, T d, uint32_t x, uint32_t y) const {
        const int32_t l = int32_t(a) * (f - int32_t(y)) + int32_t(c) * int32_t(y);
        const int32_t rr = int32_t(b) * (f - int32_t(y)) + int32_t(d) * int32_t(y);
        return T(r.div(f * l + int32_t(x) * (rr - l)));
    }
    void run(T a, T b, T c, T d, uint32_t y, uint32_t n, T* o) const {
        const int32_t l = int32_t(a) * (f - int32_t(y)) + int32_t(c) * int32_t(y);
        const int32_t step = int32_t(b) * (f - int32_t(y)) + int32_t(d) * int32_t(y) - l;
        int32_t num = f * l;
        for (uint32_t x = 0; x < n; ++x, num += step) o[x] = T(r.div(num));
    }
};

// Step k of f from p toward q the short way round a 256-unit circle; a step
// of exactly half a turn goes up when p > q and down when p < q.
inline uint8_t cyclic_step(uint8_t p, uint8_t q, uint32_t k, uint32_t f) {
    const uint32_t d = uint8_t(q - p);
    const bool up = d < 128 || (d == 128 && p > q);
    const uint64_t span = up ? d : 256u - d;
    const uint32_t move = uint32_t((uint64_t(k) * span) / f);
    return uint8_t(up ? p + move : p - move);
}

struct Cyclic {
    uint32_t f;
    uint8_t operator()(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint32_t x, uint32_t y) const {
        return cyclic_step(cyclic_step(a, b, x, f), cyclic_step(c, d, x, f), y, f);
    }
    void run(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint32_t y, uint32_t n, uint8_t* o) const {
        for (uint32_t x = 0; x < n; ++x) o[x] = (*this)(a, b, c, d, x, y);
    }
};

template <typename T, typename Interp>
void expand(const T* g, uint32_t br, uint32_t bc, uint32_t f, T* out, uint32_t orows, uint32_t ocols,
            const Interp& value) {
    if (!br || !bc || !f || !orows || !ocols) return;
    const uint64_t h = f / 2;
    const uint64_t core_r = br > 1 ? uint64_t(br - 1) * f : 1;
    const uint64_t core_c = bc > 1 ? uint64_t(bc - 1) * f : 1;
    const uint32_t cells_c = bc > 1 ? bc - 1 : 1;
    const uint32_t span_c = bc > 1 ? f : 1;
    uint64_t prev_cr = std::numeric_limits<uint64_t>::max();
    for (uint32_t r = 0; r < orows; ++r) {
        T* o = out + std::size_t(r) * ocols;
        const uint64_t cr = std::min<uint64_t>(r > h ? r - h : 0, core_r - 1);
        if (cr == prev_cr) {
            std::memcpy(o, o - ocols, sizeof(T) * ocols);
            continue;
        }
        prev_cr = cr;
        const uint32_t i = uint32_t(cr / f), y = br > 1 ? uint32_t(cr % f) : 0;
        const T* g0 = g + std::size_t(i) * bc;
        const T* g1 = g + std::size_t(std::min(i + 1, br - 1)) * bc;
        auto at = [&](uint64_t cc) {
            const uint32_t j = uint32_t(cc / f), x = bc > 1 ? uint32_t(cc % f) : 0;
            const uint32_t j1 = std::min(j + 1, bc - 1);
            return value(g0[j], g0[j1], g1[j], g1[j1], x, y);
        };
        const uint32_t left = uint32_t(std::min<uint64_t>(h, ocols));
        if (left) std::fill(o, o + left, at(0));
        for (uint32_t j = 0; j < cells_c; ++j) {
            const uint64_t base = h + uint64_t(j) * f;
            if (base >= ocols) break;
            const uint32_t n = uint32_t(std::min<uint64_t>(span_c, ocols - base));
            const uint32_t j1 = std::min(j + 1, bc - 1);
            value.run(g0[j], g0[j1], g1[j], g1[j1], y, n, o + base);
        }
        if (h + core_c < ocols) std::fill(o + (h + core_c), o + ocols, at(core_c - 1));
    }
}

// The fast form: each grid row is first interpolated along the row at every
// written core column, H(cc) = (f - x) g(j) + x g(j + 1), once per cell row;
// an output row is then (f - y) H_i + y H_i+1 over f^2, a loop over whole rows
// with a constant divisor. Acc holds max |grid| f^2 exactly. The columns are
// taken in stack-sized chunks, since the function has no way to report a
// failed allocation.
template <typename T, typename Acc, uint32_t F>
struct ExpandRows {
    static constexpr uint32_t kChunk = 1024;

    BAL_KERNEL static void horizontal(const T* gi, uint32_t bc, uint32_t f, uint32_t c0, uint32_t cw, Acc* h) {
        const uint32_t fx = F ? F : f;
        if (bc == 1) {
            for (uint32_t k = 0; k < cw; ++k) h[k] = Acc(Acc(fx) * Acc(gi[0]));
            return;
        }
        // Cell by cell: the position inside a cell is found once per cell.
        for (uint32_t k = 0; k < cw;) {
            const uint32_t cc = c0 + k, j = cc / fx, x0 = cc % fx;
            const Acc a = Acc(gi[j]), b = Acc(gi[j + 1 < bc ? j + 1 : bc - 1]);
            const uint32_t n = std::min(fx - x0, cw - k);
            for (uint32_t t = 0; t < n; ++t) h[k + t] = Acc(Acc(fx - x0 - t) * a + Acc(x0 + t) * b);
            k += n;
        }
    }

    BAL_KERNEL static void vertical(const Acc* __restrict h0, const Acc* __restrict h1, uint32_t f, uint32_t y,
                                    uint32_t cw, T* __restrict o) {
        const uint32_t fx = F ? F : f;
        const Acc w0 = Acc(fx - y), w1 = Acc(y);
        if constexpr (F != 0) {
            constexpr Acc d = Acc(F * F);
            for (uint32_t k = 0; k < cw; ++k) o[k] = T(Acc(w0 * h0[k] + w1 * h1[k]) / d);
        } else {
            const Acc d = Acc(fx * fx);
            for (uint32_t k = 0; k < cw; ++k) o[k] = T(Acc(w0 * h0[k] + w1 * h1[k]) / d);
        }
    }

    BAL_KERNEL static void run(const T* g, uint32_t br, uint32_t bc, uint32_t f, T* out, uint32_t orows,
                               uint32_t ocols) {
        const uint64_t h = f / 2;
        const uint64_t core_r = br > 1 ? uint64_t(br - 1) * f : 1;
        const uint64_t core_c = bc > 1 ? uint64_t(bc - 1) * f : 1;
        const uint32_t written = uint32_t(ocols > h ? std::min<uint64_t>(core_c, ocols - h) : 0);
        Acc hbuf[2][kChunk];
        for (uint32_t c0 = 0; c0 < written; c0 += kChunk) {
            const uint32_t cw = std::min(kChunk, written - c0);
            uint64_t prev_cr = std::numeric_limits<uint64_t>::max();
            uint32_t have = UINT32_MAX;  // the cell row whose H rows hbuf holds
            unsigned lo = 0;
            for (uint32_t r = 0; r < orows; ++r) {
                T* o = out + std::size_t(r) * ocols + h + c0;
                const uint64_t cr = std::min<uint64_t>(r > h ? r - h : 0, core_r - 1);
                if (cr == prev_cr) {
                    std::memcpy(o, o - ocols, sizeof(T) * cw);
                    continue;
                }
                prev_cr = cr;
                const uint32_t i = uint32_t(cr / f), y = br > 1 ? uint32_t(cr % f) : 0;
                const uint32_t i1 = i + 1 < br ? i + 1 : br - 1;
                if (i != have) {
                    if (have != UINT32_MAX && i == have + 1) {
                        lo ^= 1;  // the old lower row is the new upper one
                    } else {
                        horizontal(g + std::size_t(i) * bc, bc, f, c0, cw, hbuf[lo]);
                    }
                    horizontal(g + std::size_t(i1) * bc, bc, f, c0, cw, hbuf[lo ^ 1]);
                    have = i;
                }
                vertical(hbuf[lo], hbuf[lo ^ 1], f, y, cw, o);
            }
        }
    }
};

template <typename T, typename Acc>
void expand_rows(const T* g, uint32_t br, uint32_t bc, uint32_t f, T* out, uint32_t orows, uint32_t ocols) {
    switch (f) {
        case 4: return simd::run<ExpandRows<T, Acc, 4>>(g, br, bc, f, out, orows, ocols);
        case 8: return simd::run<ExpandRows<T, Acc, 8>>(g, br, bc, f, out, orows, ocols);
        case 16: return simd::run<ExpandRows<T, Acc, 16>>(g, br, bc, f, out, orows, ocols);
        default: return simd::run<ExpandRows<T, Acc, 0>>(g, br, bc, f, out, orows, ocols);
    }
}

// The core through expand_rows, then the half blocks before the first centre
// and from the last centre on, which repeat the core's edge values.
template <typename T>
void expand_fast(const T* g, uint32_t br, uint32_t bc, uint32_t f, T* out, uint32_t orows, uint32_t ocols) {
    if (!br || !bc || !f || !orows || !ocols) return;
    constexpr int64_t top = std::max<int64_t>(std::numeric_limits<T>::max(), -int64_t(std::numeric_limits<T>::min()));
    const int64_t term = int64_t(f) * f * top;
    if (std::is_unsigned_v<T> && term <= 0xFFFF) expand_rows<T, uint16_t>(g, br, bc, f, out, orows, ocols);
    else if (std::is_signed_v<T> && term <= 0x7FFF) expand_rows<T, int16_t>(g, br, bc, f, out, orows, ocols);
    else expand_rows<T, int32_t>(g, br, bc, f, out, orows, ocols);
    const uint64_t h = f / 2;
    const uint64_t core_c = bc > 1 ? uint64_t(bc - 1) * f : 1;
    const bool has_core = ocols > h;
    const bool right = h + core_c < ocols;
    if (has_core && h == 0 && !right) return;
    // Edge values of a row: its core values at the first and last core
    // columns (computed directly when no core column is written).
    const LinearFast<T> value{int32_t(f), Reciprocal(f * f)};
    const uint64_t core_r = br > 1 ? uint64_t(br - 1) * f : 1;
    for (uint32_t r = 0; r < orows; ++r) {
        T* o = out + std::size_t(r) * ocols;
        T first, last;
        if (has_core) {
            first = o[h];
            last = right ? o[h + core_c - 1] : first;
        } else {
            const uint64_t cr = std::min<uint64_t>(r > h ? r - h : 0, core_r - 1);
            const uint32_t i = uint32_t(cr / f), y = br > 1 ? uint32_t(cr % f) : 0;
            const uint32_t i1 = i + 1 < br ? i + 1 : br - 1;
            const uint32_t j1 = bc > 1 ? 1 : 0;
            first = value(g[i * bc], g[i * bc + j1], g[i1 * bc], g[i1 * bc + j1], 0, y);
            last = first;
        }
        std::fill(o, o + std::min<uint64_t>(h, ocols), first);
        if (right) std::fill(o + (h + core_c), o + ocols, last);
    }
}

template <typename T>
void expand_linear(const T* g, uint32_t br, uint32_t bc, uint32_t f, T* out, uint32_t orows, uint32_t ocols) {
    if (!f) return;
    // The largest partial term is 2 |grid| f^2: 32-bit numerators while it
    // stays below 2^31, 64-bit below 2^63, and 128-bit for absurd block sizes.
    constexpr uint64_t top =
        uint64_t(std::max<int64_t>(std::numeric_limits<T>::max(), -int64_t(std::numeric_limits<T>::min())));
    const unsigned __int128 term = (unsigned __int128)f * f * top * 2;
    if (term < (unsigned __int128)1 << 31) expand_fast(g, br, bc, f, out, orows, ocols);
    else if (term < (unsigned __int128)1 << 63)
        expand(g, br, bc, f, out, orows, ocols, Linear<T, int64_t>{int64_t(f), int64_t(f) * f});
    else expand(g, br, bc, f, out, orows, ocols, Linear<T, __int128>{__int128(f), __int128(f) * f});
}

uint32_t expand_padded(const uint8_t* g, uint32_t br, uint32_t bc, uint32_t f, uint8_t pad, uint8_t* out,
                       uint32_t orows, uint32_t ocols) {
    if (!f || !orows || !ocols) return QVI_OK;
    const uint64_t pr = uint64_t(br) + 2, pc = uint64_t(bc) + 2;
    const uint64_t sr = uint64_t(orows) + 2ull * f, sc = uint64_t(ocols) + 2ull * f;
    if (pr > UINT32_MAX || pc > UINT32_MAX || sr > UINT32_MAX || sc > UINT32_MAX || sr * sc > (uint64_t(1) << 40))
        return QVI_NO_MEMORY;
    Scratch scratch;
    void* p[2];
    if (!scratch.take({std::size_t(pr * pc), std::size_t(sr * sc)}, p)) return QVI_NO_MEMORY;
    uint8_t* pg = static_cast<uint8_t*>(p[0]);
    uint8_t* img = static_cast<uint8_t*>(p[1]);
    std::memset(pg, pad, std::size_t(pr * pc));
    for (uint32_t i = 0; i < br; ++i) std::memcpy(pg + (i + 1) * pc + 1, g + std::size_t(i) * bc, bc);
    expand_linear(pg, uint32_t(pr), uint32_t(pc), f, img, uint32_t(sr), uint32_t(sc));
    for (uint32_t r = 0; r < orows; ++r) std::memcpy(out + std::size_t(r) * ocols, img + (r + f) * sc + f, ocols);
    return QVI_OK;
}

void nearest(const uint8_t* g, uint32_t br, uint32_t bc, uint32_t f, uint8_t* out, uint32_t orows, uint32_t ocols,
             uint32_t step) {
    for (uint32_t r = 0; r < orows; ++r) {
        const uint64_t gr = f ? uint64_t(r) * step / f : br;
        uint8_t* o = out + std::size_t(r) * ocols;
        for (uint32_t c = 0; c < ocols; ++c) {
            const uint64_t gc = f ? uint64_t(c) * step / f : bc;
            o[c] = (gr < br && gc < bc) ? g[gr * bc + gc] : 0;
        }
    }
}

uint8_t* repeat_blocks(const uint8_t* g, uint32_t br, uint32_t bc, uint32_t f, uint32_t* orows, uint32_t* ocols) {
    const uint64_t nr = uint64_t(br) * f, nc = uint64_t(bc) * f;
    if (nr > UINT32_MAX || nc > UINT32_MAX || nr * nc > (uint64_t(1) << 40)) return nullptr;
    uint8_t* img = static_cast<uint8_t*>(fx_malloc(std::max<uint64_t>(nr * nc, 1)));
    if (!img) return nullptr;
    for (uint64_t r = 0; r < nr; ++r)
        for (uint64_t c = 0; c < nc; ++c) img[r * nc + c] = g[(r / f) * bc + c / f];
    if (orows) *orows = uint32_t(nr);
    if (ocols) *ocols = uint32_t(nc);
    return img;
}

}  // namespace
}  // namespace bal

extern "C" {

void bal_scale_up_bilinear_uint8(const uint8_t* grid, uint32_t block_rows, uint32_t block_cols, uint32_t f,
                                 uint8_t* out, uint32_t out_rows, uint32_t out_cols) {
    bal::expand_linear(grid, block_rows, block_cols, f, out, out_rows, out_cols);
}
void bal_scale_up_bilinear_int8(const int8_t* grid, uint32_t block_rows, uint32_t block_cols, uint32_t f, int8_t* out,
                                uint32_t out_rows, uint32_t out_cols) {
    bal::expand_linear(grid, block_rows, block_cols, f, out, out_rows, out_cols);
}
void bal_scale_up_bilinear_uint16(const uint16_t* grid, uint32_t block_rows, uint32_t block_cols, uint32_t f,
                                  uint16_t* out, uint32_t out_rows, uint32_t out_cols) {
    bal::expand_linear(grid, block_rows, block_cols, f, out, out_rows, out_cols);
}
void bal_scale_up_bilinear_int16(const int16_t* grid, uint32_t block_rows, uint32_t block_cols, uint32_t f,
                                 int16_t* out, uint32_t out_rows, uint32_t out_cols) {
    bal::expand_linear(grid, block_rows, block_cols, f, out, out_rows, out_cols);
}
uint32_t bal_scale_up_bilinear_pad_uint8(const uint8_t* grid, uint32_t block_rows, uint32_t block_cols, uint32_t f,
                                         uint8_t pad, uint8_t* out, uint32_t out_rows, uint32_t out_cols) {
    return bal::expand_padded(grid, block_rows, block_cols, f, pad, out, out_rows, out_cols);
}
void bal_scale_up_bilinear_cyclic(const uint8_t* grid, uint32_t block_rows, uint32_t block_cols, uint32_t f,
                                  uint8_t* out, uint32_t out_rows, uint32_t out_cols) {
    bal::expand(grid, block_rows, block_cols, f, out, out_rows, out_cols, bal::Cyclic{f});
}
void bal_scale_blocks_nearest_neighbour(const uint8_t* grid, uint32_t block_rows, uint32_t block_cols, uint32_t f,
                                        uint8_t* out, uint32_t out_rows, uint32_t out_cols, uint32_t g) {
    bal::nearest(grid, block_rows, block_cols, f, out, out_rows, out_cols, g);
}
uint8_t* bal_scale_up_blocks(const uint8_t* grid, uint32_t block_rows, uint32_t block_cols, uint32_t f,
                             uint32_t* out_rows, uint32_t* out_cols) {
    return bal::repeat_blocks(grid, block_rows, block_cols, f, out_rows, out_cols);
}

}  // extern "C"
