// The freeze heartbeat and the rollback self-check: milliseconds per
// heartbeat (sample, classification, file written and renamed), the file's
// bytes per hour at ten beats a second, and microseconds per self-check frame
// inside a window (the sixteen digests of a busy machine).

#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "debug/debug_server.h"
#include "debug/freeze_heartbeat.h"
#include "debug/psx_selfcheck.h"
#include "platform/clock.h"
#include "tests/savestate/machine_state.h"

namespace fs = std::filesystem;

static void BM_HeartbeatWrite(benchmark::State& state)
{
    const fs::path home = fs::current_path();
    const fs::path dir = fs::temp_directory_path() / ("qv_hb_bench_" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::current_path(dir);
    CPUState cpu;
    machine_power_on();
    machine_fill(cpu, 7);
    debug_server_set_cpu(&cpu);
    for (int i = 0; i < 64; i++) // a full ring, as in a long run
        freeze_heartbeat_tick();
    const u64 start = platform_monotonic_ns();
    for (auto _ : state)
        freeze_heartbeat_tick();
    const double ms = (double)(platform_monotonic_ns() - start) / 1e6 / (double)state.iterations();
    struct stat st = {};
    stat("psx_freeze_heartbeat.json", &st);
    state.counters["ms_per_write"] = ms;
    state.counters["file_bytes"] = (double)st.st_size;
    state.counters["bytes_per_hour"] = (double)st.st_size * 10.0 * 3600.0;
    state.counters["cpu_share_pct"] = ms / 100.0 * 100.0;
    debug_server_set_cpu(nullptr);
    fs::current_path(home);
    fs::remove_all(dir);
}
BENCHMARK(BM_HeartbeatWrite)->Unit(benchmark::kMillisecond);

namespace {
int yes() { return 1; }
int no() { return 0; }
int no_save(const CPUState*, u32, u32, u8** out, size_t* size)
{
    *out = (u8*)std::malloc(4);
    *size = 4;
    return 1;
}
int no_load(const void*, size_t, u32, u32, CPUState*) { return 1; }
void no_after(CPUState*, u32) {}
void no_resume(u32) {}
void no_clear() {}
void no_freeze(int) {}
void no_pad(int, const SelfCheckPadRecord*) {}
u32 zero_u32() { return 0; }
int dispatchable(u32) { return 1; }
} // namespace

// Frames of the recording: each takes the sixteen digests of the whole machine.
static void BM_SelfCheckFrame(benchmark::State& state)
{
    CPUState cpu;
    machine_power_on();
    machine_fill(cpu, 11);
    SelfCheckOps ops = *psx_selfcheck_program_ops();
    ops.hle_enabled = yes;
    ops.netplay_active = no;
    ops.game_started = yes;
    ops.depth24 = no;
    ops.savestate_pending = no;
    ops.save = no_save;
    ops.load = no_load;
    ops.after_load = no_after;
    ops.resume = no_resume;
    ops.clear_top_level_resume = no_clear;
    ops.overlay_freeze = no_freeze;
    ops.apply_pad = no_pad;
    ops.irq_check_pc = zero_u32;
    ops.irq_resume_pc = zero_u32;
    ops.dispatchable = dispatchable;
    psx_selfcheck_set_ops(&ops);
    setenv("PSX_RB_SELFCHECK", "1", 1);
    setenv("PSX_RB_SELFCHECK_SPAN", "120", 1);
    fputs("", stderr);
    psx_selfcheck_init(&cpu, kBios, kEntry);
    cpu.pc = 0x80010000u;
    u64 ns = 0, frames = 0;
    for (auto _ : state) {
        if (psx_selfcheck_phase() != 3) { // open a window and take its snapshot
            state.PauseTiming();
            while (psx_selfcheck_phase() != 3) {
                psx_selfcheck_poll(&cpu, 0x80010000u);
                psx_selfcheck_finish_frame(0);
                psx_selfcheck_flush_load();
            }
            state.ResumeTiming();
        }
        const u64 t0 = platform_monotonic_ns();
        psx_selfcheck_finish_frame(0);
        ns += platform_monotonic_ns() - t0;
        frames++;
    }
    state.counters["us_per_frame"] = (double)ns / 1000.0 / (double)frames;
    psx_selfcheck_set_ops(nullptr);
}
BENCHMARK(BM_SelfCheckFrame)->Unit(benchmark::kMicrosecond);
