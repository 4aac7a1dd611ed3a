// Dispatches per second over a call/return chain of fake native functions.

#include <benchmark/benchmark.h>

#include "runtime/bios_backend.h"
#include "runtime/dispatch.h"
#include "tests/fakegen/fakegen.h"
#include "tests/runtime/runtime_fixture.h"

static void BM_DispatchChain(benchmark::State& state)
{
    fake_devices_install();
    guest_time_reset();
    fakegen_reset();
    psx_bios_activate(&OpenBIOS_psx_bios_backend);
    CPUState cpu = make_cpu();
    // Three ROM functions that continue into each other, then return.
    fakegen_set_hook(0x1FC00000u, [](CPUState* c) { c->pc = 0xBFC10000u; });
    fakegen_set_hook(0x1FC10000u, [](CPUState* c) { c->pc = 0xBFC10100u; });
    fakegen_set_hook(0x1FC10100u, [](CPUState* c) { c->pc = 0; });
    for (auto _ : state) {
        fakegen_log_count = 0;
        psx_dispatch(&cpu, 0xBFC00000u);
    }
    state.counters["dispatches_per_s"] =
        benchmark::Counter(3.0 * (double)state.iterations(), benchmark::Counter::kIsRate);
    fakegen_reset();
}
BENCHMARK(BM_DispatchChain);
