// Precise-vertex tracking (PGXP): the hooks the interpreter calls around
// ALU, memory and COP2 instructions.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

// Nonzero while PGXP is on; while it is 0 the interpreter calls no PGXP hook.
extern int g_pgxp_active;

// Precise values through ALU, shift and immediate instructions.
void psx_pgxp_alu(CPUState* cpu, u32 insn, u32 result, u32 a, u32 b);
void psx_pgxp_muldiv(CPUState* cpu, u32 insn, u32 hi, u32 lo, u32 rs, u32 rt);
// Memory shadow to register shadow after a load.
void psx_pgxp_load(CPUState* cpu, u32 insn, u32 address, u32 value);
void psx_pgxp_store(CPUState* cpu, u32 insn, u32 address, u32 value);
// Precise values between GTE, memory and registers for LWC2, SWC2, MTC2, MFC2, CFC2.
void psx_pgxp_cop2(CPUState* cpu, u32 insn, u32 value, u32 address);

// What the GPU asks for precise vertices. The shadow is not built yet: it
// finds no vertex, so triangles stay integer and affine.

// 1 while the geometry-correction cache is on.
int gte_geometry_correction_enabled(void);
// Precise 16.16 x and y of a vertex word; 2 PGXP, 1 geometry cache, 0 none.
int pgxp_get_precise_vertex(u32 addr, u32 word, int x, int y, int* px, int* py, u16* extra);
// Non-zero and the depth in *extra when RAM word addr holding word has a
// record; 0 inside a speculative region.
int gte_precision_load_word(u32 addr, u32 word, int* x, int* y, u16* extra);
void pgxp_set_enabled(int on);

// What the GTE hands the shadow (they do nothing until it exists): each
// projection's precise position, the screen registers' writes and SWC2
// stores, the precise-NCLIP query, the word query behind
// gte_precision_load_word, suppression and invalidation.
void pgxp_gte_push_sxy(int x, int y, u16 depth, u32 sxy);
void pgxp_gte_reg_written(int reg, u32 value);
void pgxp_store_gte_reg(u32 address, int reg);
int pgxp_get_gte_sxy_checked(int index, u32 word, int check, int* x, int* y);
int pgxp_load_precise_word(u32 address, u32 word, int* x, int* y, u16* depth);
void pgxp_suppress_begin(void);
void pgxp_suppress_end(void);
void pgxp_invalidate_all(void);

#ifdef __cplusplus
}
#endif
