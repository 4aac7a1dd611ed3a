// PGXP. Not built yet: it stays off and its hooks do nothing.

#include "gte/pgxp.h"

extern "C" {
int g_pgxp_active;
}

void psx_pgxp_alu(CPUState*, u32, u32, u32, u32) {}
void psx_pgxp_muldiv(CPUState*, u32, u32, u32, u32, u32) {}
void psx_pgxp_load(CPUState*, u32, u32, u32) {}
void psx_pgxp_store(CPUState*, u32, u32, u32) {}
void psx_pgxp_cop2(CPUState*, u32, u32, u32) {}
