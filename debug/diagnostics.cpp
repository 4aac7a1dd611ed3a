// Diagnostics. Not built yet: the block-leader hook only runs lockstep, the
// BIOS-dispatch hook only the BIOS-call ring, the EvCB snapshots, the card
// trace and the shadow call stack. The dispatch hook, the parity and device
// traces, the card recorders, the heartbeat and the self-check have their own files.

#include "debug/diagnostics.h"
#include "debug/debug_calls.h"
#include "debug/debug_server.h"
#include "debug/sio_card_trace.h"

#include "runtime/lockstep.h"

extern "C" {
u32 g_debug_last_store_pc;
u32 g_debug_current_func_addr;
int g_debug_cyc_observe_armed;
// The call hooks are always on: the recent-function ring and the stack
// guards work whether or not the debug server listens.
int g_debug_call_entry_armed = 1;
}

// The least of the BIOS-dispatch hook: the calls through the three vectors
// (function number in r9) go to the BIOS-call ring, the kernel's event
// delivery to the EvCB snapshots, card code to the card-manager trace, and
// every target to the function trace's shadow stack.
void debug_server_trace_dispatch(u32 target)
{
    if (g_debug_fmv_quiet)
        return;
    const u32 p = target & 0x1FFFFFFFu;
    const CPUState* cpu = debug_cpu_ptr;
    if ((p == 0xA0 || p == 0xB0 || p == 0xC0) && cpu)
        psx_bioscall_record(p, cpu->gpr[9], 0, cpu->gpr[4], cpu->gpr[5], cpu->gpr[6], cpu->gpr[7], cpu->gpr[31]);
    evcb_on_dispatch(p, debug_fn_entry_seq());
    card_mgr_trace_record(target, 1);
    debug_fn_trace_dispatch(target);
}
// Generated code names its leaders by guest address, the dirty dispatcher by physical one.
void debug_server_cyc_observe(u32 pc)
{
    if (g_ls_leader_armed) // every block leader comes here
        ls_at_leader(pc & 0x1FFFFFFFu, debug_cpu_ptr);
}

void debug_server_log_thread_event(int, CPUState*, u32, u32, u32) {}
void debug_server_log_restore_event(int, u32, int) {}
u64 crash_trace_dispatch_seq_get(void) { return 0; }
u32 crash_trace_dispatch_ring_get(u32) { return 0; }
// The write trace's switch; debug_server_init arms it.
int g_write_watch_armed;

