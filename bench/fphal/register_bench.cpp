// Register access and list sends against the simulated sensor: the cost the
// page cache and the consecutive read form exist to save.
#include "fxsim.h"
#include "tx_hardware.h"

#include <benchmark/benchmark.h>
#include <linux/spi/spidev.h>

#include <vector>

namespace {

void BM_ConsecutiveReads(benchmark::State& state) {
    fxsim::Sensor sim;
    // The simulated sensor is installed before the handle is opened, so the open call already
    // finds it in place.
    sim.install();
    TXFP_HWHandleOpen();
    for (auto _ : state) {
        // Reads 32 registers four bytes apart, 0xFF080800 to 0xFF08087C, matching the 32 items
        // counted per pass.
        for (UInt32 a = 0xFF080800; a < 0xFF080800 + 4 * 32; a += 4) {
            UInt32 v = 0;
            TXFP_HWRegisterGet(a, &v);
            benchmark::DoNotOptimize(v);
        }
        sim.clear_log();
    }
    state.SetItemsProcessed(state.iterations() * 32);
    TXFP_HWHandleClose();
}
BENCHMARK(BM_ConsecutiveReads);

void BM_BatchListSend(benchmark::State& state) {
    fxsim::Sensor sim;
    sim.install();
    TXFP_HWHandleOpen();
    std::vector<spi_ioc_transfer> list(static_cast<std::size_t>(state.range(0)));
    // The list is filled once and sent again on each pass. The last argument runs from 0x10 to
    // 0x6F and starts over at i = 96, so it stays within a byte even for 600 entries.
    for (std::size_t i = 0; i < list.size(); ++i) TXFP_ConfigInit(&list[i], static_cast<UInt32>(i), 0x10 + (i % 0x60));
    for (auto _ : state) {
        benchmark::DoNotOptimize(TXFP_HWConfigSet(static_cast<int>(list.size()), list.data()));
        sim.clear_log();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    TXFP_HWHandleClose();
}
BENCHMARK(BM_BatchListSend)->Arg(8)->Arg(64)->Arg(600);

}  // namespace
