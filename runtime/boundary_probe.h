// The boundary probe: the crossings between interpreted and compiled code,
// with a trip that halts the program when they or the host stack pass armed
// thresholds, and per-frame counters at three game sites. Fixed static records
// that the debug server reads and steers directly; only the trip changes
// anything (it ends the run).
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- crossing probe ----

typedef struct XprobeEvent {
    u32 frame;
    u64 cycle;
    u32 src; // pc of the crossing instruction
    u32 tgt;
    u32 ds; // delay-slot word for calls, the instruction for boundaries, v0 or a0 for results
    u32 sp, ra;
    u32 stk; // host stack in use, KiB
    u32 i_stat, i_mask;
    u16 depth;
    u8 op, site;
} XprobeEvent;

typedef struct XprobeFrameSummary {
    u32 frame, crossings, a954;
    s32 depth_max;
    u32 stk_max_kb;
    u64 cycles; // from the frame's first crossing to the summary
} XprobeFrameSummary;

#define XPROBE_DETAIL_SIZE 16384u
#define XPROBE_SUMMARY_SIZE 512u
extern XprobeEvent g_xdet[XPROBE_DETAIL_SIZE];
extern u64 g_xdet_seq;
extern XprobeFrameSummary g_xsum[XPROBE_SUMMARY_SIZE];
extern u64 g_xsum_seq;
// Trip thresholds (0 = off), read from the environment on first use unless armed first.
extern int g_xprobe_frame_trip, g_xprobe_stk_kb, g_xprobe_warmup, g_xprobe_env_done;

// The counts of the frame being counted.
typedef struct XprobeFrameCount {
    u32 frame, crossings, a954;
    s32 depth_max;
    u32 stk_max_kb;
    u32 first_depth_frame;
    u64 first_depth_cycle;
    int watch_none; // the watch list is read and empty
    // frame while nothing is to be recorded, watched or tripped on in it (the
    // quiet events' one test); another value while something may be
    u32 quiet_frame;
    // Host stack bytes in use above which stk_max_kb may grow (at most
    // (stk_max_kb + 1) KiB - 1; lower only costs a look)
    uintptr_t stk_grow;
} XprobeFrameCount;
extern XprobeFrameCount g_xf;

// Op 0 JAL, 1 JALR, 2 JR, 3 J, 4 dispatch entry, 5 block boundary, 6 result.
// Recorded in the detail ring when always is set or tgt is watched.
void xprobe_event(u32 src, int op, int site, u32 tgt, u32 ds, u32 sp, u32 ra, int always);
// The overlay loader's probed call: a result event (site code + 20) when target is watched.
void dirty_ram_xprobe_call_note(CPUState* cpu, u32 target, u32 src, u32 code);
// Clears the trip and sets its thresholds (the environment is then not read).
void dirty_ram_xprobe_arm(int frame_trip, int stk_kb, int warmup);
// Replaces the watch list with the addresses in list (null: empty); PSX_XPROBE_WATCH is then never read.
void dirty_ram_xprobe_watch_set(const char* list);
// 1 with the ith watched physical address in *out (out may be null), 0 out of range.
int dirty_ram_xprobe_watch_get(int i, u32* out);
int dirty_ram_xprobe_watch_count(void);
// 1 when target's physical address is watched.
int dirty_ram_xprobe_watched(u32 target);
// The probe report; characters written. Each call also closes a summary of the frame so far.
int dirty_ram_xprobe_json(char* buf, int size);

// ---- site counters ----

typedef struct SiteHistoryEntry {
    u32 frame, count;
    u64 cycle;
} SiteHistoryEntry;

typedef struct SiteCounter {
    SiteHistoryEntry history[32];
    u64 seq;
    u32 cur_count;
    u32 cur_frame; // 0xFFFFFFFF before the first hit
    u32 max_per_frame;
} SiteCounter;

extern SiteCounter g_site_interp; // interpreted calls into compiled code at 0x8001A954
extern SiteCounter g_site_dd954;  // dirty-RAM dispatches to 0x8001A954
extern SiteCounter g_site_dd264;  // dirty-RAM dispatches to 0x80046264
void xprobe_site_note_dispatch(u32 target);
void xprobe_site_note_interp(u32 target);
// The three counters as JSON object members, each line ending in ",\n", for the crash dump.
int dirty_ram_re954_json(char* buf, int size);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include "debug/diagnostics.h"
#include "runtime/dirty_dispatch.h"
#include "runtime/fibers.h"

// Whether target is one of the sites the counters and the probe count apart.
static inline bool xprobe_site_counted(u32 target)
{
    const u32 p = target & 0x1FFFFFFFu;
    return p == 0x0001A954u || p == 0x00046264u;
}

// dirty_ram_xprobe_watched without the call once the watch list is known empty.
static inline int dirty_ram_xprobe_watched_quick(u32 target)
{
    return g_xf.watch_none ? 0 : dirty_ram_xprobe_watched(target);
}

// xprobe_site_note_interp for the target it counts only.
static inline void xprobe_site_note_interp_quick(u32 target)
{
    if (__builtin_expect((target & 0x1FFFFFFFu) == 0x0001A954u, 0))
        xprobe_site_note_interp(target);
}

// xprobe_site_note_dispatch for the targets it counts only.
static inline void xprobe_site_note_dispatch_quick(u32 target)
{
    if (__builtin_expect(xprobe_site_counted(target), 0))
        xprobe_site_note_dispatch(target);
}

extern constinit thread_local uintptr_t t_xprobe_thread_top; // the thread's own stack top once known

// The counts of an event in the quiet frame (frame, with top the stack's top);
// the host stack in use, KiB. Without A954 the target is known to be another.
// The host stack in use from here (KiB) into the frame's deepest.
static inline u32 xprobe__stack_note(uintptr_t top, uintptr_t here)
{
    const u32 stk = here < top ? (u32)((top - here) / 1024) : 0;
    if (stk > g_xf.stk_max_kb)
        g_xf.stk_max_kb = stk;
    g_xf.stk_grow = ((uintptr_t)g_xf.stk_max_kb + 1) * 1024 - 1;
    return stk;
}

// Without Stk the stack in use is not returned (0), and taken only when it may be deeper.
template <bool A954 = true, bool Stk = true>
static inline __attribute__((always_inline)) u32 xprobe__quiet_counts(u32 frame, u32 tgt, uintptr_t top)
{
    g_xf.crossings++;
    if (A954 && (tgt & 0x1FFFFFFFu) == 0x0001A954u)
        g_xf.a954++;
    // The deepest nesting starts at 0 each frame, so only a nested event can raise it.
    if (__builtin_expect(g_mixed_depth > 0, 0)) {
        if (g_mixed_depth > g_xf.depth_max)
            g_xf.depth_max = g_mixed_depth;
        if (g_xf.first_depth_frame == 0xFFFFFFFFu) {
            g_xf.first_depth_frame = frame;
            g_xf.first_depth_cycle = psx_cycle_count;
        }
    }
    const uintptr_t here = (uintptr_t)__builtin_frame_address(0);
    if (Stk)
        return xprobe__stack_note(top, here);
    // A stack above its top wraps to a large difference: it takes the look.
    if (__builtin_expect(top - here > g_xf.stk_grow, 0))
        xprobe__stack_note(top, here);
    return 0;
}

// The stack top xprobe events measure from (0 while unknown).
static inline __attribute__((always_inline)) uintptr_t xprobe__stack_top(void)
{
    return g_fiber_stack_top ? g_fiber_stack_top : t_xprobe_thread_top;
}

// The detail ring's record of an event (stk: the host stack in use, KiB).
void xprobe_detail_push(u32 frame, u32 src, int op, int site, u32 tgt, u32 ds, u32 sp, u32 ra, u32 stk);
extern "C" u64 g_xf_first_seq; // the counted frame's first detail event (all ones while none)
static inline __attribute__((always_inline)) void xprobe_detail_push_inline(u32 frame, u32 src, int op, int site,
                                                                           u32 tgt, u32 ds, u32 sp, u32 ra, u32 stk)
{
    if (g_xf_first_seq == ~0ull)
        g_xf_first_seq = g_xdet_seq;
    const int depth = g_mixed_depth < 0 ? 0 : (g_mixed_depth > 0xFFFF ? 0xFFFF : g_mixed_depth);
    g_xdet[g_xdet_seq & (XPROBE_DETAIL_SIZE - 1)] = XprobeEvent{
        frame, psx_cycle_count, src, tgt, ds, sp, ra, stk, i_stat, i_mask, (u16)depth, (u8)op, (u8)site};
    g_xdet_seq++;
}

// xprobe_event (always = Record) in line while nothing is to be watched or
// tripped on in the frame being counted (the usual case): the counts, and
// with Record the detail ring's record.
template <bool Record>
static inline __attribute__((always_inline)) void xprobe__event_in_line(u32 src, int op, int site, u32 tgt, u32 ds,
                                                                        u32 sp, u32 ra)
{
    const u32 frame = (u32)s_frame_count;
    const uintptr_t top = xprobe__stack_top();
    if (__builtin_expect(!(top && frame == g_xf.quiet_frame), 0)) {
        xprobe_event(src, op, site, tgt, ds, sp, ra, Record);
        return;
    }
    const u32 stk = xprobe__quiet_counts<true, Record>(frame, tgt, top);
    if (Record)
        xprobe_detail_push_inline(frame, src, op, site, tgt, ds, sp, ra, stk);
}

// xprobe_event with always clear (nothing recorded unless watched).
static inline __attribute__((always_inline)) void xprobe_event_quiet(u32 src, int op, int site, u32 tgt, u32 ds,
                                                                     u32 sp, u32 ra)
{
    xprobe__event_in_line<false>(src, op, site, tgt, ds, sp, ra);
}

// xprobe_event with always set.
static inline __attribute__((always_inline)) void xprobe_event_recorded(u32 src, int op, int site, u32 tgt, u32 ds,
                                                                        u32 sp, u32 ra)
{
    xprobe__event_in_line<true>(src, op, site, tgt, ds, sp, ra);
}
#endif
