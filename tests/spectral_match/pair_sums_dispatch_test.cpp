// The dispatched pair-weight kernel of the spectral matchers against a plain
// loop of the weighting, on every vector width the processor runs: rows of
// every length around the block size, both strides the matchers use and a
// wider one, cells without frequency, orientations across the byte wrap and
// frequencies far apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "bal_filter_dispatch.h"
#include "qv_spectral_grid.h"
#include "spectral_pair_sums.h"

namespace {

using bal::simd::Target;
using qv::spectral::PairSums;

void reference(const uint8_t* a, const uint8_t* b, int32_t count, int32_t step, PairSums* acc) {
    for (int32_t j = 0; j < count; j += step) {
        const uint8_t* ca = a + 2 * j;
        const uint8_t* cb = b + 2 * j;
        if (!ca[1] || !cb[1]) continue;
        const int32_t d_o = static_cast<int8_t>(static_cast<uint8_t>(ca[0] - cb[0]));
        const int32_t wo = 21 - (d_o < 0 ? -d_o : d_o);
        const int32_t d_f = int32_t{ca[1]} - cb[1];
        const int32_t wf = 21 - (d_f < 0 ? -d_f : d_f);
        ++acc->pairs;
        if (wo > 0 && wf > 0) acc->weight += uint64_t(wo * wf);
    }
}

// Cells of one kind: 0 close values (most pairs weigh), 1 any byte, 2 only
// extremes, 3 as 0 with a third of the frequencies unset.
std::vector<uint8_t> cells(std::size_t n, uint32_t kind, std::mt19937& rng) {
    std::vector<uint8_t> v(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        const uint32_t r = rng();
        uint8_t o = uint8_t(r), f = uint8_t(r >> 8);
        if (kind == 0 || kind == 3) o = uint8_t(250 + (r & 15)), f = uint8_t(1 + ((r >> 8) & 31));
        if (kind == 2) o = (r & 1) ? 255 : ((r & 2) ? 0 : 128), f = (r & 4) ? 255 : ((r & 8) ? 0 : 1);
        if (kind == 3 && (r >> 16) % 3 == 0) f = 0;
        v[2 * i] = o, v[2 * i + 1] = f;
    }
    return v;
}

TEST(PairSumsDispatch, EveryTargetSumsAsThePlainLoop) {
    std::mt19937 rng(7);
    std::vector<int32_t> lengths;
    for (int32_t n = 0; n <= 41; ++n) lengths.push_back(n);
    for (int32_t n : {63, 64, 65, 119, 255}) lengths.push_back(n);
    uint32_t checked = 0;
    for (uint32_t kind = 0; kind < 4; ++kind)
        for (int32_t n : lengths) {
            // Exactly the cells read: a kernel reading past the row shows
            // under the address sanitizer.
            const auto a = cells(std::size_t(n), kind, rng), b = cells(std::size_t(n), (kind + n) % 4, rng);
            for (int32_t step : {1, 2, 3}) {
                PairSums want{1000, 7};
                reference(a.data(), b.data(), n, step, &want);
                for (uint32_t t = 0; t < bal::simd::kTargets; ++t) {
                    if (!bal::simd::force_target(static_cast<Target>(t))) continue;
                    PairSums got{1000, 7};
                    qv::spectral::add_pair_sums(a.data(), b.data(), n, step, &got);
                    bal::simd::unpin();
                    EXPECT_EQ(want.weight, got.weight)
                        << "kind " << kind << " length " << n << " step " << step << " target " << t;
                    EXPECT_EQ(want.pairs, got.pairs)
                        << "kind " << kind << " length " << n << " step " << step << " target " << t;
                    ++checked;
                }
            }
        }
    EXPECT_GT(checked, 0u);
}

// Every pair of byte values, orientation against orientation under a few
// frequency pairs and frequency against frequency under a few orientation
// pairs, through whole and masked blocks of the row kernel and through a
// one-cell region (the narrow lanes), whose score at this multiplier is the
// pair's weight scaled, one score a weight.
TEST(PairSumsDispatch, EveryPairOfByteValuesWeighsAsTheDefinition) {
    struct Fixed {
        bool orientation;  // the orientation bytes run, the frequencies are fixed; else the other way round
        uint8_t a, b;
    };
    const Fixed fixed[] = {{true, 40, 40}, {true, 40, 52},  {true, 0, 1},
                           {false, 0, 0},  {false, 3, 250}, {false, 128, 0}};
    const auto cell = [](const Fixed& f, uint32_t v, bool side_a, uint8_t* c) {
        c[f.orientation ? 0 : 1] = uint8_t(v);
        c[f.orientation ? 1 : 0] = side_a ? f.a : f.b;
    };
    uint32_t checked = 0;
    for (uint32_t t = 0; t < bal::simd::kTargets; ++t) {
        if (!bal::simd::force_target(static_cast<Target>(t))) continue;
        struct Unpin {
            ~Unpin() { bal::simd::unpin(); }
        } unpin_on_return;
        for (const Fixed& f : fixed) {
            std::vector<uint8_t> b(2 * 256), a(2 * 256);
            for (uint32_t j = 0; j < 256; ++j) cell(f, j, false, &b[2 * j]);
            for (uint32_t x = 0; x < 256; ++x) {
                for (uint32_t j = 0; j < 256; ++j) cell(f, x, true, &a[2 * j]);
                for (int32_t count : {256, 250}) {
                    PairSums want, got;
                    reference(a.data(), b.data(), count, 1, &want);
                    qv::spectral::add_pair_sums(a.data(), b.data(), count, 1, &got);
                    ASSERT_EQ(want.weight, got.weight) << "byte " << x << " count " << count << " target " << t;
                    ASSERT_EQ(want.pairs, got.pairs) << "byte " << x << " count " << count << " target " << t;
                }
                // One cell of A against each cell of B as 1 x 1 padded grids.
                const uint32_t stride = qv::spectral::padded_stride_bytes(1);
                std::vector<uint8_t> ga(stride), gb(stride);
                ga[0] = a[0], ga[1] = a[1];
                for (uint32_t j = 0; j < 256; ++j) {
                    gb[0] = b[2 * j], gb[1] = b[2 * j + 1];
                    PairSums want;
                    reference(ga.data(), gb.data(), 1, 1, &want);
                    uint32_t score = 0, reserved = 0;
                    const uint32_t n = qv::spectral::xcorr_features(ga.data(), 1, 1, nullptr, gb.data(), 1, 1, nullptr,
                                                                    0, 0, &score, &reserved, 0, 0, 1024);
                    ASSERT_EQ(want.pairs, n) << "bytes " << x << "," << j << " target " << t;
                    ASSERT_EQ(qv::spectral::correlation_score(want.weight, want.pairs, want.pairs, 1024), score)
                        << "bytes " << x << "," << j << " target " << t;
                    ++checked;
                }
            }
        }
    }
    EXPECT_GT(checked, 0u);
}

// A padded grid of exactly stride x rows bytes, cells of one kind in the
// columns and random bytes in the padding, which must never count.
std::vector<uint8_t> padded_grid(uint32_t cols, uint32_t rows, uint32_t kind, std::mt19937& rng) {
    const uint32_t stride = qv::spectral::padded_stride_bytes(cols);
    std::vector<uint8_t> g(std::size_t(stride) * rows);
    for (uint32_t r = 0; r < rows; ++r) {
        const auto row = cells(stride / 2, kind, rng);
        std::copy(row.begin(), row.end(), g.begin() + std::ptrdiff_t(r) * stride);
        // Some rows start or end short, so mode 1 boxes get ragged extents.
        const uint32_t lead = rng() % 4 == 0 ? rng() % (cols + 1) : 0;
        const uint32_t tail = rng() % 4 == 0 ? rng() % (cols + 1) : 0;
        for (uint32_t c = 0; c < cols; ++c)
            if (c < lead || cols - c <= tail) g[std::size_t(r) * stride + 2 * c + 1] = 0;
    }
    return g;
}

// The correlation of whole regions goes to one dispatched call over every
// row; the statistics pass walks the same region cell by cell without it,
// so both must count the same pairs and score the same, on every target,
// whatever the boxes, row lengths and offsets.
TEST(PairSumsDispatch, RegionCorrelationCountsAsTheCellWalk) {
    using qv::spectral::Box;
    std::mt19937 rng(23);
    struct Shape {
        uint8_t cols, rows;
    };
    const Shape shapes[][2] = {{{1, 1}, {3, 2}},     {{5, 9}, {9, 5}},     {{17, 12}, {16, 13}},
                               {{24, 30}, {31, 24}}, {{40, 40}, {33, 47}}, {{119, 20}, {118, 21}}};
    uint32_t checked = 0;
    for (const auto& sh : shapes)
        for (uint32_t kind = 0; kind < 4; ++kind) {
            const Shape sa = sh[0], sb = sh[1];
            const auto a = padded_grid(sa.cols, sa.rows, kind, rng);
            const auto b = padded_grid(sb.cols, sb.rows, (kind + 3) % 4, rng);
            Box box_a[2], box_b[2];
            for (uint16_t mode = 0; mode < 2; ++mode) {
                (void)qv::spectral::get_bounding_box(a.data(), sa.cols, sa.rows, &box_a[mode], mode);
                (void)qv::spectral::get_bounding_box(b.data(), sb.cols, sb.rows, &box_b[mode], mode);
            }
            for (int32_t dy = -int32_t{sb.rows}; dy <= sa.rows; dy += 1 + sa.rows / 8)
                for (int32_t dx = -int32_t{sb.cols}; dx <= sa.cols; dx += 1 + sa.cols / 16)
                    for (int32_t boxes = 0; boxes < 3; ++boxes) {
                        const Box* ba = boxes ? &box_a[boxes - 1] : nullptr;
                        const Box* bb = boxes ? &box_b[boxes - 1] : nullptr;
                        uint32_t want_score = 0, reserved = 0;
                        const uint32_t want =
                            qv::spectral::calc_extra_scores(a.data(), sa.cols, sa.rows, ba, b.data(), sb.cols, sb.rows,
                                                            bb, dx, dy, &want_score, &reserved, 59, nullptr);
                        for (uint32_t t = 0; t < bal::simd::kTargets; ++t) {
                            if (!bal::simd::force_target(static_cast<Target>(t))) continue;
                            uint32_t score = 0;
                            const uint32_t got =
                                qv::spectral::xcorr_features(a.data(), sa.cols, sa.rows, ba, b.data(), sb.cols, sb.rows,
                                                             bb, dx, dy, &score, &reserved, 0, 0, 59);
                            bal::simd::unpin();
                            ASSERT_EQ(want, got) << int{sa.cols} << " cols, kind " << kind << " offset " << dx << ","
                                                 << dy << " boxes " << boxes << " target " << t;
                            ASSERT_EQ(want_score, score) << int{sa.cols} << " cols, kind " << kind << " offset " << dx
                                                         << "," << dy << " boxes " << boxes << " target " << t;
                            ++checked;
                        }
                    }
        }
    EXPECT_GT(checked, 1000u);
}

// Boxes that are not the grids' own may reach into the padding; those rows
// take the exact loop and still count as the cell walk.
TEST(PairSumsDispatch, RowsReachingIntoThePaddingCountAsTheCellWalk) {
    using qv::spectral::Box;
    std::mt19937 rng(29);
    const uint8_t cols = 21, rows = 10;
    const auto a = padded_grid(cols, rows, 0, rng), b = padded_grid(cols, rows, 3, rng);
    Box box{};
    box.mode = 1;
    box.min_row = 0;
    box.max_row = rows - 1;
    for (uint32_t r = 0; r < rows; ++r) {
        box.row_min_col[r] = uint8_t(r % 3);
        box.row_max_col[r] = uint8_t(cols - 1 + (r % 2 ? r % 8 : 0));
    }
    box.min_col = 0;
    box.max_col = cols + 6;
    // Mode 0 takes the rectangle min_col..max_col in every row.
    for (uint16_t mode : {1, 0})
        for (int32_t dx = -3; dx <= 3; ++dx)
            for (int32_t dy = -2; dy <= 2; ++dy) {
                box.mode = mode;
                uint32_t want_score = 0, reserved = 0;
                const uint32_t want =
                    qv::spectral::calc_extra_scores(a.data(), cols, rows, &box, b.data(), cols, rows, &box, dx, dy,
                                                    &want_score, &reserved, 59, nullptr);
                for (uint32_t t = 0; t < bal::simd::kTargets; ++t) {
                    if (!bal::simd::force_target(static_cast<Target>(t))) continue;
                    uint32_t score = 0;
                    const uint32_t got = qv::spectral::xcorr_features(a.data(), cols, rows, &box, b.data(), cols, rows,
                                                                      &box, dx, dy, &score, &reserved, 0, 0, 59);
                    bal::simd::unpin();
                    EXPECT_EQ(want, got) << dx << "," << dy << " mode " << mode << " target " << t;
                    EXPECT_EQ(want_score, score) << dx << "," << dy << " mode " << mode << " target " << t;
                }
            }
}

// Perfect pairs weigh 441 each: long runs of them would wrap any 16-bit
// partial sum that is not emptied in time, in the row kernel and in the
// padded region alike.
TEST(PairSumsDispatch, LongRunsOfPerfectPairsDoNotWrap) {
    for (int32_t count : {16, 17, 40, 119}) {
        const int32_t rows = 250;
        const uint32_t stride = qv::spectral::padded_stride_bytes(uint32_t(count));
        std::vector<uint8_t> g(std::size_t(stride) * rows);
        for (int32_t r = 0; r < rows; ++r)
            for (int32_t c = 0; c < count; ++c) {
                g[std::size_t(r) * stride + 2 * c] = uint8_t(r + c);
                g[std::size_t(r) * stride + 2 * c + 1] = uint8_t(1 + c % 200);
            }
        const uint64_t pairs = uint64_t(rows) * count;
        for (uint32_t t = 0; t < bal::simd::kTargets; ++t) {
            if (!bal::simd::force_target(static_cast<Target>(t))) continue;
            PairSums got;
            qv::spectral::add_pair_sums_rows(g.data(), stride, g.data(), stride, rows, count, 1, &got);
            uint32_t score = 0, reserved = 0, want_score = 0;
            const uint32_t n =
                qv::spectral::xcorr_features(g.data(), uint8_t(count), rows, nullptr, g.data(), uint8_t(count), rows,
                                             nullptr, 0, 0, &score, &reserved, 0, 0, 59);
            bal::simd::unpin();
            const uint32_t want_n =
                qv::spectral::calc_extra_scores(g.data(), uint8_t(count), rows, nullptr, g.data(), uint8_t(count), rows,
                                                nullptr, 0, 0, &want_score, &reserved, 59, nullptr);
            EXPECT_EQ(pairs * 441, got.weight) << count << " target " << t;
            EXPECT_EQ(pairs, got.pairs) << count << " target " << t;
            EXPECT_EQ(pairs, n) << count << " target " << t;
            EXPECT_EQ(want_n, n) << count << " target " << t;
            EXPECT_EQ(want_score, score) << count << " target " << t;
        }
    }
}

// Rectangles and per-row regions whose rows end at and around the block
// and half-block widths, over row counts around the point where the 16-bit
// lanes must be emptied: no cells, perfect pairs (the largest weights) and
// the byte extremes, against the cell walk on every target.
TEST(PairSumsDispatch, RegionsAtLaneBoundariesCountAsTheCellWalk) {
    using qv::spectral::Box;
    std::mt19937 rng(31);
    struct Fill {
        const char* name;
        uint32_t kind;  // cells() kind, or 4 none set, 5 all equal and set
    };
    const Fill fills[] = {{"none", 4}, {"perfect", 5}, {"extremes", 2}, {"close", 3}};
    uint32_t checked = 0;
    for (const Fill& fill : fills)
        for (int32_t cols : {1, 7, 8, 9, 15, 16, 17, 23, 24, 25, 31, 32, 33, 41})
            for (int32_t rows : {1, 79, 147, 148, 149, 255}) {
                const uint32_t stride = qv::spectral::padded_stride_bytes(uint32_t(cols));
                // Any bytes in the padding, which must never count.
                std::vector<uint8_t> a = cells(std::size_t(stride / 2) * rows, 1, rng);
                std::vector<uint8_t> b = cells(std::size_t(stride / 2) * rows, 1, rng);
                for (int32_t r = 0; r < rows; ++r) {
                    const auto ra = cells(stride / 2, fill.kind % 4, rng), rb = cells(stride / 2, fill.kind % 4, rng);
                    for (int32_t c = 0; c < cols; ++c) {
                        const std::size_t at = std::size_t(r) * stride + 2 * std::size_t(c);
                        a[at] = fill.kind == 5 ? uint8_t(r * 7 + c) : ra[2 * c];
                        a[at + 1] = fill.kind == 5 ? uint8_t(1 + c) : fill.kind == 4 ? 0 : ra[2 * c + 1];
                        b[at] = fill.kind == 5 ? a[at] : rb[2 * c];
                        b[at + 1] = fill.kind == 5 ? a[at + 1] : fill.kind == 4 ? 0 : rb[2 * c + 1];
                    }
                }
                Box box_a{}, box_b{};
                const bool boxed = rows <= 80 && fill.kind != 4;
                if (boxed) {
                    (void)qv::spectral::get_bounding_box(a.data(), uint8_t(cols), uint8_t(rows), &box_a, 1);
                    (void)qv::spectral::get_bounding_box(b.data(), uint8_t(cols), uint8_t(rows), &box_b, 1);
                }
                for (int32_t dx : {0, 1, -1, cols / 2, 1 - cols})
                    for (int32_t dy : {0, -1, rows / 3})
                        for (int32_t boxes = 0; boxes < (boxed ? 2 : 1); ++boxes) {
                            const Box* ba = boxes ? &box_a : nullptr;
                            const Box* bb = boxes ? &box_b : nullptr;
                            uint32_t want_score = 0, reserved = 0;
                            const uint32_t want = qv::spectral::calc_extra_scores(
                                a.data(), uint8_t(cols), uint8_t(rows), ba, b.data(), uint8_t(cols), uint8_t(rows), bb,
                                dx, dy, &want_score, &reserved, 59, nullptr);
                            for (uint32_t t = 0; t < bal::simd::kTargets; ++t) {
                                if (!bal::simd::force_target(static_cast<Target>(t))) continue;
                                uint32_t score = 0;
                                const uint32_t got = qv::spectral::xcorr_features(
                                    a.data(), uint8_t(cols), uint8_t(rows), ba, b.data(), uint8_t(cols), uint8_t(rows),
                                    bb, dx, dy, &score, &reserved, 0, 0, 59);
                                bal::simd::unpin();
                                ASSERT_EQ(want, got) << fill.name << " " << cols << " x " << rows << " offset " << dx
                                                     << "," << dy << " boxes " << boxes << " target " << t;
                                ASSERT_EQ(want_score, score)
                                    << fill.name << " " << cols << " x " << rows << " offset " << dx << "," << dy
                                    << " boxes " << boxes << " target " << t;
                                ++checked;
                            }
                        }
            }
    EXPECT_GT(checked, 1000u);
}

// Per-row boxes of any extents inside the columns, some rows empty (the
// first column after the last): the pairs of a region are, row by row, those
// of the two rows' extents, here by the box arithmetic written out in full.
TEST(PairSumsDispatch, PerRowBoxesTakeTheOverlapOfBothRowsExtents) {
    using qv::spectral::Box;
    std::mt19937 rng(37);
    const auto span = [](int32_t min_a, int32_t max_a, int32_t min_b, int32_t max_b, int32_t d, int32_t* start) {
        *start = std::max(min_b + d, min_a);
        return std::max(0, std::min(max_a + 1 - *start, max_b + 1 - std::max(min_a - d, min_b)));
    };
    const auto random_box = [&](int32_t cols, int32_t rows) {
        Box box{};
        box.mode = 1;
        box.min_row = uint16_t(rng() % rows);
        box.max_row = uint16_t(box.min_row + rng() % (rows - box.min_row));
        for (int32_t r = 0; r < rows; ++r) {
            box.row_min_col[r] = uint8_t(rng() % cols);
            box.row_max_col[r] = uint8_t(rng() % 5 == 0 ? rng() % (box.row_min_col[r] + 1) : rng() % cols);
        }
        return box;
    };
    uint32_t checked = 0;
    for (int32_t cols : {9, 14, 18, 20, 33})
        for (int32_t trial = 0; trial < 6; ++trial) {
            const int32_t rows_a = 5 + int32_t(rng() % 20), rows_b = 5 + int32_t(rng() % 20);
            const auto a = padded_grid(uint32_t(cols), uint32_t(rows_a), trial % 4, rng);
            const auto b = padded_grid(uint32_t(cols), uint32_t(rows_b), (trial + 1) % 4, rng);
            const uint32_t stride = qv::spectral::padded_stride_bytes(uint32_t(cols));
            const Box box_a = random_box(cols, rows_a), box_b = random_box(cols, rows_b);
            for (int32_t dy = -rows_b; dy <= rows_a; dy += 3)
                for (int32_t dx = -cols; dx <= cols; dx += 2) {
                    PairSums want;
                    int32_t r0 = 0;
                    const int32_t n_rows = span(box_a.min_row, box_a.max_row, box_b.min_row, box_b.max_row, dy, &r0);
                    for (int32_t r = r0; r < r0 + n_rows; ++r) {
                        const int32_t rb = r - dy;
                        int32_t k0 = 0;
                        const int32_t n = span(box_a.row_min_col[r], box_a.row_max_col[r], box_b.row_min_col[rb],
                                               box_b.row_max_col[rb], dx, &k0);
                        if (n > 0)
                            reference(a.data() + std::size_t(r) * stride + 2 * std::size_t(k0),
                                      b.data() + std::size_t(rb) * stride + 2 * std::size_t(k0 - dx), n, 1, &want);
                    }
                    const uint32_t want_score =
                        qv::spectral::correlation_score(want.weight, want.pairs, want.pairs, 59);
                    for (uint32_t t = 0; t < bal::simd::kTargets; ++t) {
                        if (!bal::simd::force_target(static_cast<Target>(t))) continue;
                        uint32_t score = 0, reserved = 0;
                        const uint32_t got = qv::spectral::xcorr_features(
                            a.data(), uint8_t(cols), uint8_t(rows_a), &box_a, b.data(), uint8_t(cols), uint8_t(rows_b),
                            &box_b, dx, dy, &score, &reserved, 0, 0, 59);
                        bal::simd::unpin();
                        ASSERT_EQ(want.pairs, got)
                            << cols << " cols, trial " << trial << " offset " << dx << "," << dy << " target " << t;
                        ASSERT_EQ(want_score, score)
                            << cols << " cols, trial " << trial << " offset " << dx << "," << dy << " target " << t;
                        ++checked;
                    }
                }
        }
    EXPECT_GT(checked, 1000u);
}

// Whole rectangles: rows of different strides in each grid, the second
// grid's rectangle starting inside a row.
TEST(PairSumsDispatch, RowsOfARectangleSumAsEachRowAlone) {
    std::mt19937 rng(11);
    for (int32_t rows : {1, 2, 7, 40})
        for (int32_t count : {1, 8, 13, 37}) {
            const std::ptrdiff_t sa = 2 * count + 6, sb = 2 * count + 10;
            const auto a = cells(std::size_t(rows * sa / 2), 3, rng), b = cells(std::size_t(rows * sb / 2), 0, rng);
            for (int32_t step : {1, 2, 3}) {
                PairSums want;
                for (int32_t r = 0; r < rows; ++r)
                    reference(a.data() + r * sa, b.data() + r * sb + 4, count, step, &want);
                for (uint32_t t = 0; t < bal::simd::kTargets; ++t) {
                    if (!bal::simd::force_target(static_cast<Target>(t))) continue;
                    PairSums got;
                    qv::spectral::add_pair_sums_rows(a.data(), sa, b.data() + 4, sb, rows, count, step, &got);
                    bal::simd::unpin();
                    EXPECT_EQ(want.weight, got.weight) << rows << " x " << count << " step " << step << " target " << t;
                    EXPECT_EQ(want.pairs, got.pairs) << rows << " x " << count << " step " << step << " target " << t;
                }
            }
        }
}

}  // namespace
