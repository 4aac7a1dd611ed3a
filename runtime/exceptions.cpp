// Exception delivery. Not built yet: no interrupt is ever delivered.

#include "runtime/exceptions.h"

int psx_get_in_exception(void) { return 0; }
void psx_check_interrupts(CPUState*) {}
void psx_check_interrupts_at(CPUState*, u32) {}
void psx_check_interrupts_dispatch_entry(CPUState*, u32) {}
void psx_rfe_escape_check(CPUState*) {}
void psx_exception_state_reset(void) {}
