// Boundary probe and interpreter diagnostics. Not built yet: nothing is
// watched, recorded or tripped.

#include "runtime/boundary_probe.h"

void xprobe_event(u32, int, int, u32, u32, u32, u32, int) {}
int dirty_ram_xprobe_watch_count(void) { return 0; }
void xprobe_site_counter_note(u32) {}
void interp_block_log_note(u32, const CPUState*) {}
void interp_flow_log_note(u32, u32) {}
void interp_insn_log_note(u32, u32, const CPUState*) {}
void interp_log_freeze_advance(void) {}
int dirty_ram_xprobe_watch_get(int, u32*) { return 0; }
int callret_armed(void) { return 0; }
int dirty_ram_callret_open(const CPUState*, u32, u32) { return -1; }
void dirty_ram_callret_close(const CPUState*, int, u32) {}
