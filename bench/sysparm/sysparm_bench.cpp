// Settings are read one lookup at a time from cached trees, and most log
// calls are dropped by the level: both sit on every capture and test path.
#include "paser_config.h"
#include "txlog.h"
#include "txplat.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// Times repeated settings lookups, register-list reads and a debug log call against a generated
// parameter file. Files creates a temporary directory, makes it the platform root and writes the
// XML there. Each benchmark calls files() before its loop, so the one-time setup stays outside the
// timed part. The destructor unlinks the file first, because rmdir() removes only an empty
// directory.
struct Files {
    std::string dir;
    std::string param;
    Files() {
        char tmpl[] = "/tmp/fxbench.XXXXXX";
        dir = mkdtemp(tmpl);
        txplat_set_root(dir.c_str());
        param = dir + "/tarnex_param.xml";
        std::FILE* f = std::fopen(param.c_str(), "w");
        std::fputs("<?xml version=\"1.0\"?>\n<device>\n<SysParam>\n<HardWare>\n", f);
        for (int i = 0; i < 200; i++) std::fprintf(f, "\t<k%d>%d</k%d>\n", i, i, i);
        std::fputs("</HardWare>\n</SysParam>\n<registers>\n<normal_mode>\n", f);
        // Writes 64 entries, from 0x100 with value 0x00000000 to 0x13f with value 0x0000003f,
        // which is exactly the capacity that BM_CachedRegisterListRead passes.
        for (int i = 0; i < 64; i++) std::fprintf(f, "\t<r v=\"0x%x\">0x%08x</r>\n", 0x100 + i, i);
        std::fputs("</normal_mode>\n</registers>\n</device>\n", f);
        std::fclose(f);
    }
    ~Files() {
        unlink(param.c_str());
        rmdir(dir.c_str());
    }
};

Files& files() {
    static Files f;
    return f;
}

void BM_CachedSettingLookup(benchmark::State& state) {
    const std::string& p = files().param;
    char out[64];
    for (auto _ : state) {
        benchmark::DoNotOptimize(get_node_value(p.c_str(), "device/SysParam/HardWare/k199", out, sizeof out));
    }
}
BENCHMARK(BM_CachedSettingLookup);

void BM_CachedRegisterListRead(benchmark::State& state) {
    const std::string& p = files().param;
    configs list[64];
    for (auto _ : state) benchmark::DoNotOptimize(get_configs(list, p.c_str(), 64, "normal_mode"));
}
BENCHMARK(BM_CachedRegisterListRead);

void BM_DroppedLogLine(benchmark::State& state) {
    files();
    // With the default level 5, a debug message (priority 4) fails the test in TXLOG and nothing
    // is formatted.
    for (auto _ : state) TXLOG(TX_LOG_DEBUG, "frame %d mean %d\n", 1, 2);
}
BENCHMARK(BM_DroppedLogLine);

}  // namespace
