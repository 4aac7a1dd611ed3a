// The dispatch hook: ns per fntrace_record with nothing armed (the always-on
// part alone), with 32 targets armed that the dispatches are not among (64
// targets in turn, half of which share a bit of the armed mask and pay the
// whole search), and with the dispatch armed (a record written each call).

#include <benchmark/benchmark.h>

#include "debug/fntrace.h"
#include "platform/clock.h"
#include "tests/runtime/runtime_fixture.h"

static void BM_FntraceRecord(benchmark::State& state, int armed, bool hit)
{
    fake_devices_install();
    guest_time_reset();
    CPUState cpu = make_cpu();
    cpu.gpr[29] = 0x801FFF00u;
    fntrace_set_game_range(0, 0);
    fntrace_arm_clear();
    for (int i = 0; i < armed; i++)
        fntrace_arm(0x80020000u + 4u * (u32)i);
    fntrace_record(&cpu, 0x80010000u); // the first dispatch reads PSX_FNTRACE_ALL
    u32 n = 0;
    const u64 start = platform_monotonic_ns();
    for (auto _ : state)
        fntrace_record(&cpu, hit ? 0x80020000u : 0x80010000u + 4u * (n++ & 63));
    state.counters["ns_per_call"] = (double)(platform_monotonic_ns() - start) / (double)state.iterations();
    fntrace_arm_clear();
    fntrace_clear();
}
BENCHMARK_CAPTURE(BM_FntraceRecord, nothing_armed, 0, false);
BENCHMARK_CAPTURE(BM_FntraceRecord, armed_32_miss, 32, false);
BENCHMARK_CAPTURE(BM_FntraceRecord, armed_32_hit, 32, true);
