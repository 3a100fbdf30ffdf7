// The 2-D transforms under every vector width the processor runs against the
// baseline build, bit for bit: forward and inverse of every size, on samples
// in the kernels' range and on full 32-bit values (where the products wrap),
// and the inverse with its work array equal to im; and the transform of the
// low columns alone against the whole one.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "bal_fft.h"
#include "bal_fft_partial.h"
#include "bal_filter_dispatch.h"

namespace {

using bal::simd::Target;

struct Size {
    int n;
    void (*fwd)(const int32_t*, int32_t*, int32_t*);
    void (*inv)(const int32_t*, const int32_t*, int32_t*, int32_t*);
};
const Size kSizes[] = {
    {16, qv_fftn2d16, qv_fftni2d16}, {32, qv_fftn2d32, qv_fftni2d32}, {64, qv_fftn2d64, qv_fftni2d64}};

std::vector<int32_t> record(const Size& s) {
    std::vector<int32_t> rec;
    std::mt19937 rng(uint32_t(s.n));
    const int h = s.n * (s.n / 2 + 1);
    for (int round = 0; round < 6; ++round) {
        const bool wide = round >= 3;
        auto sample = [&] { return wide ? int32_t(rng()) : int32_t(rng() % (1u << 20)) - (1 << 19); };
        std::vector<int32_t> block(s.n * s.n), re(h), im(h), out(s.n * s.n), work(h);
        for (auto& x : block) x = sample();
        s.fwd(block.data(), re.data(), im.data());
        rec.insert(rec.end(), re.begin(), re.end());
        rec.insert(rec.end(), im.begin(), im.end());
        // Spectra of both kinds: a forward output, and values with no symmetry.
        if (round % 3 == 2)
            for (int i = 0; i < h; ++i) re[i] = sample(), im[i] = sample();
        s.inv(re.data(), im.data(), out.data(), work.data());
        rec.insert(rec.end(), out.begin(), out.end());
        rec.insert(rec.end(), work.begin(), work.end());
        s.inv(re.data(), im.data(), out.data(), im.data());
        rec.insert(rec.end(), out.begin(), out.end());
        rec.insert(rec.end(), im.begin(), im.end());
    }
    return rec;
}

std::vector<int32_t> record_under(Target t, const Size& s) {
    EXPECT_TRUE(bal::simd::force_target(t));
    auto rec = record(s);
    bal::simd::unpin();
    return rec;
}

TEST(FftDispatchTest, EveryTargetGivesTheBaselineBits) {
    unsigned wider = 0;
    for (unsigned i = 1; i < bal::simd::kTargets; ++i) {
        const auto t = static_cast<Target>(i);
        if (!bal::simd::available(t)) continue;
        ++wider;
        for (const auto& s : kSizes) {
            SCOPED_TRACE(std::to_string(s.n) + " points, target " + std::to_string(i));
            const auto base = record_under(Target::kBaseline, s);
            const auto got = record_under(t, s);
            ASSERT_EQ(base.size(), got.size());
            size_t first = 0;
            while (first < base.size() && base[first] == got[first]) ++first;
            EXPECT_EQ(first, base.size()) << "first differing value";
        }
    }
    if (!wider) GTEST_SKIP() << "this processor runs the baseline only";
}

// Under every target: columns 0 .. 8 as the whole transform gives them; any
// other column either as it was or, where a vector tile spans it, its true
// value.
TEST(FftDispatchTest, LowColumnsEqualTheWholeTransformsAndNothingElseIsSpoilt) {
    constexpr int n = 32, h = n / 2 + 1;
    std::mt19937 rng(7);
    for (unsigned i = 0; i < bal::simd::kTargets; ++i) {
        const auto t = static_cast<Target>(i);
        if (!bal::simd::force_target(t)) continue;
        for (int round = 0; round < 4; ++round) {
            SCOPED_TRACE("target " + std::to_string(i) + ", round " + std::to_string(round));
            std::vector<int32_t> block(n * n), re(n * h), im(n * h);
            for (auto& x : block) x = round < 2 ? int32_t(rng() % (1u << 20)) - (1 << 19) : int32_t(rng());
            qv_fftn2d32(block.data(), re.data(), im.data());
            std::vector<int32_t> lre(n * h, 0x5A5A5A5A), lim(n * h, -7);
            bal::fft2d32_low_columns(block.data(), lre.data(), lim.data());
            for (int v = 0; v < n; ++v)
                for (int u = 0; u < h; ++u) {
                    const int k = v * h + u;
                    if (u <= 8) {
                        EXPECT_EQ(lre[k], re[k]) << "re " << v << ", " << u;
                        EXPECT_EQ(lim[k], im[k]) << "im " << v << ", " << u;
                        continue;
                    }
                    const bool kept = lre[k] == 0x5A5A5A5A && lim[k] == -7;
                    const bool made = lre[k] == re[k] && lim[k] == im[k];
                    EXPECT_TRUE(kept || made) << "column " << u << ", row " << v;
                }
        }
        bal::simd::unpin();
    }
}

}  // namespace
