// Guest call hooks. debug_server_log_call_entry runs at every translated
// guest function entry, on the emulation thread (or a guest fiber of it), so
// its common path is a handful of loads, stores and compares: the replay
// test, the recent-function ring, the per-frame compare, one compare of the
// stack position against a precomputed floor that covers both guards, and
// the quiet test. Everything heavier sits behind a flag, a ring pointer or a
// small fixed address filter.
//
// The guards exist so that runaway guest recursion (translated functions
// calling each other directly, which the dispatcher's depth count never
// sees) ends in psx_fatal_halt while a margin of host stack is left for the
// halt itself, rather than in a fault on the guard page. The bounds are the
// running fiber's: a guest thread runs on its own, much smaller, stack.

#include "debug/debug_calls.h"
#include "debug/debug_calls_rings.h"

#include <cstdlib>
#include <cstring>

#include "debug/debug_frames.h"
#include "debug/debug_server.h"
#include "debug/diagnostics.h"
#include "debug/pc_probes.h"
#include "debug/sio_card_trace.h"
#include "debug/slot_lock.h"
#include "runtime/fibers.h"
#include "runtime/lockstep.h"
#include "runtime/memory.h"

extern "C" {
u32 g_psx_recent_fn[64];
u32 g_psx_recent_fn_i;
u32 g_psx_last_fn_entry;
u64 g_ce_trip_base, g_ce_trip_dealloc, g_ce_trip_sp;
u32 g_ce_trip_kb, g_ce_trip_frame;
u32 g_psx_recursion_func;
}

FnEntryRecord* s_fn_entry;
FnExitRecord* s_fn_exit;
CallFocusRecord* s_call_focus;
u64 s_fn_entry_seq, s_fn_exit_seq, s_call_focus_seq;
SregTraceRecord s_sreg_trace[SREG_RING_SIZE];
u64 s_sreg_trace_seq;
int s_fn_trace_active;
u32 s_fn_trace_filter_lo, s_fn_trace_filter_hi = 0xFFFFFFFFu;
FnStackEntry s_fn_stack[FN_STACK_SIZE];
int s_fn_stack_top;
u32 s_fn_prev_ra;
u64 s_fn_tail_calls, s_fn_stack_overflows, s_fn_unmatched_returns;
u64 s_fn_direct_seen, s_fn_direct_no_cpu, s_fn_direct_filtered;
int s_synth_recurse_armed;

// ---- per-frame profile ----

enum { CE_RING = 512 };
static u32 s_ce_frame = 0xFFFFFFFFu, s_ce_entries, s_ce_max_kb, s_ce_max_func;
static CallEntryFrameStat s_ce[CE_RING];
static u64 s_ce_seq;

// Closes the open frame's record (none before the first call) and opens frame f.
static __attribute__((noinline)) void ce_open_frame(u32 f)
{
    if (s_ce_frame != 0xFFFFFFFFu)
        s_ce[s_ce_seq++ % CE_RING] = CallEntryFrameStat{s_ce_frame, s_ce_entries, s_ce_max_kb, s_ce_max_func};
    s_ce_frame = f;
    s_ce_entries = 0;
    s_ce_max_kb = 0;
    s_ce_max_func = 0;
}

u64 debug_ce_stat_total(void) { return s_ce_seq; }

int debug_ce_stat_get(u64 seq, CallEntryFrameStat* out)
{
    if (!out || seq >= s_ce_seq || s_ce_seq - seq > CE_RING)
        return 0;
    *out = s_ce[seq % CE_RING];
    return 1;
}

CallEntryFrameStat debug_ce_stat_current(void)
{
    return CallEntryFrameStat{s_ce_frame, s_ce_entries, s_ce_max_kb, s_ce_max_func};
}

// ---- stack guards ----

static const char k_early_trip[] = "PSX_STACK_GUARD_KB early trip \u2014 capture the leak structure (see native_stack "
                                   "run-length cycle + ce_profile + xprobe)";
static const char k_native_trip[] = "native stack guard tripped \u2014 runaway guest recursion (direct func_X dispatch; "
                                    "g_psx_dispatch_depth is blind to it \u2014 see recursion_func + recent_fn ring + "
                                    "the dirty_block cycle)";

static int s_guard_kb = -2; // -2 not read yet, -1 not set

// Per thread, the stack the floor was computed for (keyed by the running
// fiber's stack top, 0 for the thread's own stack) and the lowest stack
// position neither guard trips at: a position below it is checked in full.
struct GuardCache {
    uintptr_t key, base, dealloc, floor;
};
static thread_local GuardCache t_guard = {~(uintptr_t)0, 0, 0, 0};

static __attribute__((noinline)) void guard_refresh(GuardCache* g)
{
    if (s_guard_kb == -2) {
        const char* v = std::getenv("PSX_STACK_GUARD_KB");
        s_guard_kb = v && *v ? (int)std::atol(v) : -1;
    }
    uintptr_t dealloc = 0, base = 0;
    psx_fiber_stack_bounds(&dealloc, &base);
    uintptr_t floor = 0;
    if (dealloc < base) {
        const uintptr_t reserve = base - dealloc;
        floor = dealloc + (reserve / 4 > 131072 ? reserve / 4 : 131072);
    }
    const u64 early = s_guard_kb > 0 ? (u64)s_guard_kb * 1024u : 0;
    if (early && base > early && base - early > floor)
        floor = base - early;
    g->key = g_fiber_stack_top;
    g->base = base;
    g->dealloc = dealloc;
    g->floor = floor;
}

static void note_trip(const GuardCache* g, u32 func, uintptr_t sp, u32 kb, u32 frame)
{
    g_ce_trip_base = g->base;
    g_ce_trip_dealloc = g->dealloc;
    g_ce_trip_sp = sp;
    g_ce_trip_kb = kb;
    g_ce_trip_frame = frame;
    g_psx_recursion_func = func;
}

// Below the floor: which guard, if any, trips (both halt and never return).
static __attribute__((noinline)) void guard_check(const GuardCache* g, u32 func, uintptr_t sp, u32 frame)
{
    const uintptr_t base = g->base, dealloc = g->dealloc;
    const u32 used_kb = sp < base ? (u32)((base - sp) / 1024) : 0;
    if (sp < base && s_guard_kb > 0 && (u64)(base - sp) > (u64)s_guard_kb * 1024u) {
        note_trip(g, func, sp, used_kb, frame);
        psx_fatal_halt(k_early_trip);
    }
    const uintptr_t reserve = base - dealloc;
    const uintptr_t margin = reserve / 4 > 131072 ? reserve / 4 : 131072;
    if (dealloc < base && dealloc < sp && sp - dealloc < margin) {
        note_trip(g, func, sp, used_kb, frame);
        psx_fatal_halt(k_native_trip);
    }
}

// ---- guarded guest reads ----

static int readable(u32 address, u32 ram_last, u32 spad_last)
{
    const u32 p = address & 0x1FFFFFFFu;
    return p <= ram_last || (p >= 0x1F800000u && p <= spad_last);
}
static u32 guarded_word(u32 address)
{
    return readable(address, 0x1FFFFCu, 0x1F8003FCu) ? psx_read_word(address) : 0;
}
static u32 guarded_half(u32 address)
{
    return readable(address, 0x1FFFFEu, 0x1F8003FEu) ? psx_read_half(address) : 0;
}

// ---- the watched function sets ----

static constexpr u32 k_sreg_funcs[] = {0x800171D4u, 0x8001A51Cu, 0x8001A670u, 0x8001A774u, 0x8001A954u, 0x8001CE80u,
                                   0x8001DE24u, 0x80021C24u, 0x80021CC8u, 0x800222B8u, 0x800223E0u, 0x8005B40Cu};
static constexpr u32 k_focus_funcs[] = {
    0x80028638u, 0x80028728u, 0x80028794u, 0x800287F8u, 0x800288C4u, 0x80028A74u, 0x80028B34u, 0x80028CE4u,
    0x80028D70u, 0x80028EF4u, 0x80068AA8u, 0x80068DDCu, 0x80068E5Cu, 0x800694FCu, 0x80069818u, 0x8006995Cu,
    0x800699D0u, 0x80069AC8u, 0x80069B4Cu, 0x80069C98u, 0x80069CD0u, 0x8006A0C0u, 0x8006A128u, 0x8006A144u,
    0x8006A378u, 0x8006A38Cu, 0x8006A3CCu, 0x8006AB4Cu, 0x8006ACA8u, 0x8006ACB8u, 0x8006AD74u, 0x8006AFF0u,
    0x8006B028u, 0x8006B080u, 0x8006B154u, 0x8006B3B8u, 0x8006B494u};

// One bit per (address / 4) mod 1024 of both sets: a clear bit lets the
// hook skip the exact test for nearly every function.
struct WatchFilter {
    u64 bits[16];
    constexpr WatchFilter() : bits{}
    {
        for (u32 a : k_sreg_funcs)
            bits[(a >> 2 & 1023) >> 6] |= 1ull << (a >> 2 & 63);
        for (u32 a : k_focus_funcs)
            bits[(a >> 2 & 1023) >> 6] |= 1ull << (a >> 2 & 63);
    }
};
static constexpr WatchFilter k_watch_filter;

static inline int maybe_watched(u32 func)
{
    return (int)(k_watch_filter.bits[(func >> 2 & 1023) >> 6] >> (func >> 2 & 63) & 1);
}

// The 4 KiB pages of the low 512 KiB that hold card code or a watched
// function: an entry anywhere else (bar the ROM's card routines) leaves the
// card record and the watched records alone.
struct EntryPages {
    u8 page[128];
    constexpr EntryPages() : page{}
    {
        for (u32 a = 0; a < 0x80000u; a += 4)
            if (card_mgr_code(a))
                page[a >> 12] = 1;
        for (u32 a : k_sreg_funcs)
            page[(a & 0x7FFFFu) >> 12] = 1;
        for (u32 a : k_focus_funcs)
            page[(a & 0x7FFFFu) >> 12] = 1;
    }
};
static constexpr EntryPages k_entry_pages;

static inline int maybe_card_or_watched(u32 func)
{
    const u32 phys = func & 0x1FFFFFFFu;
    return phys < 0x80000u ? k_entry_pages.page[phys >> 12] : phys >= 0x1FC08600u;
}

static int in_set(const u32* set, int n, u32 func)
{
    for (int i = 0; i < n; i++)
        if (set[i] == func)
            return 1;
    return 0;
}

// ---- saved-register trace ----

struct SregLastSlot {
    u32 tcb, s[8], valid;
};
static SregLastSlot s_sreg_last[32];

void debug_sreg_clear(void)
{
    std::memset(s_sreg_trace, 0, sizeof s_sreg_trace);
    std::memset(s_sreg_last, 0, sizeof s_sreg_last);
    s_sreg_trace_seq = 0;
}

static SregLastSlot* sreg_slot(u32 tcb)
{
    SregLastSlot* free_slot = nullptr;
    for (SregLastSlot& slot : s_sreg_last) {
        if (slot.valid && slot.tcb == tcb)
            return &slot;
        if (!slot.valid && !free_slot)
            free_slot = &slot;
    }
    SregLastSlot* slot = free_slot ? free_slot : &s_sreg_last[tcb % 32];
    *slot = SregLastSlot{};
    slot->tcb = tcb;
    slot->valid = 1;
    return slot;
}

static void sreg_trace(const CPUState* cpu, u32 func, u32 frame)
{
    const u32 pcb = guarded_word(0x108);
    if (!pcb)
        return;
    const u32 tcb = guarded_word(pcb);
    if (!tcb || (tcb & 0x1FFFFFFFu) < 0xE000u || (tcb & 0x1FFFFFFFu) > 0xEFFFu)
        return;
    const u32* g = cpu->gpr;
    const u32 task_ptr = guarded_word(0x1F8001D4u);
    SregLastSlot* slot = sreg_slot(tcb);
    int changed = 0;
    for (int i = 0; i < 8; i++)
        changed |= slot->s[i] != g[16 + i];
    const u32 sp = g[29];
    SregTraceRecord& r = s_sreg_trace[s_sreg_trace_seq % SREG_RING_SIZE];
    r = SregTraceRecord{s_sreg_trace_seq,
                        tcb, func, g[31], sp, g[16], g[17], g[18], g[19], g[20], g[21], g[22], g[23],
                        slot->s[0], slot->s[1], slot->s[2], slot->s[3], g[4], g[5], g[6], g[7],
                        guarded_word(sp + 0x10), guarded_word(sp + 0x14), guarded_word(sp + 0x18),
                        guarded_word(sp + 0x1C), guarded_word(sp + 0x20), guarded_word(sp + 0x28),
                        guarded_word(sp + 0x40), task_ptr,
                        task_ptr ? guarded_word(task_ptr) : 0, task_ptr ? guarded_half(task_ptr + 0x48) : 0,
                        task_ptr ? guarded_half(task_ptr + 0x4A) : 0, frame, (u8)(4 | (changed ? 2 : 0))};
    s_sreg_trace_seq++;
    for (int i = 0; i < 8; i++)
        slot->s[i] = g[16 + i];
}

// ---- call focus ----

// The object a focus function works on, 0 for none.
static u32 focus_object(u32 func, u32 a0)
{
    if (func == 0x80068AA8u || func == 0x80068DDCu || func == 0x80068E5Cu)
        return (a0 & 0xF0u) == 0 ? 0x8009B3A0u : 0x8009B490u;
    const int by_a0 = (func >= 0x800694FCu && func <= 0x8006AD74u) || func == 0x8006B080u || func == 0x8006B154u ||
                      func == 0x8006B3B8u || func == 0x8006B494u;
    const u32 p = a0 & 0x1FFFFFFFu;
    return by_a0 && p >= 0x9B300u && p <= 0x9B6FFu ? a0 : 0;
}

static void call_focus(const CPUState* cpu, u32 func, u32 frame)
{
    const u32* g = cpu->gpr;
    const u32 sp = g[29];
    CallFocusRecord r{};
    r.seq = s_call_focus_seq;
    r.func = func;
    r.ra = g[31];
    r.pc = cpu->pc;
    r.frame = frame;
    r.sp = sp;
    r.v0 = g[2];
    r.v1 = g[3];
    r.a0 = g[4];
    r.a1 = g[5];
    r.a2 = g[6];
    r.a3 = g[7];
    r.t0 = g[8];
    r.t1 = g[9];
    r.s0 = g[16];
    r.s1 = g[17];
    r.s2 = g[18];
    r.s3 = g[19];
    r.stk10 = guarded_word(sp + 0x10);
    r.stk14 = guarded_word(sp + 0x14);
    r.stk18 = guarded_word(sp + 0x18);
    r.stk20 = guarded_word(sp + 0x20);
    r.stk40 = guarded_word(sp + 0x40);
    if (const u32 o = focus_object(func, g[4])) {
        r.obj = o;
        r.obj10 = psx_read_word(o + 0x10);
        r.obj14 = psx_read_word(o + 0x14);
        r.obj18 = psx_read_word(o + 0x18);
        r.obj30 = psx_read_word(o + 0x30);
        if ((r.obj30 & 0x1FFFFFFFu) <= 0x1FFFFEu) {
            r.obj30_0 = psx_read_byte(r.obj30);
            r.obj30_1 = psx_read_byte(r.obj30 + 1);
        }
        u32* bytes34[] = {&r.obj34, &r.obj35, &r.obj36, &r.obj37, &r.obj38};
        for (u32 i = 0; i < 5; i++)
            *bytes34[i] = psx_read_byte(o + 0x34 + i);
        r.obj3c = psx_read_word(o + 0x3C);
        r.obj40 = psx_read_word(o + 0x40);
        static const u32 k_offsets[] = {0x44, 0x45, 0x46, 0x49, 0x4A, 0x50, 0xE0, 0xE3, 0xE4, 0xE5};
        u32* bytes[] = {&r.obj44, &r.obj45, &r.obj46, &r.obj49, &r.obj4a,
                        &r.obj50, &r.obje0, &r.obje3, &r.obje4, &r.obje5};
        for (u32 i = 0; i < 10; i++)
            *bytes[i] = psx_read_byte(o + k_offsets[i]);
        r.obje6 = psx_read_byte(o + 0xE6) | psx_read_byte(o + 0xE7) << 8;
        r.obje8 = psx_read_byte(o + 0xE8);
        r.obje9 = psx_read_byte(o + 0xE9);
        r.objea = psx_read_byte(o + 0xEA);
    }
    s_call_focus[s_call_focus_seq++ % CALL_FOCUS_RING_SIZE] = r;
}

// ---- function entry records ----

static inline int fn_passes_filter(u32 a) { return a >= s_fn_trace_filter_lo && a < s_fn_trace_filter_hi; }

static void write_entry(u64 seq, u32 func, const CPUState* cpu, u32 depth, u32 frame)
{
    const u32* g = cpu->gpr;
    FnEntryRecord& e = s_fn_entry[seq % FN_RING_SIZE];
    const u32 odd = slot_write_begin(&e.lock);
    e = FnEntryRecord{seq, 0, func, g[31], g[4], g[5], g[6], g[7], g[9], g[16], g[17], g[18], g[19], depth, frame, odd};
    slot_write_end(&e.lock, odd);
}

static void fn_record_exit(const FnStackEntry* e)
{
    const CPUState* cpu = debug_cpu_ptr;
    if (!s_fn_trace_active || !fn_passes_filter(e->func) || !cpu || !s_fn_exit)
        return;
    const u64 seq = s_fn_exit_seq;
    s_fn_exit[seq % FN_RING_SIZE] = FnExitRecord{seq,         e->entry_seq,         e->func, cpu->gpr[2], cpu->gpr[3],
                                                 (u32)s_fn_stack_top, (u32)s_frame_count};
    if (e->entry_seq < s_fn_entry_seq && s_fn_entry_seq - e->entry_seq <= FN_RING_SIZE)
        s_fn_entry[e->entry_seq % FN_RING_SIZE].exit_seq = seq;
    s_fn_exit_seq = seq + 1;
}

void debug_fn_trace_dispatch(u32 target)
{
    const CPUState* cpu = debug_cpu_ptr;
    if (!s_fn_trace_active || !s_fn_entry || !s_fn_exit || !cpu)
        return;
    const u32 ra = cpu->gpr[31];
    const int depth = s_fn_stack_top;
    for (int j = depth - 1; j >= 0; j--) {
        if (s_fn_stack[j].ra != target)
            continue;
        for (int i = depth - 1; i >= j; i--) { // a return through entry j: the entries above it returned too
            s_fn_stack_top = i;
            fn_record_exit(&s_fn_stack[i]);
        }
        s_fn_prev_ra = ra;
        return;
    }
    const u64 g = s_fn_entry_seq;
    if (depth > 0 && ra != 0 && ra == s_fn_prev_ra) {
        s_fn_tail_calls++;
        fn_record_exit(&s_fn_stack[depth - 1]);
        s_fn_stack[depth - 1].func = target;
        s_fn_stack[depth - 1].entry_seq = g;
    } else if (depth < FN_STACK_SIZE) {
        s_fn_stack[depth] = FnStackEntry{target, ra, g};
        s_fn_stack_top = depth + 1;
    } else {
        std::memmove(&s_fn_stack[0], &s_fn_stack[1], sizeof(FnStackEntry) * (FN_STACK_SIZE - 1));
        s_fn_stack[FN_STACK_SIZE - 1] = FnStackEntry{target, ra, g};
        s_fn_stack_overflows++;
    }
    if (fn_passes_filter(target)) {
        write_entry(g, target, cpu, (u32)s_fn_stack_top, (u32)s_frame_count);
        s_fn_entry_seq = g + 1;
    }
    s_fn_prev_ra = ra;
}

// ---- the hook ----

// Each level holds 2 KiB of host stack and enters a guest function, until
// the native guard halts; pad's use after the call keeps the compiler from
// turning the recursion into a loop.
static __attribute__((noinline)) void synth_recurse(u32 level)
{
    u32 pad[512];
    pad[0] = level;
    pad[511] = level;
    __asm__ volatile("" : : "r"(pad) : "memory");
    debug_server_log_call_entry(0x8000DEADu);
    if (level != 0xFFFFFFFFu)
        synth_recurse(level + 1);
    __asm__ volatile("" : : "r"(pad) : "memory");
}

static __attribute__((noinline)) void synth_start(void)
{
    s_synth_recurse_armed = 0;
    synth_recurse(0);
}

static __attribute__((noinline)) void watched_records(const CPUState* cpu, u32 func, u32 frame)
{
    if (!in_set(k_sreg_funcs, 12, func) && !(s_call_focus && in_set(k_focus_funcs, 37, func)))
        return;
    ls_suppress_begin();
    if (in_set(k_sreg_funcs, 12, func))
        sreg_trace(cpu, func, frame);
    else
        call_focus(cpu, func, frame);
    ls_suppress_end();
}

static __attribute__((noinline)) void direct_entry(const CPUState* cpu, u32 func, u32 frame)
{
    s_fn_direct_filtered++;
    write_entry(s_fn_entry_seq, func, cpu, (u32)s_fn_stack_top, frame);
    s_fn_entry_seq++;
}

// The stack position: the stack pointer itself where it can be read.
static inline uintptr_t stack_position(void)
{
#if defined(__x86_64__)
    uintptr_t sp;
    __asm__("mov %%rsp, %0" : "=r"(sp));
    return sp;
#else
    return (uintptr_t)__builtin_frame_address(0);
#endif
}

// The frame's deepest stack use so far.
static inline void ce_note_depth(const GuardCache* g, uintptr_t sp, u32 func)
{
    if (sp < g->base) {
        const u32 kb = (u32)((g->base - sp) >> 10);
        if (kb > s_ce_max_kb) {
            s_ce_max_kb = kb;
            s_ce_max_func = func;
        }
    }
}

// The whole hook, in its order of effects; sp is the position the entry saw.
static __attribute__((noinline)) void log_call_entry_full(u32 func, uintptr_t sp)
{
    g_psx_last_fn_entry = func;
    g_psx_recent_fn[g_psx_recent_fn_i % 64] = func;
    g_psx_recent_fn_i++;

    GuardCache* g = &t_guard;
    if (__builtin_expect(g->key != g_fiber_stack_top, 0))
        guard_refresh(g);

    const u32 frame = (u32)s_frame_count;
    if (__builtin_expect(frame != s_ce_frame, 0))
        ce_open_frame(frame);
    s_ce_entries++;
    ce_note_depth(g, sp, func);
    if (__builtin_expect(sp < g->floor, 0))
        guard_check(g, func, sp, frame);

    if (g_debug_fmv_quiet)
        return;
    if (__builtin_expect(s_synth_recurse_armed, 0))
        synth_start();
    debug_cyc_watch_step(func & 0x1FFFFFFFu);
    card_mgr_trace_record(func, 0);
    s_fn_direct_seen++;
    const CPUState* cpu = debug_cpu_ptr;
    if (!cpu) {
        s_fn_direct_no_cpu++;
        return;
    }
    if (__builtin_expect(maybe_watched(func), 0))
        watched_records(cpu, func, frame);
    if (s_fn_trace_active && s_fn_entry && fn_passes_filter(func))
        direct_entry(cpu, func, frame);
}

// The usual entry calls nothing: no watch, trace, quiet switch or armed
// recursion, the same stack and frame as the last entry, above the guards'
// floor, outside the pages of the card code and the watched set. Its stores are the full
// hook's in another order, which no call in between could see.
void debug_server_log_call_entry(u32 func)
{
    const uintptr_t sp = stack_position();
    const GuardCache* g = &t_guard;
    const u32 frame = (u32)s_frame_count;
    const CPUState* cpu = debug_cpu_ptr;
    // A replay logs nothing: its switch joins the others in the one test.
    if (__builtin_expect((g_ls_replay_active | s_cyc_watch_armed | g_debug_fmv_quiet | s_synth_recurse_armed |
                          s_fn_trace_active) != 0 ||
                             g->key != g_fiber_stack_top || frame != s_ce_frame || sp < g->floor ||
                             maybe_card_or_watched(func),
                         0)) {
        if (!g_ls_replay_active)
            log_call_entry_full(func, sp);
        return;
    }
    g_psx_last_fn_entry = func;
    g_psx_recent_fn[g_psx_recent_fn_i % 64] = func;
    g_psx_recent_fn_i++;
    s_ce_entries++;
    ce_note_depth(g, sp, func);
    s_fn_direct_seen++;
    if (!cpu)
        s_fn_direct_no_cpu++;
}

void debug_server_log_call_entry_fn(u32 func) { debug_server_log_call_entry(func); }
void debug_server_log_call_entry_cpu(void) {}
void debug_server_synth_recurse_arm(void) { s_synth_recurse_armed = 1; }
u64 debug_fn_entry_seq(void) { return s_fn_entry_seq; }

// ---- lifecycle ----

// A fresh zeroed allocation in place of a memset of the whole ring: the old
// pages go back to the system instead of all being touched. Null when the
// allocation fails (the ring's commands then answer "not initialized").
template <class T> static void fresh_ring(T** ring, size_t count)
{
    if (!*ring)
        return;
    std::free(*ring);
    *ring = (T*)std::calloc(count, sizeof(T));
}

static void fn_reset_counts(void)
{
    s_fn_entry_seq = s_fn_exit_seq = 0;
    s_fn_stack_top = 0;
    s_fn_prev_ra = 0;
    s_fn_tail_calls = s_fn_stack_overflows = s_fn_unmatched_returns = 0;
    s_fn_direct_seen = s_fn_direct_no_cpu = s_fn_direct_filtered = 0;
}

void debug_fn_clear(void)
{
    fn_reset_counts();
    fresh_ring(&s_fn_entry, FN_RING_SIZE);
    fresh_ring(&s_fn_exit, FN_RING_SIZE);
    if (!s_fn_entry || !s_fn_exit) { // the pair exists together or not at all
        std::free(s_fn_entry);
        std::free(s_fn_exit);
        s_fn_entry = nullptr;
        s_fn_exit = nullptr;
    }
}

void debug_call_focus_clear(void)
{
    s_call_focus_seq = 0;
    fresh_ring(&s_call_focus, CALL_FOCUS_RING_SIZE);
}

// "lo [sep] hi" with sep one of : ; , - and blanks or tabs around it; both
// numbers in C notation (decimal, 0x hex, leading-0 octal), each within 32 bits.
static int parse_fn_filter(const char* text, u32* lo, u32* hi)
{
    const auto number = [](const char** at, u32* out) {
        if (**at < '0' || **at > '9')
            return 0;
        char* end = nullptr;
        const unsigned long long v = std::strtoull(*at, &end, 0);
        if (end == *at || v > 0xFFFFFFFFull)
            return 0;
        *out = (u32)v;
        *at = end;
        return 1;
    };
    const auto blanks = [](const char** at) {
        while (**at == ' ' || **at == '\t')
            (*at)++;
    };
    const char* at = text;
    if (!number(&at, lo))
        return 0;
    blanks(&at);
    if (!*at || !std::strchr(":;,-", *at))
        return 0;
    at++;
    blanks(&at);
    if (!number(&at, hi))
        return 0;
    blanks(&at);
    return *at == '\0' && *lo < *hi;
}

void debug_calls_init(void)
{
    if (!s_fn_entry || !s_fn_exit) {
        std::free(s_fn_entry);
        std::free(s_fn_exit);
        s_fn_entry = (FnEntryRecord*)std::calloc(FN_RING_SIZE, sizeof(FnEntryRecord));
        s_fn_exit = (FnExitRecord*)std::calloc(FN_RING_SIZE, sizeof(FnExitRecord));
        if (!s_fn_entry || !s_fn_exit) {
            std::free(s_fn_entry);
            std::free(s_fn_exit);
            s_fn_entry = nullptr;
            s_fn_exit = nullptr;
        }
    }
    if (!s_call_focus)
        s_call_focus = (CallFocusRecord*)std::calloc(CALL_FOCUS_RING_SIZE, sizeof(CallFocusRecord));
    s_call_focus_seq = 0;
    fn_reset_counts();
    s_fn_trace_active = 0;
    s_fn_trace_filter_lo = 0;
    s_fn_trace_filter_hi = 0xFFFFFFFFu;
    u32 lo = 0, hi = 0;
    const char* filter = std::getenv("PSX_FN_FILTER");
    if (filter && parse_fn_filter(filter, &lo, &hi)) {
        s_fn_trace_filter_lo = lo;
        s_fn_trace_filter_hi = hi;
        s_fn_trace_active = 1;
    }
}

int debug_fn_trace_active(void) { return s_fn_trace_active; }

void debug_fn_trace_filter(u32* lo, u32* hi)
{
    if (lo)
        *lo = s_fn_trace_filter_lo;
    if (hi)
        *hi = s_fn_trace_filter_hi;
}
