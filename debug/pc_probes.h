// The cycle watch (cycle stamps of visits to one pc, or the distance from one
// pc to another) and the PC probes (hit counts and sampled values at up to 16
// pcs). The block-leader observer and the dispatch hook feed both.
#pragma once

#include "runtime/psx_runtime.h"

#define CYC_WATCH_MAX_HITS 1024u
#define PC_PROBE_SLOTS 16
#define PC_PROBE_SAMPLES 64u

struct CycWatchHit {
    u32 hit_index;
    u32 pc;     // physical: the anchor in point mode, the end in region mode
    u64 cycles; // point mode: the cycle count; region mode: cycles from anchor to end
};

struct PcProbeSlot {
    u32 pc;
    u64 count;
    u32 last_t0, last_fp, last_v0, last_mode, last_depth, last_ot_base, last_ot_index, last_frame;
    u32 t0_zero, t0_nonzero;
};

struct PcProbeSample {
    u32 pc, frame, t0, fp, v0, mode, depth, ot_base, ot_index;
};

// The values a probe samples at its pc.
struct PcProbeValues {
    u32 t0, fp, v0, mode, depth, ot_base, ot_index;
};

extern int s_cyc_watch_armed;
extern int s_pc_probe_armed;
extern int s_pc_probe_n;

// One visit of physical pc at the given cycle count (call only while armed).
void cyc_watch_observe(u32 phys, u64 cycles);
// The slot probing phys, or null.
PcProbeSlot* pc_probe_find(u32 phys);
// A hit of slot: the count always; with values, the last values and one sample while room is left.
void pc_probe_hit(PcProbeSlot* slot, const PcProbeValues* values, u32 frame);
// Appends the pcs of a list (commas, blanks, tabs, line feeds; C notation) to the probe table.
void pc_probe_parse_list(const char* text);
// Merges built-in list selector (1..5; other nonzero values select 1; 0 none).
void pc_probe_add_builtin(int selector);
// Keeps the block-leader hook on while the watch, the probes or an observer switch need it.
void pc_probes_sync_observe(void);
// PSX_QK_INTRO_PROBE and PSX_PC_PROBE at server start.
void pc_probe_read_env(void);

static inline void debug_cyc_watch_step(u32 phys)
{
    if (s_cyc_watch_armed)
        cyc_watch_observe(phys, psx_get_cycle_count());
}
