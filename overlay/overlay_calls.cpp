// Services of the table that call back into the guest runtime for module
// code. The checks pass straight to the runtime's interrupt check; the
// dispatcher reads the bad-entry flag to count such a call as interpreted.

#include "overlay/overlay_calls.h"

#include "runtime/boundary_probe.h"
#include "runtime/dirty_dispatch.h"
#include "runtime/dispatch.h"
#include "runtime/exceptions.h"

int g_native_bad_entry;

static u64 s_bad_entry_count;
static u32 s_bad_entry_owner, s_bad_entry_pc;

void overlay_dispatch_call_probed(CPUState* cpu, u32 target, u32 return_address)
{
    dirty_ram_xprobe_call_note(cpu, target, return_address, 0);
    const int saved_phase = g_exec_phase;
    g_exec_phase = 3;
    psx_dispatch_call(cpu, target, return_address);
    g_exec_phase = saved_phase;
    dirty_ram_xprobe_call_note(cpu, target, return_address, 1);
}

void overlay_ci_wrapper(CPUState* cpu) { psx_check_interrupts(cpu); }

void overlay_ci_at_wrapper(CPUState* cpu, u32 resume_pc) { psx_check_interrupts_at(cpu, resume_pc); }

void psx_native_bad_entry(CPUState*, u32 owner, u32 entry_pc)
{
    s_bad_entry_count++;
    s_bad_entry_owner = owner;
    s_bad_entry_pc = entry_pc;
    g_native_bad_entry = 1;
}

void overlay_loader_bad_entry_stats(u32* owner, u32* pc, u64* count)
{
    if (owner)
        *owner = s_bad_entry_owner;
    if (pc)
        *pc = s_bad_entry_pc;
    if (count)
        *count = s_bad_entry_count;
}
