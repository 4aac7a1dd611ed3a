// Guest instructions per second of one guest program (the arith CPU test)
// run natively from its translation, run by the interpreter alone (calls as
// plain jumps) and run through the dispatchers with no compiled code allowed
// (calls through the dirty-RAM dispatcher, the code as game text that no
// longer matches its compiled form), and the ratios; then the same for
// a call-free loop, native and interpreted, and the interpreter's loops of
// bench/interp_bench.cpp. The instruction count is the interpreter's, delay
// slots included; the console executes at most 33.8688 million a second.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/code_validity.h"
#include "runtime/dispatch.h"
#include "runtime/memory.h"
#include "tests/recomp/native_fixture.h"
#include "tests/runtime/guest_loader.h"

static double s_native_rate, s_interp_rate, s_dispatched_rate, s_loop_native_rate, s_loop_interp_rate;
extern double g_interp_alu_loop_rate; // bench/interp_bench.cpp
static u64 s_program_insns, s_loop_insns;

// The loop's first word, a write to register 0 that marks its entry.
static const u32 LOOP_MARK = 0x3C00BE1Cu;

static u32 find_loop(u32 entry)
{
    const u8* ram = memory_get_ram_ptr();
    for (u32 off = entry & 0x1FFFFCu; off < 0x100000u; off += 4) {
        u32 w;
        std::memcpy(&w, ram + off, 4);
        if (w == LOOP_MARK)
            return 0x80000000u | off;
    }
    std::fprintf(stderr, "recomp_bench: the loop program is missing\n");
    std::exit(1);
}

// Boots with the program loaded; its entry. Without compiled code the game
// text image is registered somewhere else, so that no compiled function's
// code counts as unchanged.
static u32 start(CPUState& cpu, bool compiled = true)
{
    native_boot(cpu, QV_BENCH_ROM);
    const u32 entry = native_load_game(cpu, QV_BENCH_EXE);
    if (!compiled) {
        static const u8 elsewhere[4] = {0};
        dirty_ram_register_text_image(0x100000u, elsewhere, sizeof elsewhere);
    }
    // Loading stored the text through the bus; it counts as clean code, as
    // it does once the loaded game has been accepted.
    dirty_ram_reset_for_boot();
    cpu.gpr[29] = kGuestExitSp;
    return entry;
}

// One run of the whole program per iteration, from its entry on the state
// the previous run left (the program starts over by itself); the rate of
// guest instructions.
template <typename Run> static double measure(benchmark::State& state, Run run, bool compiled = true)
{
    CPUState cpu;
    const u32 entry = start(cpu, compiled);
    if (!s_program_insns)
        s_program_insns = guest_interpret(cpu, entry, entry + kGuestExitOffset, 100000000);
    u64 runs = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        cpu.gpr[29] = kGuestExitSp;
        run(cpu, entry);
        runs++;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.counters["guest_insns_per_s"] = benchmark::Counter((double)(runs * s_program_insns), benchmark::Counter::kIsRate);
    return seconds > 0 ? (double)(runs * s_program_insns) / seconds : 0;
}

static void BM_GuestProgramNative(benchmark::State& state)
{
    s_native_rate = measure(state, [](CPUState& cpu, u32 entry) {
        psx_dispatch_call(&cpu, entry, entry + kGuestExitOffset);
    });
}
BENCHMARK(BM_GuestProgramNative)->Unit(benchmark::kMicrosecond);

static void BM_GuestProgramInterpreted(benchmark::State& state)
{
    s_interp_rate = measure(state, [](CPUState& cpu, u32 entry) {
        guest_interpret(cpu, entry, entry + kGuestExitOffset, 100000000);
    });
}
BENCHMARK(BM_GuestProgramInterpreted)->Unit(benchmark::kMicrosecond);

static void BM_GuestProgramInterpretedDispatched(benchmark::State& state)
{
    s_dispatched_rate = measure(
        state, [](CPUState& cpu, u32 entry) { psx_dispatch_call(&cpu, entry, entry + kGuestExitOffset); }, false);
}
BENCHMARK(BM_GuestProgramInterpretedDispatched)->Unit(benchmark::kMicrosecond);

// The loop, entered as a leaf call that returns to the exit loop.
template <typename Run> static double measure_loop(benchmark::State& state, Run run)
{
    CPUState cpu;
    const u32 exit = start(cpu) + kGuestExitOffset;
    const u32 loop = find_loop(exit);
    if (!s_loop_insns) {
        cpu.gpr[31] = exit;
        s_loop_insns = guest_interpret(cpu, loop, exit, 100000000);
    }
    u64 runs = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        cpu.gpr[29] = kGuestExitSp;
        cpu.gpr[31] = exit;
        run(cpu, loop, exit);
        runs++;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.counters["guest_insns_per_s"] = benchmark::Counter((double)(runs * s_loop_insns), benchmark::Counter::kIsRate);
    return seconds > 0 ? (double)(runs * s_loop_insns) / seconds : 0;
}

static void BM_GuestProgramLoopNative(benchmark::State& state)
{
    s_loop_native_rate = measure_loop(state, [](CPUState& cpu, u32 loop, u32 exit) {
        psx_dispatch_call(&cpu, loop, exit);
    });
}
BENCHMARK(BM_GuestProgramLoopNative)->Unit(benchmark::kMicrosecond);

static void BM_GuestProgramLoopInterpreted(benchmark::State& state)
{
    s_loop_interp_rate = measure_loop(state, [](CPUState& cpu, u32 loop, u32 exit) {
        guest_interpret(cpu, loop, exit, 100000000);
    });
}
BENCHMARK(BM_GuestProgramLoopInterpreted)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    // No host frame beats here: the starvation watchdog would end a slow run.
    setenv("PSX_STARVATION_TIMEOUT_US", "0", 0);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    if (s_native_rate > 0 && s_interp_rate > 0 && s_dispatched_rate > 0)
        std::printf("guest program of %llu instructions: native %.1f M/s; interpreted %.1f M/s (native %.2fx), "
                    "through the dispatchers %.1f M/s (native %.2fx, %.2fx the interpreted rate)\n",
                    (unsigned long long)s_program_insns, s_native_rate / 1e6, s_interp_rate / 1e6,
                    s_native_rate / s_interp_rate, s_dispatched_rate / 1e6, s_native_rate / s_dispatched_rate,
                    s_dispatched_rate / s_interp_rate);
    if (s_loop_native_rate > 0 && s_loop_interp_rate > 0)
        std::printf("call-free loop of %llu instructions: native %.1f M/s; interpreted %.1f M/s (native %.2fx)\n",
                    (unsigned long long)s_loop_insns, s_loop_native_rate / 1e6, s_loop_interp_rate / 1e6,
                    s_loop_native_rate / s_loop_interp_rate);
    if (g_interp_alu_loop_rate > 0)
        std::printf("interpreter ALU loop: %.1f M guest instructions/s\n", g_interp_alu_loop_rate / 1e6);
    benchmark::Shutdown();
    return 0;
}
