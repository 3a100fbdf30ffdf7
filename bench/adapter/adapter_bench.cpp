// The adapter as a phone's service calls it, on generated fingers with the
// default settings: every algorithm index at 160 x 160 and 96 x 96 (and the
// 194 x 80 rectangle at its usual index), one enrolment frame, and one
// identification against 1 and 5 enrolled slots with a probe of the last
// listed finger or of a finger not enrolled.
//
// The first Init of a process fixes the algorithm instances, so every
// geometry and index runs in a child process of its own (console output
// only); --benchmark_filter picks among them as usual.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "adapter_settings.h"
#include "generated_press.h"
#include "tarnexsession.h"

namespace {

struct Geometry {
    std::string name;
    int algi, rows, cols;
};

std::vector<Geometry> geometries() {
    std::vector<Geometry> g;
    for (int algi = 0; algi < 8; ++algi)
        for (int side : {160, 96})
            g.push_back({"algi" + std::to_string(algi) + "/" + std::to_string(side), algi, side, side});
    g.push_back({"algi0/194x80", 0, 194, 80});
    return g;
}

constexpr int kFrames = 8;  // presses offered to one enrolment

void init(const Geometry& g) {
    fpeval::AdapterSettings s;
    s.algi_num = s.algi_fast_num = g.algi;
    fpeval::init_adapter(g.rows, g.cols, s);
}

void enroll_frame(benchmark::State& st, Geometry g) {
    init(g);
    std::vector<std::vector<uint8_t>> frames;
    for (int k = 0; k < kFrames; ++k) frames.push_back(fpeval::press(7, 100 + uint64_t(k), g.rows, g.cols));
    std::vector<uint8_t> frame;
    int next = 0, percent = 0;
    for (auto _ : st) {
        if (next == kFrames || percent >= 100) {
            st.PauseTiming();
            TXALGADPATER_Reset();
            next = percent = 0;
            st.ResumeTiming();
        }
        frame = frames[size_t(next++)];
        int area = 0;
        benchmark::DoNotOptimize(TXALGADPATER_Enroll(frame.data(), int(frame.size()), nullptr, 0, nullptr, nullptr, 0,
                                                     &percent, &area, nullptr));
    }
    TXALGADPATER_Reset();
}

// Fingers 1..5 enrolled into slots 0..4.
void enrol_five(const Geometry& g) {
    std::vector<uint8_t> packed(fpeval::kPackedBytes);
    for (int slot = 0; slot < 5; ++slot) {
        int percent = 0;
        for (int k = 0; k < kFrames && percent < 100; ++k) {
            std::vector<uint8_t> f = fpeval::press(uint64_t(slot + 1), 100 + uint64_t(k), g.rows, g.cols);
            int area = 0;
            TXALGADPATER_Enroll(f.data(), int(f.size()), nullptr, 0, nullptr, nullptr, 0, &percent, &area, nullptr);
        }
        TXALGADPATER_FinishEnroll(packed.data(), int(packed.size()), slot);
    }
}

void verify_expand(benchmark::State& st, Geometry g) {
    const int count = int(st.range(0));
    const bool impostor = st.range(1) != 0;
    init(g);
    enrol_five(g);
    int index[5] = {0, 1, 2, 3, 4};
    if (count == 1) index[0] = 4;
    const std::vector<uint8_t> probe = fpeval::press(impostor ? 9 : 5, 200, g.rows, g.cols);
    std::vector<uint8_t> frame;
    int matched = 0;
    for (auto _ : st) {
        frame = probe;  // identification alters the frame it is given
        int similarity = 0;
        benchmark::DoNotOptimize(
            TXALGADPATER_VerifyExpand(index, count, int(frame.size()), frame.data(), &similarity, 0));
        matched += similarity == 100;
    }
    st.counters["matched"] = benchmark::Counter(double(matched), benchmark::Counter::kAvgIterations);
    for (int slot = 0; slot < 5; ++slot) TXALGADPATER_TemplateDelete(slot);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    int status = 0;
    for (const Geometry& g : geometries()) {
        std::fflush(stdout);
        const pid_t pid = fork();
        if (pid < 0) return 1;
        if (pid == 0) {
            // The library's log would bury the figures: it goes to /dev/null.
            int out = -1, err = -1;
            if (!fpeval::set_library_log_aside(out, err)) _exit(1);
            // Appending: a child must not truncate what the others wrote to a file.
            std::ofstream os("/dev/fd/" + std::to_string(out), std::ios::app);
            std::ofstream es("/dev/fd/" + std::to_string(err), std::ios::app);
            benchmark::ConsoleReporter reporter(isatty(out) ? benchmark::ConsoleReporter::OO_Defaults
                                                            : benchmark::ConsoleReporter::OO_Tabular);
            reporter.SetOutputStream(&os);
            reporter.SetErrorStream(&es);
            const std::string& name = g.name;
            benchmark::RegisterBenchmark(("BM_enroll_frame/" + name).c_str(), enroll_frame, g)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("BM_verify_expand/" + name).c_str(), verify_expand, g)
                ->ArgNames({"slots", "impostor"})
                ->ArgsProduct({{1, 5}, {0, 1}})
                ->Unit(benchmark::kMillisecond);
            benchmark::RunSpecifiedBenchmarks(&reporter);
            benchmark::Shutdown();
            os.flush();
            _exit(os ? 0 : 1);
        }
        int st = 0;
        if (waitpid(pid, &st, 0) != pid || !WIFEXITED(st) || WEXITSTATUS(st) != 0) status = 1;
    }
    return status;
}
