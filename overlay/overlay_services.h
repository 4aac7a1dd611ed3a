// The runtime side of the overlay module contract: the services table every
// accepted module receives, the flush function of each module, and the one
// sequence by which the runtime runs module code.
#pragma once

#include "runtime/psx_overlay_abi.h"

// Owners: indexes of the modules that registered code (0..4095).
constexpr int OVERLAY_MAX_OWNERS = 4096;

// Fills the table from the runtime's entry points. The loader calls it once,
// before any module loads; a second call changes nothing.
void overlay_services_fill(void);
// The table (filled or not).
const OverlayCallbacks* overlay_services(void);

// Slot 3: adds cycles to the guest counter exactly as the runtime header's
// psx_advance_cycles does (folding the batch, the scheduler at its service
// point, the slow path during replay or conservative stepping).
void overlay_advance_cycles(u32 cycles);

// The overlay_flush_cycles of an owner; owners outside 0..4095 have none.
void overlay_owner_set_flush(int owner, PsxOverlayFlushFn flush);
PsxOverlayFlushFn overlay_owner_flush(int owner);

// Runs module function fn of owner on cpu: flushes the module already on the
// stack, makes the callee's flush function current with the execution phase
// at 2 for the call, flushes the callee afterwards and puts both back.
void overlay_call_module(PsxOverlayFuncFn fn, int owner, CPUState* cpu);

// Slot 43: the PGXP hooks, a constant of the program.
extern const PgxpHooks pgxp_hooks_table;
