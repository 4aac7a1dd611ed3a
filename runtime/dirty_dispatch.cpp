// Dirty-RAM dispatcher. Not built yet: it handles nothing; interpreted code
// enters compiled game code without the host-stack guard and the probe
// counters, and a call without native code continues at its target.

#include "runtime/dirty_dispatch.h"

#include "runtime/game_tables.h"
#include "runtime/traps.h"

extern "C" {
int g_unsupported_seen;
u32 g_unsupported_pc;
u32 g_unsupported_insn;
const char* g_unsupported_reason;
u64 g_dirty_ram_aborts;
u64 g_dirty_ram_insns_run;
u32 g_dirty_safe_resume_pc;
u32 g_cosim_dirty_pump_site;
int g_dirty_interp_active;
int g_exec_phase;
u64 g_sentinel_reach_traps;
u64 g_sentinel_reach_dirty;
int g_nl_exit_code;
}

int dirty_ram_dispatch(CPUState*, u32, u32) { return 0; }
void dirty_ram_irq_ambient_resync_after_restore(void) {}
int interp_enter_compiled(CPUState* cpu, u32 target)
{
    if (!psx_game_text_native_ok(target))
        return 0;
    return psx_dispatch_game_compiled(cpu, target);
}

int psx_call_contract(CPUState* cpu, u32 return_pc, u32 sp_before)
{
    const u32 sp = cpu->gpr[29], ra = cpu->gpr[31];
    if (g_psx_call_bail) {
        if (((cpu->pc ^ return_pc) & 0x1FFFFFFFu) == 0 && sp == sp_before) {
            cpu->pc = 0;
            g_psx_call_bail = 0;
            g_psx_bail_resolved++;
            return 0;
        }
        return 1;
    }
    if (sp == sp_before && ((ra ^ return_pc) & 0x1FFFFFFFu) == 0)
        return 0;
    g_psx_bail_first++;
    g_psx_call_bail = 1;
    psx_bail_record(return_pc, sp_before, ra, sp);
    cpu->pc = ra;
    return 1;
}
int dirty_ram_pump_boundary(CPUState*, u32, int) { return 0; }

int dispatch_nonlocal_call(CPUState* cpu, u32 target, u32, u32*)
{
    cpu->pc = target;
    g_nl_exit_code = 12;
    return 1;
}
