// Netplay facade: every query answers that netplay is inactive.

#include "savestate/netplay.h"

int psx_netplay_active(void) { return 0; }
void psx_netplay_poll_snap(CPUState*, u32) {}
int psx_netplay_rb_recover_null_pc(CPUState*, u32*) { return 0; }
u32 psx_netplay_rb_sticky_bb_pc(void) { return 0; }
