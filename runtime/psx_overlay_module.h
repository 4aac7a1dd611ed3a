/*
 * psx_overlay_module.h - the module side of the overlay contract, for the C
 * code of an overlay module (with psx_overlay_module.c compiled into it).
 *
 * A module reaches the runtime only through its copy of the services table,
 * g_cbs, which overlay_init fills. The runtime's entry points that generated
 * code calls by name (psx_cyc_load_word_slow, gte_execute, ...) are defined
 * in the module as shims over the table: a shim flushes the module's pending
 * cycles into the runtime first when the service may look at the clock, and
 * does something harmless when its slot is empty. Module code charges its
 * cycles into s_pending_cycles, which reaches the runtime's counter through
 * slot 3 at every flushing call and when the runtime calls
 * overlay_flush_cycles around module code.
 *
 * Everything declared here is hidden: a module exports only overlay_abi,
 * overlay_init, overlay_flush_cycles, overlay_pair_id (optional) and its
 * func_XXXXXXXX functions. Included before the runtime header (or instead of
 * it), this leaves out the runtime header's inline helpers, which touch the
 * runtime's globals, and makes its declarations hidden too, so that a
 * reference to a runtime global fails when the module is linked instead of
 * binding to the program when it is loaded.
 */
#ifndef QUORVALIN_PSX_OVERLAY_MODULE_H
#define QUORVALIN_PSX_OVERLAY_MODULE_H

#pragma GCC visibility push(hidden)

#define PSX_OVERLAY_MODULE_SIDE 1
#include "runtime/psx_overlay_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_OVERLAY_EXPORT __attribute__((visibility("default")))
/* A module function for the guest function at KSEG0 address hex (8 upper-case
 * hex digits): PSX_OVERLAY_FUNC(80020010) { ... } is func_80020010. */
#define PSX_OVERLAY_FUNC(hex) PSX_OVERLAY_EXPORT void func_##hex(CPUState* cpu)

extern OverlayCallbacks g_cbs;  /* the module's copy of the services table */
extern u32 s_pending_cycles;    /* cycles run by module code, not yet in the runtime's counter */
/* The call-bail flag and its two counters: the runtime's (slots 9 to 11) once
 * overlay_init ran, the module's own until then. */
extern int* g_ovl_call_bail;
extern u64* g_ovl_bail_first;
extern u64* g_ovl_bail_resolved;

/* Moves the pending cycles into the runtime through slot 3; with no slot 3
 * they stay pending. */
void psx_module_flush(void);

/* Charges n cycles to the module's counter; a sum past 32 bits first hands
 * the old count to slot 3, so nothing is lost. */
static inline void psx_module_add_cycles(u32 n)
{
    u32 old = s_pending_cycles;
    if (old > 0xFFFFFFFFu - n) {
        s_pending_cycles = 0;
        if (g_cbs.advance_cycles)
            g_cbs.advance_cycles(old);
        old = 0;
    }
    s_pending_cycles = old + n;
}

/* Entry of a module function with internal entry points: 0 starts at the
 * entry; i + 1 resumes at entries[i] (pc cleared); -1 when pc is none of
 * them: pc keeps the value, slot 16 has been told, and the function must
 * return at once. */
static inline int psx_module_enter(CPUState* cpu, u32 own_entry, const u32* entries, int count)
{
    u32 pc = cpu->pc;
    int i;
    if (pc == 0)
        return 0;
    for (i = 0; i < count; i++) {
        if (((pc ^ entries[i]) & 0x1FFFFFFFu) == 0) {
            cpu->pc = 0;
            return i + 1;
        }
    }
    psx_native_bad_entry(cpu, own_entry, pc);
    cpu->pc = pc;
    return -1;
}

/* Module-side services that the runtime header does not declare. */
void psx_dispatch_call(CPUState* cpu, u32 target); /* slot 0 with ra as the return address */
void psx_check_interrupts(CPUState* cpu);
int psx_restore_state_escape(void);
int psx_ws_backdrop_x(int x);
int psx_ws_x_margin(void);
void psx_ws_sprite_tag(CPUState* cpu);
u32 psx_ws_backdrop_value(u32 value, int right_edge, int extent);
int psx_ws_player_x_bound(int v);
int psx_ws_depth_bound(int v);
int psx_ws_plane_nx(int v);
int psx_ws_xclip_bound(int v);
int psx_ws_cull_keep_result(int orig, int forced);
int psx_ws_aspect_cone_result(u32 site_pc, int orig, u32 object, int x, int z, int y);
int psx_ws_angle_widen(int angle);

#ifdef __cplusplus
}
#endif

#pragma GCC visibility pop

#endif /* QUORVALIN_PSX_OVERLAY_MODULE_H */
