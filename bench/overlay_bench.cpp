// Overlay module cycle accounting through a fixture module: the cost of a
// charge into the module's pending counter, and of a flush that hands the
// count to the runtime through slot 3.

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "overlay/overlay_services.h"

namespace {

struct Module {
    void (*add_cycles)(u32) = nullptr;
    PsxOverlayFlushFn flush = nullptr;
};

const Module& module()
{
    static Module m = [] {
        Module r;
        void* lib = dlopen(QV_OVERLAY_BENCH_MODULE, RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            std::fprintf(stderr, "overlay_bench: %s\n", dlerror());
            std::exit(1);
        }
        overlay_services_fill();
        reinterpret_cast<PsxOverlayInitFn>(dlsym(lib, "overlay_init"))(overlay_services());
        r.add_cycles = reinterpret_cast<void (*)(u32)>(dlsym(lib, "fixture_add_cycles"));
        r.flush = reinterpret_cast<PsxOverlayFlushFn>(dlsym(lib, "overlay_flush_cycles"));
        return r;
    }();
    return m;
}

void quiet_clock()
{
    psx_cycle_count = 0;
    psx_next_service_cycle = ~0ull; // no device service inside the loop
    g_psx_cyc_batch = 0;
    g_ls_replay_active = 0;
    g_event_step_conservative = 0;
}

// One charge of 2 cycles, as module code makes per instruction pair.
void BM_ModuleCycleAdd(benchmark::State& state)
{
    const Module& m = module();
    quiet_clock();
    for (auto _ : state)
        m.add_cycles(2);
    m.flush();
    state.counters["cycles_per_s"] = benchmark::Counter((double)psx_cycle_count, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ModuleCycleAdd);

// A charge and the flush before a service call: slot 3 adds to the runtime's counter.
void BM_ModuleFlushThroughSlot3(benchmark::State& state)
{
    const Module& m = module();
    quiet_clock();
    for (auto _ : state) {
        m.add_cycles(7);
        m.flush();
    }
    if (psx_cycle_count != 7ull * (u64)state.iterations())
        state.SkipWithError("cycles were lost");
}
BENCHMARK(BM_ModuleFlushThroughSlot3);

// The runtime's own slot-3 function, without the module around it.
void BM_Slot3Direct(benchmark::State& state)
{
    module();
    quiet_clock();
    const OverlayCallbacks* t = overlay_services();
    for (auto _ : state)
        t->advance_cycles(7);
    benchmark::DoNotOptimize(psx_cycle_count);
}
BENCHMARK(BM_Slot3Direct);

} // namespace

BENCHMARK_MAIN();
