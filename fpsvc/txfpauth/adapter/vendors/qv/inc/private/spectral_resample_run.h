// One row of a grid of 2-byte cells (orientation, frequency) resampled from
// a source grid by nearest cell, shared by the spectral and high-resolution
// matchers. Along a row the source position is linear in the column, so the
// cells that land inside the source are one run: its ends are found, and the
// run filled without tests in three passes: the source offsets of a stretch
// of cells a block of lanes at a time, the cells fetched through them, and
// the rotation added to the orientations 16 bytes at a time. Where the
// processor gathers (AVX2) the three passes are one: eight cells a gather.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "../../lib/imaging/bal_filter_dispatch.h"

#if BAL_X86_DISPATCH
#include <immintrin.h>
#endif

namespace qv::spectral {

static_assert(std::endian::native == std::endian::little, "a cell is read as one 16-bit word, orientation low");

// Rows x cols cells, cell_bytes apart, orientation and frequency first.
struct ResampleSource {
    const uint8_t* cells = nullptr;
    int64_t rows = 0, cols = 0;
    int32_t cell_bytes = 2;
};

// The run of resample_run below as [*run0, *run1) and the source position
// of its first cell; false when it is empty.
BAL_KERNEL bool find_run(const ResampleSource& src, int64_t u0, int64_t v0, int64_t du, int64_t dv, int32_t col0,
                         int32_t col1, int32_t* run0, int32_t* run1, int64_t* u_first, int64_t* v_first) {
    // u >> 12 lies in [0, cols) exactly when u lies in [0, cols 4096): one
    // unsigned comparison a coordinate.
    const uint64_t u_end = uint64_t(src.cols) << 12, v_end = uint64_t(src.rows) << 12;
    const auto inside = [u_end, v_end](int64_t u, int64_t v) {
        return static_cast<uint64_t>(u) < u_end && static_cast<uint64_t>(v) < v_end;
    };
    int32_t j0 = col0, j1 = col1;
    int64_t u = u0 + j0 * du, v = v0 + j0 * dv;
    for (; j0 < j1 && !inside(u, v); ++j0) u += du, v += dv;
    if (j0 < j1)
        for (int64_t ue = u0 + (j1 - 1) * du, ve = v0 + (j1 - 1) * dv; !inside(ue, ve); ue -= du, ve -= dv) --j1;
    *run0 = j0, *run1 = j1, *u_first = u, *v_first = v;
    return j0 < j1;
}

// Column j of the row takes the source cell (v0 + j dv) >> 12, (u0 + j du)
// >> 12 when that lies in the source (positions with 12 fraction bits, the
// rounding already added). Writes the cells of the run inside [col0, col1)
// of row (orientation + turn, frequency) and nothing else, and returns the
// run as [*run0, *run1), empty when run0 == run1. |du| and |dv| are at most
// 2^17, so the positions of a run and the few lanes past its end fit 32
// bits.
BAL_KERNEL void resample_run(const ResampleSource& src, int64_t u0, int64_t v0, int64_t du, int64_t dv, int32_t col0,
                             int32_t col1, uint8_t turn, uint8_t* row, int32_t* run0, int32_t* run1) {
    constexpr int32_t kLanes = 8;
    constexpr int32_t kStretch = 64;  // cells whose offsets are held at once
    typedef int32_t I32 __attribute__((vector_size(4 * kLanes)));
    typedef uint8_t U8 __attribute__((vector_size(16)));
    typedef uint16_t U16 __attribute__((vector_size(16)));
    int64_t u = 0, v = 0;
    if (!find_run(src, u0, v0, du, dv, col0, col1, run0, run1, &u, &v)) return;
    const int32_t j0 = *run0, j1 = *run1;

    const int32_t du32 = static_cast<int32_t>(du), dv32 = static_cast<int32_t>(dv);
    const int32_t src_cols = static_cast<int32_t>(src.cols), cell_bytes = src.cell_bytes;
    const I32 lane = {0, 1, 2, 3, 4, 5, 6, 7};
    const I32 lane_u = lane * du32, lane_v = lane * dv32;
    uint8_t* d = row + 2 * std::ptrdiff_t{j0};
    for (int32_t at = j0; at < j1; at += kStretch) {
        const int32_t n = j1 - at < kStretch ? j1 - at : kStretch;
        int32_t offset[kStretch];
        I32 lu = static_cast<int32_t>(u) + lane_u, lv = static_cast<int32_t>(v) + lane_v;
        for (int32_t q = 0; q < n; q += kLanes, lu += kLanes * du32, lv += kLanes * dv32) {
            const I32 o = ((lv >> 12) * src_cols + (lu >> 12)) * cell_bytes;
            std::memcpy(offset + q, &o, sizeof o);
        }
#pragma GCC unroll 4
        for (int32_t q = 0; q < n; ++q) std::memcpy(d + 2 * q, src.cells + offset[q], 2);
        d += 2 * n, u += n * du, v += n * dv;
    }

    // The turn in every orientation byte, 0 in every frequency byte.
    const U8 turns = (U8)(U16{} + uint16_t{turn});
    uint8_t* p = row + 2 * std::ptrdiff_t{j0};
    const uint8_t* const end = row + 2 * std::ptrdiff_t{j1};
    for (; end - p >= 16; p += 16) {
        U8 w;
        std::memcpy(&w, p, sizeof w);
        w += turns;
        std::memcpy(p, &w, sizeof w);
    }
    for (; p < end; p += 2) p[0] = static_cast<uint8_t>(p[0] + turn);
}

#if BAL_X86_DISPATCH
namespace gather {

typedef int32_t I32 __attribute__((vector_size(32)));

// Cells at source positions (lu, lv) to the 8 cells from at, turned: each
// lane gathers a cell's first four bytes, the first two of each are packed
// into 16 bytes. When guarded, a block with a cell past offset limit, whose
// four bytes would leave the source, is read cell by cell instead.
BAL_KERNEL BAL_TARGET_AVX2 void put(const uint8_t* cells, int32_t cols, int32_t cell_bytes, bool guard, __m256i limit,
                                    I32 lu, I32 lv, __m256i pick, uint8_t turn, __m128i turns, uint8_t* at) {
    const I32 o = ((lv >> 12) * cols + (lu >> 12)) * cell_bytes;
    if (guard && _mm256_movemask_epi8(_mm256_cmpgt_epi32((__m256i)o, limit))) {
        for (int32_t q = 0; q < 8; ++q) {
            const uint8_t* c = cells + o[q];
            at[2 * q] = static_cast<uint8_t>(c[0] + turn);
            at[2 * q + 1] = c[1];
        }
        return;
    }
    const __m256i w = _mm256_i32gather_epi32(reinterpret_cast<const int*>(cells), (__m256i)o, 1);
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(w, pick), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm_add_epi8(_mm256_castsi256_si128(packed), turns));
}

}  // namespace gather

// As resample_run, in code built for AVX2. A run of eight cells or more
// ends in a block that overlaps the one before it, writing the same cells
// again; a shorter run takes its cells one by one. Guarded, the blocks are
// checked where the source ends, as cells of fewer than four bytes need;
// unguarded, every source cell must hold at least four.
template <bool Guarded>
BAL_KERNEL BAL_TARGET_AVX2 void resample_run_gather(const ResampleSource& src, int64_t u0, int64_t v0, int64_t du,
                                                    int64_t dv, int32_t col0, int32_t col1, uint8_t turn, uint8_t* row,
                                                    int32_t* run0, int32_t* run1) {
    constexpr int32_t kLanes = 8;
    using gather::I32;
    int64_t u = 0, v = 0;
    if (!find_run(src, u0, v0, du, dv, col0, col1, run0, run1, &u, &v)) return;
    const int32_t n = *run1 - *run0;
    uint8_t* d = row + 2 * std::ptrdiff_t{*run0};
    if (n < kLanes) {
        for (int32_t q = 0; q < n; ++q, u += du, v += dv) {
            const uint8_t* c = src.cells + ((v >> 12) * src.cols + (u >> 12)) * src.cell_bytes;
            d[2 * q] = static_cast<uint8_t>(c[0] + turn);
            d[2 * q + 1] = c[1];
        }
        return;
    }
    const int32_t du32 = static_cast<int32_t>(du), dv32 = static_cast<int32_t>(dv);
    const int32_t src_cols = static_cast<int32_t>(src.cols), cell_bytes = src.cell_bytes;
    const I32 lane = {0, 1, 2, 3, 4, 5, 6, 7};
    const I32 lane_u = lane * du32, lane_v = lane * dv32;
    const __m256i pick = _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                          0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i turns = _mm_set1_epi16(static_cast<int16_t>(turn));
    const bool guard = Guarded && cell_bytes < 4;
    const int64_t source_bytes = src.rows * src.cols * cell_bytes;
    const __m256i limit =
        _mm256_set1_epi32(static_cast<int32_t>(source_bytes < INT32_MAX ? source_bytes - 4 : INT32_MAX));
    const int32_t last = n - kLanes;
    I32 lu = static_cast<int32_t>(u) + lane_u, lv = static_cast<int32_t>(v) + lane_v;
    for (int32_t q = 0; q < last; q += kLanes, lu += kLanes * du32, lv += kLanes * dv32)
        gather::put(src.cells, src_cols, cell_bytes, guard, limit, lu, lv, pick, turn, turns, d + 2 * q);
    gather::put(src.cells, src_cols, cell_bytes, guard, limit, static_cast<int32_t>(u + last * du) + lane_u,
                static_cast<int32_t>(v + last * dv) + lane_v, pick, turn, turns, d + 2 * last);
}
#endif

}  // namespace qv::spectral
