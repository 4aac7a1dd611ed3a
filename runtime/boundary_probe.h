// Probe of the crossings between interpreted and compiled code, and the ring
// of calls made by interpreted code into native code.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

// Records one crossing (op 0 JAL, 1 JALR, 4 dispatch entry, 5 block boundary, 6 result).
void xprobe_event(u32 src, int op, int site, u32 tgt, u32 ds, u32 sp, u32 ra, int always);
int dirty_ram_xprobe_watch_count(void);
// Site counters of the two watched entry addresses.
void xprobe_site_counter_note(u32 target);
// The diagnostic logs of interpreted runs: block entries, flow between blocks,
// instructions, and the freeze counter the overlay fingerprint advances.
void interp_block_log_note(u32 target, const CPUState* cpu);
void interp_flow_log_note(u32 from, u32 to);
void interp_insn_log_note(u32 pc, u32 insn, const CPUState* cpu);
void interp_log_freeze_advance(void);
// 1 with the ith watched physical address in *out (out may be null), 0 out of range.
int dirty_ram_xprobe_watch_get(int i, u32* out);
// 1 while the call/return window is armed.
int callret_armed(void);
// Opens a call/return record for the JALR at pc when pc lies in the window; -1 otherwise.
int dirty_ram_callret_open(const CPUState* cpu, u32 pc, u32 target);
// Closes the record that open returned with the call's outcome code.
void dirty_ram_callret_close(const CPUState* cpu, int record, u32 outcome);

#ifdef __cplusplus
}
#endif
