/* A hand-written overlay module for the tests: two guest functions and a few
 * probes into the module side. Built by CMake in variants (ABI, pair id,
 * without its second function, without overlay_flush_cycles, with three more
 * functions, with a constructor that leaves a mark). */
#ifdef FIXTURE_CONSTRUCTOR
#include <stdio.h>
#include <stdlib.h>

/* Runs as the system loader maps the file: appends a line to the file that
 * QV_FIXTURE_CONSTRUCTOR_MARK names, so a test sees whether it was mapped. */
__attribute__((constructor)) static void fixture_mark_mapped(void)
{
    const char* path = getenv("QV_FIXTURE_CONSTRUCTOR_MARK");
    FILE* f = path ? fopen(path, "a") : NULL;
    if (f) {
        fputs("mapped\n", f);
        fclose(f);
    }
}
#endif

#include "runtime/psx_overlay_module.h"

/* 0x80020010: sets v0 at its entry, adds one to v1 at its internal entry
 * 0x80020020, and charges 4 and 2 cycles on the way. */
PSX_OVERLAY_FUNC(80020010)
{
    static const u32 entries[1] = {0x80020020u};
    int at = psx_module_enter(cpu, 0x80020010u, entries, 1);
    if (at < 0)
        return;
    if (at == 0) {
        cpu->gpr[2] = 0x10;
        psx_module_add_cycles(4);
    }
    cpu->gpr[3] += 1;
    psx_module_add_cycles(2);
    cpu->pc = 0;
}

#ifndef FIXTURE_WITHOUT_SECOND
/* 0x80020100: charges a0's low 16 bits in cycles, calls guest code at a1
 * through slot 0, then charges 3 more. */
PSX_OVERLAY_FUNC(80020100)
{
    psx_module_add_cycles(cpu->gpr[4] & 0xFFFFu);
    psx_dispatch_call(cpu, cpu->gpr[5]);
    psx_module_add_cycles(3);
    cpu->pc = 0;
}
#endif

#ifdef FIXTURE_FIVE
/* Three more guest functions, each setting v0 to its address's low bits. */
PSX_OVERLAY_FUNC(80020200) { cpu->gpr[2] = 0x200; cpu->pc = 0; }
PSX_OVERLAY_FUNC(80020300) { cpu->gpr[2] = 0x300; cpu->pc = 0; }
PSX_OVERLAY_FUNC(80020400) { cpu->gpr[2] = 0x400; cpu->pc = 0; }
#endif

/* ---- probes ---- */

PSX_OVERLAY_EXPORT void fixture_add_cycles(u32 n) { psx_module_add_cycles(n); }
PSX_OVERLAY_EXPORT u32 fixture_pending(void) { return s_pending_cycles; }
/* Nonzero once overlay_init ran with a table. */
PSX_OVERLAY_EXPORT int fixture_inited(void) { return g_cbs.advance_cycles != 0; }

/* Calls the module's shim for a slot with arguments a and b (as the slot
 * takes them) and returns its result, or 0 for a slot without one. */
PSX_OVERLAY_EXPORT u32 fixture_call_slot(int slot, CPUState* cpu, u32 a, u32 b)
{
    switch (slot) {
    case 0: psx_dispatch_call(cpu, a); return 0;
    case 1: psx_check_interrupts(cpu); return 0;
    case 2: psx_check_interrupts_at(cpu, a); return 0;
    case 3: psx_module_flush(); return 0;
    case 4: gte_execute(cpu, a); return 0;
    case 5: return (u32)psx_syscall(cpu, a);
    case 6: psx_unknown_dispatch(cpu, a, b); return 0;
    case 7: debug_server_log_call_entry(a); return 0;
    case 8: return (u32)psx_restore_state_escape();
    case 9: return (u32)*g_ovl_call_bail;
    case 10: return (u32)*g_ovl_bail_first;
    case 11: return (u32)*g_ovl_bail_resolved;
    case 12: return (u32)psx_ws_backdrop_x((int)a);
    case 13: return (u32)psx_ws_x_margin();
    case 14: psx_ws_sprite_tag(cpu); return 0;
    case 15: return psx_ws_backdrop_value(a, 1, (int)b);
    case 16: psx_native_bad_entry(cpu, a, b); return 0;
    case 17: return psx_cyc_load_word_slow(cpu, a, b, 0);
    case 18: return psx_cyc_load_half_slow(cpu, a, b, 0);
    case 19: return psx_cyc_load_byte(cpu, a, b, 0);
    case 20: return psx_cyc_lwc2_read(cpu, a);
    case 21: psx_icache_fetch(cpu, a); return 0;
    case 22: psx_muldiv_set(cpu, a); return 0;
    case 23: psx_muldiv_stall(cpu); return 0;
    case 24: return psx_mult_latency_s((s32)a);
    case 25: return psx_mult_latency_u(a);
    case 26: psx_gte_stall(cpu); return 0;
    case 27: psx_gte_read(cpu, a); return 0;
    case 28: return (u32)psx_slice_block_impl(cpu, a, b, 0);
    case 29: return gte_read_data(cpu, (int)a);
    case 30: return gte_read_ctrl(cpu, (int)a);
    case 31: gte_write_data(cpu, (int)a, b); return 0;
    case 32: gte_write_ctrl(cpu, (int)a, b); return 0;
    case 33: return psx_rfe_mark_escape();
    case 34: return (u32)psx_ws_player_x_bound((int)a);
    case 35: gte_precision_store_word(a, (int)b); return 0;
    case 36: return (u32)psx_ws_depth_bound((int)a);
    case 37: return (u32)psx_ws_plane_nx((int)a);
    case 38: return (u32)psx_ws_xclip_bound((int)a);
    case 39: return (u32)psx_ws_cull_keep_result((int)a, (int)b);
    case 40: return (u32)psx_ws_aspect_cone_result(0x80030000u, (int)a, b, 1, 2, 3);
    case 41: return (u32)psx_ws_angle_widen((int)a);
    case 42: return (u32)psx_game_text_native_ok(a);
    default: return 0;
    }
}
