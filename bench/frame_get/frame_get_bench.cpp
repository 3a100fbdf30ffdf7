// One whole finger capture on a zero-latency simulated sensor:
// a typical press (the first full frame is judged good) and the worst case
// (five partial frames, six full frames each processed and judged). Also
// the processing of one accepted frame alone, without the sensor.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FingerDetectOld.h"
#include "fpsvcrx_frame.h"
#include "fpsvcrxfrm.h"
#include "frame_judge.h"
#include "fxsim.h"
#include "pipeline_state.h"
#include "sim_press.h"
#include "tx_fphwopmode.h"
#include "tx_frame.h"
#include "tx_hardware.h"
#include "txfp_algadapter.h"
#include "txplat.h"

namespace {

// The library selects its chip once per process: one chip per run, named by
// FX_BENCH_CHIP (sim160160 unless set); run it once per simulated chip.
const char* bench_chip() {
    const char* c = std::getenv("FX_BENCH_CHIP");
    return c && fxsim::find_chip(c) ? c : "sim160160";
}

int judge_good(int, int, int*, int*, unsigned char*, int) { return 0; }
int judge_low(int, int, int*, int*, unsigned char*, int) { return 1; }
// Worst case: the tuner never settles on the partial frames.
int tune_unsettled(unsigned char* img, int on, unsigned* dac, unsigned* ag20, unsigned* ag2c, int h, int w, int* finger,
                   int mode, int* state, unsigned* blocks) {
    const int r = MatchData(img, on, dac, ag20, ag2c, h, w, finger, mode, state, blocks);
    return mode == SMALL_IMG ? 2 : r;
}

struct Rig {
    fxsim::Sensor sim;
    std::vector<std::uint8_t> print;
    bool ok = false;
    explicit Rig(const char* chip) : sim(*fxsim::find_chip(chip)) {
        txplat_set_root(FX_CONFIG_DIR);
        sim.install();
        sim.scene().ready_after_us = 0;
        int h = 0, w = 0, ppi = 0;
        const int fw = sim.chip().frame_w, fh = sim.chip().frame_h;
        print = fxsim::finger_impression(3, 1, fw, fh);
        ok = TXFP_HWInit() == 0 && FPSVCRX_UpdateConfig(fh, fw, &h, &w, &ppi, 0, nullptr, 0) == 0 && !print.empty();
        if (ok) fxsim::press(sim, print);
    }
    ~Rig() {
        fpsvcrx::set_quality_judge(nullptr);
        fpsvcrx::set_tune_step(nullptr);
        TXFP_HWDeinit();
        sim.uninstall();
    }
};

void BM_FrameGet(benchmark::State& state) {
    const char* chip = bench_chip();
    const bool worst = state.range(0) != 0;
    Rig rig(chip);
    if (!rig.ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    fpsvcrx::set_quality_judge(worst ? judge_low : judge_good);
    if (worst) fpsvcrx::set_tune_step(tune_unsettled);
    int last = 0;
    for (auto _ : state) {
        resetImageState();
        int fs = -1;
        last = FPSVCRX_FrameGet(0, nullptr, &fs, 0);
        rig.sim.clear_log();
    }
    state.SetLabel(std::string(chip) + (worst ? " worst" : " typical") + " rc " + std::to_string(last));
}
BENCHMARK(BM_FrameGet)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The library's own work on one accepted frame: the tuning step, the
// post-capture processing and the crop, on a frame captured once.
void BM_AcceptedFrame(benchmark::State& state) {
    const char* chip = bench_chip();
    Rig rig(chip);
    if (!rig.ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    fpsvcrx::set_quality_judge(judge_good);
    const int w = fpsvcrx::g_org_w, h = fpsvcrx::g_org_h;
    FPSVCRX_RecoverRECParam();
    set_full_read_mode();
    std::vector<unsigned char> raw(static_cast<std::size_t>(w) * static_cast<std::size_t>(h)), frame;
    TXFP_HWFrameGet(static_cast<UInt32>(raw.size()), raw.data(), w, h, 0, 0);
    UInt32 dac0 = 0, g20 = 0, g2c = 0;
    TXFP_HWRegisterGet(fpsvcrx::settings.gRegAddrFineTuneDAC, &dac0);
    TXFP_HWRegisterGet(fpsvcrx::settings.gRegAddrFineTuneAG20, &g20);
    TXFP_HWRegisterGet(fpsvcrx::settings.gRegAddrFineTuneAG2C, &g2c);
    for (auto _ : state) {
        frame = raw;
        unsigned dac = dac0, a = g20, b = g2c;
        int finger = -1, check = -1;
        benchmark::DoNotOptimize(
            MatchData(frame.data(), 1, &dac, &a, &b, h, w, &finger, LARGE_IMG, &check, fpsvcrx::g_pBlockGrayValue));
        benchmark::DoNotOptimize(FPSVCRX_ProcessAfterCaptureImage(frame.data(), w, h, static_cast<int>(frame.size())));
        int ah = 0, aw = 0, ppi = 0;
        imagecut(frame.data(), w, h, &ah, &aw, &ppi, fpsvcrx::settings.gImageCutParam);
        rig.sim.clear_log();
    }
    state.SetLabel(chip);
}
BENCHMARK(BM_AcceptedFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
