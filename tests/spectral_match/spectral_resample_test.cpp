/*
 * Pins down how a feature grid is turned, shifted and scaled into a padded grid, and how the
 * rectangle of cells with data is found in such a grid. Hand-written moves fix the direction and
 * units of the motion; a plain cell loop then serves as the yardstick for the vector targets, over
 * random grids, and a further test puts the source at the edge of readable memory. The box tests
 * build padded grids from packed cells and read back area and extents. A forced target stays in
 * force until it is unpinned, so the tests unpin before they compare results.
 */
#include "bal_filter_dispatch.h"
#include "qv_math.h"
#include "qv_spectral_grid.h"
#include "spectral_fixtures.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <functional>
#include <random>

using namespace spectral_fixture;
using namespace qv::spectral;

namespace {

// Distinct cells: orientation from the position, frequency never 0.
Bytes numbered(unsigned cols, unsigned rows) {
    Bytes c;
    for (unsigned r = 0; r < rows; ++r)
        for (unsigned k = 0; k < cols; ++k) {
            // Orientations stay distinct only while a row has at most 16 cells; the 7 x 5 grid
            // used here runs from 0 to 70.
            c.push_back(static_cast<uint8_t>(16 * r + k));
            c.push_back(static_cast<uint8_t>(50 + r * cols + k));
        }
    return c;
}

struct Padded {
    uint8_t cols, rows;
    Bytes bytes;
    // The 0xCC fill makes a cell or padding byte that the resampler fails to write show up as
    // nonzero.
    Padded(uint8_t c, uint8_t r) : cols(c), rows(r), bytes(size_t{padded_stride_bytes(c)} * r, 0xCC) {}
    const uint8_t* cell(unsigned r, unsigned k) const { return &bytes[r * padded_stride_bytes(cols) + 2 * k]; }
    uint8_t* cell(unsigned r, unsigned k) { return &bytes[r * padded_stride_bytes(cols) + 2 * k]; }
};

Padded padded_from(const Bytes& cells, uint8_t cols, uint8_t rows) {
    Padded p(cols, rows);
    // Replaces the 0xCC fill, padding included, because a nonzero frequency byte would count as a
    // cell with data.
    std::fill(p.bytes.begin(), p.bytes.end(), 0);
    for (unsigned r = 0; r < rows; ++r)
        for (unsigned k = 0; k < cols; ++k) {
            p.cell(r, k)[0] = cells[2 * (r * cols + k)];
            p.cell(r, k)[1] = cells[2 * (r * cols + k) + 1];
        }
    return p;
}

}  // namespace

TEST(SpectralResample, MovesCellsAsTheMotionSays) {
    const uint8_t cols = 7, rows = 5;
    const Bytes src = numbered(cols, rows);
    struct Case {
        const char* what;
        // A full turn is 512 units, so 128 is a quarter and 256 a half. Orientation bytes repeat
        // after half a turn, which is why 256 adds nothing to them.
        int16_t rot;
        // Shifts count 32 to a destination cell. A divisor of 32 keeps the size and 64 doubles it,
        // so that one destination step covers half a source cell.
        int32_t fx, fy, div;
        uint8_t dcols, drows;
        // destination (r, k) shows source (sr, sk), or nothing when sr < 0
        std::function<std::pair<int, int>(int, int)> from;
        uint8_t ori_add;
    };
    // The motion is about the grid centres. In the quarter turn the centre column is 3 in the
    // 7-wide source and 2 in the 5-wide destination, hence the r + 1. In the doubled case the
    // source columns before rounding down are 2.75, 3.25, 3.75 and 4.25, giving 2, 3, 3, 4, and
    // both rows fall in source row 2.
    const Case cases[] = {
        {"identity", 0, 0, 0, 32, cols, rows,
         [](int r, int k) {
             return std::pair{r, k};
         },
         0},
        {"one cell right, one down", 0, 32, 32, 32, cols, rows,
         [](int r, int k) {
             return std::pair{r - 1, k - 1};
         },
         0},
        {"half turn", 256, 0, 0, 32, cols, rows,
         [](int r, int k) {
             return std::pair{rows - 1 - r, cols - 1 - k};
         },
         0},
        {"quarter turn on a square", 128, 0, 0, 32, 5, 5,
         [](int r, int k) {
             return std::pair{4 - k, r + 1};
         },
         128},
        // Centres on centres, each destination cell half a source cell on.
        {"double size", 0, 0, 0, 64, 4, 2,
         [](int, int k) {
             return std::pair{2, std::array{2, 3, 3, 4}[k]};
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Padded dst(c.dcols, c.drows);
        transform_features(src.data(), cols, rows, dst.bytes.data(), c.dcols, c.drows, c.rot, c.fx, c.fy, c.div, c.div);
        for (int r = 0; r < c.drows; ++r) {
            for (int k = 0; k < c.dcols; ++k) {
                auto [sr, sk] = c.from(r, k);
                const uint8_t* d = dst.cell(r, k);
                // A destination cell whose source lies outside the grid must be cleared in both
                // bytes, not left with the fill.
                if (sr < 0 || sk < 0 || sr >= rows || sk >= cols) {
                    EXPECT_EQ(0, d[0] | d[1]) << r << "," << k;
                    continue;
                }
                // The orientation turns with the grid and wraps as a byte, while the frequency is
                // copied unchanged.
                EXPECT_EQ(uint8_t(src[2 * (sr * cols + sk)] + c.rot), d[0]) << r << "," << k;
                EXPECT_EQ(src[2 * (sr * cols + sk) + 1], d[1]) << r << "," << k;
            }
            // The eight cells after the last column are padding and must come out as zero, so that
            // they read as cells without data.
            for (int k = c.dcols; k < c.dcols + 8; ++k) EXPECT_EQ(0, dst.cell(r, k)[0] | dst.cell(r, k)[1]);
        }
    }
}

// The resampling against the cell-by-cell form it replaced, on every vector
// width the processor runs: random sources with unset cells, rotations all
// the way round, shifts that leave the source partly or wholly, scales from
// many cells a step to a fraction of one, rows longer than the stretch of
// offsets held at once, and widths whose stride wraps, where rows overlap.
TEST(SpectralResample, MatchesTheCellLoop) {
    // Walks the destination row by row and keeps the matching source position in fixed point with
    // 12 fraction bits, so 4096 is one source cell. u is the source column and v the source row; a
    // and b are their steps per destination column, e and f per destination row.
    const auto reference = [](const uint8_t* src, uint8_t src_cols, uint8_t src_rows, uint8_t* dst, uint8_t dst_cols,
                              uint8_t dst_rows, int16_t rotation, int32_t x_shift, int32_t y_shift, int32_t x_div,
                              int32_t y_div) {
        // Scales 512 units a turn to 65536, so negative rotations and those beyond a full turn
        // wrap by themselves in 16 bits.
        const uint16_t turn = uint16_t(uint32_t(int32_t(rotation) * 128));
        const int64_t c = int64_t(qv_cos14_(turn)) * 8, s = int64_t(qv_sin14_(turn)) * 8;
        // These divisions truncate, and the error adds up along a row. An implementation must
        // round at the same places to give identical cells.
        const int64_t a = c / x_div, e = s / x_div, b = -s / y_div, f = c / y_div;
        const int64_t x0 = x_shift + (int64_t(dst_cols) - 1) * 16, y0 = y_shift + (int64_t(dst_rows) - 1) * 16;
        // (n - 1) * 2048 is the middle of n cell centres in 4096ths. Stepping back from there by
        // half the destination size plus the shift gives the source position of destination cell
        // (0, 0).
        const int64_t u_start = (int64_t(src_cols) - 1) * 2048 + (-(e * y0) - a * x0) / 32;
        const int64_t v_start = (int64_t(src_rows) - 1) * 2048 + (-(f * y0) - b * x0) / 32;
        const uint32_t stride = padded_stride_bytes(dst_cols);
        std::fill(dst, dst + size_t(stride) * dst_rows, uint8_t{0});
        for (uint32_t r = 0; r < dst_rows; ++r) {
            uint8_t* out = dst + size_t(r) * stride;
            int64_t u = u_start + int64_t(r) * e, v = v_start + int64_t(r) * f;
            for (uint32_t k = 0; k < dst_cols; ++k, u += a, v += b, out += 2) {
                // Adding half a cell before the shift picks the nearest source cell. The shift
                // rounds down for negative values too: -2048 still gives cell 0, while -2049 gives
                // -1 and is outside.
                const int64_t sr = (v + 2048) >> 12, sc = (u + 2048) >> 12;
                // Skipped cells are not cleared again. Where rows overlap, what an earlier row
                // wrote there stays, and the tested function has to reproduce that.
                if (sr < 0 || sc < 0 || sr >= src_rows || sc >= src_cols) continue;
                out[0] = uint8_t(src[2 * (sr * src_cols + sc)] + rotation);
                out[1] = src[2 * (sr * src_cols + sc) + 1];
            }
        }
    };
    std::mt19937 rng(31);
    uint32_t checked = 0;
    for (int n = 0; n < 400; ++n) {
        // The first 30 rounds use sources of one to three cells a side, where nearly everything is
        // border.
        const uint8_t cols = uint8_t(1 + rng() % (n < 30 ? 3 : 80)), rows = uint8_t(1 + rng() % (n < 30 ? 3 : 80));
        Bytes src(2 * size_t(cols) * rows);
        for (uint8_t& b : src) b = uint8_t(rng() % 4 ? rng() : 0);
        // Every ninth round draws widths up to 255, beyond the usual grid limit, to reach the
        // strides that wrap.
        const uint8_t dcols = uint8_t(n % 9 == 0 ? 1 + rng() % 255 : 1 + rng() % kMaxGridCols);
        const uint8_t drows = uint8_t(1 + rng() % 90);
        // Quarter turns step along one source axis only.
        const int32_t quarter = 128 * (int32_t(rng() % 5) - 2);
        const int16_t rot = int16_t(n % 11 == 0  ? quarter
                                    : n % 4 == 0 ? int32_t(rng() % 1201) - 600
                                                 : int32_t(rng() % 31) - 15);
        const int32_t fx = int32_t(rng() % 4001) - 2000, fy = int32_t(rng() % 4001) - 2000;
        // At divisor 1 each step crosses 32 source cells; at 1000 it is about a thirtieth of one.
        const int32_t divs[] = {32, 32, 64, 16, 1, 3, 47, 100, 1000};
        const int32_t xd = divs[rng() % 9], yd = n % 2 ? xd : divs[rng() % 9];
        // Rows past a wrapped stride reach further than the rows times it.
        const size_t bytes = std::max(size_t(padded_stride_bytes(dcols)) * drows,
                                      size_t(padded_stride_bytes(dcols)) * (drows - 1) + 2 * size_t(dcols));
        // Both buffers start with the same fill, so bytes beyond the cleared area compare equal
        // only if neither side writes a different value there.
        Bytes want(bytes, 0xA5);
        reference(src.data(), cols, rows, want.data(), dcols, drows, rot, fx, fy, xd, yd);
        for (uint32_t t = 0; t < bal::simd::kTargets; ++t) {
            // A target that cannot be forced is skipped; the count at the end guards against a run
            // in which nothing was compared.
            if (!bal::simd::force_target(static_cast<bal::simd::Target>(t))) continue;
            Bytes got(bytes, 0xA5);
            transform_features(src.data(), cols, rows, got.data(), dcols, drows, rot, fx, fy, xd, yd);
            // Unpinned before the assertion, because a failing ASSERT leaves the test at once and
            // would carry the forced target into later tests.
            bal::simd::unpin();
            ASSERT_EQ(want, got) << int(cols) << "x" << int(rows) << " to " << int(dcols) << "x" << int(drows)
                                 << " rotation " << rot << " shift " << fx << "," << fy << " divisors " << xd << ","
                                 << yd << " target " << t;
            ++checked;
        }
    }
    EXPECT_GE(checked, 400u);
}

// A source that ends where readable memory ends: no build reads past its
// last cell, which runs through the source's last row and column fetch
// (every target against the baseline, on turns that cross the source each
// way).
TEST(SpectralResample, ReadsNothingPastTheSource) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    uint8_t* const map =
        static_cast<uint8_t*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(static_cast<void*>(MAP_FAILED), static_cast<void*>(map));
    ASSERT_EQ(0, mprotect(map + page, page, PROT_NONE));
    std::mt19937 rng(5);
    for (const uint8_t cols : {1, 2, 5, 16, 33})
        for (const uint8_t rows : {1, 3, 20}) {
            const size_t n = 2 * size_t(cols) * rows;
            // The last source byte is the last byte of the readable page, so reading even one byte
            // further faults. The largest source, 33 x 20 cells, takes 1320 bytes.
            uint8_t* const src = map + page - n;
            for (size_t i = 0; i < n; ++i) src[i] = uint8_t(rng());
            for (const int16_t rot : {0, 3, 128, 256, -128}) {
                const size_t bytes = size_t(padded_stride_bytes(cols)) * rows;
                Bytes want(bytes, 0xA5);
                ASSERT_TRUE(bal::simd::force_target(bal::simd::Target::kBaseline));
                transform_features(src, cols, rows, want.data(), cols, rows, rot, 0, 0, 32, 32);
                bal::simd::unpin();
                for (uint32_t t = 1; t < bal::simd::kTargets; ++t) {
                    if (!bal::simd::force_target(static_cast<bal::simd::Target>(t))) continue;
                    // The fill differs from the one in the wanted buffer, so a byte that both runs
                    // leave unwritten also fails the comparison.
                    Bytes got(bytes, 0x5A);
                    transform_features(src, cols, rows, got.data(), cols, rows, rot, 0, 0, 32, 32);
                    bal::simd::unpin();
                    ASSERT_EQ(want, got) << int(cols) << "x" << int(rows) << " rotation " << rot << " target " << t;
                }
            }
        }
    munmap(map, 2 * page);
}

TEST(SpectralBox, OccupiedRectangleInBothModes) {
    // Valid cells at (1,3), (2,1), (2,5), (3,2) of an 8 x 5 grid.
    Bytes cells(2 * 8 * 5, 0);
    for (auto [r, k] : {std::pair{1, 3}, {2, 1}, {2, 5}, {3, 2}}) {
        cells[2 * (r * 8 + k)] = 30;
        cells[2 * (r * 8 + k) + 1] = 70;
    }
    const Padded p = padded_from(cells, 8, 5);
    for (uint16_t mode : {0, 1}) {
        SCOPED_TRACE(mode);
        Box box{};
        // Rows 1 to 3 and columns 1 to 5 hold the data, so the area is 3 * 5 = 15 in either mode.
        EXPECT_EQ(3 * 5, get_bounding_box(p.bytes.data(), 8, 5, &box, mode));
        EXPECT_EQ(1, box.min_col);
        EXPECT_EQ(5, box.max_col);
        EXPECT_EQ(1, box.min_row);
        EXPECT_EQ(3, box.max_row);
        EXPECT_EQ(mode, box.mode);
        // Only mode 1 is checked for per-row columns. They are inclusive, so a row with a single
        // cell has equal minimum and maximum.
        if (mode == 1) {
            EXPECT_EQ(3, box.row_min_col[1]);
            EXPECT_EQ(3, box.row_max_col[1]);
            EXPECT_EQ(1, box.row_min_col[2]);
            EXPECT_EQ(5, box.row_max_col[2]);
            EXPECT_EQ(2, box.row_min_col[3]);
        }
    }
}

TEST(SpectralBox, UnusableRectanglesGiveZero) {
    struct Case {
        const char* what;
        uint8_t cols, rows;
        std::vector<std::pair<int, int>> valid;
        uint16_t area;
    };
    // An area of 0 marks a box that cannot be used. With per-row extents the last valid row may be
    // 79 at most: rows 3 to 79 and columns 1 to 2 give 77 * 2, while row 80 gives 0.
    const Case cases[] = {
        {"one single cell", 6, 6, {{2, 3}}, 0},
        {"last valid row 80", 4, 90, {{3, 1}, {80, 2}}, 0},
        {"last valid row 79", 4, 90, {{3, 1}, {79, 2}}, 77 * 2},
        {"empty grid keeps its full rectangle", 6, 4, {}, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes cells(2u * c.cols * c.rows, 0);
        // Only the frequency is set; a cell counts as valid although its orientation is 0.
        for (auto [r, k] : c.valid) cells[2 * (r * c.cols + k) + 1] = 60;
        const Padded p = padded_from(cells, c.cols, c.rows);
        Box box{};
        EXPECT_EQ(c.area, get_bounding_box(p.bytes.data(), c.cols, c.rows, &box, 1));
    }
}

TEST(SpectralBox, EmptyRowsInsideTheRectangleHaveNoColumns) {
    Bytes cells(2 * 5 * 4, 0);
    cells[2 * (0 * 5 + 1) + 1] = 60;
    cells[2 * (3 * 5 + 4) + 1] = 60;
    const Padded p = padded_from(cells, 5, 4);
    Box box{};
    ASSERT_EQ(4 * 4, get_bounding_box(p.bytes.data(), 5, 4, &box, 1));
    // Both extents of an empty row equal the column count, one past the last column, so no real
    // column falls within them.
    EXPECT_EQ(5, box.row_min_col[1]);
    EXPECT_EQ(5, box.row_max_col[1]);
}
