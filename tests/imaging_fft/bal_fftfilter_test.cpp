// The FFT block filter: grid placement, lossless identity, cross-fades,
// early stop, work-buffer accounting and the spectrum picture.
#include "bal_fftfilter.h"
#include "bal_fft.h"
#include "fxtest.h"

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

using Filter = int32_t (*)(uint8_t*, const uint8_t*, uint32_t, uint32_t, uint32_t, void*, uint32_t,
                           bal_filter_fft_block_fn, void*);

struct Size {
    uint32_t n;
    Filter fn;
    int identity_tolerance;  // grey levels an unchanged spectrum may move a pixel
};
const Size kSizes[] = {
    {16, bal_filter_fft16_blocks, 0}, {32, bal_filter_fft32_blocks, 1}, {64, bal_filter_fft64_blocks, 4}};

std::vector<uint8_t> random_image(uint32_t rows, uint32_t cols, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> img(std::size_t{rows} * cols);
    for (auto& p : img) p = static_cast<uint8_t>(rng());
    return img;
}

// Callbacks return 0 to go on; changing nothing makes the filter an identity up to rounding.
int32_t keep(int32_t*, int32_t*, uint32_t, void*, uint32_t, void*) { return 0; }

struct Calls {
    std::vector<uint32_t> n;
    std::vector<int32_t> dc;
    std::vector<uint32_t> scratch_bytes;
    int stop_at = 0;  // 1-based call that fails, 0 never
};

// n is pushed before the size is compared, which makes stop_at count from 1: with stop_at = 4 the
// fourth call returns 5. The spectrum is left as it is, so recorded runs also reproduce the image.
int32_t record(int32_t* re, int32_t*, uint32_t n, void*, uint32_t scratch_bytes, void* context) {
    auto* c = static_cast<Calls*>(context);
    c->n.push_back(n);
    c->dc.push_back(re[0]);
    c->scratch_bytes.push_back(scratch_bytes);
    return int(c->n.size()) == c->stop_at ? 5 : 0;
}

TEST(FftFilter, WorkSizes) {
    // The sizes follow 5 * n * n + 12 * n * (n / 2 + 1) + 4: for 16 that is 1280 + 1728 + 4 =
    // 3012. For 2^20 it is far beyond 32 bits, where a wrapped value could pass for a small,
    // sufficient size.
    EXPECT_EQ(3012u, bal_filter_fft_worksize(16));
    EXPECT_EQ(11652u, bal_filter_fft_worksize(32));
    EXPECT_EQ(45828u, bal_filter_fft_worksize(64));
    EXPECT_EQ(UINT32_MAX, bal_filter_fft_worksize(1u << 20)) << "saturates instead of wrapping";
}

// The block count comes first, then an even step, then the last block is set flush with the edge.
// For 32 on 100 rows with overlap 16: ceil((100 - 16) / 16) = 6 blocks, step ceil(68 / 5) = 14,
// origins 0 .. 56 and a last one at 100 - 32 = 68.
TEST(FftFilter, BlockGridSpreadsEvenlyAndEndsFlush) {
    struct Case {
        uint32_t n, rows, cols, overlap;
        std::vector<uint32_t> row_origins, col_origins;
    } cases[] = {
        {16, 100, 90, 8, {0, 8, 16, 24, 32, 40, 48, 56, 64, 72, 80, 84}, {0, 8, 16, 24, 32, 40, 48, 56, 64, 72, 74}},
        {32, 100, 90, 16, {0, 14, 28, 42, 56, 68}, {0, 15, 30, 45, 58}},
        {64, 100, 90, 32, {0, 18, 36}, {0, 26}},
        {32, 100, 32, 0, {0, 23, 46, 68}, {0}},
        {16, 16, 16, 8, {0}, {0}},
    };
    for (const auto& c : cases) {
        const Size& s = c.n == 16 ? kSizes[0] : c.n == 32 ? kSizes[1] : kSizes[2];
        std::vector<uint8_t> in(std::size_t{c.rows} * c.cols), out(in.size());
        std::vector<uint8_t> work(bal_filter_fft_worksize(c.n));
        // Pixels equal to their row (then column) number: a block's mean is
        // its origin + (n - 1) / 2.
        for (int pass = 0; pass < 2; ++pass) {
            for (uint32_t r = 0; r < c.rows; ++r)
                for (uint32_t k = 0; k < c.cols; ++k) in[r * c.cols + k] = uint8_t(pass == 0 ? r : k);
            Calls calls;
            ASSERT_EQ(0, s.fn(out.data(), in.data(), c.rows, c.cols, c.overlap, work.data(), uint32_t(work.size()),
                              record, &calls));
            const auto& want_r = c.row_origins;
            const auto& want_c = c.col_origins;
            ASSERT_EQ(want_r.size() * want_c.size(), calls.dc.size()) << "n=" << c.n << " rows=" << c.rows;
            for (std::size_t i = 0; i < calls.dc.size(); ++i) {
                // Undoes the scaling (p - 128) * 4096. A 16-row block at 84 holds rows 84 .. 99
                // with mean 91.5, and 91.5 - 7.5 gives 84 back.
                const long got = std::lround(double(calls.dc[i]) / 4096 + 128 - (c.n - 1) / 2.0);
                // Blocks arrive row by row, so the quotient is the block row and the remainder the
                // block column.
                const uint32_t want = pass == 0 ? want_r[i / want_c.size()] : want_c[i % want_c.size()];
                EXPECT_EQ(long(want), got) << "n=" << c.n << " block " << i << (pass == 0 ? " row" : " col");
                EXPECT_EQ(c.n, calls.n[i]);
            }
        }
    }
}

TEST(FftFilter, UnchangedSpectrumReproducesImage) {
    // Lossless for 16 x 16 blocks; 32 and 64 may move pixels a little.
    struct Shape {
        uint32_t rows, cols, overlap;
    } shapes[] = {{64, 64, 0}, {100, 90, 8}, {160, 160, 32}, {97, 131, 13}, {70, 66, 200}};
    for (const auto& s : kSizes) {
        for (const auto& sh : shapes) {
            for (uint32_t seed : {1u, 2u}) {
                auto in = random_image(sh.rows, sh.cols, seed);
                // Alternating black and white by running index: stripes when the width is even, a
                // checkerboard for the 131-column image.
                if (seed == 2)
                    for (std::size_t i = 0; i < in.size(); ++i) in[i] = (i % 2) ? 255 : 0;
                std::vector<uint8_t> out(in.size(), 0x5A), work(bal_filter_fft_worksize(s.n));
                ASSERT_EQ(0, s.fn(out.data(), in.data(), sh.rows, sh.cols, sh.overlap, work.data(),
                                  uint32_t(work.size()), keep, nullptr));
                int worst = 0;
                for (std::size_t i = 0; i < in.size(); ++i) worst = std::max(worst, std::abs(out[i] - in[i]));
                EXPECT_LE(worst, s.identity_tolerance) << s.n << " on " << sh.rows << "x" << sh.cols;
            }
        }
    }
}

// Makes every block flat at a value that differs from block to block.
int32_t flatten(int32_t* re, int32_t* im, uint32_t n, void*, uint32_t, void* context) {
    auto* values = static_cast<std::vector<uint8_t>*>(context);
    // The sum wraps modulo 256, so the values run 37, 90, 143, 196, 249, 46. The length of the
    // vector is the block number, so it has to be empty before a run.
    const uint8_t v = static_cast<uint8_t>(37 + 53 * values->size());
    values->push_back(v);
    const uint32_t count = n * (n / 2 + 1);
    for (uint32_t i = 0; i < count; ++i) re[i] = im[i] = 0;
    // With the rest of the half spectrum cleared, this value alone makes the block flat at v: 37
    // becomes -91 * 4096 = -372736.
    re[0] = (int32_t(v) - 128) * 4096;
    return 0;
}

uint32_t ceil_div(uint32_t a, uint32_t b) { return (a + b - 1) / b; }

// Composite of flat blocks written with the plain per-pixel fade formulas.
std::vector<uint8_t> reference_flat(uint32_t n, uint32_t rows, uint32_t cols, uint32_t overlap,
                                    const std::vector<uint8_t>& values) {
    // The overlap is capped at n - 1 so that the step is at least 1; n = 16 with overlap 200
    // advances one pixel at a time. rows and cols must be at least n, or the unsigned differences
    // wrap.
    const uint32_t ov = std::min(overlap, n - 1), step = n - ov;
    const uint32_t nr = ceil_div(rows - ov, step), nc = ceil_div(cols - ov, step);
    const uint32_t sr = nr > 1 ? ceil_div(rows - n, nr - 1) : 0, sc = nc > 1 ? ceil_div(cols - n, nc - 1) : 0;
    auto lerp = [](int o, int q, int w) {
        // Rounds to nearest through a floor division, as / truncates toward zero. From 100 to 50
        // at weight 64, d = -3200 + 128 = -3072, the quotient is -12 and the result 88.
        const int d = (q - o) * w + 128;
        return o + (d >= 0 ? d / 256 : -((-d + 255) / 256));
    };
    std::vector<uint8_t> out(std::size_t{rows} * cols, 0);
    std::size_t b = 0;
    for (uint32_t i = 0; i < nr; ++i)
        for (uint32_t j = 0; j < nc; ++j, ++b) {
            const uint32_t r0 = i + 1 < nr ? i * sr : rows - n, c0 = j + 1 < nc ? j * sc : cols - n;
            // The fade covers n minus the regular step, and the first row or column of blocks has
            // none. The last block can overlap by more: at 84 after 80 it shares 12 rows, fades
            // over 8 and replaces the rest.
            const uint32_t top = r0 ? n - sr : 0, left = c0 ? n - sc : 0;
            const int q = values[b];
            for (uint32_t k = 0; k < n; ++k)
                for (uint32_t m = 0; m < n; ++m) {
                    uint8_t& o = out[(r0 + k) * cols + c0 + m];
                    // 256 replaces the pixel. Inside a fade the weight climbs without reaching
                    // either end: for top = 8, 65536 / 9 = 7281, and rows 0 to 7 get 28 to 227. In
                    // the corner the two ramps are multiplied.
                    int w = 256;
                    if (k < top && m < left)
                        w = int(((m + 1) * (k + 1) * (((65536 / (left + 1)) * (65536 / (top + 1))) >> 16)) >> 8);
                    else if (k < top) w = int(((k + 1) * (65536 / (top + 1))) >> 8);
                    else if (m < left) w = int(((m + 1) * (65536 / (left + 1))) >> 8);
                    // Blends with what earlier blocks left, so these loops have to visit the
                    // blocks in the filter's own order.
                    o = uint8_t(w == 256 ? q : lerp(o, q, w));
                }
        }
    return out;
}

TEST(FftFilter, FlatBlocksJoinByLinearFades) {
    struct Case {
        uint32_t n, rows, cols, overlap;
    } cases[] = {{16, 100, 90, 8}, {32, 100, 90, 16}, {64, 160, 160, 32}, {16, 40, 40, 15}, {32, 64, 96, 0}};
    for (const auto& c : cases) {
        const Size& s = c.n == 16 ? kSizes[0] : c.n == 32 ? kSizes[1] : kSizes[2];
        auto in = random_image(c.rows, c.cols, 7);
        std::vector<uint8_t> out(in.size()), work(bal_filter_fft_worksize(c.n)), values;
        ASSERT_EQ(0, s.fn(out.data(), in.data(), c.rows, c.cols, c.overlap, work.data(), uint32_t(work.size()), flatten,
                          &values));
        EXPECT_EQ(reference_flat(c.n, c.rows, c.cols, c.overlap, values), out) << c.n << " " << c.rows << "x" << c.cols;
    }
}

TEST(FftFilter, SingleBlockImageIsCopiedWithoutBlending) {
    for (const auto& s : kSizes) {
        auto in = random_image(s.n, s.n, 3);
        std::vector<uint8_t> out(in.size(), 0), work(bal_filter_fft_worksize(s.n)), values;
        ASSERT_EQ(0, s.fn(out.data(), in.data(), s.n, s.n, 8, work.data(), uint32_t(work.size()), flatten, &values));
        ASSERT_EQ(1u, values.size());
        for (uint8_t p : out) ASSERT_EQ(values[0], p);
    }
}

TEST(FftFilter, OverlapOfBlockSizeOrMoreMeansOnePixelSteps) {
    for (const auto& s : kSizes) {
        // With one-pixel steps, 4 extra rows and 2 extra columns give 5 x 3 block positions.
        const uint32_t rows = s.n + 4, cols = s.n + 2;
        auto in = random_image(rows, cols, 4);
        std::vector<uint8_t> a(in.size()), b(in.size()), work(bal_filter_fft_worksize(s.n)), va, vb;
        ASSERT_EQ(0, s.fn(a.data(), in.data(), rows, cols, s.n - 1, work.data(), uint32_t(work.size()), flatten, &va));
        ASSERT_EQ(0, s.fn(b.data(), in.data(), rows, cols, 1000, work.data(), uint32_t(work.size()), flatten, &vb));
        EXPECT_EQ(5u * 3u, va.size());
        EXPECT_EQ(a, b);
    }
}

TEST(FftFilter, CallbackFailureStopsAtOnceKeepingEarlierBlocks) {
    const auto in = random_image(100, 90, 5);
    // 0xEE marks pixels the filter has not reached. The written part can be compared with the
    // input exactly because 16 x 16 blocks are lossless.
    std::vector<uint8_t> out(in.size(), 0xEE), work(bal_filter_fft_worksize(16));
    Calls calls;
    calls.stop_at = 4;
    EXPECT_EQ(5, bal_filter_fft16_blocks(out.data(), in.data(), 100, 90, 8, work.data(), uint32_t(work.size()), record,
                                         &calls));
    EXPECT_EQ(4u, calls.n.size());
    // Blocks at columns 0, 8 and 16 of the first block row were written: rows 0..15, columns 0..31.
    for (uint32_t r = 0; r < 100; ++r)
        for (uint32_t c = 0; c < 90; ++c) {
            const bool written = r < 16 && c < 32;
            if (written) ASSERT_EQ(in[r * 90 + c], out[r * 90 + c]) << r << "," << c;
            else ASSERT_EQ(0xEE, out[r * 90 + c]) << r << "," << c;
        }
}

TEST(FftFilter, RefusesSmallImagesAndShortWorkBuffersUntouched) {
    for (const auto& s : kSizes) {
        const auto in = random_image(s.n + 3, s.n + 5, 6);
        const uint32_t need = bal_filter_fft_worksize(s.n);
        std::vector<uint8_t> big(need + 64);
        for (uintptr_t shift = 0; shift < 4; ++shift) {
            uint8_t* w = big.data() + shift;
            // Bytes skipped to reach a 4-byte boundary: an address ending in binary 01 needs 3.
            // The work size includes 4 spare bytes to cover this, and what remains is handed out
            // as scratch, so need leaves 4 - pad and need + 40 leaves 44 - pad.
            const uint32_t pad = uint32_t((4 - (reinterpret_cast<uintptr_t>(w) & 3)) & 3);
            std::vector<uint8_t> out(in.size(), 0xC3);
            // The arrays take need - 4 bytes after the padding, so this is the largest size that
            // must be refused.
            EXPECT_EQ(1, s.fn(out.data(), in.data(), s.n + 3, s.n + 5, 4, w, need - 4 + pad - 1, keep, nullptr))
                << "one byte short, alignment " << shift;
            for (uint8_t p : out) ASSERT_EQ(0xC3, p);
            Calls calls;
            EXPECT_EQ(0, s.fn(out.data(), in.data(), s.n + 3, s.n + 5, 4, w, need, record, &calls)) << shift;
            ASSERT_FALSE(calls.scratch_bytes.empty());
            EXPECT_EQ(4 - pad, calls.scratch_bytes[0]) << "scratch left over, alignment " << shift;
            calls = {};
            EXPECT_EQ(0, s.fn(out.data(), in.data(), s.n + 3, s.n + 5, 4, w, need + 40, record, &calls));
            EXPECT_EQ(44 - pad, calls.scratch_bytes[0]);
        }
        std::vector<uint8_t> out(in.size(), 0xC3), work(need);
        // There are two kinds of refusal: 14 for an image smaller than the block or a null
        // callback, 1 for a short or null work buffer. The marker bytes show that each comes
        // before output is written.
        EXPECT_EQ(14, s.fn(out.data(), in.data(), s.n - 1, s.n + 5, 4, work.data(), need, keep, nullptr));
        EXPECT_EQ(14, s.fn(out.data(), in.data(), s.n + 3, s.n - 1, 4, work.data(), need, keep, nullptr));
        EXPECT_EQ(14, s.fn(out.data(), in.data(), s.n + 3, s.n + 5, 4, work.data(), need, nullptr, nullptr));
        EXPECT_EQ(1, s.fn(out.data(), in.data(), s.n + 3, s.n + 5, 4, nullptr, need, keep, nullptr));
        for (uint8_t p : out) ASSERT_EQ(0xC3, p);
    }
}

TEST(FftFilter, ScratchLiesInsideTheWorkBufferBeyondTheArrays) {
    struct Probe {
        uint8_t* lo;
        uint8_t* hi;
        bool inside = true;
    };
    auto cb = [](int32_t* re, int32_t*, uint32_t, void* scratch, uint32_t bytes, void* ctx) -> int32_t {
        auto* p = static_cast<Probe*>(ctx);
        auto* s = static_cast<uint8_t*>(scratch);
        // Checked at each block and combined, so one bad call is remembered. The scratch has to
        // end exactly where the buffer ends and start above the spectrum.
        p->inside = p->inside && s >= p->lo && s + bytes == p->hi && s > reinterpret_cast<uint8_t*>(re);
        if (bytes) std::fill(s, s + bytes, 0xFF);  // the filter must not rely on it
        return 0;
    };
    const auto in = random_image(80, 80, 8);
    std::vector<uint8_t> out(in.size()), work(bal_filter_fft_worksize(16) + 100);
    Probe probe{work.data(), work.data() + work.size()};
    ASSERT_EQ(
        0, bal_filter_fft16_blocks(out.data(), in.data(), 80, 80, 8, work.data(), uint32_t(work.size()), cb, &probe));
    EXPECT_TRUE(probe.inside);
    EXPECT_EQ(in, out);
}

TEST(FftRender, CoefficientAndItsMirrorAroundTheCentre) {
    const uint32_t n = 16, h = n / 2 + 1;
    std::vector<int32_t> re(n * h, 0), im(n * h, 0);
    // A pixel is (|re| + |im|) / 256, capped at 255: (2560 + 1280) / 256 = 15, while 2^20 / 256 =
    // 4096 is capped.
    re[3 * h + 2] = 256 * 10;       // X[3][2]
    im[3 * h + 2] = -256 * 5;       // |re| + |im| = 15 * 256
    re[(n - 1) * h + 0] = 1 << 20;  // X[-1][0], saturates
    std::vector<uint8_t> out(n * n, 0xAA);
    bal_render_fft(out.data(), re.data(), im.data(), n);
    // Zero frequency sits at pixel (8, 8), so v and u may be -8 .. 7; (-3, -2) is row 5, column 6.
    auto at = [&](int v, int u) { return out[(v + 8) * n + (u + 8)]; };
    EXPECT_EQ(15, at(3, 2));
    EXPECT_EQ(15, at(-3, -2)) << "conjugate partner";
    EXPECT_EQ(255, at(-1, 0));
    EXPECT_EQ(0, at(1, 0)) << "column 0 is stored whole, it has no mirror";
    int nonzero = 0;
    for (uint8_t p : out) nonzero += p != 0;
    EXPECT_EQ(3, nonzero);

    std::vector<uint8_t> odd(15 * 15, 0xAA);
    bal_render_fft(odd.data(), re.data(), im.data(), 15);
    EXPECT_EQ(std::vector<uint8_t>(15 * 15, 0xAA), odd) << "an odd size has no half spectrum";
}

}  // namespace
