// The geometry coprocessor and precise-vertex tracking (PGXP). The COP2
// register access and command entry points that generated code calls are
// declared in runtime/psx_runtime.h; this adds the PGXP hooks.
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

// Enhancement switches set at start-up.
void gte_geometry_correction_set(int on);
void pgxp_set_cpu_mode(int on);
void pgxp_set_tolerance(float tolerance);
// Guest call sites of the widescreen dome adjustment.
void gte_ws_configure_dome_sites(const u32* sites, int count);

#ifdef __cplusplus
}
#endif
