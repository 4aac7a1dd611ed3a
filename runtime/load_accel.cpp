// Load accelerator. While the game loads from the CD-ROM it spends much of
// its time asking for the vblank counter and waiting. Running that query here
// instead of in its compiled code lets the runtime jump the guest clock to
// the next device event when the query comes from a known waiting loop; the
// guest computes the same either way, it only gets there sooner. The body
// below is the code shape of the game's query function, charged instruction
// by instruction as its compiled code charges it.

#include "runtime/load_accel.h"

#include <cinttypes>
#include <cstdio>

#include "disc/cdrom.h"
#include "runtime/dispatch.h"
#include "runtime/exceptions.h"
#include "runtime/interrupts.h"
#include "runtime/load_timing.h"
#include "runtime/precise_slice.h"

u32 g_vsync_hle_func; // the configured query function, 0 when off
static u32 s_cfg_counter;
static u32 s_cfg_gpustat_ptr;
static u32 s_cfg_timer1_ptr;
static u32 s_cfg_timer1_cache;

static int s_enabled = 1;
static int s_horizon_enabled = 1;
static int s_extra_horizon_enabled = 1;
static int s_horizon_any;

static u32 s_horizon_sites[PSX_VSYNC_QUERY_SITES_MAX];
static u32 s_horizon_site_count;
static u32 s_extra_horizon_sites[PSX_VSYNC_QUERY_SITES_MAX];
static u32 s_extra_horizon_site_count;

static u64 s_calls;
static u64 s_handled;
static u64 s_fallback_mode;
static u64 s_fallback_diagnostic;
static u64 s_fallback_layout;
static u64 s_horizon_hits;
static u64 s_horizon_cycles;
static u64 s_extra_horizon_hits;
static u64 s_extra_horizon_cycles;

static const PsxLoadAccelServices s_real_services = {cdrom_load_in_progress, cdrom_cycles_to_irq,
                                                     cycles_to_next_event};
static const PsxLoadAccelServices* s_svc = &s_real_services;

// The I/O registers the query's variables must point at.
static const u32 GPUSTAT_REG = 0x1F801814u;
static const u32 TIMER1_COUNT_REG = 0x1F801110u;
// The upper half its LUI instructions load.
static const u32 VARS_HI = 0x80090000u;
// A skip shorter than this saves less than the query costs; a longer one
// than the upper bound would run past anything the loop could be waiting for.
static const u32 SKIP_MIN = 65;
static const u32 SKIP_MAX = 1200000;

enum SiteKind { SITE_NONE, SITE_MAIN, SITE_EXTRA };

void psx_vsync_query_hle_configure(u32 func, u32 counter_addr, u32 gpustat_ptr_addr, u32 timer1_ptr_addr,
                                   u32 timer1_cache_addr)
{
    g_vsync_hle_func = func;
    psx_dispatch_arm(PSX_DISPATCH_ARM_VSYNC, func != 0);
    s_cfg_counter = counter_addr;
    s_cfg_gpustat_ptr = gpustat_ptr_addr;
    s_cfg_timer1_ptr = timer1_ptr_addr;
    s_cfg_timer1_cache = timer1_cache_addr;
}

void psx_vsync_query_hle_set_enabled(int on) { s_enabled = on != 0; }
void psx_vsync_query_hle_set_horizon_enabled(int on) { s_horizon_enabled = on != 0; }
void psx_vsync_query_hle_set_extra_horizon_enabled(int on) { s_extra_horizon_enabled = on != 0; }

int psx_vsync_query_hle_set_horizon_any(int on)
{
    s_horizon_any = on != 0;
    return s_horizon_any;
}

void psx_vsync_query_hle_set_services(const PsxLoadAccelServices* services)
{
    s_svc = services ? services : &s_real_services;
}

// Sites compare in their low 29 bits, so that segment aliases are one site.
static bool site_listed(const u32* sites, u32 count, u32 pc)
{
    for (u32 i = 0; i < count; i++)
        if ((sites[i] & 0x1FFFFFFFu) == (pc & 0x1FFFFFFFu))
            return true;
    return false;
}

static void add_site(u32* sites, u32* count, u32 pc)
{
    if (pc == 0 || *count >= PSX_VSYNC_QUERY_SITES_MAX || site_listed(sites, *count, pc))
        return;
    sites[(*count)++] = pc;
}

void psx_vsync_query_hle_add_event_horizon_site(u32 pc) { add_site(s_horizon_sites, &s_horizon_site_count, pc); }

void psx_vsync_query_hle_add_extra_event_horizon_site(u32 pc)
{
    add_site(s_extra_horizon_sites, &s_extra_horizon_site_count, pc);
}

static SiteKind site_kind(u32 ra)
{
    if (site_listed(s_horizon_sites, s_horizon_site_count, ra))
        return SITE_MAIN;
    if (site_listed(s_extra_horizon_sites, s_extra_horizon_site_count, ra))
        return SITE_EXTRA;
    return SITE_NONE;
}

// Moves the clock to the next device event, when that is a useful distance away.
static void horizon_skip(SiteKind kind)
{
    if (!s_horizon_enabled || !s_svc->cdrom_load_in_progress())
        return;
    if (!s_horizon_any && kind != SITE_MAIN && !(kind == SITE_EXTRA && s_extra_horizon_enabled))
        return;
    u32 skip = s_svc->cycles_to_next_event();
    if (skip < SKIP_MIN) {
        // An event that near is usually the one the loop is polling past; the
        // drive's next interrupt is what loading waits for.
        skip = s_svc->cdrom_cycles_to_irq(0xFFFFFFFFu);
        if (skip < SKIP_MIN || skip == 0xFFFFFFFFu)
            return;
    }
    if (skip > SKIP_MAX)
        return;
    psx_advance_cycles(skip);
    if (kind == SITE_EXTRA) {
        s_extra_horizon_hits++;
        s_extra_horizon_cycles += skip;
    } else {
        s_horizon_hits++;
        s_horizon_cycles += skip;
    }
}

static u32 reg(int n) { return 1u << n; }

static void store_word(CPUState* cpu, u32 pc, u32 mask, u32 address, u32 value)
{
    psx_cyc_step(cpu, mask);
    g_debug_last_store_pc = pc;
    cpu->write_word(address, value);
}

static void branch_check(CPUState* cpu, u32 next_pc)
{
    psx_cyc_batch_flush();
    psx_check_interrupts_at(cpu, next_pc);
}

// The query's compiled code, one instruction at a time. The two I/O loads
// charge their timing only: the values are dropped before anything reads them.
static void run_body(CPUState* cpu, u32 f, u32 counter, u32 gpustat_ptr, u32 timer1_ptr, u32 timer1_cache)
{
    u32* r = cpu->gpr;
    g_psx_cyc_bb_defer++;
    psx_icache_fetch(cpu, f);
    psx_cyc_step(cpu, reg(2));
    r[2] = VARS_HI;
    r[2] = psx_cyc_load_word(cpu, gpustat_ptr, 2, reg(2));
    psx_cyc_step(cpu, reg(3));
    r[3] = VARS_HI;
    r[3] = psx_cyc_load_word(cpu, timer1_ptr, 3, reg(3));

    psx_icache_fetch(cpu, f + 16);
    psx_cyc_step(cpu, reg(29));
    r[29] -= 32;
    store_word(cpu, f + 20, reg(29) | reg(31), r[29] + 24, r[31]);
    store_word(cpu, f + 24, reg(29) | reg(17), r[29] + 20, r[17]);
    store_word(cpu, f + 28, reg(29) | reg(16), r[29] + 16, r[16]);

    psx_icache_fetch(cpu, f + 32);
    psx_cyc_load_word_timing_only(cpu, GPUSTAT_REG, 16, reg(2));
    r[16] = 0;
    psx_cyc_load_word_timing_only(cpu, TIMER1_COUNT_REG, 2, reg(3));
    r[2] = 0;
    psx_cyc_step(cpu, reg(3));
    r[3] = VARS_HI;
    r[3] = psx_cyc_load_word(cpu, timer1_cache, 3, reg(3));

    psx_icache_fetch(cpu, f + 48);
    psx_cyc_step(cpu, 1);
    psx_cyc_step(cpu, reg(2) | reg(3));
    r[2] -= r[3];
    psx_cyc_step(cpu, reg(4));
    psx_cyc_step(cpu, reg(2) | reg(17));
    r[17] = r[2] & 0xFFFFu;
    branch_check(cpu, f + 64);

    psx_icache_fetch(cpu, f + 64);
    psx_cyc_step(cpu, reg(2));
    r[2] = VARS_HI;
    r[2] = psx_cyc_load_word(cpu, counter, 2, reg(2));
    psx_cyc_step(cpu, 0);
    psx_cyc_step(cpu, 1);
    branch_check(cpu, f + 304);

    psx_icache_fetch(cpu, f + 304);
    r[31] = psx_cyc_load_word(cpu, r[29] + 24, 31, reg(29));
    r[17] = psx_cyc_load_word(cpu, r[29] + 20, 17, reg(29));
    r[16] = psx_cyc_load_word(cpu, r[29] + 16, 16, reg(29));
    psx_cyc_step(cpu, reg(29));
    r[29] += 32;

    psx_icache_fetch(cpu, f + 320);
    psx_cyc_step(cpu, reg(31) | 1);
    psx_cyc_step(cpu, 1);
    branch_check(cpu, r[31]);
    cpu->pc = r[31];
    psx_cyc_bb_defer_end();
}

int psx_vsync_query_hle_enter(CPUState* cpu, u32 func, u32 counter_addr, u32 gpustat_ptr_addr,
                              u32 timer1_ptr_addr, u32 timer1_cache_addr)
{
    s_calls++;
    if (!s_enabled || cpu->gpr[4] != 0xFFFFFFFFu) {
        s_fallback_mode++;
        return 0;
    }
    if (g_precise_mode) {
        s_fallback_diagnostic++;
        return 0;
    }
    if (cpu->read_word(gpustat_ptr_addr) != GPUSTAT_REG || cpu->read_word(timer1_ptr_addr) != TIMER1_COUNT_REG) {
        s_fallback_layout++;
        return 0;
    }
    s_handled++;
    horizon_skip(site_kind(cpu->gpr[31]));
    run_body(cpu, func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, timer1_cache_addr);
    return 1;
}

int psx_vsync_query_hle_try(CPUState* cpu, u32 address)
{
    if (g_vsync_hle_func == 0 || address != g_vsync_hle_func)
        return 0;
    return psx_vsync_query_hle_enter(cpu, g_vsync_hle_func, s_cfg_counter, s_cfg_gpustat_ptr, s_cfg_timer1_ptr,
                                     s_cfg_timer1_cache);
}

int psx_vsync_query_hle_stats_json(char* buf, int size)
{
    if (size < 0 || !buf)
        size = 0;
    return std::snprintf(size ? buf : nullptr, (size_t)size,
                         "\"enabled\":%d,\"horizon_enabled\":%d,\"extra_horizon_enabled\":%d,\"horizon_any\":%d,"
                         "\"calls\":%" PRIu64 ",\"handled\":%" PRIu64 ",\"fallback_mode\":%" PRIu64
                         ",\"fallback_diagnostic\":%" PRIu64 ",\"fallback_layout\":%" PRIu64
                         ",\"horizon_sites\":%u,\"horizon_hits\":%" PRIu64 ",\"horizon_cycles\":%" PRIu64
                         ",\"extra_horizon_sites\":%u,\"extra_horizon_hits\":%" PRIu64
                         ",\"extra_horizon_cycles\":%" PRIu64,
                         s_enabled, s_horizon_enabled, s_extra_horizon_enabled, s_horizon_any, s_calls, s_handled,
                         s_fallback_mode, s_fallback_diagnostic, s_fallback_layout, s_horizon_site_count,
                         s_horizon_hits, s_horizon_cycles, s_extra_horizon_site_count, s_extra_horizon_hits,
                         s_extra_horizon_cycles);
}

void psx_vsync_query_hle_horizon_totals(u64* hits, u64* cycles)
{
    if (hits)
        *hits = s_horizon_hits + s_extra_horizon_hits;
    if (cycles)
        *cycles = s_horizon_cycles + s_extra_horizon_cycles;
}
