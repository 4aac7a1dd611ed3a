// The parity trace and its two commands, parity_ctl and parity_dump.
//
// Writers are the dispatch hook (kind dispatch) and the thread switch of the
// system-call handler (kind yield); the RAM store paths report stores so
// that each record carries, for every watched word, the pc, cycle, frame and
// current TCB of the last store that touched it. Stores are reported only
// while g_parity_trace_armed is set (armed, not frozen, watching words), so
// an idle trace costs the store path one test.

#include "debug/parity_trace.h"

#include <cstdlib>
#include <cstring>

#include "common/json.h"
#include "debug/debug_commands.h"
#include "debug/debug_server.h"
#include "debug/fntrace.h"
#include "runtime/lockstep.h"

extern "C" {
// Keeps two rings of fixed-size records, one for traced events and one for reads of watched words,
// beside a small table of the last store to each watched word. parity_trace_config chooses what to
// follow and parity_trace_arm opens the gates. From then on parity_trace_note_write fills the
// store table, and parity_trace_record copies it with the guest state into the next ring slot. A
// record whose target is the trigger shuts the gates until a reset. All of this is plain static
// state without locking.
int g_parity_trace_armed;
}

static ParityTraceEntry s_ring[PARITY_RING];
// Counts records since the last reset, not the fill of the ring: record 0x20003 lands in slot 3
// and replaces record 3.
static u64 s_seq;
static ParityTraceEntry s_rring[PARITY_RING];
static u64 s_rseq;
static int s_armed, s_frozen;

static u32 s_watched_tcb, s_trigger;
static int s_epc_off = 136, s_state_off;
// A zero address marks an empty slot. A slot number means the same word here, in the last-store
// tables and in the arrays of a record.
static u32 s_watch[PARITY_WATCH_MAX];
static int s_watch_count;

// The last store to each watched word.
static u32 s_wpc[PARITY_WATCH_MAX], s_wframe[PARITY_WATCH_MAX], s_wtcb[PARITY_WATCH_MAX];
static u64 s_wcycle[PARITY_WATCH_MAX];
// The TCB seen by the latest parity_trace_record call. A store report names no thread, so its
// store is credited to this one.
static u32 s_last_current_tcb;

// Derives the outside switches from the arming, the freeze and the watch count. Whatever changes
// one of the three must call this, or the hooks go on with the old state. Recording without
// watched words is valid: it opens the fntrace gate and leaves the store hook off.
static void update_gates(void)
{
    const int recording = s_armed && !s_frozen;
    g_parity_trace_armed = recording && s_watch_count > 0;
    psx_store_hook_arm(PSX_STORE_HOOK_PARITY, g_parity_trace_armed);
    fntrace_gate_parity(recording);
}

static void forget_last_writes(void)
{
    std::memset(s_wpc, 0, sizeof s_wpc);
    std::memset(s_wcycle, 0, sizeof s_wcycle);
    std::memset(s_wframe, 0, sizeof s_wframe);
    std::memset(s_wtcb, 0, sizeof s_wtcb);
}

void parity_trace_config(u32 watched_tcb, u32 trigger, int epc_off, int state_off, const u32* watch, int count)
{
    s_watched_tcb = watched_tcb;
    s_trigger = trigger;
    s_epc_off = epc_off;
    s_state_off = state_off;
    // A count of -3 becomes 0 and a count of 9 becomes 6.
    s_watch_count = count < 0 ? 0 : count > PARITY_WATCH_MAX ? PARITY_WATCH_MAX : count;
    for (int i = 0; i < PARITY_WATCH_MAX; i++)
        s_watch[i] = watch && i < s_watch_count ? watch[i] : 0;
    // The last stores are kept by slot, so they would otherwise be shown against the new
    // addresses.
    forget_last_writes();
    s_rseq = 0;
    update_gates();
}

void parity_trace_arm(int on)
{
    s_armed = on != 0;
    update_gates();
}

int parity_trace_is_armed(void) { return s_armed; }
int parity_trace_is_frozen(void) { return s_frozen; }
u64 parity_trace_total(void) { return s_seq; }
u64 parity_trace_reads_total(void) { return s_rseq; }

void parity_trace_reset(void)
{
    s_seq = 0;
    s_frozen = 0;
    std::memset(s_ring, 0, sizeof s_ring);
    std::memset(s_rring, 0, sizeof s_rring);
    s_rseq = 0;
    forget_last_writes();
    s_last_current_tcb = 0;
    // With the freeze gone, a trace that is still armed starts recording again here without a new
    // arm.
    update_gates();
}

static void copy_last_write(ParityTraceEntry& e, int i)
{
    e.wwpc[i] = s_wpc[i];
    e.wwcy[i] = s_wcycle[i];
    e.wwf[i] = s_wframe[i];
    e.wwt[i] = s_wtcb[i];
}

void parity_trace_record(int kind, u32 pc, u32 ra, u32 sp, u32 target, u32 (*read_word)(void*, u32), void* user)
{
    if (!s_armed || s_frozen || !read_word)
        return;
    // Each way out after this line must end the suppression, the early return for another thread
    // included.
    ls_suppress_begin();
    const u32 pcb = read_word(user, 0x108);
    // The word at 0x108 points to the PCB, whose first word is the current TCB. A zero pointer is
    // not followed.
    const u32 cur = pcb ? read_word(user, pcb) : 0;
    // Kept before the filter, so that stores made under another thread are credited to that thread
    // although its events are not recorded.
    s_last_current_tcb = cur;
    if (s_watched_tcb && cur != s_watched_tcb) {
        ls_suppress_end();
        return;
    }
    // The ring size is a power of two, so the mask gives the remainder: sequence 0x20001 goes to
    // slot 1.
    ParityTraceEntry& e = s_ring[s_seq & (PARITY_RING - 1)];
    // The slot may hold an older record; clearing it keeps stale words out of fields that stay
    // unset below.
    e = ParityTraceEntry{};
    e.seq = s_seq;
    e.frame = parity_host_frame();
    e.kind = (u32)kind;
    e.cycle = parity_host_cycle();
    e.cur_tcb = cur;
    e.pc = pc;
    e.ra = ra;
    e.sp = sp;
    e.target = target;
    if (s_watched_tcb) {
        e.epc = read_word(user, s_watched_tcb + (u32)s_epc_off);
        e.state = read_word(user, s_watched_tcb + (u32)s_state_off);
    }
    for (int i = 0; i < PARITY_WATCH_MAX; i++) {
        if (i < s_watch_count && s_watch[i])
            e.w[i] = read_word(user, s_watch[i]);
        copy_last_write(e, i);
    }
    ls_suppress_end();
    s_seq++;
    // Tested after the record is counted, so the triggering event is the newest in the ring. The
    // thread filter above comes first: another thread reaching the trigger does not freeze the
    // trace.
    if (s_trigger && target == s_trigger) {
        e.kind = PARITY_TRIGGER;
        s_frozen = 1;
        update_gates();
    }
}

// The first watched slot at or after from whose word [w, w + 4) overlaps [lo, hi); -1 for none.
static int overlapping_slot(int from, u32 lo, u32 hi)
{
    for (int i = from; i < s_watch_count; i++) {
        // The mask drops the segment bits, so a watch on 0x80010000 also matches an access through
        // 0xA0010000.
        const u32 w = s_watch[i] & 0x1FFFFFFFu;
        // For a watch at 0x10000, a byte store at 0x10003 gives [0x10003, 0x10004) and matches,
        // while one at 0x10004 does not.
        if (s_watch[i] && lo < w + 4 && w < hi)
            return i;
    }
    return -1;
}

void parity_trace_note_write(u32 address, u32 size, u32 store_pc)
{
    if (!s_armed || s_frozen || s_watch_count == 0)
        return;
    const u32 lo = address & 0x1FFFFFFFu;
    const u32 hi = lo + (size ? size : 1);
    // One store can touch several watched words, so the search resumes behind each match.
    for (int i = overlapping_slot(0, lo, hi); i >= 0; i = overlapping_slot(i + 1, lo, hi)) {
        s_wpc[i] = store_pc;
        s_wcycle[i] = parity_host_cycle();
        s_wframe[i] = parity_host_frame();
        s_wtcb[i] = s_last_current_tcb;
    }
}

void parity_trace_note_read(u32 address, u32 value, u32 pc)
{
    if (!s_armed || s_frozen || s_watch_count == 0)
        return;
    const u32 lo = address & 0x1FFFFFFFu;
    const int i = overlapping_slot(0, lo, lo + 4);
    if (i < 0)
        return;
    ParityTraceEntry& e = s_rring[s_rseq & (PARITY_RING - 1)];
    e = ParityTraceEntry{};
    e.seq = s_rseq;
    e.frame = parity_host_frame();
    e.cycle = parity_host_cycle();
    e.kind = PARITY_DISPATCH;
    e.pc = pc;
    // Read records reuse the event layout: target and w[i] hold the value, epc the address as
    // passed in.
    e.target = value;
    e.epc = address;
    e.w[i] = value;
    copy_last_write(e, i);
    s_rseq++;
}

static unsigned copy_newest(const ParityTraceEntry* ring, u64 total, ParityTraceEntry* out, unsigned n)
{
    if (!out || n == 0)
        return 0;
    u64 take = total < PARITY_RING ? total : PARITY_RING;
    take = take < n ? take : n;
    // With a total of 0x20005 and a take of 3, the records are 0x20002 to 0x20004, from slots 2, 3
    // and 4.
    for (u64 i = 0; i < take; i++)
        out[i] = ring[(total - take + i) & (PARITY_RING - 1)];
    return (unsigned)take;
}

unsigned parity_trace_get(ParityTraceEntry* out, unsigned n) { return copy_newest(s_ring, s_seq, out, n); }
unsigned parity_trace_reads_get(ParityTraceEntry* out, unsigned n) { return copy_newest(s_rring, s_rseq, out, n); }

const char* parity_kind_str(u32 kind)
{
    static const char* const names[] = {"dispatch", "changethread", "rfe", "yield", "save", "restore", "trigger"};
    return kind < sizeof names / sizeof names[0] ? names[kind] : "?";
}

// ---- commands ----

static const int DUMP_BYTES = 0xC00000;
// Leaves 0x800 bytes, so that an entry begun just below this mark and the closing text still fit.
static const int DUMP_STOP = 0xBFF800;

static void cmd_parity_ctl(int id, const char* line)
{
    // Reset comes first, so one request can empty the trace and arm it. Without an arm key the
    // arming stays as it is.
    if (json_get_int(line, "reset", 0))
        parity_trace_reset();
    const int arm = json_get_int(line, "arm", -1);
    if (arm == 0 || arm == 1)
        parity_trace_arm(arm);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"frozen\":%d,\"total\":%llu}\n", id, s_armed,
                          s_frozen, (unsigned long long)s_seq);
}

// A run of dispatch records that would print alike collapses into its last one.
static bool same_state(const ParityTraceEntry& a, const ParityTraceEntry& b)
{
    // The pc, the target and the last-store fields are not compared; of a folded run, only those
    // of its last record are printed.
    return a.kind == b.kind && a.epc == b.epc && a.state == b.state && std::memcmp(a.w, b.w, sizeof a.w) == 0;
}

static int append_entry(char* buf, int at, bool first, const ParityTraceEntry& e, unsigned reps)
{
    // The six array items are spelled out, so PARITY_WATCH_MAX and this format must change
    // together.
    return json_appendf(
        buf, DUMP_BYTES, at,
        "%s{\"seq\":%llu,\"frame\":%u,\"cycle\":%llu,\"reps\":%u,\"kind\":\"%s\",\"cur_tcb\":\"0x%08X\","
        "\"pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"epc\":\"0x%08X\",\"state\":\"0x%08X\","
        "\"target\":\"0x%08X\",\"w\":[\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\"],"
        "\"wwpc\":[\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\"],"
        "\"wwcy\":[%llu,%llu,%llu,%llu,%llu,%llu],\"wwf\":[%u,%u,%u,%u,%u,%u],"
        "\"wwt\":[\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\"]}",
        first ? "" : ",", (unsigned long long)e.seq, e.frame, (unsigned long long)e.cycle, reps, parity_kind_str(e.kind),
        e.cur_tcb, e.pc, e.ra, e.sp, e.epc, e.state, e.target, e.w[0], e.w[1], e.w[2], e.w[3], e.w[4], e.w[5],
        e.wwpc[0], e.wwpc[1], e.wwpc[2], e.wwpc[3], e.wwpc[4], e.wwpc[5], (unsigned long long)e.wwcy[0],
        (unsigned long long)e.wwcy[1], (unsigned long long)e.wwcy[2], (unsigned long long)e.wwcy[3],
        (unsigned long long)e.wwcy[4], (unsigned long long)e.wwcy[5], e.wwf[0], e.wwf[1], e.wwf[2], e.wwf[3], e.wwf[4],
        e.wwf[5], e.wwt[0], e.wwt[1], e.wwt[2], e.wwt[3], e.wwt[4], e.wwt[5]);
}

static void cmd_parity_dump(int id, const char* line)
{
    int count = json_get_int(line, "count", (int)PARITY_RING);
    count = count < 1 ? 1 : count > (int)PARITY_RING ? (int)PARITY_RING : count;
    const int transitions = json_get_int(line, "transitions", 0);
    ParityTraceEntry* copied = (ParityTraceEntry*)std::malloc(sizeof(ParityTraceEntry) * (size_t)count);
    char* buf = copied ? (char*)std::malloc(DUMP_BYTES) : nullptr;
    // Covers both failures: copied is null or still has to be freed, and free accepts null.
    if (!buf) {
        std::free(copied);
        debug_reply_error(id, "oom");
        return;
    }
    const unsigned n = parity_trace_get(copied, (unsigned)count);
    int at = json_appendf(buf, DUMP_BYTES, 0,
                          "{\"id\":%d,\"ok\":true,\"total\":%llu,\"armed\":%d,\"frozen\":%d,\"count\":%u,\"entries\":[",
                          id, (unsigned long long)s_seq, s_armed, s_frozen, n);
    unsigned emitted = 0;
    // Entries go out oldest first, so when the text reaches DUMP_STOP the newest are left out;
    // emitted then falls below count.
    for (unsigned i = 0; i < n && at < DUMP_STOP;) {
        unsigned last = i;
        // Five alike dispatches at indexes 10 to 14 print as record 14 with reps 5. A record of
        // another kind ends the run and is printed alone.
        if (transitions && copied[i].kind == PARITY_DISPATCH)
            while (last + 1 < n && copied[last + 1].kind == PARITY_DISPATCH && same_state(copied[i], copied[last + 1]))
                last++;
        at = append_entry(buf, at, emitted == 0, copied[last], last - i + 1);
        emitted++;
        i = last + 1;
    }
    json_appendf(buf, DUMP_BYTES, at, "],\"emitted\":%u}\n", emitted);
    std::free(copied);
    debug_reply_send_free(buf);
}

extern const DebugCommand debug_parity_commands[] = {
    {"parity_ctl", cmd_parity_ctl},
    {"parity_dump", cmd_parity_dump},
    {nullptr, nullptr},
};
