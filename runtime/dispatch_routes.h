// The central dispatcher's remembered routes, in line for the dirty-RAM
// dispatcher's interpreted calls. Only dispatch.cpp writes them.
#pragma once

#include "debug/fntrace_inline.h"
#include "runtime/bios_backend.h"
#include "runtime/code_validity.h"
#include "runtime/dispatch.h"
#include "runtime/game_tables.h"

// Routes of plain game functions: not changed code, no BIOS row, a game row
// whose text passed validation without a byte comparison. They hold while
// the validation stamp, the text bounds and the BIOS backend stay as they
// were (a backend is constant, its table with it).
struct RouteMemo {
    u32 target;
    u32 stamp;
    u32 floor;
    u32 image_lo;
    const PsxBiosBackend* backend;
    u32 probe_site; // the target is one the boundary probe counts apart
    const PsxGameDispatchEntry* row;
};
static const u32 ROUTE_SLOTS = 256;
extern RouteMemo g_dispatch_routes[ROUTE_SLOTS];
// The target being sent to the dirty-RAM dispatcher as a plain game function.
extern u32 g_dispatch_route_candidate;
static inline RouteMemo& dispatch_route_slot(u32 target)
{
    return g_dispatch_routes[((target >> 2) * 0x9E3779B1u) >> 24];
}

// Only an empty slot (target 0, no backend, no row) lacks a row. Without
// Target0 the target is known not to be 0: the function trace's gated steps
// take every target in the exception-vector page.
template <bool Target0 = true>
static inline __attribute__((always_inline)) const RouteMemo* dispatch_route_remembered(u32 a)
{
    const RouteMemo& m = dispatch_route_slot(a);
    // A remembered backend is never null: no active backend remembers nothing.
    if (m.target != a || m.backend != psx_bios_active || m.stamp != g_text_ok_stamp ||
        m.floor != g_overlay_region_floor || m.image_lo != g_text_image_lo || (Target0 && !m.row))
        return nullptr;
    return &m;
}

// Targets sent to the dirty-RAM dispatcher as plain game functions after
// the whole search (RAM above the low 64 KiB outside the shell's window, so
// no trampoline and a key of their own; not changed code, no BIOS row).
// dirty_ram_first and the table come to the same answer while the stamp,
// the text bounds and the table stay as they were (the stamp moves with
// every change of the dirty bitmap; a development switch that decides the
// dirty test keeps targets out).
struct TextRoute {
    u32 target;
    u32 stamp;
    u32 floor;
    u32 image_lo;
    const PsxBiosBackend* backend;
    const PsxBiosDispatchRow* rows;
    u32 rows_count;
};
extern TextRoute g_dispatch_text_routes[ROUTE_SLOTS];

static inline TextRoute& dispatch_text_route_slot(u32 target)
{
    return g_dispatch_text_routes[((target >> 2) * 0x9E3779B1u) >> 24];
}

static inline bool dispatch_text_route_remembered(u32 a)
{
    const TextRoute& m = dispatch_text_route_slot(a);
    const PsxBiosBackend* const b = psx_bios_active;
    return m.target == a && m.stamp == g_text_ok_stamp && m.floor == g_overlay_region_floor &&
           m.image_lo == g_text_image_lo && g_dirty_switches_off && m.backend == b && b &&
           m.rows == b->dispatch_table && m.rows_count == b->dispatch_table_rows;
}

// Whether psx_dispatch_call(cpu, target, ...) would, with nothing armed and
// nothing for the dispatch hook to do but its ring entry, send target
// straight to the dirty-RAM dispatcher as game text (a remembered text
// route) from a nested level; then it leaves the search's state as that
// dispatch would. A caller that takes those steps itself then
// ends the level with psx_dispatch_level_end. Every backend's dispatch_call
// forwards to psx_dispatch_impl.
static inline __attribute__((always_inline)) int psx_dispatch_text_route_quiet(const CPUState* cpu,
                                                                             u32 target)
{
    // Nothing armed, the hook's ring entry its only work (no gate, no
    // stack-domain change, no bail to note), and a nested level, whose end
    // makes no interrupt check.
    // (The gates have their bit in the armed word.)
    if (__atomic_load_n(&g_dispatch_armed, __ATOMIC_RELAXED) != 0 ||
        (g_fntrace_prev_sp ^ cpu->gpr[29]) > 0xFFFFu || g_psx_bail_flattened != g_fntrace_last_flat ||
        g_psx_dispatch_depth <= 0 || !dispatch_text_route_remembered(target) || dispatch_route_remembered<false>(target))
        return 0;
    g_dispatch_route_candidate = 0; // as run_dirty leaves it
    return 1;
}
