// The dispatched pair-weight kernel of the spectral matchers against a plain
// loop of the weighting, on every vector width the processor runs: rows of
// every length around the block size, both strides the matchers use and a
// wider one, cells without frequency, orientations across the byte wrap and
// frequencies far apart.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "bal_filter_dispatch.h"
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
