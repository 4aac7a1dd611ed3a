// The debug server's per-frame call: microseconds per debug_server_record_frame
// with the four snapshot windows active, the display ring off and on (a
// 640 x 256 picture through the renderer and a 1 MiB VRAM copy each frame).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "common/png.h"
#include "debug/debug_calls.h"
#include "debug/phase_sampler.h"
#include "debug/debug_frames.h"
#include "debug/debug_server.h"
#include "debug/diagnostics.h"
#include "debug/sio_card_trace.h"
#include "debug/write_trace.h"
#include "gpu/gpu.h"
#include "platform/clock.h"
#include "runtime/memory.h"
#include "tests/debug/debug_client.h"
#include "tests/runtime/runtime_fixture.h"

static void BM_DebugRecordFrame(benchmark::State& state, int display_ring)
{
    fake_devices_install();
    guest_time_reset();
    gpu_init();
    gpu_write_gp1(0x03000000u);          // display on
    gpu_write_gp1(0x08000000u | 0x27u);  // 640 wide, 480 interlaced
    CPUState cpu = make_cpu();
    debug_server_set_cpu(&cpu);
    debug_frames_init();
    for (int slot = 0; slot < 4; slot++)
        request_in_process("{\"cmd\":\"set_snapshot\",\"slot\":" + std::to_string(slot) + ",\"addr\":\"0x8001" +
                           std::to_string(slot) + "000\"}");
    debug_display_ring_set_enabled(display_ring);
    debug_server_record_frame(); // the display ring's buffers come with the first frame
    const u64 start = platform_monotonic_ns();
    for (auto _ : state)
        debug_server_record_frame();
    state.counters["us_per_frame"] = (double)(platform_monotonic_ns() - start) / 1000.0 / (double)state.iterations();
    debug_display_ring_set_enabled(-1);
    debug_server_set_cpu(nullptr);
}
BENCHMARK_CAPTURE(BM_DebugRecordFrame, display_ring_off, 0);
BENCHMARK_CAPTURE(BM_DebugRecordFrame, display_ring_on, 1);

// Nanoseconds per debug_server_log_call_entry, the hook at every guest
// function entry: with the server never started (no rings: the always-on
// ring, profile and guard compares only), listening with the function trace
// off, and tracing every function. The rings cannot be freed again, so the
// first case runs first and says so when it cannot.
static void BM_LogCallEntry(benchmark::State& state, int mode)
{
    CPUState cpu = make_cpu();
    debug_server_set_cpu(&cpu);
    const bool rings = request_in_process("{\"cmd\":\"fn_entry_tail\"}").find("not initialized") == std::string::npos;
    if (mode == 0 && rings) {
        state.SkipWithError("the rings exist already: run the server-off case first");
        return;
    }
    if (mode >= 1)
        debug_calls_init();
    if (mode == 2)
        request_in_process("{\"cmd\":\"fn_filter\"}");
    u32 func = 0x80010000u;
    const u64 start = platform_monotonic_ns();
    for (auto _ : state) {
        debug_server_log_call_entry(func);
        func = func < 0x8007FFC0u ? func + 0x40u : 0x80010000u;
    }
    state.counters["ns_per_call"] = (double)(platform_monotonic_ns() - start) / (double)state.iterations();
    request_in_process("{\"cmd\":\"fn_disable\"}");
    debug_server_set_cpu(nullptr);
}
BENCHMARK_CAPTURE(BM_LogCallEntry, server_off, 0);
BENCHMARK_CAPTURE(BM_LogCallEntry, server_on, 1);
BENCHMARK_CAPTURE(BM_LogCallEntry, tracing, 2);

// Millions of guest RAM stores per second through the bus, as the store hook
// sees them: the hook unarmed (a run without the debug server), armed with
// the server's rings absent (card windows, fingerprints only) and with them
// allocated (the all-stores ring records every store; one store in eight
// hits the preset ranged, boot and transition range). The rings cannot be
// freed again, so the cases run in this order.
static void BM_RamStores(benchmark::State& state, int mode)
{
    fake_devices_install();
    guest_time_reset();
    CPUState cpu = make_cpu();
    debug_server_set_cpu(&cpu);
    const bool rings =
        request_in_process("{\"cmd\":\"wtrace_all_dump\",\"count\":1}").find("not initialized") == std::string::npos;
    if (mode < 2 && rings) {
        state.SkipWithError("the rings exist already: run the cases without them first");
        return;
    }
    g_write_watch_armed = mode >= 1;
    psx_store_hook_arm(PSX_STORE_HOOK_WRITE_WATCH, mode >= 1);
    if (mode == 2)
        write_trace_init();
    u32 n = 0;
    const u64 start = platform_monotonic_ns();
    for (auto _ : state) {
        // Eight words: seven in the heap, one in the preset range at 0x97420.
        for (u32 i = 0; i < 7; i++)
            psx_write_word(0x80100000u + ((n * 32 + i * 4) & 0xFFFFu), n + i);
        psx_write_word(0x80097420u + (n & 0xCu), n);
        n++;
    }
    const double seconds = (double)(platform_monotonic_ns() - start) / 1e9;
    state.counters["Mstores_per_s"] = (double)state.iterations() * 8.0 / seconds / 1e6;
    g_write_watch_armed = 0;
    psx_store_hook_arm(PSX_STORE_HOOK_WRITE_WATCH, 0);
    debug_server_set_cpu(nullptr);
}
BENCHMARK_CAPTURE(BM_RamStores, hook_unarmed, 0);
BENCHMARK_CAPTURE(BM_RamStores, rings_absent, 1);
BENCHMARK_CAPTURE(BM_RamStores, rings_allocated, 2);

// Nanoseconds per card_mgr_trace_record, which runs at every function entry
// and dispatch: for addresses outside the kernel's card code (the common
// case: the CPU test and four range compares), and inside it with every call
// folding into the polling record.
static void BM_CardMgrTrace(benchmark::State& state, int in_card_code)
{
    CPUState cpu = make_cpu();
    debug_server_set_cpu(&cpu);
    u32 func = 0x80010000u;
    const u64 start = platform_monotonic_ns();
    for (auto _ : state) {
        card_mgr_trace_record(in_card_code ? 0x8000641Cu : func, 1);
        func = func < 0x8007FFC0u ? func + 0x40u : 0x80010000u;
    }
    state.counters["ns_per_call"] = (double)(platform_monotonic_ns() - start) / (double)state.iterations();
    debug_server_set_cpu(nullptr);
}
BENCHMARK_CAPTURE(BM_CardMgrTrace, outside_card_code, 0);
BENCHMARK_CAPTURE(BM_CardMgrTrace, polling_folds, 1);

// Nanoseconds per debug_server_log_sio_write: a data write (one small
// record) and a CTRL write (also the record with the CPU context).
static void BM_LogSioWrite(benchmark::State& state, u32 address)
{
    CPUState cpu = make_cpu();
    debug_server_set_cpu(&cpu);
    u32 value = 0;
    const u64 start = platform_monotonic_ns();
    for (auto _ : state)
        debug_server_log_sio_write(address, value++, 4);
    state.counters["ns_per_call"] = (double)(platform_monotonic_ns() - start) / (double)state.iterations();
    debug_server_set_cpu(nullptr);
}
BENCHMARK_CAPTURE(BM_LogSioWrite, tx_data, 0x1F801040u);
BENCHMARK_CAPTURE(BM_LogSioWrite, ctrl, 0x1F80104Au);

// The PNG writer at 640 x 512: MB/s of picture data written to memory.
static void BM_PngWrite640x512(benchmark::State& state)
{
    std::vector<u8> rgb(640u * 512u * 3u);
    for (size_t i = 0; i < rgb.size(); i++)
        rgb[i] = static_cast<u8>(i * 31);
    char* buf = nullptr;
    size_t size = 0;
    const u64 start = platform_monotonic_ns();
    for (auto _ : state) {
        std::FILE* f = open_memstream(&buf, &size);
        benchmark::DoNotOptimize(png_write_rgb(f, rgb.data(), 640, 512));
        std::fclose(f);
        std::free(buf);
    }
    const double s = (double)(platform_monotonic_ns() - start) / 1e9;
    state.counters["MB_per_s"] = (double)rgb.size() * (double)state.iterations() / s / 1e6;
}
BENCHMARK(BM_PngWrite640x512)->Unit(benchmark::kMillisecond);

// The phase sampler's cost: CPU time of this process per wall second with
// the thread running, less the same without it.
static void BM_PhaseSamplerCpuShare(benchmark::State& state)
{
    auto cpu_s = [] {
        timespec ts;
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
    };
    auto share_over_half_second = [&] {
        const double c0 = cpu_s(), w0 = (double)platform_monotonic_ns() / 1e9;
        const timespec half{0, 500000000};
        nanosleep(&half, nullptr);
        return (cpu_s() - c0) / ((double)platform_monotonic_ns() / 1e9 - w0);
    };
    for (auto _ : state) {
        const double idle = share_over_half_second();
        phase_sampler_start();
        const double busy = share_over_half_second();
        phase_sampler_stop();
        state.counters["cpu_share"] = busy - idle;
    }
}
BENCHMARK(BM_PhaseSamplerCpuShare)->Iterations(1)->Unit(benchmark::kMillisecond);
