// The machine-state digests. Each device block is written by the device
// into a scratch buffer kept for the run (grown, never shrunk), since the
// self-check digests every frame; RAM, VRAM and sound RAM are hashed in place.

#include "savestate/state_digest.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/sio_snapshot.h"
#include "devices/spu.h"
#include "devices/spu_snapshot.h"
#include "disc/cdrom_snapshot.h"
#include "gpu/gpu.h"
#include "runtime/code_validity.h"
#include "runtime/hash.h"
#include "runtime/icache.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "runtime/root_counters.h"

namespace {

// Reduces CPU, timer, memory and device state to CRC-32 values. For a device, block() sizes a
// Scratch through reserve() and has the device write its snapshot there; the bytes are then
// hashed, and the composite digests feed such results as words into a further Crc. The buffers are
// file-wide and unlocked, so two threads must not take digests at once. Several devices share
// s_shared, so one block has to be hashed before the next is written.
struct Scratch {
    u8* data;
    u32 capacity;
};

Scratch s_gpu, s_cdrom, s_sio, s_sio_parts, s_shared;

// The buffer, at least n bytes; null when it cannot grow.
u8* reserve(Scratch& s, u32 n)
{
    if (n > s.capacity) {
        // Kept apart from s.data, because a failed realloc leaves the old block allocated and the
        // Scratch must go on owning it.
        u8* grown = (u8*)std::realloc(s.data, n);
        if (!grown)
            return nullptr;
        s.data = grown;
        s.capacity = n;
    }
    return s.data;
}

// A device's block written into s; its size, 0 when there is none.
template <class Write> u32 block(Scratch& s, u32 n, Write&& write)
{
    if (n == 0)
        return 0;
    u8* b = reserve(s, n);
    // Running out of memory gives the same 0 as an absent block.
    if (!b)
        return 0;
    write(b);
    return n;
}

// A CRC over a list of items: preset, each item in turn, inverted at the end.
struct Crc {
    u32 v = 0xFFFFFFFFu;
    void add(const void* p, u64 n) { v = crc32_update(v, p, n); }
    void add32(u32 w)
    {
        // Split by hand, low byte first, so the host's byte order does not matter: 0x12345678 is
        // hashed as 78 56 34 12.
        const u8 b[4] = {(u8)w, (u8)(w >> 8), (u8)(w >> 16), (u8)(w >> 24)};
        add(b, 4);
    }
    u32 done() const { return ~v; }
};

u32 block_crc(Scratch& s, u32 n, void (*write)(u8*))
{
    const u32 got = block(s, n, write);
    return got ? crc32_compute(s.data, got) : 0;
}

void write_cdrom(u8* b) { cdrom_snapshot_write(b); }
void write_spu(u8* b) { spu_snapshot_write(b); }
void write_mdec(u8* b) { mdec_snapshot_write(b); }
void write_dma(u8* b) { dma_snapshot_write(b); }
void write_sio(u8* b) { sio_snapshot_write(b); }

// -1 until the environment is read, then 0 or 1 for the rest of the run.
int s_spu_regs_only = -1;

} // namespace

void netplay_core_digest_parts(const CPUState* cpu, NetplayCoreDigest* out)
{
    if (!out)
        return;
    std::memset(out, 0, sizeof *out);
    if (!cpu)
        return;
    Crc c;
    for (u32 r : cpu->gpr)
        c.add32(r);
    // Of cop0 only Status, Cause and EPC (12 to 14) count; a difference in another cop0 register
    // does not show here.
    for (u32 r : {cpu->pc, cpu->hi, cpu->lo, cpu->cop0[12], cpu->cop0[13], cpu->cop0[14]})
        c.add32(r);
    for (u32 r : cpu->cop2d)
        c.add32(r);
    for (u32 r : cpu->cop2c)
        c.add32(r);
    out->part[NETPLAY_DIGEST_CPU] = c.done();

    Crc t;
    t.add32((u32)psx_cycle_count);
    t.add32((u32)(psx_cycle_count >> 32));
    t.add32(i_stat);
    t.add32(i_mask);
    t.add32(interrupts_get_cycles_since_vblank());
    for (u32 w : g_psx_icache_tv)
        t.add32(w);
    out->part[NETPLAY_DIGEST_TIMING] = t.done();

    u16 count[3], target[3];
    u32 mode[3], toggle[3], frac[3];
    timers_get_snapshot(count, mode, target, toggle, frac);
    Crc tm;
    for (u16 v : count)
        tm.add(&v, 2);
    for (u32 v : mode)
        tm.add32(v);
    for (u16 v : target)
        tm.add(&v, 2);
    for (u32 v : toggle)
        tm.add32(v);
    for (u32 v : frac)
        tm.add32(v);
    out->part[NETPLAY_DIGEST_TIMERS] = tm.done();

    // Without RAM the part keeps the 0 from the memset, and that 0 still enters the combined CRC.
    if (const u8* ram = memory_get_ram_ptr())
        out->part[NETPLAY_DIGEST_RAM] = crc32_compute(ram, 0x200000u);
    if (const u32 n = dirty_ram_get_bitmap_word_count()) {
        Crc d;
        for (u32 i = 0; i < n; i++)
            d.add32(dirty_ram_get_bitmap_word(i));
        out->part[NETPLAY_DIGEST_DIRTY] = d.done();
    }
    Crc all;
    // Relies on the enum order: a new part goes before NETPLAY_DIGEST_COMBINED, and the array in
    // the header grows with it.
    for (int i = 0; i < NETPLAY_DIGEST_COMBINED; i++)
        all.add32(out->part[i]);
    out->part[NETPLAY_DIGEST_COMBINED] = all.done();
}

u32 netplay_core_digest(const CPUState* cpu)
{
    if (!cpu)
        return 0;
    NetplayCoreDigest d;
    netplay_core_digest_parts(cpu, &d);
    return d.part[NETPLAY_DIGEST_COMBINED];
}

// A missing source is skipped, not hashed as zeros; with both missing the result is ~0xFFFFFFFF =
// 0.
u32 netplay_av_digest(void)
{
    Crc c;
    if (const u32 n = block(s_gpu, gpu_snapshot_bytes(), [](u8* b) { gpu_snapshot_write(b); }))
        c.add(s_gpu.data, n);
    if (const u16* vram = gpu_get_vram())
        c.add(vram, 1024u * 512u * 2u);
    return c.done();
}

u32 netplay_cdrom_digest(void) { return block_crc(s_cdrom, cdrom_snapshot_bytes(), write_cdrom); }
u32 netplay_spu_regs_digest(void) { return block_crc(s_shared, spu_snapshot_bytes(), write_spu); }

u32 netplay_spu_digest(void)
{
    if (s_spu_regs_only < 0) {
        const char* v = std::getenv("PSX_RB_SPU_DIG_REGS_ONLY");
        // Exactly "1" selects registers only; "10" or "yes" keeps sound RAM in.
        s_spu_regs_only = v && std::strcmp(v, "1") == 0;
        if (s_spu_regs_only) {
            std::fprintf(stderr, "quorvalin: rb SPU digest REGS-ONLY (PSX_RB_SPU_DIG_REGS_ONLY=1 — skip SPU RAM in "
                                 "spu/aux)\n");
            std::fflush(stderr);
        }
    }
    Crc c;
    // The register CRC goes in as one word, so even in registers-only mode the result is a CRC of
    // that CRC.
    c.add32(netplay_spu_regs_digest());
    const u8* ram = spu_get_ram_ptr();
    const u32 n = spu_get_ram_bytes();
    if (!s_spu_regs_only && ram && n)
        c.add(ram, n);
    return c.done();
}

u32 netplay_mdec_digest(void) { return block_crc(s_shared, mdec_snapshot_bytes(), write_mdec); }

u32 netplay_aux_digest(void)
{
    Crc c;
    c.add32(netplay_spu_digest());
    c.add32(netplay_mdec_digest());
    return c.done();
}

u32 netplay_spad_digest(void)
{
    const u8* spad = memory_get_scratchpad_ptr();
    return spad ? crc32_compute(spad, 1024) : 0;
}

u32 netplay_dma_digest(void) { return block_crc(s_shared, dma_snapshot_bytes(), write_dma); }

// Hashes the first four sections and leaves out the fifth: with ends 10, 20, 30, 40, 48 and a
// 48-byte block, 40 bytes count. If the ends do not match the block size, the whole block is
// hashed instead.
u32 netplay_sio_digest(void)
{
    u32 ends[5];
    sio_snapshot_section_ends(ends);
    const u32 n = block(s_sio, sio_snapshot_bytes(), write_sio);
    if (n && n == ends[4] && ends[3] <= n)
        return crc32_compute(s_sio.data, ends[3]);
    return block_crc(s_shared, sio_snapshot_bytes(), write_sio);
}

void netplay_sio_digest_parts(NetplaySioDigestParts* out)
{
    if (!out)
        return;
    std::memset(out, 0, sizeof *out);
    u32 e[5];
    sio_snapshot_section_ends(e);
    const u32 n = block(s_sio_parts, sio_snapshot_bytes(), write_sio);
    // The ends must not fall, or e[i] - from would wrap to a huge unsigned length. On a mismatch
    // the parts stay 0.
    if (!n || n != e[4] || !(e[0] <= e[1] && e[1] <= e[2] && e[2] <= e[3] && e[3] <= n))
        return;
    u32 from = 0;
    for (int i = 0; i < 5; i++) {
        out->part[i] = crc32_compute(s_sio_parts.data + from, e[i] - from);
        from = e[i];
    }
}

u32 netplay_baseline_ext_digest(void)
{
    Crc c;
    // A braced list is evaluated left to right, so each digest is finished with s_shared before
    // the next one fills it.
    for (u32 v : {netplay_aux_digest(), netplay_cdrom_digest(), netplay_spad_digest(), netplay_dma_digest(),
                  netplay_sio_digest()})
        c.add32(v);
    return c.done();
}

u32 netplay_master_digest(const CPUState* cpu)
{
    if (!cpu)
        return 0;
    Crc c;
    c.add32(netplay_core_digest(cpu));
    c.add32(netplay_cdrom_digest());
    return c.done();
}
