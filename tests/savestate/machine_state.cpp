// A whole machine of real devices, shared by the savestate tests, the
// container's fuzz target and its benchmark.

#include "tests/savestate/machine_state.h"

#include <cstring>
#include <initializer_list>
#include <vector>

#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gte/gte.h"
#include "runtime/cycles.h"
#include "runtime/icache.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "runtime/root_counters.h"
#include "savestate/state_digest.h"

void machine_power_on()
{
    psx_sched_set_devices(nullptr);
    psx_cycles_reset_for_boot();
    gr_set_backend(0);
    gpu_init();
    dma_init();
    mdec_init();
    timers_init();
    interrupts_init();
    sio_init();
    spu_init();
    cdrom_init(nullptr);
    i_stat = i_mask = 0;
    std::memset(memory_get_ram_ptr(), 0, 0x200000);
    std::memset(memory_get_scratchpad_ptr(), 0, 1024);
    std::memset(g_psx_icache_tv, 0, sizeof g_psx_icache_tv);
}

void machine_fill(CPUState& cpu, u32 seed)
{
    u32 x = seed * 2654435761u + 1;
    auto next = [&x] { return x = x * 1664525u + 1013904223u; };
    // RAM: code-like words, text and runs of zeros, as a game's RAM holds.
    u8* ram = memory_get_ram_ptr();
    for (u32 i = 0; i < 0x200000; i += 4) {
        const u32 kind = (i >> 12) % 4;
        const u32 w = kind == 0 ? next() : kind == 1 ? (0x24020000u | (next() & 0xFFFF)) : kind == 2 ? 0x41424344u + (i & 0xFF) : 0;
        std::memcpy(ram + i, &w, 4);
    }
    u8* spad = memory_get_scratchpad_ptr();
    for (u32 i = 0; i < 1024; i++)
        spad[i] = (u8)next();
    // VRAM: filled rectangles and an uploaded band of noise.
    gpu_write_gp1(0x03000000u);
    gpu_write_gp1(0x08000001u);
    for (u32 r = 0; r < 8; r++) {
        gpu_write_gp0(0x02000000u | (next() & 0xFFFFFF));
        gpu_write_gp0((r * 60) << 16 | (r * 100));
        gpu_write_gp0(50u << 16 | 120u);
    }
    std::vector<u16> band(1024 * 16);
    for (u16& p : band)
        p = (u16)next();
    gr_vram_transfer_in(0, 400 + (seed % 8), 1024, 16, band.data());
    // Sound RAM through its pointer, and some voices' registers.
    u8* sram = spu_get_ram_ptr();
    for (u32 i = 0; i < spu_get_ram_bytes(); i++)
        sram[i] = (i >> 14) % 2 ? (u8)next() : (u8)(i >> 3);
    for (u32 v = 0; v < 4; v++) {
        spu_write(0x1F801C00u + 16 * v + 0x4, 0x0800 + 0x100 * v + (seed & 0xFF));
        spu_write(0x1F801C00u + 16 * v + 0x8, 0x000F);
    }
    spu_write(0x1F801DAAu, 0xC000);
    timers_write(0x1F801104u, 0x0058);
    timers_write(0x1F801108u, 0x1000 + seed);
    i_mask = 0x0D;
    interrupts_set_cycles_since_vblank(1000 * seed);
    i_stat = 0x04;
    for (u32& t : g_psx_icache_tv)
        t = next() & ~3u;
    psx_cycle_count = 1000000 + seed;
    psx_cycles_resync_after_restore(&cpu);

    for (u32& r : cpu.gpr)
        r = next();
    cpu.gpr[0] = 0;
    cpu.pc = kEntry + 0x40 + 4 * (seed % 16);
    cpu.hi = next();
    cpu.lo = next();
    for (u32& r : cpu.cop0)
        r = next();
    cpu.cop0[12] = 0x40000401u;
    for (u32& r : cpu.cop2d)
        r = next() & 0xFFFF;
    for (u32& r : cpu.cop2c)
        r = next() & 0xFFFF;
    gte_canonicalize_cpu_state(&cpu); // as a running GTE holds them
}

std::vector<u32> machine_fingerprint(const CPUState& cpu)
{
    std::vector<u32> f;
    NetplayCoreDigest core;
    netplay_core_digest_parts(&cpu, &core);
    f.insert(f.end(), core.part, core.part + 6);
    NetplaySioDigestParts sio;
    netplay_sio_digest_parts(&sio);
    f.insert(f.end(), sio.part, sio.part + 5);
    for (u32 d : {netplay_av_digest(), netplay_aux_digest(), netplay_cdrom_digest(), netplay_spad_digest(),
                  netplay_dma_digest(), netplay_spu_regs_digest(), netplay_mdec_digest()})
        f.push_back(d);
    const u32* words = reinterpret_cast<const u32*>(&cpu);
    f.insert(f.end(), words, words + sizeof cpu / 4);
    f.push_back((u32)psx_cycle_count);
    return f;
}

