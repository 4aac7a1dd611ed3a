// The rollback self-check (PSX_RB_SELFCHECK): at intervals it saves the whole
// machine at a safe point, records state digests and pad input for a span of
// frames, then reloads the snapshot several times, replays the input and
// compares the digests frame for frame. Each window ends in a PASS or FAIL
// line on standard error. Everything runs on the emulation thread.
#pragma once

#include <stddef.h>

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SelfCheckPadRecord {
    u16 buttons; // active low
    u8 lx, ly, rx, ry;
    u8 analog;
    u8 valid; // sampled this frame
} SelfCheckPadRecord;

// cpu, clk, tim, ram, dirty, core, av, aux, cd, spad, dma, sioR, sioP, sioM, sioT, sio5.
#define SELFCHECK_DIGESTS 16
enum { SC_DIG_CPU = 0, SC_DIG_CLK = 1, SC_DIG_RAM = 3, SC_DIG_CORE = 5, SC_DIG_AV = 6, SC_DIG_CD = 8, SC_DIG_SIOT = 14 };

typedef struct SelfCheckFrameRecord {
    SelfCheckPadRecord pads[8];
    u32 digest[SELFCHECK_DIGESTS];
} SelfCheckFrameRecord;

// What the self-check uses of the machine; the program's table is the default,
// tests put fakes in its place.
typedef struct SelfCheckOps {
    int (*hle_enabled)(void);
    int (*netplay_active)(void);
    int (*game_started)(void);
    int (*depth24)(void);
    int (*savestate_pending)(void);
    int (*save)(const CPUState* cpu, u32 bios_checksum, u32 entry_pc, u8** out, size_t* size);
    int (*load)(const void* data, size_t size, u32 bios_checksum, u32 entry_pc, CPUState* cpu);
    // The 16 digests of the machine with cpu as its CPU record (its pc already 0).
    void (*digests)(const CPUState* cpu, u32 out[SELFCHECK_DIGESTS]);
    // Re-synchronises devices and host after a load; csv: cycles since vblank at the snapshot.
    void (*after_load)(CPUState* cpu, u32 csv);
    // Restarts the guest at pc through the scheduler; does not return in the program.
    void (*resume)(u32 pc);
    void (*clear_top_level_resume)(void);
    void (*overlay_freeze)(int on);
    void (*apply_pad)(int pad, const SelfCheckPadRecord* rec);
    u32 (*cycles_since_vblank)(void);
    u32 (*irq_check_pc)(void);
    u32 (*irq_resume_pc)(void);
    int (*dispatchable)(u32 pc);
    // Counts the user's savestates served: one served within a window (queued
    // and served between two frame ends) ends it as a pending one does.
    u32 (*savestate_generation)(void);
} SelfCheckOps;

void psx_selfcheck_set_ops(const SelfCheckOps* ops); // null: the program's table
const SelfCheckOps* psx_selfcheck_program_ops(void);

void psx_selfcheck_init(CPUState* cpu, u32 bios_checksum, u32 entry_pc);
int psx_selfcheck_enabled(void);
int psx_selfcheck_defer_present(void);
int psx_selfcheck_resim_active(void);
int psx_selfcheck_input_locked(void);
int psx_selfcheck_replay_input(void);
void psx_selfcheck_note_pad(int pad, u16 buttons, u8 lx, u8 ly, u8 rx, u8 ry, int analog);
// A mashed pad word for pad 0 this frame (1), or 0 when the host samples the real pads.
int psx_selfcheck_mash_override(int* word);
// Once per presented frame; skip: do not open a window now.
void psx_selfcheck_finish_frame(int skip);
// At the interrupt check point: in phase 2 takes the snapshot at a block edge.
void psx_selfcheck_poll(CPUState* cpu, u32 resume_pc);
// After the host frame body: the pending reload (does not return on success).
void psx_selfcheck_flush_load(void);

// Names the differing parts, comma-separated, into out (at most 128); their number.
int sc_diff_parts(const SelfCheckFrameRecord* a, const SelfCheckFrameRecord* b, char* out, size_t size);
// Prints the register difference line.
void sc_dump_gpr_diff(const u32 a[32], const u32 b[32], const char* label);

// Tests: the phase, frames seen, windows passed and failed.
int psx_selfcheck_phase(void);
u32 psx_selfcheck_boundary(void);
void psx_selfcheck_counts(u32* pass, u32* fail);

#ifdef __cplusplus
}
#endif
