// One FineTune step on a settled finger frame of the response model. The
// log level is read once per process, so bench_finetune runs with the
// fine-tune log off (level 5, the default) and bench_finetune_log with it on
// (level 4, written to /dev/null). The frame is restored before each step,
// since the tuner improves it in place.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FineTune.h"
#include "FingerDetect.h"
#include "response_model.h"
#include "txplat.h"

namespace {

// Builds the 127 coefficients from four runs laid end to end: head at 0 to 42, table at 43 to 72,
// tail at 73 to 96, and 255 from 97 to 126.
std::vector<int> settings() {
    std::vector<int> a(127, 0);
    const int head[] = {128, 128, 374, 0x2712, 100, 180, 3,   230, 220, 250, 180, 220, 200, 254, 150,
                        250, 50,  200, 50,     200, 100, 180, 10,  10,  15,  20,  1,   10,  3,   20,
                        97,  80,  99,  90,     75,  15,  0,   254, 25,  4,   5,   15,  30};
    // The loop bounds and offsets repeat the list lengths by hand, so adding or removing an entry
    // means changing them and all later offsets together.
    for (int i = 0; i < 43; ++i) a[i] = head[i];
    const unsigned table[30] = {0x7737, 0x7637, 0x6637, 0x6537, 0x5537, 0x5437, 0x4437, 0x4436, 0x4336, 0x3336,
                                0x3335, 0x3236, 0x3235, 0x2236, 0x2235, 0x2226, 0x2225, 0x2224, 0x2223, 0x1226,
                                0x1225, 0x1224, 0x1223, 0x1214, 0x1213, 0x1212, 0x1204, 0x1211, 0x1202, 0x1201};
    for (int i = 0; i < 30; ++i) a[43 + i] = static_cast<int>(table[i]);
    const int tail[] = {1, 180, 40, 29, 0, 120, 3, 1, 0, 1, 5, 20, 0, 0, 0, 2, 0, 0, 0, 0, 50, 178, 50, 178};
    for (int i = 0; i < 24; ++i) a[73 + i] = tail[i];
    for (int i = 97; i < 127; ++i) a[i] = 255;
    return a;
}

#ifdef FINETUNE_BENCH_LOG
// A root whose log configuration asks for level 4.
void log_root() {
    // The benchmark function is entered several times per process, and a non-empty root marks the
    // set-up as done. Being static, the string also keeps the pointer given to txplat_set_root
    // valid.
    static std::string root;
    if (!root.empty()) return;
    // mkdtemp writes the chosen name over the X characters, so the template has to be a writable
    // array. If it fails, /tmp itself becomes the root.
    char tmpl[] = "/tmp/finetune_bench_XXXXXX";
    root = mkdtemp(tmpl) ? tmpl : "/tmp";
    const std::string dir = root + "/system/etc/tarnex";
    std::system(("mkdir -p " + dir).c_str());
    if (FILE* f = std::fopen((dir + "/log_cfg.xml").c_str(), "w")) {
        std::fputs("<?xml version=\"1.0\"?>\n<tx_log>\n  <log_lvl>4</log_lvl>\n</tx_log>\n", f);
        std::fclose(f);
    }
    txplat_set_root(root.c_str());
}
#endif

void BM_FineTune(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1));
#ifdef FINETUNE_BENCH_LOG
    log_root();
    // Flushing first sends text already buffered to the real output and not to /dev/null. The
    // duplicates of descriptors 1 and 2 are kept to restore them after the loop.
    std::fflush(stdout);
    const int out = dup(1), err = dup(2), null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
#endif
    auto a = settings();
    SetFineTuneCoeff(a.data());
    fxsim::ResponseParams p;
    fxsim::ResponseFinger f;
    const std::size_t n = std::size_t(w) * h;
    f.ridge.resize(n);
    f.contact.assign(n, 255);
    // Slanted stripes with a period of 8 rows, 4 low and 4 high, which shift by 2 rows every 3
    // columns. Row 2 is 0 at column 0, but at column 3 the sum is 2 + 2 = 4 and the pixel is 255.
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) f.ridge[std::size_t(r) * w + c] = ((r + (2 * c) / 3) % 8) < 4 ? 0 : 255;
    unsigned dac = 132, ag20 = 0, ag2c = 0;
    // The frame is rendered with the same DAC and gain words that are later handed to the tuner,
    // so image and settings agree.
    SetGain(8, &ag20, &ag2c);
    std::vector<unsigned char> frame(n), img(n);
    fxsim::render_response(p, {dac, fxsim::response_gain_code(ag20, ag2c), 0}, &f, w, h, 1, 2, frame.data());
    int fft[10] = {};
    FingerBLKTest(frame.data(), w, h, fft, gExpSizeAdapter);
    sSizeInfo size = {w, h, 0, 0, 0, 0};
    for (auto _ : state) {
        // The block results, DAC and gain words are passed by address, so they too restart from
        // saved values. The copying stays off the clock.
        state.PauseTiming();
        img = frame;
        int blocks[10];
        for (int i = 0; i < 10; ++i) blocks[i] = fft[i];
        unsigned d = dac, g20 = ag20, g2c = ag2c;
        state.ResumeTiming();
        int up = 0, check = 0;
        benchmark::DoNotOptimize(FineTune(img.data(), size, &d, &g20, &g2c, blocks, FINETUNE_DC_MODE_LOW_BYTE, 24680, 1,
                                          &up, &check, nullptr));
    }
#ifdef FINETUNE_BENCH_LOG
    // Flushed while descriptor 1 still points to /dev/null, so leftover log text is dropped there
    // and does not land in the benchmark report.
    std::fflush(stdout);
    dup2(out, 1);
    dup2(err, 2);
    close(out);
    close(err);
    close(null);
#endif
}

BENCHMARK(BM_FineTune)->ArgNames({"w", "h"})->Args({160, 160})->Args({80, 200})->Unit(benchmark::kMicrosecond);

}  // namespace
