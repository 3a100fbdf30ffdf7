// Navigation frames per second: the per-frame work after the readout (block
// reordering, finger status, preprocessing, centroid, no-move test, block
// matching) and the vote at each lift, on swipes of a generated finger, for
// the normal, multi-block, hg and double-scan geometries.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

#include "FpNavi.h"
#include "fxsim.h"
#include "sim_navi.h"

namespace {

// Replays prepared swipes through the navigation code and reports frames per second. This table is
// copied per run, adjusted for the chosen geometry and installed with SetNaviParam; the
// simulator's geometry is changed alongside it so that both describe the same layout. Frames are
// rendered before timing, then pass in order through block reordering, finger status and
// orientation tracking, with a vote when the finger is absent. The navigation code keeps state
// between calls, hence the clears.
constexpr std::array<int, 78> kDefaults = {
    0,  3,   8,  8,   4,  4,  100, 50, 2, 10,  32, 32, 3,  5,  0,  10, 0,  1, 128, 128, 374, 10002, 180, 220, 150, 250,
    60, 190, 40, 210, 10, 20, 40,  40, 8, 8,   5,  5,  24, 24, 8,  8,  0,  0, 50,  30,  2,   2,     200, 16,  8,   5,
    40, 5,   9,  150, 20, 0,  0,   0,  5, 100, 30, 30, 0,  5,  10, 50, 50, 2, 3,   40,  10,  0,     0,   0,   50,  0};

enum Geometry { kNormal, kMultiBlock, kHg, kDoubleScan };

void BM_NaviFrames(benchmark::State& state) {
    const auto geometry = static_cast<Geometry>(state.range(0));
    std::array<int, 78> n = kDefaults;
    fxsim::NaviGeometry g;
    // The commas keep all the assignments under the if. The gap of 4 goes into both the parameters
    // and the simulator, which must agree.
    if (geometry == kMultiBlock) n[58] = 1, n[42] = n[43] = g.gap_w = g.gap_h = 4;
    if (geometry == kHg) n[14] = 1, n[6] = 170, g.block_cols = g.block_rows = 4;
    if (geometry == kDoubleScan) n[14] = 2;
    SetNaviParam(n.data());

    fxsim::Sensor sim;
    fxsim::Swipe swipe(sim, g, 11);
    // Must be set before any frame is rendered below.
    if (geometry == kHg) swipe.look = fxsim::Swipe::Look::dark_blob;
    struct Frame {
        std::vector<uint8_t> readout;
        uint32_t reg24, reg28;
    };
    // Four directions are rendered up front, so simulator cost stays out of the result.
    std::vector<Frame> frames;
    const fxsim::SwipeDir dirs[] = {fxsim::SwipeDir::up, fxsim::SwipeDir::right, fxsim::SwipeDir::down,
                                    fxsim::SwipeDir::left};
    for (auto d : dirs)
        for (const auto& f : fxsim::swipe_script(d, 7, 4, geometry == kHg ? 45 : 100)) {
            Frame fr{swipe.interleave(swipe.raster(f)), 0, 0};
            swipe.zone_registers(f, fr.reg24, fr.reg28);
            frames.push_back(std::move(fr));
        }
    // Sized from the first frame and reused for all, so readouts must not vary in size within a
    // run.
    std::vector<uint8_t> image(frames[0].readout.size() + 1024);
    uint8_t prev = 0;
    int64_t count = 0;
    FpNaviClear();
    for (auto _ : state) {
        for (Frame& f : frames) {
            // The zone registers are handed over before the frame they belong to is reordered.
            if (geometry == kDoubleScan) GetDoubleScanNaviBlock(f.reg24, f.reg28);
            GetNaviBlock(f.readout.data(), g.width(), g.height(), image.data());
            const int finger = qtx_fp_navigation_detect_finger_status(image.data());
            // prev carries over from frame to frame and isn't reset after a vote.
            OrientationCalc(&prev, image.data(), 0);
            // Any status other than 1 ends the stroke: the vote must come before the clear, which
            // discards what was gathered.
            if (finger != 1) {
                benchmark::DoNotOptimize(Voting(0));
                FpNaviClear();
            }
        }
        count += static_cast<int64_t>(frames.size());
    }
    state.SetItemsProcessed(count);
    state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsRate);
    FpNaviClear();
}
BENCHMARK(BM_NaviFrames)->Arg(kNormal)->Arg(kMultiBlock)->Arg(kHg)->Arg(kDoubleScan)->ArgNames({"geometry"});

}  // namespace
