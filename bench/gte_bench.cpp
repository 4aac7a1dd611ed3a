// GTE commands per second through gte_execute, as generated code issues them:
// unpack, command, canonical write-back and the latency charge. RTPT is the
// projection every 3D frame is made of, NCDT the heaviest lighting command.
// The console runs one every 23 (RTPT) or 44 (NCDT) cycles at best, about
// 1.47 or 0.77 million per second.
//
// RTPT runs twice: with every side module off (the widescreen squash, the
// geometry-correction cache, the diagnostics rings), and with all of them on
// at 16:9; the ratio is what the enhancements cost. Beside them, the cost of
// the GPU's precise-vertex question to the PGXP shadow.

#include <benchmark/benchmark.h>

#include <chrono>

#include "gte/gte.h"
#include "tests/runtime/runtime_fixture.h"

// A rotation, a light set-up and three vertices of ordinary size.
static CPUState gte_scene()
{
    static const u32 ctrl[32] = {
        0x08000DDBu, 0x0000F800u, 0xF8000DDBu, 0x08000000u, 0x00001000u, 100, (u32)-50, 0x800,
        0x0F000100u, 0x00000800u, 0x01000800u, 0x0F000400u, 0x00000C00u, 0x200, 0x300, 0x100,
        0x00001000u, 0x08000000u, 0x08001000u, 0x00000400u, 0x00000C00u, 0x800, 0x400, 0x200,
        160u << 16,  120u << 16,  0x200,       (u32)-0x1000, 0x1400000, 0x555, 0x400, 0,
    };
    static const u32 data[6] = {0x00400020u, 0x0100, 0xFFC00080u, 0x0200, 0x0010FF80u, 0x0080};
    CPUState cpu = make_cpu();
    for (int r = 0; r < 32; r++)
        gte_write_ctrl(&cpu, r, ctrl[r]);
    for (int r = 0; r < 6; r++)
        gte_write_data(&cpu, r, data[r]);
    gte_write_data(&cpu, 6, 0x40806020u);
    gte_write_data(&cpu, 8, 0x800);
    return cpu;
}

// Every side module of the projection on (true) or off.
static void side_modules(bool on)
{
    gte_set_display_aspect(on ? 16 : 4, on ? 9 : 3);
    gte_geometry_correction_set(on);
    gte_diagnostics_set(on);
}

static void run_command(benchmark::State& state, u32 cmd)
{
    fake_devices_install();
    guest_time_reset();
    psx_next_service_cycle = 1ull << 50; // the command alone, no device catch-up
    CPUState cpu = gte_scene();
    u64 commands = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1000; i++)
            gte_execute(&cpu, cmd);
        commands += 1000;
        benchmark::DoNotOptimize(cpu.cop2d[14]);
    }
    state.counters["commands_per_s"] = benchmark::Counter(static_cast<double>(commands), benchmark::Counter::kIsRate);
}

static void BM_GteRtpt(benchmark::State& state)
{
    side_modules(false);
    run_command(state, 0x0080030u);
}

static void BM_GteRtptEnhanced(benchmark::State& state)
{
    side_modules(true);
    run_command(state, 0x0080030u);
    side_modules(false);
}

static void BM_GteNcdt(benchmark::State& state)
{
    side_modules(false);
    run_command(state, 0x0080016u);
}
BENCHMARK(BM_GteRtpt);
BENCHMARK(BM_GteRtptEnhanced);
BENCHMARK(BM_GteNcdt);

// The GPU's question for each vertex of a packet: 256 vertex words stored
// from the screen registers, answered from the shadow (0) or, asked without
// an address, from the geometry-correction cache (1).
static void BM_PgxpPreciseVertex(benchmark::State& state)
{
    const bool by_cache = state.range(0) != 0;
    gte_geometry_correction_set(1);
    pgxp_set_enabled(1);
    u32 words[256];
    for (int i = 0; i < 256; i++) {
        const int x = i, y = i / 2;
        words[i] = static_cast<u32>(x) | static_cast<u32>(y) << 16;
        pgxp_gte_push_sxy((x << 16) | 0x4000, y << 16, 300, words[i]);
        pgxp_store_gte_reg(0x80100000u + 4u * i, 14);
    }
    u64 calls = 0;
    int px = 0, py = 0;
    u16 depth = 0;
    const auto started = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (int i = 0; i < 256; i++) {
            const u32 address = by_cache ? 0xFFFFFFFFu : 0x80100000u + 4u * i;
            benchmark::DoNotOptimize(pgxp_get_precise_vertex(address, words[i], i, i / 2, &px, &py, &depth));
        }
        calls += 256;
    }
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - started).count();
    state.counters["ns_per_call"] = calls ? ns / static_cast<double>(calls) : 0;
    pgxp_set_enabled(0);
    gte_geometry_correction_set(0);
}
BENCHMARK(BM_PgxpPreciseVertex)->Arg(0)->Arg(1);
