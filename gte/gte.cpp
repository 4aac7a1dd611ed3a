// GTE and PGXP. Not built yet: registers are plain storage, commands compute
// nothing and PGXP is off.

#include "gte/gte.h"

extern "C" {
int g_pgxp_active;
}

u32 gte_read_data(CPUState* cpu, int reg) { return cpu->cop2d[reg & 31]; }
void gte_write_data(CPUState* cpu, int reg, u32 value) { cpu->cop2d[reg & 31] = value; }
u32 gte_read_ctrl(CPUState* cpu, int reg) { return cpu->cop2c[reg & 31]; }
void gte_write_ctrl(CPUState* cpu, int reg, u32 value) { cpu->cop2c[reg & 31] = value; }
void gte_execute(CPUState*, u32) {}
void gte_precision_store_word(u32, int) {}

void psx_pgxp_alu(CPUState*, u32, u32, u32, u32) {}
void psx_pgxp_muldiv(CPUState*, u32, u32, u32, u32, u32) {}
void psx_pgxp_load(CPUState*, u32, u32, u32) {}
void psx_pgxp_store(CPUState*, u32, u32, u32) {}
void psx_pgxp_cop2(CPUState*, u32, u32, u32) {}

// The switches have nothing to act on yet.
void gte_geometry_correction_set(int) {}
void pgxp_set_cpu_mode(int) {}
void pgxp_set_tolerance(float) {}
void gte_ws_configure_dome_sites(const u32*, int) {}
