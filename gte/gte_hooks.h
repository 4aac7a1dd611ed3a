// What the command path shares with the GTE's side modules (widescreen
// projection, geometry correction, diagnostics, ordering-table hints):
// the state they read and the hooks it calls. Internal to gte/.
//
// The command path must cost nothing extra while every side module is off, so
// each module keeps a flag that says whether its hook has anything to do, and
// the path tests only that flag.
#pragma once

#include "gte/gte.h"

namespace Quorvalin::GTE {

// The guest's r31 at the last command (also inside the sandbox).
extern u32 g_caller_ra;
// The replay sandbox is open: commands leave no trace.
extern bool g_sandbox_open;
// Something must be served around a command: the sandbox is open, the
// diagnostics record or the ordering-table hint may act.
extern bool g_around_command;
void refresh_around_command();
// A speculative region is open: no store, no lookup, no precise NCLIP.
extern bool g_speculative_open;

// Widescreen: squash, dome widening or the probe may act on a projection.
extern bool g_ws_adjust_on;
// P = IR1*q of one vertex with its new SZ3, adjusted for the wide screen.
s64 ws_adjust_projection(s64 p, u16 sz3);

// The geometry-correction store may act: correction on, its table present, no
// speculative region and the sandbox closed.
extern bool g_correction_store_on;
// One projected vertex: the unclamped 16.16 position and its pushed SXY word.
void correction_store(u32 sxy, s64 x, s64 y);

// Diagnostics are recorded (and the sandbox is closed); diag_refresh
// recomputes it (and g_around_command) when either changes.
extern bool g_diag_on;
void diag_refresh();
// After the command, before the write-back: cpu still holds the registers the
// command started from, s those it ends with.
void diag_record(const CPUState* cpu, const GTEState* s, u32 cmd);

// The hint's modes: -1 until the environment is read, then 0 (off) or 1.
extern int g_ot_hint_modes;
// After the write-back of an RTPT outside the sandbox: may redirect r18.
void ot_hint_after_rtpt(CPUState* cpu);

} // namespace Quorvalin::GTE
