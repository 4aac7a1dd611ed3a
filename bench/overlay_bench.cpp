// Overlay modules through a fixture module: the cost of a cycle charge into
// the module's pending counter and of a flush through slot 3; the loader's
// checks on the dispatch path: the candidate bit test, a manifest match on
// unchanged pages and the rehash of a 4 KiB range after a store; and the
// dispatch itself: a negative-cache hit, a validated run, a run after a
// rehash, a cached range lookup, the store check by stack depth, an
// interrupt check with nothing pending and a static variant's match.

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "overlay/overlay_cache.h"
#include "overlay/overlay_calls.h"
#include "overlay/overlay_dispatch.h"
#include "overlay/overlay_index.h"
#include "overlay/overlay_loader.h"
#include "overlay/overlay_services.h"
#include "runtime/code_validity.h"
#include "runtime/game_tables.h"
#include "runtime/interrupts.h"
#include "runtime/hash.h"
#include "runtime/memory.h"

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
    psx_modes_refresh();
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

// A cache in a temporary folder with the fixture module as a module of
// region 0x00020000 whose function 0x80020010 was compiled from the 4 KiB
// page 0x20000 of plain code now in RAM, and 0x80020100 from 64 bytes of it
// beginning at its entry: indexed, not loaded.
void lazy_cache()
{
    static bool ready = [] {
        namespace fs = std::filesystem;
        const fs::path root = fs::temp_directory_path() / ("qv_overlay_bench_" + std::to_string(getpid()));
        fs::remove_all(root);
        fs::create_directories(root);
        char dir[1024];
        overlay_cache_module_dir(root.c_str(), "BENCH", "gcc", 1, dir, sizeof dir);
        fs::create_directories(dir);
        for (fs::path p = dir; p != root; p = p.parent_path())
            chmod(p.c_str(), 0755);
        u8* ram = memory_get_ram_ptr();
        for (u32 i = 0; i < 0x1000; i += 4) {
            const u32 w = i == 0xFF8 ? 0x03E00008u : i == 0xFFC ? 0 : 0x24420001u; // ADDIU...; JR RA; NOP
            std::memcpy(ram + 0x20000 + i, &w, 4);
        }
        fs::copy_file(QV_OVERLAY_BENCH_MODULE, std::string(dir) + "/00020000_00000001.so");
        chmod((std::string(dir) + "/00020000_00000001.so").c_str(), 0644);
        char manifest[128];
        std::snprintf(manifest, sizeof manifest, "F 80020010 %08X\nR 80020000 1000\nF 80020100 %08X\nR 80020100 40\n",
                      crc32_compute(ram + 0x20000, 0x1000), crc32_compute(ram + 0x20100, 0x40));
        std::ofstream(std::string(dir) + "/00020000_00000001.ranges") << manifest;
        setenv("PSX_OVERLAY_IMAGE_WARM", "0", 1);
        overlay_loader_init(root.c_str(), "BENCH", 1);
        // The module loads at the first dispatch: the folder stays until the end.
        static fs::path s_root = root;
        std::atexit([] { fs::remove_all(s_root); });
        g_overlay_region_floor = 0x10000; // the region is overlay RAM, not static text
        return s_lazy_man_n == 2 && lazy_man_matches(0) == 1;
    }();
    if (!ready) {
        std::fprintf(stderr, "overlay_bench: the lazy cache did not index\n");
        std::exit(1);
    }
}

// The dirty-RAM dispatcher's question for every target it interprets.
void BM_IsCandidate(benchmark::State& state)
{
    lazy_cache();
    u32 address = 0x80020000u;
    int hits = 0;
    for (auto _ : state) {
        hits += overlay_loader_is_candidate(address);
        address = 0x80020000u + ((address + 4) & 0x3Cu); // 16 words, one a candidate
    }
    benchmark::DoNotOptimize(hits);
}
BENCHMARK(BM_IsCandidate);

// A manifest match while no store reached its pages: the sums alone.
void BM_LazyManMatchesUnchanged(benchmark::State& state)
{
    lazy_cache();
    int matched = 0;
    for (auto _ : state)
        matched += lazy_man_matches(0);
    if (matched != (int)state.iterations())
        state.SkipWithError("the manifest stopped matching");
}
BENCHMARK(BM_LazyManMatchesUnchanged);

// A store reached the page: the CRC and the delay-slot rule over 4 KiB again.
void BM_Rehash4KiBRange(benchmark::State& state)
{
    lazy_cache();
    int matched = 0;
    for (auto _ : state) {
        overlay_page_gen[0x20]++;
        matched += lazy_man_matches(0);
    }
    if (matched != (int)state.iterations())
        state.SkipWithError("the manifest stopped matching");
    state.SetBytesProcessed((int64_t)state.iterations() * 0x1000);
}
BENCHMARK(BM_Rehash4KiBRange);

// ---- dispatch ----

// The module loaded through a first dispatch: the candidates of both functions.
CPUState& dispatch_cpu()
{
    lazy_cache();
    static CPUState cpu = [] {
        CPUState c{};
        c.pc = 0;
        overlay_loader_dispatch(&c, 0x80020010u);
        return c;
    }();
    if (overlay_cand_head(0x20010) < 0) {
        std::fprintf(stderr, "overlay_bench: the module did not load: %s\n", overlay_loader_last_msg());
        std::exit(1);
    }
    cpu.pc = 0;
    return cpu;
}

// A pc with no candidate and no module, asked again: one negative-cache lookup.
void BM_DispatchNegativeCacheHit(benchmark::State& state)
{
    CPUState& cpu = dispatch_cpu();
    quiet_clock();
    int ran = 0;
    for (auto _ : state)
        ran += overlay_loader_dispatch(&cpu, 0x80021000u);
    if (ran)
        state.SkipWithError("native code ran");
}
BENCHMARK(BM_DispatchNegativeCacheHit);

// A valid candidate on unchanged pages: the page sums, the run of the fixture function.
void BM_DispatchValidatedFastPath(benchmark::State& state)
{
    CPUState& cpu = dispatch_cpu();
    quiet_clock();
    int ran = 0;
    for (auto _ : state) {
        cpu.pc = 0;
        ran += overlay_loader_dispatch(&cpu, 0x80020010u);
    }
    if (ran != (int)state.iterations())
        state.SkipWithError("the candidate did not run");
}
BENCHMARK(BM_DispatchValidatedFastPath);

// The same after a store reached the page: the CRC over its 4 KiB first.
void BM_DispatchRehash4KiB(benchmark::State& state)
{
    CPUState& cpu = dispatch_cpu();
    quiet_clock();
    int ran = 0;
    for (auto _ : state) {
        overlay_page_gen[0x20]++;
        cpu.pc = 0;
        ran += overlay_loader_dispatch(&cpu, 0x80020010u);
    }
    if (ran != (int)state.iterations())
        state.SkipWithError("the candidate did not run");
    state.SetBytesProcessed((int64_t)state.iterations() * 0x1000);
}
BENCHMARK(BM_DispatchRehash4KiB);

// A pc inside 0x80020100's range found again: the cached lookup and its validation.
void BM_CachedRangeLookup(benchmark::State& state)
{
    dispatch_cpu();
    int found = 0;
    for (auto _ : state)
        found += overlay_find_by_range(0x20120) >= 0;
    if (found != (int)state.iterations())
        state.SkipWithError("no range candidate");
}
BENCHMARK(BM_CachedRangeLookup);

// A store while Arg native frames are on the stack, none of them hit.
void BM_StoreCheckAtDepth(benchmark::State& state)
{
    dispatch_cpu();
    const int depth = (int)state.range(0);
    for (int i = 0; i < depth; i++)
        s_active_stack[i] = overlay_cand_head(0x20010);
    s_active_depth = depth;
    for (auto _ : state)
        overlay_loader_active_write_check(0x30000u, 4);
    s_active_depth = 0;
}
BENCHMARK(BM_StoreCheckAtDepth)->Arg(0)->Arg(1)->Arg(8);

// An interrupt check from native code with nothing pending.
void BM_CiWrapperNothingPending(benchmark::State& state)
{
    dispatch_cpu();
    CPUState cpu{};
    i_stat = 0;
    for (auto _ : state)
        overlay_ci_wrapper(&cpu);
}
BENCHMARK(BM_CiWrapperNothingPending);

// A static overlay variant asked again on unchanged pages.
void BM_StaticVariantMatch(benchmark::State& state)
{
    lazy_cache();
    static const PsxCodeRange ranges[1] = {{0x20000, 0x1000}};
    const u32 crc = crc32_compute(memory_get_ram_ptr() + 0x20000, 0x1000);
    int matched = 0;
    for (auto _ : state)
        matched += psx_overlay_static_code_matches(ranges, 1, crc);
    if (matched != (int)state.iterations())
        state.SkipWithError("the variant stopped matching");
}
BENCHMARK(BM_StaticVariantMatch);

} // namespace

BENCHMARK_MAIN();
