// The block-leader and dispatch hooks: ns per debug_server_cyc_observe with
// nothing armed and with 16 PC probes armed (leaders cycling over 32 pcs, half
// of them probed, so misses pay all 16 compares and hits sample their values),
// and ns per debug_server_trace_dispatch over a spread of kernel-call targets.

#include <benchmark/benchmark.h>

#include "debug/debug_server.h"
#include "debug/diagnostics.h"
#include "platform/clock.h"
#include "tests/debug/debug_client.h"
#include "tests/runtime/runtime_fixture.h"

static void BM_CycObserve(benchmark::State& state, bool armed)
{
    fake_devices_install();
    guest_time_reset();
    CPUState cpu = make_cpu();
    debug_server_set_cpu(&cpu);
    debug_server_set_fmv_quiet(0);
    request_keys("\"cmd\":\"pc_probe_clear\"");
    if (armed)
        request_keys("\"cmd\":\"pc_probe_arm\",\"pcs\":\"0x80010000 0x80010008 0x80010010 0x80010018 0x80010020 "
                     "0x80010028 0x80010030 0x80010038 0x80010040 0x80010048 0x80010050 0x80010058 0x80010060 "
                     "0x80010068 0x80010070 0x80010078\"");
    u32 n = 0;
    const u64 start = platform_monotonic_ns();
    for (auto _ : state)
        debug_server_cyc_observe(0x80010000u + 4u * (n++ & 31));
    state.counters["ns_per_call"] = (double)(platform_monotonic_ns() - start) / (double)state.iterations();
    request_keys("\"cmd\":\"pc_probe_clear\"");
    debug_server_set_cpu(nullptr);
}
BENCHMARK_CAPTURE(BM_CycObserve, unarmed, false);
BENCHMARK_CAPTURE(BM_CycObserve, probes_16, true);

static void BM_TraceDispatch(benchmark::State& state)
{
    fake_devices_install();
    guest_time_reset();
    CPUState cpu = make_cpu();
    debug_server_set_cpu(&cpu);
    debug_server_set_fmv_quiet(0);
    static const u32 targets[] = {0xA0, 0xB0, 0xC0, 0x80010000, 0x80020000, 0x80030000, 0x80040000, 0x80050000};
    u32 n = 0;
    const u64 start = platform_monotonic_ns();
    for (auto _ : state) {
        cpu.gpr[9] = n & 0x3F;
        debug_server_trace_dispatch(targets[n++ & 7]);
    }
    state.counters["ns_per_call"] = (double)(platform_monotonic_ns() - start) / (double)state.iterations();
    debug_server_set_cpu(nullptr);
}
BENCHMARK(BM_TraceDispatch);
