// The geometry coprocessor (COP2). Its 64 registers live in the CPU record in
// their canonical stored form; generated code and the interpreter reach them
// through the C entry points declared in runtime/psx_runtime.h (gte_read_data,
// gte_write_data, gte_read_ctrl, gte_write_ctrl, gte_execute). A command runs
// on an unpacked working copy (GTEState) and writes everything back.
#pragma once

#include "gte/pgxp.h"
#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

// Re-canonicalises every COP2 word of the record and invalidates the precision
// timeline (the savestate loader, after it restored a record).
void gte_canonicalize_cpu_state(CPUState* cpu);
// Commands executed so far.
u64 gte_get_exec_count(void);
// The negative test a branch on an NCLIP result may use (the precise sign when
// one was recorded for this value, else bit 31 of value).
int gte_nclip_precise_bltz(u32 value);
// Copies the precise-NCLIP counters; each pointer may be null.
void gte_nclip_precise_stats(u64* hits, u64* fallbacks, u64* disagreements);

// PGXP's own switches (start-up, the debug server, the built-in PGXP mod).
int pgxp_set_cpu_mode(int on);
void pgxp_set_tolerance(float tolerance);

// ---- widescreen projection ----
// Every projected vertex's x offset from OFX is scaled here before OFX is added.

// The squash for a presentation aspect: (4*den)/(3*num) reduced; 1:1 for 4:3
// or when either is below 1. The host calls it whenever its aspect changes.
void gte_set_display_aspect(int num, int den);
// The squash in force (num == den: off).
void gte_ws_get_x_scale(int* num, int* den);
// Far mode: vertices at or beyond the far threshold keep their full width.
int gte_ws_set_suppress(int on);
void gte_ws_set_far_threshold(int sz);
int gte_ws_get_far_threshold(void);
// SZ3 statistics since the last read, then reset; each pointer may be null
// (min reads 0 when nothing was counted).
void gte_ws_get_sz_stats(int* min, int* max, u32* count, u32* far_count);
// Skydome widening of far vertices by (3*num)/(4*den), used only above 1.
void gte_ws_set_dome_expand(int on, int num, int den);
// Guest call sites (the call instruction: return address - 8) whose
// projections are never squashed; at most 32 are kept.
void gte_ws_configure_dome_sites(const u32* sites, int count);
// 1 when a command with this return address comes from a dome call site.
int gte_ws_is_dome_site(u32 caller_ra);
// The probe of far-projecting callers: on clears its 48 entries; threshold > 0
// replaces the SZ3 from which it records.
void gte_dome_probe(int on, int threshold);
// The used entries in table order, at most count; returns how many.
int gte_dome_probe_dump(u32* caller_ras, u32* hits, s32* max_sz, int count);

// ---- geometry correction, precision timeline, replay sandbox ----
// (gte_geometry_correction_enabled and gte_precision_load_word are in
// gte/pgxp.h, beside the rest of what the GPU asks for precise vertices.)

// The cache of sub-pixel positions by integer screen position: on allocates
// its 64 MiB on first use (staying off when that fails); on or off resets the
// counters, invalidates every entry and re-derives whether PGXP runs.
void gte_geometry_correction_set(int on);
u32 gte_geometry_correction_hits(void);
// Each pointer may be null.
void gte_geometry_correction_stats(u32* lookups, u32* hits, u32* unrecoverable, u32* ambiguous);
// 1 with the 16.16 position a projection stored under this packed XY word.
int gte_geometry_correction_lookup(u32 packed_xy, s32* x, s32* y);
// Precise data of the past is no longer trustworthy (a savestate restore).
void gte_precision_timeline_invalidate(void);
// Nested regions during which nothing is stored or looked up and invalidation waits.
void gte_precision_speculative_begin(void);
void gte_precision_speculative_end(void);
void gte_precision_tracking_set(int on);
void gte_precision_invalidate_word(u32 address);
// The replay sandbox: commands compute as usual and leave no trace. Begin
// returns 0 when it was already open.
int gte_replay_side_effects_begin(void);
void gte_replay_side_effects_end(void);

// ---- ordering-table hints (one title) and diagnostics ----

// Ordering tables the debug server's observer learns; word-aligned guest
// addresses in 0x800F0000..0x800F7FFF only, anything else is ignored.
void psx_qk_note_wood_batch_ot(u32 address);
void psx_qk_note_wood_batch_ot_tagged(u32 address, u32 tag);
u32 psx_qk_wood_batch_ot(void);
void psx_qk_note_sibling_ot_hint(u32 address);
u32 psx_qk_sibling_ot_hint(void);

// Recording of the projection, latch and INTPL rings and the frame statistics
// (on from the start; the benchmarks turn it off to see what it costs).
void gte_diagnostics_set(int on);
u64 gte_rtp_ring_total(void);
u64 gte_latch_total(void);
u64 gte_intpl_ring_total(void);
// JSON objects separated by "," without brackets, NUL-terminated; each
// returns the number of objects written. frame < 0: any frame.
int gte_rtp_ring_dump_json(char* buf, int size, int count, int newest_first, int frame);
int gte_latch_dump_json(char* buf, int size, int count);
int gte_intpl_ring_dump_json(char* buf, int size, int count, int newest_first, int frame, int skip);
int gte_fstat_dump_json(char* buf, int size, int count);

#ifdef __cplusplus
}

namespace Quorvalin::GTE {

// The unpacked working copy of the 64 COP2 registers. IRGB, ORGB and RES1 have
// no field: they are derived when read.
struct GTEState {
    s16 v[3][3]; // V0..V2 as (X, Y, Z)
    u8 pad0[2];
    u32 sxy[4]; // SXY0, SXY1, SXY2, SXYP
    u16 sz[4];  // SZ0..SZ3
    u32 rgbc;
    u32 rgb[3]; // colour FIFO RGB0..RGB2
    s16 rt[9];  // rotation matrix, row by row
    u8 pad1[2];
    s32 tr[3];
    s16 l[9]; // light matrix
    u8 pad2[2];
    s32 bk[3];
    s16 lc[9]; // light colour matrix
    u8 pad3[2];
    s32 fc[3];
    s32 ofx, ofy;
    u16 h;
    s16 dqa;
    s32 dqb;
    s16 zsf3, zsf4;
    s16 ir[4];  // IR0..IR3
    s32 mac[4]; // MAC0..MAC3
    u16 otz;
    u8 pad4[2];
    u32 lzcs, lzcr, flag;
};

// The COP2 moves on a working copy, with the same forms as the CPU-record entry points.
void gte_mtc2(GTEState* s, int reg, u32 value);
u32 gte_mfc2(const GTEState* s, int reg);
void gte_ctc2(GTEState* s, int reg, u32 value);
u32 gte_cfc2(const GTEState* s, int reg);
// Unpack at the start of a command and the canonical write-back at its end.
void gte_unpack(const CPUState* cpu, GTEState* s);
void gte_pack(const GTEState* s, CPUState* cpu);

// Geometry commands; each starts from FLAG = 0 and ends with the summary bit.
void gte_rtps_internal(GTEState* s, const s16* vertex, bool last, u32 cmd);
void gte_rtps(GTEState* s, u32 cmd);
void gte_rtpt(GTEState* s, u32 cmd);
void gte_nclip(GTEState* s, u32 cmd);
void gte_avsz3(GTEState* s, u32 cmd);
void gte_avsz4(GTEState* s, u32 cmd);
void gte_mvmva(GTEState* s, u32 cmd);
void gte_op(GTEState* s, u32 cmd);
void gte_sqr(GTEState* s, u32 cmd);
void gte_gpf(GTEState* s, u32 cmd);
void gte_gpl(GTEState* s, u32 cmd);

// Lighting and colour commands.
void gte_ncs_internal(GTEState* s, const s16* vertex, u32 cmd);
void gte_nccs_internal(GTEState* s, const s16* vertex, u32 cmd);
void gte_ncds_internal(GTEState* s, const s16* vertex, u32 cmd);
void gte_ncs(GTEState* s, u32 cmd);
void gte_nct(GTEState* s, u32 cmd);
void gte_nccs(GTEState* s, u32 cmd);
void gte_ncct(GTEState* s, u32 cmd);
void gte_ncds(GTEState* s, u32 cmd);
void gte_ncdt(GTEState* s, u32 cmd);
void gte_cc(GTEState* s, u32 cmd);
void gte_cdp(GTEState* s, u32 cmd);
void gte_dpcs(GTEState* s, u32 cmd);
void gte_dpct(GTEState* s, u32 cmd);
void gte_dpcl(GTEState* s, u32 cmd);
void gte_intpl(GTEState* s, u32 cmd);

} // namespace Quorvalin::GTE
#endif
