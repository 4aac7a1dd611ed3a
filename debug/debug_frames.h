// Frame history: once per host frame the debug server keeps a cheap picture
// of the guest (registers, interrupt and display state, pad and serial port,
// four 128-byte windows of memory) in a ring of the last 36000 frames, a copy
// of the displayed picture and of VRAM for the last 64, the store
// fingerprints for the last 32768, and the frame counter every trace stamps.
// The record-frame buffer collects every memory access of one chosen frame
// for the store, MMIO and read hooks.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DEBUG_HISTORY_FRAMES 36000u
#define DEBUG_DISPLAY_RING 64u
#define DEBUG_FP_RING 32768u
#define DEBUG_REC_CAPACITY 400000u

// Host frames counted since boot: frame F is the interval after the counter became F.
extern u64 s_frame_count;
// Frames known to the history (the counter at its last count while the history exists).
extern u64 s_history_count;

typedef struct DebugFrameRecord {
    u32 frame;       // low 32 bits of the frame number
    s32 verify_pass; // -1: nothing verifies frames
    s32 diff_count;
    u32 gpr[32];
    u32 hi, lo;
    u32 cop0_sr, cop0_cause, cop0_epc;
    u32 i_stat, i_mask;
    u16 display_x, display_y, display_w, display_h;
    u8 display_disabled;
    u16 pad_buttons;
    u16 sio_stat, sio_ctrl;
    u32 dispatch_count;
    u64 total_dispatches; // dispatches counted by the dispatch hook at recording time
    char last_func[32];
    u32 snap_addr[4];
    u8 snap_bytes[4][128];
    u64 stamp; // the whole frame number + 1; 0 for a slot never written
    u32 lock;  // odd while the record is being rewritten
} DebugFrameRecord;

typedef struct DebugDisplayEntry {
    u32 frame;
    u16 w, h; // the display cut to 640 x 256
    u8 depth24;
    u8 valid; // both pictures below hold this frame
    u16* pixels; // w per row, h rows of raw VRAM halfwords
    u16* vram;   // 1024 x 512 halfwords
} DebugDisplayEntry;

typedef struct DebugRecFrameRecord {
    u8 kind; // 0 ramw, 1 spw, 2 mmiow, 3 mmior, 4 ramr
    u32 addr, val, pc, ra;
    u64 cyc;
} DebugRecFrameRecord;

// Once per vblank, after debug_server_poll. Counts the frame whenever a CPU is
// registered; records it only when the history exists (the server listened).
void debug_server_record_frame(void);
// At server start: PSX_RECORD_FRAME arms the record-frame buffer.
void debug_frames_read_env(void);
// At server start: allocates the history once, empties its count and the
// snapshot slots; 0 when the history could not be allocated.
int debug_frames_init(void);

// The record of frame F while the history holds it, else null.
const DebugFrameRecord* debug_frame_get(u64 frame);
// The display-ring entry of frame F while it is valid, else null.
const DebugDisplayEntry* debug_display_ring_get(u64 frame);
// Slot k (0..63) of the display ring, valid or not; null before it is allocated.
const DebugDisplayEntry* debug_display_ring_slot(int k);
// 1 once the display-ring pictures are allocated.
int debug_display_ring_allocated(void);
// Overrides PSX_DISPLAY_RING (1 on, 0 off, -1 read it again); tests and the bench.
void debug_display_ring_set_enabled(int on);

// Running store fingerprints, kept by the store and MMIO hooks from process
// start: FNV-1a over whole 32-bit values, from the system's own basis.
extern u64 g_fp_wr_hash, g_fp_pc_hash, g_fp_write_count, g_fp_mmio_hash, g_fp_mmio_count, g_fp_sp_hash,
    g_fp_sp_count;
static inline u64 debug_fp_step(u64 h, u32 v) { return (h ^ v) * 0x100000001B3ull; }

// The frame the record-frame buffer records (-1: off).
extern s64 s_rec_frame;
static inline int debug_rec_frame_active(void) { return s_rec_frame >= 0 && (u64)s_rec_frame == s_frame_count; }
// Appends one access while the armed frame runs (a full buffer counts it as lost).
void debug_rec_frame_append(int kind, u32 addr, u32 val, u32 pc, u32 ra);

#ifdef __cplusplus
}
#endif
