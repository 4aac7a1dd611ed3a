// The services that stand between module code and the guest runtime: calls
// into guest code (slot 0), interrupt check points (slots 1 and 2) with the
// policy that may skip, thin out or defer them, the pump after every native
// call, and the report of an entry at a pc the module does not know (slot 16).
// Every decision of the policy is counted. Emulation thread only.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

// Set by psx_native_bad_entry during a native call; the dispatcher clears it.
extern int g_native_bad_entry;

// Slot 0: guest code at target that returns to return_address, with the
// execution phase at 3 and the call probe noted before and after.
void overlay_dispatch_call_probed(CPUState* cpu, u32 target, u32 return_address);
// Slots 1 and 2: interrupt check points reached from module code.
void overlay_ci_wrapper(CPUState* cpu);
void overlay_ci_at_wrapper(CPUState* cpu, u32 resume_pc);
// After every native call: one check when the pump is on (budget applies).
void overlay_post_dispatch_irq_pump(CPUState* cpu);
// The interrupt lines an open check holds back from the live status (0 when none).
u32 overlay_irq_held_lines(void);
// The bad entries counted so far, the last owner and pc (any output may be null).
void overlay_loader_bad_entry_stats(u32* owner, u32* pc, u64* count);

// Suppression on or off with a rate limit (0: none); resets the call and suppressed counters.
void overlay_loader_set_irq_suppress(int on, u32 ratelimit);
void overlay_loader_get_irq_suppress(int* on, u32* ratelimit, u64* suppressed);
// Skipped for unit deferral, by suppression, nothing pending, masked by the
// status register, delivery not needed; and checks entered.
void overlay_loader_get_ci_skip_diag(u64* unit, u64* suppressed, u64* none, u64* sr, u64* delivery, u64* entered);
int overlay_loader_call_unit_depth(void);
// PSX_OVERLAY_UNIT_DEFER: on unless it starts with '0', 'N' or 'n' (read once).
int overlay_unit_defer_enabled(void);

// The runtime's interrupt check as the wrappers reach it; tests put a recording one in.
typedef struct OverlayIrqOps {
    void (*check)(CPUState* cpu);
    void (*check_at)(CPUState* cpu, u32 resume_pc);
    int (*delivery_needed)(CPUState* cpu);
} OverlayIrqOps;
// Null puts the runtime's back.
void overlay_irq_set_ops(const OverlayIrqOps* ops);

#ifdef __cplusplus
}

// Reads PSX_OVERLAY_IRQ_* into the policy (messages into the last-message
// buffer); everything else off. Called at the loader's initialisation.
void overlay_irq_env_init(void);
// The interrupt-check counters a shadow run saves and puts back.
struct OverlayIrqCounters {
    u32 callcount;
    u64 suppressed;
};
OverlayIrqCounters overlay_irq_counters(void);
void overlay_irq_set_counters(const OverlayIrqCounters& saved);
// Suppression as a shadow run switches it.
int overlay_irq_suppressed(void);
void overlay_irq_set_suppressed(int on);
#endif
