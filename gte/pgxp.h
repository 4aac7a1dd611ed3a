// Precise-vertex tracking (PGXP): a shadow record with the sub-pixel position
// beside every word that may carry a vertex, the hooks the interpreter calls
// around ALU, memory and COP2 instructions, and what the GTE and GPU ask.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

// Nonzero while PGXP is on and not suppressed; while it is 0 the interpreter
// calls no PGXP hook and every hook does nothing.
extern int g_pgxp_active;

// Precise values through ALU, shift and immediate instructions.
void psx_pgxp_alu(CPUState* cpu, u32 insn, u32 result, u32 a, u32 b);
void psx_pgxp_muldiv(CPUState* cpu, u32 insn, u32 hi, u32 lo, u32 rs, u32 rt);
// Memory shadow to register shadow after a load.
void psx_pgxp_load(CPUState* cpu, u32 insn, u32 address, u32 value);
void psx_pgxp_store(CPUState* cpu, u32 insn, u32 address, u32 value);
// Precise values between GTE, memory and registers for LWC2, SWC2, MTC2, MFC2, CFC2.
void psx_pgxp_cop2(CPUState* cpu, u32 insn, u32 value, u32 address);

// ---- control ----
// On allocates the RAM shadow on first use (PGXP stays off when that fails);
// every change of the switch invalidates all shadows.
void pgxp_set_enabled(int on);
int pgxp_enabled(void);
int pgxp_cpu_mode(void);
float pgxp_tolerance(void);
// Nested: while suppressed every hook and hand-over does nothing and
// invalidations wait for the last end.
void pgxp_suppress_begin(void);
void pgxp_suppress_end(void);
// Drops every shadow record (O(1), by generation).
void pgxp_invalidate_all(void);
// Requests, accepted from the shadow, accepted from the geometry cache,
// integer fallbacks, shadow unusable, integer mismatch, beyond tolerance,
// accepted with depth, screen-FIFO pushes, SWC2 precise stores.
void pgxp_get_stats(u64* out);

// ---- the GTE side ----
// Each projection's precise 16.16 position, its SZ3 and the SXY word.
void pgxp_gte_push_sxy(int x, int y, u16 depth, u32 sxy);
// A COP2 data register was written with a plain value.
void pgxp_gte_reg_written(int reg, u32 value);
// SWC2 of a COP2 data register to address.
void pgxp_store_gte_reg(u32 address, int reg);
// 1 with the precise position of SXY0..SXYP (index 0..3) when its record is
// current with x and y valid and, when check is set, made for word.
int pgxp_get_gte_sxy(int index, int* x, int* y);
int pgxp_get_gte_sxy_checked(int index, u32 word, int check, int* x, int* y);

// ---- what the GPU asks ----
// 1 while the geometry-correction cache is on.
int gte_geometry_correction_enabled(void);
// The 16.16 position of the vertex word at addr (0xFFFFFFFF: not known)
// whose integer coordinates are x and y: 2 from the shadow, 1 from the
// geometry-correction cache, 0 for none (the outputs then hold x << 16,
// y << 16 and depth 0).
int pgxp_get_precise_vertex(u32 addr, u32 word, int x, int y, int* px, int* py, u16* depth);
// Writes the precise position and depth of the word at address when its
// record holds both halves of word; 1 when it also has a depth.
int pgxp_load_precise_word(u32 address, u32 word, int* x, int* y, u16* depth);
// The same, 0 inside a speculative region.
int gte_precision_load_word(u32 addr, u32 word, int* x, int* y, u16* extra);

// ---- tests and diagnostics ----
u32 pgxp_test_generation(void);
void pgxp_test_set_generation(int generation);
int pgxp_test_suppress_depth(void);
int pgxp_test_active(void);
// SXY record 12 + index (0..3) with flags 7 when depth is non-zero else 3,
// current or of generation 0.
void pgxp_test_seed_gte_sxy(int index, u32 value, int x, int y, u16 depth, int current);
// valid: current with x or y valid.
void pgxp_test_get_gte_sxy(int index, u32* value, int* x, int* y, s16* depth, u8* valid);

#ifdef __cplusplus
}
#endif
