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

// The switches have nothing to act on yet.
void pgxp_set_cpu_mode(int) {}
void pgxp_set_tolerance(float) {}
void pgxp_set_enabled(int) {}

int pgxp_get_precise_vertex(u32, u32, int, int, int*, int*, u16*) { return 0; }

// The GTE's hand-overs: with no shadow there is nothing to keep or find.
void pgxp_gte_push_sxy(int, int, u16, u32) {}
void pgxp_gte_reg_written(int, u32) {}
void pgxp_store_gte_reg(u32, int) {}
int pgxp_get_gte_sxy_checked(int, u32, int, int*, int*) { return 0; }
int pgxp_load_precise_word(u32, u32, int*, int*, u16*) { return 0; }
void pgxp_suppress_begin(void) {}
void pgxp_suppress_end(void) {}
void pgxp_invalidate_all(void) {}
