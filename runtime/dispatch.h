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

// Dispatches through the active backend; nothing without one.
void psx_dispatch(CPUState* cpu, u32 target);
// The same for a guest call that must come back to expected_return.
void psx_dispatch_call(CPUState* cpu, u32 target, u32 expected_return);
// The dispatcher loop over the active backend's table; generated backends
// forward to it (expected_return 0 for a plain dispatch).
void psx_dispatch_impl(CPUState* cpu, u32 target, u32 expected_return);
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
#endif
