// BIOS HLE: two optional shortcuts through the central dispatcher's hook. Six
// event functions of the kernel's B table can be performed directly on the
// kernel's event control blocks, and the BIOS's call into its shell (the boot
// intro) can be skipped once. While the hook is installed it records every
// A0/B0/C0 kernel call it sees in a ring for the debug server.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_HLE_RING_SIZE 16384u

// Routes of a ring record.
#define PSX_HLE_ROUTE_RECORDED 0u
#define PSX_HLE_ROUTE_PERFORMED 1u
#define PSX_HLE_ROUTE_SHELL_SKIPPED 2u

// One kernel call the hook saw; identical calls close together share a record.
typedef struct HleRingEntry {
    u64 seq;
    u64 cycle;      // guest cycle of the first call
    u64 cycle_last; // of the latest repeat
    u32 vec;        // 0xA0, 0xB0, 0xC0 or the shell entry
    u32 fn;         // function number (t1); 0 for the shell
    u32 a0, a1, a2, a3;
    u32 ra;
    u32 v0;         // result set here, else 0
    u32 repeat;
    u32 tcb;        // current TCB
    u8 route;       // PSX_HLE_ROUTE_...
    u8 exc;         // 1 when an exception handler was running
} HleRingEntry;

// What the launcher knows when it decides; each field is a flag.
typedef struct BiosHlePlanInput {
    int call_hle_requested;
    int keep_intro;
    int boot_skip_requested;
    int has_event_return_anchor;
    int has_shell_entry;
    int boot_skip_permitted;
} BiosHlePlanInput;

typedef struct BiosHlePlan {
    int call_hle;
    int boot_skip;
    int warn_call_hle_unavailable;
    int warn_boot_skip_unavailable;
} BiosHlePlan;

// Tried before any BIOS code: bios_hle_dispatch or null.
extern int (*g_psx_bios_hle_hook)(CPUState* cpu, u32 phys_pc);

// The pure decision from the launcher's inputs.
void psx_bios_hle_plan(BiosHlePlan* out, const BiosHlePlanInput* in);
// Switches the shortcuts the active image supports on and installs or removes the hook.
void psx_bios_hle_configure(int call_hle, int boot_skip);
// The hook: nonzero when the call at this physical address was performed here.
int bios_hle_dispatch(CPUState* cpu, u32 phys);
int psx_bios_hle_enabled(void);
int psx_bios_hle_boot_skip_enabled(void);
// 1 while the boot skip is on and the game has not started.
int psx_bios_hle_boot_turbo_active(void);
const char* psx_bios_hle_backend_name(void);
// Records written so far, and the record with sequence n (null when not written or overwritten).
u64 psx_hle_ring_seq(void);
const HleRingEntry* psx_hle_ring_entry(u64 n);

#ifdef __cplusplus
}
#endif
