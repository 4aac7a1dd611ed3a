// The savestate and rewind polls the interrupt check runs.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

// Performs a pending save or load; a load resumes the guest elsewhere.
void savestate_poll(CPUState* cpu, u32 resume_pc);
void psx_rewind_poll(CPUState* cpu, u32 resume_pc);

#ifdef __cplusplus
}
#endif
