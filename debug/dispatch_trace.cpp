// The BIOS-dispatch hook: every dispatch target goes to the cycle watch, the
// card-manager trace, the BIOS-call ring (the three vectors), the event
// delivery snapshots, the shadow call stack, the kernel chain trace and the
// dispatch ring with its table of distinct targets.

#include <cstdlib>
#include <cstring>

#include "common/json.h"
#include "debug/debug_calls.h"
#include "debug/debug_commands.h"
#include "debug/debug_server.h"
#include "debug/diagnostics.h"
#include "debug/pc_probes.h"
#include "debug/sio_card_trace.h"
#include "devices/sio_diag.h"
#include "runtime/dispatch.h"
#include "runtime/lockstep.h"
#include "runtime/memory.h"

// Passes each BIOS dispatch target to several recorders and keeps three records of its own: a ring
// of recent targets, a hash table of distinct ones and a trace of kernel chain states.
// debug_server_trace_dispatch fills them all, and s_dispatch_seq numbers the ring. The chain trace
// also needs the target before the current one, so it depends on the order in which dispatches
// arrive. The commands and getters below only read.
#define DISPATCH_RING_SIZE 65536u
#define DISPATCH_UNIQUE 4096u

static u32 s_dispatch_ring[DISPATCH_RING_SIZE];
static u64 s_dispatch_seq;
static u32 s_dispatch_unique[DISPATCH_UNIQUE]; // 0 = empty
static u32 s_dispatch_unique_count;
static u32 s_prev_dispatch_target;
// The chain state awaiting its record; 0 when there is none.
static u32 s_chain_state_active;
static ChainTraceRecord s_chain_trace[CHAIN_RING_SIZE];
static u64 s_chain_trace_seq;

static const u32 k_chain_states[] = {0x56E8, 0x5768, 0x579C, 0x5834, 0x5870, 0x58B4, 0x58E8, 0x5918, 0x5954,
                                     0x5990, 0x5A00, 0x5A58, 0x5AB0, 0x5BA4, 0x5C24, 0x5C58, 0x5D48};

static u32 ram_le_word(u32 offset)
{
    u32 v;
    std::memcpy(&v, memory_get_ram_ptr() + offset, 4);
    return v;
}

// Slot of target in the distinct table, or of the first empty slot on its probe; -1 when full.
static int unique_probe(u32 target)
{
    // Linear probing from the word address: 0xA0 starts at slot 40, and so does 0x40A0, which then
    // moves on to 41. Stopping at an empty slot is correct because entries are never removed.
    for (u32 i = 0; i < DISPATCH_UNIQUE; i++) {
        const u32 slot = ((target >> 2) + i) % DISPATCH_UNIQUE;
        if (s_dispatch_unique[slot] == target || s_dispatch_unique[slot] == 0)
            return (int)slot;
    }
    return -1;
}

void debug_server_trace_dispatch(u32 target)
{
    // Nothing is recorded in this mode, so the totals do not count these dispatches either.
    if (g_debug_fmv_quiet)
        return;
    // Drops the segment bits, so 0x800000A0 and 0xA00000A0 both become 0xA0.
    const u32 p = target & 0x1FFFFFFFu;
    // Paired with ls_suppress_end at the bottom; a return added in between would leave the
    // suppression on.
    ls_suppress_begin(); // the guest reads below are not the game's
    debug_cyc_watch_step(p);
    card_mgr_trace_record(target, 1);
    const CPUState* cpu = debug_cpu_ptr;
    if (cpu) {
        // At these vectors register 9 (t1) holds the BIOS function number, 4 to 7 the arguments
        // and 31 the return address.
        if (p == 0xA0 || p == 0xB0 || p == 0xC0)
            psx_bioscall_record(p, cpu->gpr[9], 0, cpu->gpr[4], cpu->gpr[5], cpu->gpr[6], cpu->gpr[7], cpu->gpr[31]);
        evcb_on_dispatch(target, debug_fn_entry_seq());
    }
    debug_fn_trace_dispatch(target);
    for (u32 s : k_chain_states)
        if (target == s)
            s_chain_state_active = target;
    // The record is made one dispatch late. After 0x5768, 0x5B54 and then an unlisted target, it
    // is written at that third dispatch with state 0x5768 and the v0 of that moment.
    if ((s_prev_dispatch_target == 0x5B54 || s_prev_dispatch_target == 0x5B58) && s_chain_state_active && cpu) {
        s_chain_trace[s_chain_trace_seq % CHAIN_RING_SIZE] = {s_chain_trace_seq, s_chain_state_active, cpu->gpr[2],
                                                              ram_le_word(0x7514), ram_le_word(0x7520),
                                                              sio_get_trace(nullptr, nullptr)};
        s_chain_trace_seq++;
        // Cleared so that one sighting of a state yields at most one record.
        s_chain_state_active = 0;
    }
    s_prev_dispatch_target = target;
    s_dispatch_ring[s_dispatch_seq % DISPATCH_RING_SIZE] = target;
    s_dispatch_seq++;
    if (target) { // 0 marks an empty slot
        const int slot = unique_probe(target);
        // A slot that is not empty already holds this target. When the table is full, new targets
        // are left out, though the ring still takes them.
        if (slot >= 0 && s_dispatch_unique[slot] == 0) {
            s_dispatch_unique[slot] = target;
            s_dispatch_unique_count++;
        }
    }
    ls_suppress_end();
}

u64 crash_trace_dispatch_seq_get(void) { return s_dispatch_seq; }
u32 crash_trace_dispatch_ring_get(u32 index) { return s_dispatch_ring[index % DISPATCH_RING_SIZE]; }
u64 debug_chain_trace_count(void) { return s_chain_trace_seq; }
// Either pointer may be null. The caller gets the live ring, not a copy, and total may exceed
// CHAIN_RING_SIZE.
void chain_trace_get(const ChainTraceRecord** ring, u64* total)
{
    if (ring)
        *ring = s_chain_trace;
    if (total)
        *total = s_chain_trace_seq;
}

static void cmd_dispatch_stats(int id, const char*)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"static_hits\":%llu,\"miss_total\":%llu,\"miss_unique\":%d}", id,
                          (unsigned long long)g_dispatch_static_hits,
                          (unsigned long long)crash_trace_unknown_seq_get(), unknown_dispatch_unique_count());
}

static void cmd_dispatch_check(int id, const char* line)
{
    char text[64];
    const u32 addr = json_get_str(line, "addr", text) ? (u32)std::strtoul(text, nullptr, 0) : 0;
    const int slot = addr ? unique_probe(addr) : -1;
    // The probe may also return an empty slot, so the content has to be compared.
    const bool found = slot >= 0 && s_dispatch_unique[slot] == addr;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"found\":%s,\"total\":%llu}\n", id, addr,
                          found ? "true" : "false", (unsigned long long)s_dispatch_seq);
}

static void cmd_dispatch_tail(int id, const char* line)
{
    char text[32];
    long long count;
    if (json_get_str(line, "count", text)) {
        // A bare number arrives as hex text; a quoted one is decimal, as it always was.
        const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
        count = std::strtoll(text, nullptr, hex ? 16 : 10);
        if (count > 4096)
            count = 4096;
        if (count > (long long)s_dispatch_seq)
            count = (long long)s_dispatch_seq;
        if (count < 1)
            count = 0;
    } else {
        count = s_dispatch_seq < 64 ? (long long)s_dispatch_seq : 64;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%d,\"addrs\":[", id,
                          (unsigned long long)s_dispatch_seq, (int)count);
    for (long long i = 0; i < count; i++) {
        if (i)
            debug_server_send_line(",");
        // Oldest first: with 70000 dispatches and count 2, numbers 69998 and 69999 are read from
        // slots 4462 and 4463. Narrowing to u32 is harmless because the ring size divides 2^32.
        debug_server_send_fmt("\"0x%08X\"", crash_trace_dispatch_ring_get((u32)(s_dispatch_seq - count + i)));
    }
    debug_server_send_line("]}\n");
}

extern const DebugCommand debug_dispatch_commands[] = {
    {"dispatch_stats", cmd_dispatch_stats},
    {"dispatch_check", cmd_dispatch_check},
    {"dispatch_tail", cmd_dispatch_tail},
    {nullptr, nullptr},
};
