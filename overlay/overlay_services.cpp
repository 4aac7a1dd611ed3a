// The services table handed to overlay modules, the per-module flush
// functions, and the call sequence into module code.
//
// Module code counts its cycles privately and hands them over through slot 3
// at every call that may look at the clock; the runtime, which cannot see
// that count, calls the running module's overlay_flush_cycles (kept in
// g_overlay_flush_pending_cycles) wherever it needs an exact cycle count
// while module code is on the stack. A module entering another module
// through slot 0 is flushed before the callee starts and gets its flush
// function back when the callee returns.

#include "overlay/overlay_services.h"

#include "gpu/widescreen.h"
#include "gte/pgxp.h"
#include "overlay/overlay_calls.h"
#include "overlay/overlay_hooks.h"
#include "runtime/dirty_dispatch.h"
#include "runtime/exceptions.h"
#include "runtime/icache.h"
#include "runtime/traps.h"

extern "C" {
void (*g_overlay_flush_pending_cycles)(void);
}

static OverlayCallbacks s_callbacks;
static bool s_filled;
static PsxOverlayFlushFn s_dll_flush[OVERLAY_MAX_OWNERS];

const PgxpHooks pgxp_hooks_table = {psx_pgxp_load, psx_pgxp_store, psx_pgxp_alu, psx_pgxp_muldiv, psx_pgxp_cop2};

void overlay_advance_cycles(u32 cycles) { psx_advance_cycles(cycles); }

void overlay_services_fill(void)
{
    if (s_filled)
        return;
    OverlayCallbacks& t = s_callbacks;
    t.dispatch_call = overlay_dispatch_call_probed;
    t.check_interrupts = overlay_ci_wrapper;
    t.check_interrupts_at = overlay_ci_at_wrapper;
    t.advance_cycles = overlay_advance_cycles;
    t.gte_execute = gte_execute;
    t.syscall = psx_syscall;
    t.unknown_dispatch = psx_unknown_dispatch;
    t.log_call_entry = debug_server_log_call_entry;
    t.restore_state_escape = psx_restore_state_escape;
    t.call_bail = &g_psx_call_bail;
    t.bail_first = &g_psx_bail_first;
    t.bail_resolved = &g_psx_bail_resolved;
    t.ws_backdrop_x = psx_ws_backdrop_x;
    t.ws_x_margin = psx_ws_x_margin;
    t.ws_sprite_tag = psx_ws_sprite_tag;
    t.ws_backdrop_value = psx_ws_backdrop_value;
    t.native_bad_entry = psx_native_bad_entry;
    t.load_word_slow = psx_cyc_load_word_slow;
    t.load_half_slow = psx_cyc_load_half_slow;
    t.load_byte = psx_cyc_load_byte;
    t.lwc2_read = psx_cyc_lwc2_read;
    t.icache_fetch = psx_icache_fetch_fn;
    t.muldiv_set = psx_muldiv_set;
    t.muldiv_stall = psx_muldiv_stall;
    t.mult_latency_s = psx_mult_latency_s;
    t.mult_latency_u = psx_mult_latency_u;
    t.gte_stall = psx_gte_stall;
    t.gte_read = psx_gte_read;
    t.slice_block = psx_slice_block_impl;
    t.gte_read_data = gte_read_data;
    t.gte_read_ctrl = gte_read_ctrl;
    t.gte_write_data = gte_write_data;
    t.gte_write_ctrl = gte_write_ctrl;
    t.rfe_mark_escape = psx_rfe_mark_escape;
    t.ws_player_x_bound = psx_ws_player_x_bound;
    t.gte_precision_store_word = gte_precision_store_word;
    t.ws_depth_bound = psx_ws_depth_bound;
    t.ws_plane_nx = psx_ws_plane_nx;
    t.ws_xclip_bound = psx_ws_xclip_bound;
    t.ws_cull_keep_result = psx_ws_cull_keep_result;
    t.ws_aspect_cone_result = psx_ws_aspect_cone_result;
    t.ws_angle_widen = psx_ws_angle_widen;
    t.game_text_native_ok = psx_game_text_native_ok;
    t.pgxp = &pgxp_hooks_table;
    s_filled = true;
}

const OverlayCallbacks* overlay_services(void) { return &s_callbacks; }

void overlay_owner_set_flush(int owner, PsxOverlayFlushFn flush)
{
    if (owner >= 0 && owner < OVERLAY_MAX_OWNERS)
        s_dll_flush[owner] = flush;
}

PsxOverlayFlushFn overlay_owner_flush(int owner)
{
    return owner >= 0 && owner < OVERLAY_MAX_OWNERS ? s_dll_flush[owner] : nullptr;
}

// Module code may leave by a long jump: nothing here has a destructor, and
// the escape paths put the flush pointer back themselves.
void overlay_call_module(PsxOverlayFuncFn fn, int owner, CPUState* cpu)
{
    const PsxOverlayFlushFn outer = g_overlay_flush_pending_cycles;
    const int outer_phase = g_exec_phase;
    if (outer)
        outer();
    g_overlay_flush_pending_cycles = overlay_owner_flush(owner);
    psx_store_hook_arm(PSX_STORE_HOOK_OVERLAY_FLUSH, g_overlay_flush_pending_cycles != nullptr);
    g_exec_phase = 2;
    fn(cpu);
    if (g_overlay_flush_pending_cycles)
        g_overlay_flush_pending_cycles();
    g_overlay_flush_pending_cycles = outer;
    psx_store_hook_arm(PSX_STORE_HOOK_OVERLAY_FLUSH, outer != nullptr);
    g_exec_phase = outer_phase;
}
