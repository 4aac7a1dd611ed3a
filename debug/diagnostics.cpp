// Diagnostics. Not built yet: nothing is traced (the function tracer only runs
// text translation, the block-leader hook only lockstep, the BIOS-dispatch
// hook only the BIOS-call ring and the shadow call stack), and the game
// counts as started only at its entry point.

#include "debug/diagnostics.h"
#include "debug/debug_calls.h"
#include "debug/debug_server.h"
#include "debug/sio_card_trace.h"

#include "config/text_xlate.h"
#include "disc/cdrom.h"
#include "mods/mod_hooks.h"
#include "runtime/lockstep.h"

extern "C" {
u32 g_debug_last_store_pc;
u32 g_debug_current_func_addr;
u64 g_fntrace_dispatch_count;
int g_debug_cyc_observe_armed;
// The call hooks are always on: the recent-function ring and the stack
// guards work whether or not the debug server listens.
int g_debug_call_entry_armed = 1;
u32 g_fntrace_start_watch;
int g_fntrace_game_started;
}

static u32 s_game_entry_phys;
// The least of the game-start test: the dispatch of the game's entry point
// (the text-image rule and the other start actions come with the function trace).
void fntrace_maybe_mark_game_started(CPUState*, u32 target)
{
    if (g_fntrace_game_started || !s_game_entry_phys || (target & 0x1FFFFFFFu) != s_game_entry_phys)
        return;
    g_fntrace_game_started = 1;
    g_fntrace_start_watch = 0;
    cdrom_notify_game_started();
}
void fntrace_record(CPUState* cpu, u32 target)
{
    mod_runtime_on_dispatch(target);
    text_xlate_on_dispatch(cpu, target);
    fntrace_maybe_mark_game_started_quick(cpu, target);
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
int parity_trace_is_armed(void) { return g_parity_trace_armed; }
void parity_trace_record(int, u32, u32, u32, u32, u32 (*)(void*, u32), void*) {}
u64 crash_trace_dispatch_seq_get(void) { return 0; }
u32 crash_trace_dispatch_ring_get(u32) { return 0; }
void device_trace_note(int, int) {}
void fntrace_force_game_started(int started)
{
    g_fntrace_game_started = started;
    g_fntrace_start_watch = started ? 0 : s_game_entry_phys;
}
// The store watchers' switches; debug_server_init arms the write trace's.
int g_write_watch_armed, g_parity_trace_armed;
void parity_trace_note_write(u32, u32, u32) {}

// ---- start-up: nothing is traced yet. ----
extern "C" {
FntraceRecord g_fntrace_ring[FNTRACE_RING_SIZE];
u64 g_fntrace_seq;
}

void fntrace_set_game_range(u32 entry, u32)
{
    s_game_entry_phys = entry & 0x1FFFFFFFu;
    g_fntrace_game_started = 0;
    g_fntrace_start_watch = s_game_entry_phys;
}
void parity_trace_config(u32, u32, int, int, const u32*, int) {}
void parity_trace_arm(int) {}
void device_trace_arm(int) {}

void latency_ring_frame_begin(void) {}
void latency_ring_mark(int) {}
void latency_ring_restamp_input(void) {}
