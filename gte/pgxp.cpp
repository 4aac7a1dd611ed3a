// PGXP. Not built yet: it stays off and its hooks do nothing.

#include "gte/gte.h"

extern "C" {
int g_pgxp_active;
}

void psx_pgxp_alu(CPUState*, u32, u32, u32, u32) {}
void psx_pgxp_muldiv(CPUState*, u32, u32, u32, u32, u32) {}
void psx_pgxp_load(CPUState*, u32, u32, u32) {}
void psx_pgxp_store(CPUState*, u32, u32, u32) {}
void psx_pgxp_cop2(CPUState*, u32, u32, u32) {}

// The enhancement switches have nothing to act on yet.
void gte_geometry_correction_set(int) {}
void pgxp_set_cpu_mode(int) {}
void pgxp_set_tolerance(float) {}
void gte_ws_configure_dome_sites(const u32*, int) {}

int gte_geometry_correction_enabled(void) { return 0; }
int pgxp_get_precise_vertex(u32, u32, int, int, int*, int*, u16*) { return 0; }
int gte_precision_load_word(u32, u32, int*, int*, u16*) { return 0; }
void pgxp_set_enabled(int) {}
