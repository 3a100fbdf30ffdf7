// Resampling a cell grid under a rigid motion and scale, and the occupied
// rectangle of a padded grid. Positions are fixed point with 12 fraction bits
// of a source cell; products are taken in 64 bits so no shift or scale wraps.
#include "qv_int.h"
#include "qv_math.h"
#include "qv_spectral_grid.h"
#include "spectral_resample_run.h"

#include <cstring>

namespace qv::spectral {

namespace {

constexpr int64_t div_trunc64(int64_t a, int64_t b) { return a / b; }

bool valid_at(const uint8_t* grid, uint32_t stride_cells, uint32_t row, uint32_t col) {
    return grid[2 * (row * stride_cells + col) + 1] != 0;
}

}  // namespace

namespace {

// Every row of the destination, inside its source's run, in one dispatched
// call.
struct TransformRows {
    struct Job {
        ResampleSource src;
        uint8_t* dst = nullptr;
        uint32_t stride = 0, rows = 0;
        int32_t cols = 0;
        // Source column u and row v, 4096 to a cell: a and b are their steps per destination
        // column, e and f per destination row.
        int64_t u_start = 0, v_start = 0, a = 0, b = 0, e = 0, f = 0;
        uint8_t turn = 0;
    };
    BAL_KERNEL static void run(const Job* job) {
        // A local copy, since writes through a byte pointer may alias the job and force its fields
        // to be reloaded.
        const Job k = *job;
        for (uint32_t r = 0; r < k.rows; ++r) {
            uint8_t* out = k.dst + static_cast<size_t>(r) * k.stride;
            // 2048 is half a cell, so that dropping the 12 fraction bits picks the nearest cell.
            const int64_t u = k.u_start + static_cast<int64_t>(r) * k.e + 2048;
            const int64_t v = k.v_start + static_cast<int64_t>(r) * k.f + 2048;
            int32_t run0 = 0, run1 = 0;
            resample_run(k.src, u, v, k.a, k.b, 0, k.cols, k.turn, out, &run0, &run1);
        }
    }
};

#if BAL_X86_DISPATCH
// TransformRows with the cells gathered, the whole loop built for AVX2 (code
// built for the baseline cannot take a gather inline).
BAL_TARGET_AVX2 void transform_rows_gather(const TransformRows::Job* job) {
    // Starts, steps and rounding must match TransformRows::run, or the result would depend on the
    // processor.
    const TransformRows::Job k = *job;
    for (uint32_t r = 0; r < k.rows; ++r) {
        uint8_t* out = k.dst + static_cast<size_t>(r) * k.stride;
        const int64_t u = k.u_start + static_cast<int64_t>(r) * k.e + 2048;
        const int64_t v = k.v_start + static_cast<int64_t>(r) * k.f + 2048;
        int32_t run0 = 0, run1 = 0;
        resample_run_gather<true>(k.src, u, v, k.a, k.b, 0, k.cols, k.turn, out, &run0, &run1);
    }
}
#endif

}  // namespace

// Works backwards: each destination cell is traced to a source position, so no destination cell is
// missed or written twice within a row. Neither divisor may be zero, and dst must hold dst_rows
// padded strides. Shifts are in 1/32 of a destination cell.
void transform_features(const uint8_t* src, uint8_t src_cols, uint8_t src_rows, uint8_t* dst, uint8_t dst_cols,
                        uint8_t dst_rows, int16_t rotation, int32_t x_shift, int32_t y_shift, int32_t x_div,
                        int32_t y_div) {
    // The angle wraps in 16 bits, so rotations 512 apart are equal (512 * 128 = 65536) and -1
    // becomes 65408.
    const uint16_t turn = static_cast<uint16_t>(static_cast<uint32_t>(static_cast<int32_t>(rotation) * 128));
    const int64_t c = static_cast<int64_t>(qv_cos14_(turn)) * 8;
    const int64_t s = static_cast<int64_t>(qv_sin14_(turn)) * 8;
    // x_div scales both terms of u and y_div both terms of v. With a cosine of 16384, an x_div of
    // 32 gives a = 131072 / 32 = 4096, one source cell per column.
    const int64_t a = c / x_div, e = s / x_div, b = -s / y_div, f = c / y_div;

    const int64_t x0 = x_shift + (static_cast<int64_t>(dst_cols) - 1) * 16;
    const int64_t y0 = y_shift + (static_cast<int64_t>(dst_rows) - 1) * 16;
    // Puts the shifted destination centre on the source centre. For 5 columns on both sides, no
    // shift, a = 4096 and e = 0: x0 = 64, and 8192 - 4096 * 64 / 32 = 0, so column 0 reads column
    // 0.
    const int64_t u_start = (static_cast<int64_t>(src_cols) - 1) * 2048 + div_trunc64(-(e * y0) - a * x0, 32);
    const int64_t v_start = (static_cast<int64_t>(src_rows) - 1) * 2048 + div_trunc64(-(f * y0) - b * x0, 32);

    const uint32_t stride = padded_stride_bytes(dst_cols);
    // Must come before the rows are filled: cells that fall outside the source, and the padding,
    // then read as unset.
    std::memset(dst, 0, static_cast<size_t>(stride) * dst_rows);
    // Rows are filled in order: where a stride has wrapped (wider than
    // kMaxGridCols), a later row overwrites an earlier one as before.
    TransformRows::Job job;
    job.src = ResampleSource{src, src_rows, src_cols, 2};
    job.dst = dst, job.stride = stride, job.rows = dst_rows, job.cols = dst_cols;
    job.u_start = u_start, job.v_start = v_start, job.a = a, job.b = b, job.e = e, job.f = f;
    // Orientations repeat after 256 steps, so only the low byte of the rotation matters to them.
    job.turn = num::wrapu8(rotation);
#if BAL_X86_DISPATCH
    // The gather loop runs on this test alone, so every target above the baseline must have AVX2.
    if (bal::simd::active() != bal::simd::Target::kBaseline) return transform_rows_gather(&job);
#endif
    bal::simd::run_baseline<TransformRows>(static_cast<const TransformRows::Job*>(&job));
}

// Returns the area of the occupied rectangle in cells. Two scans in row order fix the first and
// last occupied rows, then the row loop widens the columns. The padding must be zero, because the
// scans run over it too.
uint16_t get_bounding_box(const uint8_t* grid, uint8_t cols, uint8_t rows, Box* box, uint16_t mode) {
    const uint32_t stride = padded_stride_bytes(cols) / 2;
    box->min_col = 0;
    box->max_col = static_cast<uint16_t>(cols - 1);
    box->min_row = 0;
    box->max_row = static_cast<uint16_t>(rows - 1);
    box->mode = mode;

    const uint32_t total = stride * rows;
    for (uint32_t i = 0; i < total; ++i) {
        if (grid[2 * i + 1] == 0) continue;
        box->min_col = static_cast<uint16_t>(i % stride);
        box->min_row = static_cast<uint16_t>(i / stride);
        break;
    }
    for (uint32_t i = total; i-- > 0;) {
        if (grid[2 * i + 1] == 0) continue;
        box->max_col = static_cast<uint16_t>(i % stride);
        box->max_row = static_cast<uint16_t>(i / stride);
        break;
    }
    // Rows index the per-row tables below, so a box reaching kBoxRows is refused before anything
    // is written to them.
    if (box->max_row < box->min_row || box->max_row >= kBoxRows) return 0;

    for (uint32_t r = box->min_row; r <= box->max_row; ++r) {
        // A row without set cells keeps both at cols, one past its last column, and does not widen
        // the box.
        uint32_t first = cols, last = cols;
        for (uint32_t k = 0; k < cols; ++k)
            if (valid_at(grid, stride, r, k)) {
                first = k;
                break;
            }
        for (uint32_t k = cols; k-- > 0;)
            if (valid_at(grid, stride, r, k)) {
                last = k;
                break;
            }
        if (first < cols) {
            if (first < box->min_col) box->min_col = static_cast<uint16_t>(first);
            if (last > box->max_col) box->max_col = static_cast<uint16_t>(last);
        }
        if (mode == 1) {
            box->row_min_col[r] = static_cast<uint8_t>(first);
            box->row_max_col[r] = static_cast<uint8_t>(last < first ? first : last);
        }
    }
    if (box->min_col > box->max_col) return 0;
    const uint32_t area = (box->max_row - box->min_row + 1u) * (box->max_col - box->min_col + 1u);
    // A single cell gives 0, the same answer as a refused box.
    return area == 1 ? 0 : static_cast<uint16_t>(area);
}

}  // namespace qv::spectral
