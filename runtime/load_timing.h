// Cycle-timed loads. The entry points generated code calls are declared in
// psx_runtime.h; this adds what only the runtime uses.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

// All the steps of psx_cyc_load_word_slow except the read (the load accelerator).
void psx_cyc_load_word_timing_only(CPUState* cpu, u32 address, u32 rt, u32 mask);

#ifdef __cplusplus
}
#endif
