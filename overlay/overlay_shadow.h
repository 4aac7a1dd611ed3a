// Shadow validation: in diff mode an exact dispatch of a selected candidate
// runs the guest call in the interpreter (the result that counts) and then
// natively on a copy of the CPU state with every load, store, I-cache state
// and cycle replayed from the interpreter's record, and compares the two
// final states field by field. A candidate that diverges never runs natively
// again; one whose native phase asked for a guest thread switch is dead.
// Also the register fingerprint log. Emulation thread only.
#pragma once

#include "runtime/psx_runtime.h"

constexpr int SHADOW_PASSES = 32;
constexpr int SHADOW_RECORDS_MAX = 512;
constexpr int SHADOW_RECORDS_PER_ADDR = 16;
constexpr int FP_RECORDS = 65536;

extern int s_in_shadow;
extern int s_shadow_cand; // the candidate whose native phase runs, else -1

// The shadow comparison of candidate index for pc; cpu holds the interpreter's result after.
void run_shadow_diff(CPUState* cpu, int index, u32 pc);
// 1 when no diff address is set, or it is the candidate's entry, lies in its
// ranges, or is the entry of another candidate overlapping them.
int cand_selected_for_diff(int index);
// A dispatch interpreted because a shadow comparison was not possible there.
void overlay_shadow_note_gated(void);

struct ShadowRecord {
    u64 seq;
    u32 addr;
    s32 kind, index;
    u64 cycle_native, cycle_interp;
    u32 trace_ops, replay_ops;
    u32 trace_kind, trace_pc, trace_addr, trace_expected, trace_actual;
    s32 reg;
    u32 reg_native, reg_interp;
    s32 hi, lo;
    s64 ram_off;
    u32 ram_native, ram_interp;
};
// The records kept, oldest first (null past the end).
int overlay_shadow_record_count(void);
const ShadowRecord* overlay_shadow_record(int i);

extern "C" {
void overlay_loader_set_diff_mode(int on);
// Shadow calls, divergences, the captured detail's address (0 when none).
void overlay_loader_get_shadow_summary(u64* calls, u64* divergences, u32* detail_addr);
// Skipped for device access, diff-gated dispatches, escapes, escapes in the native phase.
void overlay_loader_get_shadow_counters(u64* skipped_device, u64* gated, u32* escapes, u32* escapes_native);
int overlay_loader_dump_shadow(char* buf, int size);
int overlay_loader_dump_shadow_detail(char* buf, int size);
// CRC-32 of gpr 1-31, hi and lo of a snapshot (gpr[32], hi, lo).
u32 overlay_regs_crc(const u32* snapshot);
// Writes the fingerprint log, oldest first, as a JSON array to a plain file
// name in the diagnostics folder: the records written, or -1 (a path, or
// the file could not be opened).
int overlay_loader_write_fp_file(const char* name);
}

// Forgets the fingerprint log and rereads PSX_OVERLAY_FP_LOG (tests).
void overlay_fp_reset(void);
