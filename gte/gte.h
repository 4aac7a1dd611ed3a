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

// Re-canonicalises every COP2 word of the record (after a savestate restore).
void gte_canonicalize_cpu_state(CPUState* cpu);
// Commands executed so far.
u64 gte_get_exec_count(void);
// The negative test a branch on an NCLIP result may use (the precise sign when
// one was recorded for this value, else bit 31 of value).
int gte_nclip_precise_bltz(u32 value);
// Copies the precise-NCLIP counters; each pointer may be null.
void gte_nclip_precise_stats(u64* hits, u64* fallbacks, u64* disagreements);

// Enhancement switches set at start-up.
void gte_geometry_correction_set(int on);
void pgxp_set_cpu_mode(int on);
void pgxp_set_tolerance(float tolerance);
// Guest call sites of the widescreen dome adjustment.
void gte_ws_configure_dome_sites(const u32* sites, int count);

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
