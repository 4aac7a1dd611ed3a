// The central dispatcher.
//
// Generated functions never nest a native call per guest call: they leave
// the next guest address in pc and return, and this loop dispatches it. A
// guest call made through psx_dispatch_call returns when the callee comes
// back to the expected return address with the caller's stack pointer; a
// callee that unwinds differently starts a bail that unwinds the native
// frames to the dispatcher level whose call matches, or is flattened at the
// outermost level. No object with a destructor may live in these frames:
// exception delivery and thread switches jump across them.

#include "runtime/dispatch.h"
#include "runtime/dispatch_routes.h"

#include <cstring>

#include "debug/diagnostics.h"
#include "debug/fntrace_inline.h"
#include "runtime/bios_backend.h"
#include "runtime/bios_hle.h"
#include "runtime/code_validity.h"
#include "runtime/dirty_dispatch.h"
#include "runtime/dirty_dispatch_inline.h"
#include "runtime/exceptions.h"
#include "runtime/game_tables.h"
#include "runtime/scheduler.h"
#include "runtime/traps.h"

extern "C" {
int g_psx_dispatch_depth;
u64 g_dispatch_static_hits;
int g_psx_cps_mode; // set before main by the generated dispatch units
u32 g_dispatch_armed = PSX_DISPATCH_ARM_FNTRACE; // the function trace's gates start set
}

// The BIOS runs its shell from a RAM copy of ROM offset 0xA500 at 0x30000.
static const u32 SHELL_LO = 0x30000u;
static const u32 SHELL_HI = 0x43D43u;
static const u32 SHELL_RAM_TO_ROM = 0x1FC0A500u - SHELL_LO;

static bool in_shell_window(u32 phys) { return phys >= SHELL_LO && phys <= SHELL_HI; }
int psx_dispatch_in_shell_window(u32 phys) { return in_shell_window(phys); }
static u32 low29(u32 a) { return a & 0x1FFFFFFFu; }

void psx_dispatch(CPUState* cpu, u32 target)
{
    if (psx_bios_active && psx_bios_active->dispatch)
        psx_bios_active->dispatch(cpu, target);
}

void psx_dispatch_call(CPUState* cpu, u32 target, u32 expected_return)
{
    if (psx_bios_active && psx_bios_active->dispatch_call)
        psx_bios_active->dispatch_call(cpu, target, expected_return);
}

u32 psx_dispatch_key(u32 address)
{
    if ((address & 0x1F800000u) == 0) {
        const u32 k = address & 0x1FFFFFu;
        return in_shell_window(k) ? k + SHELL_RAM_TO_ROM : k;
    }
    const u32 e = low29(address);
    const u32 source = 0x1FC00000u + psx_bios_image.kernel_rom_offset;
    const u32 span = psx_bios_image.kernel_hi - psx_bios_image.kernel_lo;
    if (e >= source && e - source < span)
        return e - source + psx_bios_image.kernel_lo;
    return e;
}

// Keys that the active table does not hold (game text, mostly), for the
// table they were looked up in: another table (or row count) empties them.
static const u32 TABLE_MISS_SLOTS = 256;
static u32 s_table_miss[TABLE_MISS_SLOTS]; // key + 1; 0 = empty
static const PsxBiosDispatchRow* s_table_miss_rows;
static u32 s_table_miss_count;

static const PsxBiosDispatchRow* table_lookup(u32 key)
{
    const PsxBiosDispatchRow* rows = psx_bios_active ? psx_bios_active->dispatch_table : nullptr;
    if (!rows)
        return nullptr;
    const u32 count = psx_bios_active->dispatch_table_rows;
    if (__builtin_expect(rows != s_table_miss_rows || count != s_table_miss_count, 0)) {
        std::memset(s_table_miss, 0, sizeof s_table_miss);
        s_table_miss_rows = rows;
        s_table_miss_count = count;
    }
    u32& miss = s_table_miss[((key >> 2) * 0x9E3779B1u) >> 24];
    if (miss == key + 1)
        return nullptr;
    u32 lo = 0, hi = count;
    while (lo < hi) {
        const u32 mid = lo + (hi - lo) / 2;
        if (key < rows[mid].key)
            hi = mid;
        else if (key > rows[mid].key)
            lo = mid + 1;
        else
            return &rows[mid];
    }
    miss = key + 1;
    return nullptr;
}

// The A0/B0/C0 call tables: LUI t0,hi / ADDIU t0,t0,lo / JR t0 / NOP. Their
// four instructions are charged and t0 is loaded; the loop goes on there.
static bool run_trampoline(CPUState* cpu, u32 a, u32 e)
{
    if ((a & 0x1FFFFFEFu) != 0xA0u && e != 0xC0u)
        return false;
    const u32 lui = cpu->read_word(e);
    const u32 addiu = cpu->read_word(e + 4);
    if ((lui >> 16) != 0x3C08u || (addiu >> 16) != 0x2508u || cpu->read_word(e + 8) != 0x01000008u ||
        cpu->read_word(e + 12) != 0)
        return false;
    // The kernel-call vectors are traced here: the call record needs the function number in t1.
    debug_server_trace_dispatch(e);
    psx_icache_fetch(cpu, a);
    for (int i = 0; i < 4; i++)
        psx_cyc_step(cpu, 1u << 8);
    const u32 target = (lui << 16) + (u32)(s32)(s16)(addiu & 0xFFFF);
    cpu->gpr[8] = target;
    cpu->pc = target;
    return true;
}

// Whether changed or shell-window code must go to the dirty-RAM dispatcher first.
static bool dirty_ram_first(u32 a, u32 e)
{
    const bool window = in_shell_window(e);
    const bool text = (a & 0x1FFFFFFFu) >= k_psx_game_text_lo && (a & 0x1FFFFFFFu) < k_psx_game_text_end;
    if (window && fntrace_is_game_started())
        return true;
    if (window && text && dirty_ram_text_native_ok(e))
        return true;
    return text && dirty_ram_is_dirty_quick(e);
}

RouteMemo g_dispatch_routes[ROUTE_SLOTS];
u32 g_dispatch_route_candidate;
// The stamp the route candidate's checks were made at.
static u32 s_route_candidate_stamp;

void psx_dispatch_route_note(u32 target, const PsxGameDispatchEntry* row)
{
    const u32 candidate = g_dispatch_route_candidate;
    g_dispatch_route_candidate = 0;
    if (candidate != target || target == 0 || s_route_candidate_stamp != g_text_ok_stamp ||
        !dirty_ram_text_ok_remembered(&k_psx_game_code_ranges[row->range_index].start, (int)row->range_count))
        return;
    dispatch_route_slot(target) = RouteMemo{target,
                                   g_text_ok_stamp,
                                   g_overlay_region_floor,
                                   g_text_image_lo,
                                   psx_bios_active,
                                   (u32)xprobe_site_counted(target),
                                   row};
}

static void run_unremembered(CPUState* cpu, u32 a, u32 expected_return);

// One target: the HLE hook, the trampolines, then compiled code in the chosen order.
static inline __attribute__((always_inline)) void run_target(CPUState* cpu, u32 a, u32 expected_return)
{
    // Quiet: no hook armed, and no gated trace step (one may arm a hook).
    const u32 armed = __atomic_load_n(&g_dispatch_armed, __ATOMIC_RELAXED);
    if (__builtin_expect(armed == 0, 1)) {
        u64 now;
        if (__builtin_expect(!fntrace_record_inline<false, false>(cpu, a, &now), 1)) {
            cpu->pc = 0;
            if (const RouteMemo* known = dispatch_route_remembered<false>(a))
                dirty_ram_dispatch_row_quiet(cpu, a, known->row, known->probe_site, now);
            else
                run_unremembered(cpu, a, expected_return); // the HLE hook is not set
            return;
        }
    } else if (armed & PSX_DISPATCH_ARM_HOOKS) {
        fntrace_record_inline(cpu, a);
    } else {
        fntrace_record_inline<false>(cpu, a); // the gated steps
    }
    cpu->pc = 0;
    const u32 e = low29(a);
    if (g_psx_bios_hle_hook && g_psx_bios_hle_hook(cpu, e)) {
        cpu->pc = cpu->gpr[31];
        if (in_shell_window(e) && psx_game_address_in_text(a))
            dirty_ram_text_native_ok(e); // divergence bookkeeping only
        return;
    }
    // A route worked out before: the same checks would come to the same row.
    if (const RouteMemo* known = dispatch_route_remembered(a)) {
        dirty_ram_dispatch_row_inline(cpu, a, known->row);
        return;
    }
    run_unremembered(cpu, a, expected_return);
}

TextRoute g_dispatch_text_routes[ROUTE_SLOTS];

// The dirty-RAM dispatcher's turn for a target the search found nothing else for.
static void run_dirty(CPUState* cpu, u32 a, u32 expected_return, u32 key, bool plain, u32 stamp)
{
    g_dispatch_route_candidate = plain ? a : 0;
    s_route_candidate_stamp = stamp;
    const int handled = dirty_ram_dispatch(cpu, a, expected_return);
    g_dispatch_route_candidate = 0;
    if (!handled)
        psx_unknown_dispatch(cpu, a, key);
}

// A target without a remembered route, after the HLE hook.
static void run_unremembered(CPUState* cpu, u32 a, u32 expected_return)
{
    const u32 stamp = g_text_ok_stamp;
    if (dispatch_text_route_remembered(a)) {
        run_dirty(cpu, a, expected_return, psx_dispatch_key(a), true, stamp);
        return;
    }
    const u32 e = low29(a);
    if (run_trampoline(cpu, a, e))
        return;
    const bool first = dirty_ram_first(a, e);
    if (first && dirty_ram_dispatch(cpu, a, expected_return))
        return;
    const u32 key = psx_dispatch_key(a);
    const PsxBiosDispatchRow* row = table_lookup(key);
    // A kernel function whose RAM copy no longer matches the ROM must not run compiled.
    if (row && key >= psx_bios_image.kernel_lo && key < psx_bios_image.kernel_hi && !psx_kernel_bless_dispatchable(key))
        row = nullptr;
    if (row) {
        g_debug_current_func_addr = key;
        debug_server_trace_dispatch(key);
        row->fn(cpu);
        g_dispatch_static_hits++;
        return;
    }
    // Kernel and shell-window targets take checks that depend on more than the stamp.
    const bool plain = !first && e >= 0x10000u && !in_shell_window(e) && a != PSX_EXCEPTION_SENTINEL && psx_bios_active;
    if (plain && (a & 0x1F800000u) == 0 && stamp == g_text_ok_stamp && g_dirty_switches_off)
        dispatch_text_route_slot(a) = TextRoute{a,
                                       stamp,
                                       g_overlay_region_floor,
                                       g_text_image_lo,
                                       psx_bios_active,
                                       psx_bios_active->dispatch_table,
                                       psx_bios_active->dispatch_table_rows};
    run_dirty(cpu, a, expected_return, key, plain, stamp);
}

static bool in_scratchpad(u32 a) { return low29(a) >= 0x1F800000u && low29(a) < 0x1F800400u; }

static void finish(CPUState* cpu, int depth0, u32 expected_return)
{
    g_psx_dispatch_depth--;
    cpu->pc = 0;
    if (depth0 == 0) {
        psx_check_interrupts_fast(cpu, expected_return);
        if (low29(cpu->pc) == low29(expected_return))
            cpu->pc = 0;
    }
}

// The dispatcher loop of a level opened at depth0 with sp0; with Ran, a's
// run_target has already been taken.
template <bool Ran>
static inline __attribute__((always_inline)) void dispatch_loop(CPUState* cpu, u32 a, u32 expected_return, int depth0,
                                                                u32 sp0)
{
    if (Ran)
        goto ran;
    for (;;) {
        run_target(cpu, a, expected_return);
    ran:
        // Both flags in one test: they are rarely set.
        if (__builtin_expect((g_rfe_escape_pending | g_psx_call_bail) != 0, 0)) {
            if (g_rfe_escape_pending) // the check's own first test
                psx_rfe_escape_check(cpu);
            if (g_psx_call_bail) {
                if (expected_return && low29(cpu->pc) == low29(expected_return) && cpu->gpr[29] == sp0) {
                    cpu->pc = 0;
                    g_psx_call_bail = 0;
                    g_psx_bail_resolved++;
                    finish(cpu, depth0, expected_return);
                    return;
                }
                if (depth0 != 0) {
                    g_psx_dispatch_depth--;
                    return; // the enclosing native frames unwind further
                }
                a = cpu->pc;
                g_psx_call_bail = 0;
                g_psx_bail_flattened++;
                continue;
            }
        }
        if (cpu->pc != 0) {
            a = cpu->pc;
            if (a == expected_return) { // so expected_return is not 0
                const u32 sp = cpu->gpr[29];
                // A callee may switch between a RAM and a scratchpad stack.
                const bool back = sp == sp0 || (in_scratchpad(sp0) != in_scratchpad(sp) &&
                                                low29(cpu->gpr[31]) == low29(expected_return));
                if (back) {
                    finish(cpu, depth0, expected_return);
                    return;
                }
            }
            continue;
        }
        if (!expected_return) {
            g_psx_dispatch_depth--;
            if (depth0 == 0)
                if (!psx_check_interrupts_quiet(cpu))
                    psx_check_interrupts(cpu);
            return;
        }
        if (cpu->gpr[29] == sp0 && low29(cpu->gpr[31]) == low29(expected_return)) {
            finish(cpu, depth0, expected_return);
            return;
        }
        // The guest call returned somewhere unexpected.
        cpu->pc = cpu->gpr[31];
        g_psx_call_bail = 1;
        g_psx_bail_first++;
        if (depth0 != 0) {
            g_psx_dispatch_depth--;
            return;
        }
        g_psx_call_bail = 0;
        g_psx_bail_flattened++;
        a = cpu->gpr[31];
    }
}

void psx_dispatch_impl(CPUState* cpu, u32 target, u32 expected_return)
{
    const int depth0 = g_psx_dispatch_depth++;
    dispatch_loop<false>(cpu, target, expected_return, depth0, cpu->gpr[29]);
}

void psx_dispatch_level_on(CPUState* cpu, u32 target, u32 expected_return, int depth0, u32 sp0)
{
    dispatch_loop<true>(cpu, target, expected_return, depth0, sp0);
}
