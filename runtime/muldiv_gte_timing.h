// MULT/DIV and GTE result timing. The entry points generated code calls are
// declared in psx_runtime.h; this adds what the GTE and the interpreter use.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_DIV_LATENCY 37u

// A GTE command's latency (minus one), by its low six bits.
u32 psx_gte_cmd_latency(u32 cmd);
// Waits for the previous GTE command, then marks the GTE busy for latency cycles.
void psx_gte_set(CPUState* cpu, u32 latency);

#ifdef __cplusplus
}
#endif
