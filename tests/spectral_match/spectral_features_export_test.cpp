// The grid steps as a host calls them. They take boxes from the caller, so a
// box reaching outside its grid is refused with nothing read, and boxes that
// fit give exactly what the matcher's own steps give; a destination grid too
// wide for its byte stride is left untouched.
#include "qv_spectral_features.h"
#include "qv_spectral_grid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

namespace sp = qv::spectral;

// Rows lie padded_stride_bytes(cols) apart, and cell k of a row starts 2 * k bytes into it.
struct Grid {
    uint8_t cols, rows;
    std::vector<uint8_t> bytes;  // exactly the padded grid, so a read past it is a sanitizer error
};

// The seed fixes the contents, since the standard fixes what mt19937 draws, so a failing pair
// comes back on the next run. The buffer starts zeroed, which leaves the row padding and the
// skipped cells zero.
Grid random_grid(uint8_t cols, uint8_t rows, unsigned seed) {
    std::mt19937 rng(seed);
    Grid g{cols, rows, std::vector<uint8_t>(size_t{sp::padded_stride_bytes(cols)} * rows, 0)};
    for (unsigned r = 0; r < rows; ++r)
        for (unsigned k = 0; k < cols; ++k) {
            if (rng() % 4 == 0) continue;
            uint8_t* c = &g.bytes[r * sp::padded_stride_bytes(cols) + 2 * k];
            // The subtraction wraps in unsigned arithmetic and the cast keeps the low byte: a
            // remainder of 0 becomes 236, which is -20 as a signed byte, and 39 becomes 19.
            c[0] = static_cast<uint8_t>(rng() % 40 - 20);
            c[1] = static_cast<uint8_t>(60 + rng() % 25);
        }
    return g;
}

}  // namespace

TEST(SpectralFeaturesExported, BoxesOutsideTheirGridsAreRefused) {
    const Grid a = random_grid(12, 10, 21), b = random_grid(12, 10, 22);
    for (uint16_t mode : {0, 1}) {
        qv_spectral_box_t ba{}, bb{};
        ::get_bounding_box(a.bytes.data(), a.cols, a.rows, &ba, mode);
        ::get_bounding_box(b.bytes.data(), b.cols, b.rows, &bb, mode);
        uint32_t s_in = 0, s_ex = 0, r = 7;
        // sp:: names the matcher's own step and a bare leading :: the exported one, so the
        // qualifiers decide what is compared.
        const uint32_t n_in = sp::xcorr_features(a.bytes.data(), a.cols, a.rows, &ba, b.bytes.data(), b.cols, b.rows,
                                                 &bb, 1, -1, &s_in, nullptr, 0, 0, 59);
        // Without this check, two calls that both returned 0 would pass as agreement.
        EXPECT_NE(0u, n_in);
        EXPECT_EQ(n_in, ::xcorr_features(a.bytes.data(), a.cols, a.rows, &ba, b.bytes.data(), b.cols, b.rows, &bb, 1,
                                         -1, &s_ex, &r, 0, 0, 59));
        EXPECT_EQ(s_in, s_ex);
        uint16_t ext_in[sp::kExtWords] = {}, ext_ex[sp::kExtWords] = {};
        // The score variables go in holding the equal values left by the calls above, so both
        // sides start from the same state.
        EXPECT_EQ(sp::calc_extra_scores(a.bytes.data(), a.cols, a.rows, &ba, b.bytes.data(), b.cols, b.rows, &bb, 0, 1,
                                        &s_in, nullptr, 59, ext_in),
                  ::calc_extra_scores(a.bytes.data(), a.cols, a.rows, &ba, b.bytes.data(), b.cols, b.rows, &bb, 0, 1,
                                      &s_ex, &r, 59, ext_ex));
        EXPECT_EQ(s_in, s_ex);
        EXPECT_EQ(0, std::memcmp(ext_in, ext_ex, sizeof ext_in));

        struct Case {
            const char* what;
            bool per_row_only;
            void (*spoil)(qv_spectral_box_t&, uint8_t cols, uint8_t rows);
        };
        // Columns and rows count from 0, so max_col = cols is the nearest value outside: 12 on
        // these grids of 12 columns.
        const Case cases[] = {
            {"last column past the grid", false, [](qv_spectral_box_t& x, uint8_t c, uint8_t) { x.max_col = c; }},
            {"last row past the grid", false, [](qv_spectral_box_t& x, uint8_t, uint8_t r) { x.max_row = r; }},
            {"far past both", false, [](qv_spectral_box_t& x, uint8_t, uint8_t) { x.max_col = x.max_row = 60000; }},
            {"a row's extent past the grid", true,
             [](qv_spectral_box_t& x, uint8_t c, uint8_t) { x.row_max_col[x.min_row + 1] = c; }},
        };
        for (const Case& c : cases) {
            // A spoiled row extent has to be refused in mode 1 only; in mode 0 no refusal is
            // expected of it.
            if (c.per_row_only && mode != 1) continue;
            qv_spectral_box_t bad = bb;
            c.spoil(bad, b.cols, b.rows);
            // The nonzero starting values show that a refused call clears its outputs instead of
            // leaving them as they were.
            uint32_t s = 1, res = 7;
            EXPECT_EQ(0u, ::xcorr_features(a.bytes.data(), a.cols, a.rows, &ba, b.bytes.data(), b.cols, b.rows, &bad, 0,
                                           0, &s, &res, 0, 0, 59))
                << c.what << ", mode " << mode;
            EXPECT_EQ(0u, s) << c.what;
            EXPECT_EQ(0u, res) << c.what;
            s = 1;
            // The spoiled box now belongs to the first grid, where the call above had it on the
            // second.
            EXPECT_EQ(0u, ::calc_extra_scores(b.bytes.data(), b.cols, b.rows, &bad, a.bytes.data(), a.cols, a.rows, &ba,
                                              0, 0, &s, nullptr, 59, ext_ex))
                << c.what << ", mode " << mode;
            EXPECT_EQ(0u, s) << c.what;
        }
    }
}

TEST(SpectralFeaturesExported, DestinationsTooWideForTheirStrideAreLeftAlone) {
    const uint8_t src_cols = 30, src_rows = 20;
    std::vector<uint8_t> src(2 * size_t{src_cols} * src_rows);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(1 + i % 200);
    // With 8 cells of padding, a row of 119 columns spans 2 * 127 = 254 bytes and one of 120 spans
    // 256, which a byte cannot hold.
    for (unsigned cols : {1u, 64u, 119u, 120u, 123u, 200u, 255u}) {
        const uint8_t dcols = static_cast<uint8_t>(cols), drows = 6;
        // Room for what the rows would write, guarded, so that a write is seen.
        const size_t need = size_t{sp::padded_stride_bytes(dcols)} * (drows - 1) + 2 * size_t{dcols} + 16;
        // For widths above the limit nothing writes to want, so the comparison at the end of the
        // loop then demands an untouched destination.
        std::vector<uint8_t> got(need, 0xA5), want(need, 0xA5);
        ::transform_features(src.data(), src_cols, src_rows, got.data(), dcols, drows, 3, 5, -7, 32, 32);
        if (cols <= sp::kMaxGridCols) {
            sp::transform_features(src.data(), src_cols, src_rows, want.data(), dcols, drows, 3, 5, -7, 32, 32);
            EXPECT_NE(std::vector<uint8_t>(need, 0xA5), got) << cols << " columns";
        }
        EXPECT_EQ(want, got) << cols << " columns";
    }
    // A zero in either divisor must leave the destination as it was, so each is tried with the
    // other valid.
    for (auto [xd, yd] : {std::pair{0, 32}, std::pair{32, 0}}) {
        std::vector<uint8_t> got(size_t{sp::padded_stride_bytes(10)} * 4, 0xA5);
        ::transform_features(src.data(), src_cols, src_rows, got.data(), 10, 4, 0, 0, 0, xd, yd);
        EXPECT_EQ(std::vector<uint8_t>(got.size(), 0xA5), got) << "divisors " << xd << ", " << yd;
    }
}
