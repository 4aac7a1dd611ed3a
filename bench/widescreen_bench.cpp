// The widescreen layer's costs on the interpreter's path: a site predicate
// over a full 64-entry list, for a configured site (hit) and for any other
// compare (miss, the common case: every SLTI of a game asks), and one
// aspect-cone decision of an object that only the widened cone keeps.

#include <benchmark/benchmark.h>

#include "debug/diagnostics.h"
#include "gpu/gpu.h"
#include "gpu/widescreen.h"
#include "runtime/memory.h"

static u32 s_sites[64];

static void configure_sites(void)
{
    gpu_ws_reset_for_tests();
    for (u32 i = 0; i < 64; i++)
        s_sites[i] = 0x80010000u + 0x94u * i; // scattered through a game's text
    gpu_ws_set_explicit_cull_sites(nullptr, 0, s_sites, 64, nullptr, 0);
}

static void predicate(benchmark::State& state, u32 offset)
{
    configure_sites();
    u64 calls = 0, found = 0;
    for (auto _ : state) {
        for (u32 i = 0; i < 1024; i++)
            found += (u64)psx_ws_is_cull_slti_site(s_sites[i & 63] + offset);
        calls += 1024;
    }
    benchmark::DoNotOptimize(found);
    state.counters["per_call"] =
        benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    gpu_ws_reset_for_tests();
}

static void BM_WsSitePredicateHit(benchmark::State& state) { predicate(state, 0); }
static void BM_WsSitePredicateMiss(benchmark::State& state) { predicate(state, 8); }
BENCHMARK(BM_WsSitePredicateHit);
BENCHMARK(BM_WsSitePredicateMiss);

static void BM_WsAspectConeResult(benchmark::State& state)
{
    gpu_ws_reset_for_tests();
    gpu_init();
    gpu_write_gp1(0x08000001u);
    gpu_ws_configure(16, 9, 0, 0, 1);
    gpu_ws_set_full_2d(1);
    gpu_ws_set_cull_guard_pixels(20);
    const u32 site = 0x80070000u, word = 0x288202D4u, forward = 0x80060000u, queue = 0x80061000u;
    psx_write_half(forward, 4096);
    psx_write_half(forward + 2, 0);
    psx_write_half(forward + 4, 0);
    psx_write_half(queue, 10);
    for (u32 o = 0; o < 64; o++)
        psx_write_byte(0x80020000u + 0x40u * o + 8, 3);
    const s32 cos = 724, guard = 1, counts[3] = {(s32)queue, 0, 0}, caps[3] = {40, 0, 0}, masks[3] = {8, 0, 0};
    gpu_ws_set_aspect_cone(&site, &word, &cos, nullptr, nullptr, nullptr, nullptr, &guard, 1, forward, 8, 16, 4, counts,
                           caps, masks);
    u64 calls = 0, kept = 0;
    for (auto _ : state) {
        for (u32 i = 0; i < 1024; i++) // 64 objects in the widened part of the cone
            kept += (u64)(psx_ws_aspect_cone_result(site, 1, 0x80020000u + 0x40u * (i & 63), 1000, 1400, 0) == 0);
        calls += 1024;
        s_frame_count++;
    }
    benchmark::DoNotOptimize(kept);
    state.counters["per_call"] =
        benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    s_frame_count = 0;
    gpu_ws_reset_for_tests();
}
BENCHMARK(BM_WsAspectConeResult);

// The ordering-table prepass of an 8192-node list (6144 empty slots, then
// 2048 sprites behind the last one), and the checks DMA makes of every node
// as it sends that list: both once per frame in a game with automatic UI
// squash. The time column is ms per prepass and per walk of checks.
static void build_long_list(void)
{
    gpu_ws_reset_for_tests();
    gpu_init();
    gpu_write_gp1(0x08000001u);
    gpu_ws_configure(16, 9, 0, 0, 1);
    gpu_ws_set_full_2d(1);
    gpu_ws_set_auto_ui_squash(1);
    const u32 slots = 0x10000u, sprites = 0x40000u;
    for (u32 i = 0; i < 6144; i++)
        psx_write_word(slots + 4 * i, i + 1 < 6144 ? slots + 4 * (i + 1) : sprites);
    for (u32 i = 0; i < 2048; i++) {
        const u32 a = sprites + 20 * i;
        psx_write_word(a, 4u << 24 | (i + 1 < 2048 ? a + 20 : 0xFFFFFFu));
        psx_write_word(a + 4, 0x64808080u);
        psx_write_word(a + 8, (i / 32 * 4) << 16 | (i % 32 * 10));
        psx_write_word(a + 12, 0x7F000000u);
        psx_write_word(a + 16, 0x00040004u);
    }
}

static void BM_WsPrepassLongList(benchmark::State& state)
{
    build_long_list();
    for (auto _ : state)
        gpu_ws_prepass_linked_list(0x10000u);
    GpuWsDebug d;
    gpu_ws_get_debug(&d);
    state.counters["front_rank"] = d.prepass_rank; // 6143: the items were kept
    gpu_ws_reset_for_tests();
}
BENCHMARK(BM_WsPrepassLongList)->Unit(benchmark::kMillisecond);

static void BM_WsChecksLongList(benchmark::State& state)
{
    build_long_list();
    gpu_ws_prepass_linked_list(0x10000u);
    for (auto _ : state) {
        u32 a = 0x10000u;
        for (;;) {
            const u32 header = psx_read_word(a);
            gpu_ws_validate_linked_list_header(a, header);
            gpu_ws_validate_linked_list_node(a, header >> 24);
            if ((header & 0xFFFFFFu) == 0xFFFFFFu)
                break;
            a = header & 0xFFFFFFu;
        }
    }
    GpuWsDebug d;
    gpu_ws_get_debug(&d);
    state.counters["front_rank"] = d.prepass_rank; // -1 would mean a check dropped the prepass
    gpu_ws_reset_for_tests();
}
BENCHMARK(BM_WsChecksLongList)->Unit(benchmark::kMillisecond);

// GP0 flat rectangles, with the census recording each one and without.
static void gp0_rects(benchmark::State& state, int census)
{
    gpu_ws_reset_for_tests();
    gpu_init();
    gpu_write_gp1(0x08000001u);
    gpu_write_gp0(0xE3000000u);
    gpu_write_gp0(0xE4000000u | 239u << 10 | 319u);
    gpu_ws_census_set(census);
    u64 commands = 0;
    for (auto _ : state) {
        for (u32 i = 0; i < 256; i++) {
            gpu_write_gp0(0x68FF00FFu);
            gpu_write_gp0((i & 127u) << 16 | (i & 255u));
        }
        commands += 256;
    }
    state.counters["commands_per_s"] = benchmark::Counter(static_cast<double>(commands), benchmark::Counter::kIsRate);
    gpu_ws_reset_for_tests();
}
static void BM_Gp0CensusOn(benchmark::State& state) { gp0_rects(state, 1); }
static void BM_Gp0CensusOff(benchmark::State& state) { gp0_rects(state, 0); }
BENCHMARK(BM_Gp0CensusOn);
BENCHMARK(BM_Gp0CensusOff);
