// Precise slicing: compiled blocks in which an interrupt would land are
// interpreted one instruction at a time, so that the interrupt is taken on
// the exact instruction, until the code reaches a pc the dispatcher can
// resume natively from.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

extern int g_psx_precise_slice; // generated code offers its blocks to the slicer while set
extern int g_precise_mode;      // 1 while a block is executed by the slicer

extern u64 g_slice_fired;
extern u64 g_slice_irq_taken;
extern int g_slice_entry_deliverable;
extern u32 g_slice_last_block, g_slice_last_first_pc, g_slice_last_first_insn, g_slice_last_committed;
extern u32 g_slice_last_istat, g_slice_last_imask, g_slice_last_sr;
extern u32 g_slice_exit_pc;
extern int g_slice_exit_reason; // 0 none, 1 dispatchable pc, 2 unsupported, 3 call bail, 4 limit
extern int g_slice_exit_iter, g_slice_exit_want, g_slice_exit_dispatchable, g_slice_exit_dirty, g_slice_exit_in_text;

// Turns slicing on when PSX_PRECISE_SLICE starts with '1' (start-up, once).
void psx_precise_slice_init_from_env(void);
// 1 when native execution can resume at pc through the dispatcher.
int psx_precise_pc_dispatchable(u32 pc);

#ifdef __cplusplus
}
#endif
