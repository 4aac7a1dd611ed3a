/*
 * psx_overlay_module.c - compiled into every overlay module: its copy of the
 * services table, its pending-cycle counter, one shim per slot and the
 * contract's exports.
 *
 * A shim flushes the pending cycles before a service that may read or
 * advance guest time (the Flush column of the table); the widescreen value
 * hooks, the multiply latencies, the call-entry log and the native-code test
 * only compute a value and are called without. An empty slot does what
 * leaves the guest's behaviour plain: a skipped hook, the argument back, a
 * load through the CPUState's bus pointers.
 *
 * Build switches: PSX_OVERLAY_PAIR_ID (a u64) adds the overlay_pair_id
 * export; PSX_OVERLAY_MODULE_ABI states another ABI than this header's (a
 * module built against an older or newer contract).
 */
#include "runtime/psx_overlay_module.h"

#ifndef PSX_OVERLAY_MODULE_ABI
/* Since `#ifndef` guards this, a definition on the compiler's command line wins. The value is only
   what `overlay_abi` answers and changes nothing in the table layout compiled in here. */
#define PSX_OVERLAY_MODULE_ABI PSX_OVERLAY_ABI
#endif

#pragma GCC visibility push(hidden)

/* Zeroed until `overlay_init` copies a table in, so shims that test their slot take the fallback
   before then. The dispatch, interrupt, syscall and GTE register and command shims call through
   untested slots and need a filled table first. */
OverlayCallbacks g_cbs;
u32 s_pending_cycles;

static int s_own_call_bail;
static u64 s_own_bail_first, s_own_bail_resolved;
int* g_ovl_call_bail = &s_own_call_bail;
u64* g_ovl_bail_first = &s_own_bail_first;
u64* g_ovl_bail_resolved = &s_own_bail_resolved;

void psx_module_flush(void)
{
    u32 n = s_pending_cycles;
    if (n == 0 || !g_cbs.advance_cycles)
        return;
    /* Cleared before the call, not after: if the service leads back into a flush, that one finds 0
       and returns, so a count of 30 is not charged twice. */
    s_pending_cycles = 0;
    g_cbs.advance_cycles(n);
}

/* ---- slots called after a flush ---- */

void psx_dispatch_call(CPUState* cpu, u32 target)
{
    psx_module_flush();
    /* The return address is read from ra (`gpr[31]`) after the flush, so guest code must have set
       its link register before calling. */
    g_cbs.dispatch_call(cpu, target, cpu->gpr[31]);
}

void psx_check_interrupts(CPUState* cpu)
{
    psx_module_flush();
    g_cbs.check_interrupts(cpu);
}

void psx_check_interrupts_at(CPUState* cpu, u32 resume_pc)
{
    psx_module_flush();
    /* The fallback, slot 1, has no parameter for `resume_pc`, so that value is dropped. */
    if (g_cbs.check_interrupts_at)
        g_cbs.check_interrupts_at(cpu, resume_pc);
    else
        g_cbs.check_interrupts(cpu);
}

void gte_execute(CPUState* cpu, u32 command)
{
    psx_module_flush();
    g_cbs.gte_execute(cpu, command);
}

int psx_syscall(CPUState* cpu, u32 code)
{
    psx_module_flush();
    return g_cbs.syscall(cpu, code);
}

void psx_unknown_dispatch(CPUState* cpu, u32 target, u32 physical_target)
{
    psx_module_flush();
    g_cbs.unknown_dispatch(cpu, target, physical_target);
}

int psx_restore_state_escape(void)
{
    psx_module_flush();
    return g_cbs.restore_state_escape ? g_cbs.restore_state_escape() : 0;
}

void psx_native_bad_entry(CPUState* cpu, u32 owner, u32 entry_pc)
{
    psx_module_flush();
    /* The service may change `cpu->pc`; `psx_module_enter` puts the rejected pc back after this
       returns. */
    if (g_cbs.native_bad_entry)
        g_cbs.native_bad_entry(cpu, owner, entry_pc);
}

u32 psx_cyc_load_word_slow(CPUState* cpu, u32 address, u32 rt, u32 mask)
{
    psx_module_flush();
    /* The fallback returns just the value: `rt` and `mask` go unused, so no load-delay state is
       updated. The flush matters even here, because a read of a timer register depends on the
       current cycle. */
    return g_cbs.load_word_slow ? g_cbs.load_word_slow(cpu, address, rt, mask) : cpu->read_word(address);
}

u32 psx_cyc_load_half_slow(CPUState* cpu, u32 address, u32 rt, u32 mask)
{
    psx_module_flush();
    return g_cbs.load_half_slow ? g_cbs.load_half_slow(cpu, address, rt, mask) : cpu->read_half(address);
}

u32 psx_cyc_load_byte(CPUState* cpu, u32 address, u32 rt, u32 mask)
{
    psx_module_flush();
    return g_cbs.load_byte ? g_cbs.load_byte(cpu, address, rt, mask) : cpu->read_byte(address);
}

u32 psx_cyc_lwc2_read(CPUState* cpu, u32 address)
{
    psx_module_flush();
    /* The word is only returned; storing it in a GTE register is left to the caller. */
    return g_cbs.lwc2_read ? g_cbs.lwc2_read(cpu, address) : cpu->read_word(address);
}

void psx_icache_fetch(CPUState* cpu, u32 pc)
{
    psx_module_flush();
    if (g_cbs.icache_fetch)
        g_cbs.icache_fetch(cpu, pc);
}

void psx_muldiv_set(CPUState* cpu, u32 latency)
{
    /* A ready time derived from the cycle counter needs the pending cycles in it. With the counter
       at 1000, 12 pending and a latency of 13, the result is ready at 1025; unflushed it would
       come out as 1013. */
    psx_module_flush();
    if (g_cbs.muldiv_set)
        g_cbs.muldiv_set(cpu, latency);
}

void psx_muldiv_stall(CPUState* cpu)
{
    /* Stale time would lengthen a wait: for a ready cycle of 1025, a counter at 1000 with 12
       cycles still pending gives 25 instead of 13. */
    psx_module_flush();
    if (g_cbs.muldiv_stall)
        g_cbs.muldiv_stall(cpu);
}

void psx_gte_stall(CPUState* cpu)
{
    psx_module_flush();
    if (g_cbs.gte_stall)
        g_cbs.gte_stall(cpu);
}

void psx_gte_read(CPUState* cpu, u32 rt)
{
    psx_module_flush();
    if (g_cbs.gte_read)
        g_cbs.gte_read(cpu, rt);
}

int psx_slice_block_impl(CPUState* cpu, u32 block_pc, u32 block_cycles, int force)
{
    psx_module_flush();
    /* 0 tells the caller that the slicer did not run the block, so the module's own code has to. */
    return g_cbs.slice_block ? g_cbs.slice_block(cpu, block_pc, block_cycles, force) : 0;
}

u32 gte_read_data(CPUState* cpu, int reg)
{
    psx_module_flush();
    return g_cbs.gte_read_data(cpu, reg);
}

u32 gte_read_ctrl(CPUState* cpu, int reg)
{
    psx_module_flush();
    return g_cbs.gte_read_ctrl(cpu, reg);
}

void gte_write_data(CPUState* cpu, int reg, u32 value)
{
    psx_module_flush();
    g_cbs.gte_write_data(cpu, reg, value);
}

void gte_write_ctrl(CPUState* cpu, int reg, u32 value)
{
    psx_module_flush();
    g_cbs.gte_write_ctrl(cpu, reg, value);
}

u32 psx_rfe_mark_escape(void)
{
    psx_module_flush();
    return g_cbs.rfe_mark_escape();
}

/* ---- slots called without a flush ---- */

void debug_server_log_call_entry(u32 pc)
{
    if (g_cbs.log_call_entry)
        g_cbs.log_call_entry(pc);
}

/* Without the hook the argument is cut to its low 16 bits and sign-extended, not passed through:
   65520 (0xFFF0) becomes -16. */
int psx_ws_backdrop_x(int x) { return g_cbs.ws_backdrop_x ? g_cbs.ws_backdrop_x(x) : (int)(s16)x; }
int psx_ws_x_margin(void) { return g_cbs.ws_x_margin ? g_cbs.ws_x_margin() : 0; }

void psx_ws_sprite_tag(CPUState* cpu)
{
    if (g_cbs.ws_sprite_tag)
        g_cbs.ws_sprite_tag(cpu);
}

u32 psx_ws_backdrop_value(u32 value, int right_edge, int extent)
{
    return g_cbs.ws_backdrop_value ? g_cbs.ws_backdrop_value(value, right_edge, extent) : value;
}

/* An empty slot yields a latency of 0, so the multiply adds no waiting time. */
u32 psx_mult_latency_s(s32 operand) { return g_cbs.mult_latency_s ? g_cbs.mult_latency_s(operand) : 0; }
u32 psx_mult_latency_u(u32 operand) { return g_cbs.mult_latency_u ? g_cbs.mult_latency_u(operand) : 0; }
int psx_ws_player_x_bound(int v) { return g_cbs.ws_player_x_bound ? g_cbs.ws_player_x_bound(v) : v; }

void gte_precision_store_word(u32 address, int reg)
{
    if (g_cbs.gte_precision_store_word)
        g_cbs.gte_precision_store_word(address, reg);
}

int psx_ws_depth_bound(int v) { return g_cbs.ws_depth_bound ? g_cbs.ws_depth_bound(v) : v; }
int psx_ws_plane_nx(int v) { return g_cbs.ws_plane_nx ? g_cbs.ws_plane_nx(v) : v; }
int psx_ws_xclip_bound(int v) { return g_cbs.ws_xclip_bound ? g_cbs.ws_xclip_bound(v) : v; }

int psx_ws_cull_keep_result(int orig, int forced)
{
    /* `forced` counts only when the hook is present; otherwise the guest's own result stands. */
    return g_cbs.ws_cull_keep_result ? g_cbs.ws_cull_keep_result(orig, forced) : orig;
}

int psx_ws_aspect_cone_result(u32 site_pc, int orig, u32 object, int x, int z, int y)
{
    /* The coordinates go in the order x, z, y, as in slot 40. All are `int`, so the compiler would
       accept a swap silently. */
    return g_cbs.ws_aspect_cone_result ? g_cbs.ws_aspect_cone_result(site_pc, orig, object, x, z, y) : orig;
}

int psx_ws_angle_widen(int angle) { return g_cbs.ws_angle_widen ? g_cbs.ws_angle_widen(angle) : angle; }
/* The fallback answers no, so a caller does not take native code as valid when nothing can confirm
   it. */
int psx_game_text_native_ok(u32 address) { return g_cbs.game_text_native_ok ? g_cbs.game_text_native_ok(address) : 0; }

#pragma GCC visibility pop

/* ---- the exports ---- */

PSX_OVERLAY_EXPORT u32 overlay_abi(void) { return PSX_OVERLAY_MODULE_ABI; }

#ifdef PSX_OVERLAY_PAIR_ID
PSX_OVERLAY_EXPORT u64 overlay_pair_id(void) { return (u64)(PSX_OVERLAY_PAIR_ID); }
#endif

/* Call this before any guest function of the module. A null table leaves everything as it was. The
   copy assumes the same slot layout on both sides, so the ABI number has to be compared
   beforehand. */
PSX_OVERLAY_EXPORT void overlay_init(const OverlayCallbacks* callbacks)
{
    if (!callbacks)
        return;
    /* The table itself is copied and need not outlive the call, but what its slots point to, such
       as the bail counters and the `PgxpHooks`, must stay valid while the module is used. */
    g_cbs = *callbacks;
    /* A null slot keeps the current pointer. Values already in the module's own flag and counters
       are not carried over to the runtime's. */
    if (g_cbs.call_bail)
        g_ovl_call_bail = g_cbs.call_bail;
    if (g_cbs.bail_first)
        g_ovl_bail_first = g_cbs.bail_first;
    if (g_cbs.bail_resolved)
        g_ovl_bail_resolved = g_cbs.bail_resolved;
}

/* Lets the runtime collect cycles that module code charged after its last flushing shim; without
   it they would sit in the module until the next one. */
PSX_OVERLAY_EXPORT void overlay_flush_cycles(void) { psx_module_flush(); }
