// Minutiae extraction per 160 x 160 and 96 x 96 frame: the whole pipeline,
// the front end into a card, and the heavy stages on their own.
#include <benchmark/benchmark.h>

#include <vector>

#include "bal_extract.h"
#include "bal_image.h"
#include "extract_truth.h"

namespace {

// Both presses are made on the first call, whichever size is asked for, and live until the process
// ends, so the returned reference stays valid. Any size other than 160 yields the 96 frame.
const fxfinger::GreyImage& frame(int size) {
    static auto p160 = xtest::press(4242, 1, 160, 6);
    static auto p96 = xtest::press(4242, 1, 96, 6);
    return (size == 160 ? p160 : p96)->imp.image;
}

void BM_extract(benchmark::State& st) {
    const auto& img = frame(int(st.range(0)));
    const uint32_t flags = uint32_t(st.range(1));
    // Allocated once at full size, so the assignment inside the loop copies pixels without
    // allocating.
    std::vector<uint8_t> px(img.pixels);
    for (auto _ : st) {
        // Each pass fills a container of its own, so no result carries over into the next.
        // Allocating and freeing it are part of the measured time.
        qv_template_container_t* c = qv_template_container_alloc();
        c->flags = flags;
        c->minutiae.max_count = 255;
        c->cores.enabled = c->deltas.enabled = 1;
        // Restoring the pixels gives each pass the same input even if the extractor writes into
        // px. The copy is on the clock.
        px = img.pixels;
        benchmark::DoNotOptimize(bal_extract(px.data(), uint32_t(img.height), uint32_t(img.width), c));
        qv_template_container_free(c);
    }
}
// The product gives four runs: each frame size with flags 0 and with the fast frequency flag.
BENCHMARK(BM_extract)->ArgsProduct({{160, 96}, {0, QV_TC_FAST_FREQUENCY}})->Unit(benchmark::kMicrosecond);

void BM_extract_template(benchmark::State& st) {
    const auto& img = frame(int(st.range(0)));
    const uint8_t format = uint8_t(st.range(1));
    // Only format 2 asks for the additional card contents; format 1 runs with flags 0. The two
    // formats therefore differ in the work requested as well as in the encoding.
    const uint16_t flags = format == 2 ? uint16_t(QV_TC_ORIENTATION | QV_TC_FREQUENCY | QV_TC_CARD_PROPRIETARY) : 0;
    std::vector<uint8_t> px(img.pixels);
    for (auto _ : st) {
        // The template comes back through out and is released at the end of each pass, so memory
        // does not grow with the iteration count.
        uint8_t* out = nullptr;
        uint32_t n = 0;
        px = img.pixels;
        benchmark::DoNotOptimize(bal_extract_template(px.data(), uint16_t(img.height), uint16_t(img.width), 0, 0, 0, 0,
                                                      64, 21, flags, format, &out, &n));
        bal_free_template(out);
    }
}
BENCHMARK(BM_extract_template)->ArgsProduct({{160, 96}, {1, 2}})->Unit(benchmark::kMicrosecond);

// Stage inputs of a 156 x 156 working frame (13 x 13 blocks of 12).
struct Stage {
    static constexpr int R = 156, C = 156, B = 12, BR = 13, BC = 13;
    // The mask has one entry per block, 13 * 13 = 169; the other maps have one byte per pixel, 156
    // * 156 = 24336.
    std::vector<uint8_t> img, wl, orient, quality, mask, binary;
    // Members are initialised in declaration order, so img must stay declared first: the other
    // maps take their size from it. The constant wavelength, orientation and quality maps let a
    // stage run without the stages that would normally compute them.
    Stage() : img(size_t(R) * C), wl(img.size(), 9), orient(img.size(), 96), quality(img.size(), 80), mask(BR * BC, 1) {
        const auto& f = frame(160);
        // Cuts the centre out of the 160 frame, leaving 2 pixels on each side (2 + 156 + 2). at()
        // takes the column before the row.
        for (int r = 0; r < R; ++r)
            for (int c = 0; c < C; ++c) img[size_t(r) * C + c] = f.at(c + 2, r + 2);
        binary.resize(img.size());
        // A pixel of 127 becomes 0 and one of 128 becomes 1.
        for (size_t i = 0; i < img.size(); ++i) binary[i] = img[i] < 128 ? 0 : 1;
    }
};

void BM_stage_ghost(benchmark::State& st) {
    Stage s;
    std::vector<uint8_t> out(s.img.size());
    for (auto _ : st) benchmark::DoNotOptimize(bal_ghost_remove(s.img.data(), Stage::R, Stage::C, out.data()));
}
BENCHMARK(BM_stage_ghost)->Unit(benchmark::kMicrosecond);

void BM_stage_wavelengths(benchmark::State& st) {
    Stage s;
    std::vector<uint8_t> rel(Stage::BR * Stage::BC), wl(rel.size()), freq(rel.size()), orient(rel.size());
    // Argument 16 selects the half-size path; any other value takes the full-size one.
    const bool half = st.range(0) == 16;
    // Keeps every second pixel of every second row without averaging, giving 78 x 78. With blocks
    // of B / 2 = 6 pixels the grid is still 13 x 13, so both paths fill result arrays of the same
    // size.
    std::vector<uint8_t> small(size_t(Stage::R / 2) * (Stage::C / 2));
    for (int r = 0; r < Stage::R / 2; ++r)
        for (int c = 0; c < Stage::C / 2; ++c)
            small[size_t(r) * (Stage::C / 2) + c] = s.img[size_t(2 * r) * Stage::C + 2 * c];
    for (auto _ : st) {
        if (half)
            benchmark::DoNotOptimize(bal_ridge_wavelengths_fft16(small.data(), Stage::R / 2, Stage::C / 2, Stage::B / 2,
                                                                 18, 5, nullptr, Stage::BR, Stage::BC, nullptr,
                                                                 wl.data(), freq.data(), orient.data()));
        else
            benchmark::DoNotOptimize(bal_ridge_wavelengths_fft(s.img.data(), Stage::R, Stage::C, Stage::B, 18, 5,
                                                               nullptr, Stage::BR, Stage::BC, rel.data(), wl.data(),
                                                               freq.data(), orient.data()));
    }
}
BENCHMARK(BM_stage_wavelengths)->Arg(32)->Arg(16)->Unit(benchmark::kMicrosecond);

void BM_stage_gabor(benchmark::State& st) {
    Stage s;
    std::vector<int8_t> out(s.img.size());
    // Both variants get the same image, maps and block grid, so their times compare directly.
    for (auto _ : st) {
        if (st.range(0) == 32)
            benchmark::DoNotOptimize(bal_gabor_filter_32(s.img.data(), Stage::R, Stage::C, s.wl.data(), s.orient.data(),
                                                         s.mask.data(), s.quality.data(), Stage::BR, Stage::BC,
                                                         Stage::B, out.data()));
        else
            benchmark::DoNotOptimize(bal_gabor_filter_16(s.img.data(), Stage::R, Stage::C, s.wl.data(), s.orient.data(),
                                                         s.mask.data(), s.quality.data(), Stage::BR, Stage::BC,
                                                         Stage::B, out.data(), 2));
    }
}
BENCHMARK(BM_stage_gabor)->Arg(32)->Arg(16)->Unit(benchmark::kMicrosecond);

void BM_stage_thin_and_minutiae(benchmark::State& st) {
    Stage s;
    std::vector<uint8_t> skel, counts(s.img.size());
    std::vector<uint8_t*> rows(Stage::R);
    // The count n is 8 bits wide, so 255 entries match the largest count it can express.
    qv_minutia_t m[255];
    for (auto _ : st) {
        // Thinning changes the image through the row pointers, so each pass starts again from the
        // binary image; otherwise later passes would thin a finished skeleton. The copy must come
        // before the row pointers are built, because the first assignment is what allocates skel.
        skel = s.binary;
        bal_images_1D_to_2D(skel.data(), Stage::R, Stage::C, rows.data());
        benchmark::DoNotOptimize(bal_contour_thin(rows.data(), Stage::R, Stage::C));
        uint8_t n = 0;
        bal_extract_bifurcations(skel.data(), s.wl.data(), s.orient.data(), Stage::R, Stage::C, 0, s.quality.data(), m,
                                 &n, counts.data(), 1);
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_stage_thin_and_minutiae)->Unit(benchmark::kMicrosecond);

void BM_stage_singularities(benchmark::State& st) {
    Stage s;
    // Replaces the uniform orientation with a diagonal ramp, since a constant field has no turning
    // to add up around a point. Values run from 64 to 191 and wrap: r + c = 127 gives 191, and 128
    // gives 64 again.
    for (int r = 0; r < Stage::R; ++r)
        for (int c = 0; c < Stage::C; ++c) s.orient[size_t(r) * Stage::C + c] = uint8_t(64 + (r + c) % 128);
    bal_singularity_t e[16];
    for (auto _ : st) {
        // The count restarts at zero each pass; the final argument, 16, is the capacity of e.
        uint32_t n = 0;
        benchmark::DoNotOptimize(
            bal_find_singularities_poincare(s.orient.data(), s.quality.data(), Stage::R, Stage::C, e, &n, 16));
    }
}
BENCHMARK(BM_stage_singularities)->Unit(benchmark::kMicrosecond);

}  // namespace
