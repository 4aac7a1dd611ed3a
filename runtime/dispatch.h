// Central dispatch: maps a guest address to native code (a compiled BIOS
// function, the BIOS call-table trampolines, or through the dirty-RAM
// dispatcher compiled game code, overlays and the interpreter) and keeps
// dispatching while native code leaves a continuation address in pc.
#pragma once

#include "runtime/game_tables.h"
#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

extern int g_psx_dispatch_depth; // nesting of the central dispatcher
extern u64 g_dispatch_static_hits;

// Nonzero while a dispatch hook may have work: the mod hook (its boot
// watch, the mouse's pending aim), text translation, the BIOS HLE hook, the
// lockstep windows, the vsync query HLE; and the function trace's gates
// (set while g_fntrace_gates is not 0, which no hook arms). Each module sets
// its bit where its switch changes, so a dispatch with nothing armed tests
// this one word.
#define PSX_DISPATCH_ARM_MOD 1u
#define PSX_DISPATCH_ARM_AIM 2u
#define PSX_DISPATCH_ARM_XLATE 4u
#define PSX_DISPATCH_ARM_HLE 8u
#define PSX_DISPATCH_ARM_LOCKSTEP 16u
#define PSX_DISPATCH_ARM_VSYNC 32u
#define PSX_DISPATCH_ARM_FNTRACE 64u
// The bits of the hooks themselves.
#define PSX_DISPATCH_ARM_HOOKS (~PSX_DISPATCH_ARM_FNTRACE)
extern u32 g_dispatch_armed;
// Text translation may switch from another thread: the changes are atomic.
static inline void psx_dispatch_arm(u32 who, int on)
{
    if (on)
        __atomic_fetch_or(&g_dispatch_armed, who, __ATOMIC_RELAXED);
    else
        __atomic_fetch_and(&g_dispatch_armed, ~who, __ATOMIC_RELAXED);
}

// Dispatches through the active backend; nothing without one.
void psx_dispatch(CPUState* cpu, u32 target);
// The same for a guest call that must come back to expected_return.
void psx_dispatch_call(CPUState* cpu, u32 target, u32 expected_return);
// The dispatcher loop over the active backend's table; generated backends
// forward to it (expected_return 0 for a plain dispatch).
void psx_dispatch_impl(CPUState* cpu, u32 target, u32 expected_return);
// psx_dispatch_impl's loop for the level opened at depth0 (not 0) with sp0,
// after target has run.
void psx_dispatch_level_on(CPUState* cpu, u32 target, u32 expected_return, int depth0, u32 sp0);
// The BIOS table lookup key of a guest address (shell window and kernel
// source addresses map to the address their code was copied to or from).
u32 psx_dispatch_key(u32 address);
// 1 when the physical address lies in the BIOS shell's RAM window (dispatched as ROM code).
int psx_dispatch_in_shell_window(u32 phys);
// The dirty-RAM dispatcher validated row for target (before running it):
// remembered as target's route when the dispatcher sent it there as a plain
// game function.
void psx_dispatch_route_note(u32 target, const PsxGameDispatchEntry* row);

#ifdef __cplusplus
}

#include "runtime/exceptions.h"

// The end of such a level: the common return to expected_return in line.
static inline void psx_dispatch_level_end(CPUState* cpu, u32 target, u32 expected_return, int depth0, u32 sp0)
{
    if ((g_rfe_escape_pending | g_psx_call_bail) == 0 && cpu->pc != 0 && cpu->pc == expected_return &&
        cpu->gpr[29] == sp0) {
        g_psx_dispatch_depth--;
        cpu->pc = 0;
        return;
    }
    psx_dispatch_level_on(cpu, target, expected_return, depth0, sp0);
}
#endif
