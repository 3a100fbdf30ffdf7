// Digests of the transforms, the block filter, the preprocessor notches and
// the orientation field on fixed integer-only inputs. The same values must
// come out on every target: the code is integer arithmetic throughout.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bal_fft.h"
#include "bal_fftfilter.h"
#include "bal_orientation.h"
#include "qv_preproc_notch.h"

namespace digests {

// Runs the integer kernels on inputs built from fixed seeds and formulas and folds their outputs
// into one 64-bit number per kernel group. Each digest function makes its inputs, calls the
// kernels and feeds the result arrays to a local Fnv. The hash chains from value to value, so the
// number depends on the order of the add calls and of the random draws as well as on the outputs.
struct Fnv {
    uint64_t h = 1469598103934665603ull;
    template <typename T>
    void add(const T* p, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            // Widening to 64 bits sign-extends, so an int32_t of -1 enters as eight 0xFF bytes and
            // a uint8_t of 200 as 0xC8 and seven zeros. Shifting takes the low byte first whatever
            // the byte order of the machine.
            uint64_t v = static_cast<uint64_t>(static_cast<int64_t>(p[i]));
            for (int b = 0; b < 8; ++b, v >>= 8) h = (h ^ (v & 0xFF)) * 1099511628211ull;
        }
    }
};

// A fixed linear congruential sequence (no library distribution involved).
struct Lcg {
    uint64_t s;
    uint32_t next() {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        // The shift drops the weak low bits and leaves 31, so results convert to int32_t without
        // turning negative.
        return uint32_t(s >> 33);
    }
};

inline std::vector<uint8_t> noise_image(uint32_t rows, uint32_t cols, uint64_t seed) {
    Lcg g{seed};
    std::vector<uint8_t> img(std::size_t{rows} * cols);
    for (auto& p : img) p = uint8_t(g.next());
    return img;
}

// Triangle-wave ridges along the direction (dx, dy), period 8, plus a column
// stripe of period 4: only integer arithmetic.
inline std::vector<uint8_t> ridge_image(uint32_t rows, uint32_t cols, int32_t dx, int32_t dy) {
    std::vector<uint8_t> img(std::size_t{rows} * cols);
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < cols; ++c) {
            // The remainder of a negative number is negative in C++, hence the second step: with
            // (dx, dy) = (-3, 7) at r = 0, c = 1 the first remainder is -3 and the phase becomes
            // 61.
            const int32_t t = ((int32_t(c) * dx + int32_t(r) * dy) % 64 + 64) % 64;  // phase in 1/8 px
            const int32_t tri = t < 32 ? t : 64 - t;                                 // 0..32
            const int32_t stripe = (c % 4 < 2) ? 8 : -8;
            // Lies between 40 + 0 - 8 = 32 and 40 + 160 + 8 = 208, so the cast to a byte loses
            // nothing.
            img[std::size_t{r} * cols + c] = uint8_t(40 + tri * 5 + stripe);
        }
    return img;
}

inline uint64_t fft_digest() {
    Fnv f;
    Lcg g{7};
    for (int n : {16, 32, 64}) {
        const int h = n / 2 + 1;
        std::vector<int32_t> a(n), b(n), c(n), d(n), block(n * n), re(n * h), im(n * h), out(n * n), work(n * h);
        // Gives -524288 to 524288, 2^19 either way. One generator serves the three sizes, so an
        // added draw would change the samples of those after it.
        for (auto& v : a) v = int32_t(g.next() % 1048577) - 524288;
        for (auto& v : b) v = int32_t(g.next() % 1048577) - 524288;
        for (auto& v : block) v = (int32_t(g.next() % 256) - 128) * 4096;
        if (n == 16) qv_fftn16(a.data(), b.data(), c.data(), d.data());
        if (n == 32) qv_fftn32(a.data(), b.data(), c.data(), d.data());
        if (n == 64) qv_fftn64(a.data(), b.data(), c.data(), d.data());
        f.add(c.data(), c.size());
        f.add(d.data(), d.size());
        auto fwd = n == 16 ? qv_fftn2d16 : n == 32 ? qv_fftn2d32 : qv_fftn2d64;
        auto inv = n == 16 ? qv_fftni2d16 : n == 32 ? qv_fftni2d32 : qv_fftni2d64;
        fwd(block.data(), re.data(), im.data());
        f.add(re.data(), re.size());
        f.add(im.data(), im.size());
        inv(re.data(), im.data(), out.data(), work.data());
        f.add(out.data(), out.size());
    }
    return f.h;
}

inline uint64_t filter_digest() {
    Fnv f;
    const uint32_t rows = 100, cols = 90;
    const auto in = noise_image(rows, cols, 3);
    const auto stripes = ridge_image(160, 160, 5, 3);
    std::vector<uint8_t> out(in.size()), out2(stripes.size()), work(bal_filter_fft_worksize(64));
    // Leaves the spectrum as it is, so the first three runs pin the block handling and the
    // transforms without a notch.
    auto keep = [](int32_t*, int32_t*, uint32_t, void*, uint32_t, void*) -> int32_t { return 0; };
    bal_filter_fft16_blocks(out.data(), in.data(), rows, cols, 8, work.data(), uint32_t(work.size()), keep, nullptr);
    f.add(out.data(), out.size());
    bal_filter_fft32_blocks(out.data(), in.data(), rows, cols, 16, work.data(), uint32_t(work.size()), keep, nullptr);
    f.add(out.data(), out.size());
    bal_filter_fft64_blocks(out.data(), in.data(), rows, cols, 32, work.data(), uint32_t(work.size()), keep, nullptr);
    f.add(out.data(), out.size());
    // Stripes of period 4 fall on column 64 / 4 = 16 of a block's spectrum, one of those the
    // notches change.
    bal_filter_fft64_blocks(out2.data(), stripes.data(), 160, 160, 32, work.data(), uint32_t(work.size()),
                            qv_preproc::filter_block, nullptr);
    f.add(out2.data(), out2.size());
    bal_filter_fft64_blocks(out2.data(), stripes.data(), 160, 160, 32, work.data(), uint32_t(work.size()),
                            qv_preproc::filter_block_non_adaptive, nullptr);
    f.add(out2.data(), out2.size());
    return f.h;
}

inline uint64_t orientation_digest() {
    Fnv f;
    const uint32_t b = 8, nb = 20, size = b * nb;
    std::vector<uint8_t> mask(nb * nb, 1), o(nb * nb), coh(nb * nb), raw(nb * nb), px(size * size);
    for (uint32_t k = 0; k < nb; ++k) mask[k] = 0;  // a top row outside the finger
    for (auto [dx, dy] : {std::pair<int32_t, int32_t>{8, 0}, {5, 6}, {0, 8}, {-3, 7}}) {
        const auto img = ridge_image(size, size, dx, dy);
        for (uint32_t scale : {0u, 1u}) {
            bal_ridge_orientations_scale(img.data(), size, size, mask.data(), o.data(), coh.data(), nb, nb, b,
                                         raw.data(), scale);
            f.add(o.data(), o.size());
            f.add(coh.data(), coh.size());
            f.add(raw.data(), raw.size());
        }
        // o was last written by the run with scale 1, so that field is the one scaled up.
        bal_scale_up_orientation(o.data(), nb, nb, b, px.data(), size, size);
        f.add(px.data(), px.size());
    }
    auto values = noise_image(nb, nb, 11), weights = noise_image(nb, nb, 12), dirs = noise_image(nb, nb, 13);
    for (uint32_t k = 0; k < nb * nb; ++k) {
        dirs[k] &= 127;
        // Zeroes at least 134 of the 400 cells, which gives the null replacement below work across
        // the whole grid.
        if (k % 3 == 0) values[k] = 0;
    }
    // The three calls work on the same dirs array one after the other, so their order is part of
    // the pinned result.
    bal_orientation_replace_null_values(dirs.data(), values.data(), weights.data(), nb, nb);
    bal_orientation_blur_weighted(dirs.data(), values.data(), weights.data(), mask.data(), int32_t(nb), nb);
    bal_orientation_replace_perpendicular_orientations(dirs.data(), nullptr, nb, nb);
    f.add(dirs.data(), dirs.size());
    f.add(values.data(), values.size());
    f.add(weights.data(), weights.size());
    return f.h;
}

}  // namespace digests
