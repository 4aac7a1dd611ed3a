// The boundary probe and the site counters.
//
// Every crossing between interpreted and compiled code is counted per frame;
// calls, block boundaries and results (and any crossing to a watched target)
// go into a detail ring. A frame's totals become a summary when the next frame
// starts or a report is asked for. The trip exists to catch the onset of a
// runaway interpreter/compiled recursion before the host stack does.

#include "runtime/boundary_probe.h"

#include <cctype>
#include <cstdlib>

#include "common/env.h"
#include "common/json.h"
#include "debug/diagnostics.h"
#include "runtime/dirty_dispatch.h"
#include "runtime/fibers.h"
#include "runtime/interrupts.h"

extern "C" {
XprobeEvent g_xdet[XPROBE_DETAIL_SIZE];
u64 g_xdet_seq;
XprobeFrameSummary g_xsum[XPROBE_SUMMARY_SIZE];
u64 g_xsum_seq;
int g_xprobe_frame_trip, g_xprobe_stk_kb, g_xprobe_warmup, g_xprobe_env_done;
SiteCounter g_site_interp = {{}, 0, 0, 0xFFFFFFFFu, 0};
SiteCounter g_site_dd954 = {{}, 0, 0, 0xFFFFFFFFu, 0};
SiteCounter g_site_dd264 = {{}, 0, 0, 0xFFFFFFFFu, 0};
}

static const u32 NO_FRAME = 0xFFFFFFFFu;
static const u64 NO_SEQ = ~0ull;
static const u32 SITE_A954 = 0x8001A954u;
static const u32 SITE_6264 = 0x80046264u;

// The frame being counted.
extern "C" {
XprobeFrameCount g_xf = {NO_FRAME, 0, 0, 0, 0, NO_FRAME, 0, 0, NO_FRAME, 0};
u64 g_xf_first_seq = NO_SEQ;
}
constinit thread_local uintptr_t t_xprobe_thread_top;
static u64 s_xf_cyc_start;

enum { WATCH_MAX = 32 };
static u32 s_xprobe_watch[WATCH_MAX];
static int s_xprobe_watch_n;
static int s_xprobe_watch_env_done;
static int s_xprobe_tripped;

static const char k_trip_message[] =
    "xprobe: interp<->compiled boundary onset trip (per-frame crossings/host-stack over armed threshold \u2014 see "
    "xprobe rings)";
static const char* const k_op_names[] = {"JAL", "JALR", "JR", "J", "DD", "BR", "RES"};

static u32 low29(u32 a) { return a & 0x1FFFFFFFu; }

// ---- watch list ----

static bool is_separator(char c) { return c == ' ' || c == '\t' || c == ',' || c == ';'; }

static void watch_parse(const char* list)
{
    const char* p = list;
    while (p && s_xprobe_watch_n < WATCH_MAX) {
        while (is_separator(*p))
            p++;
        if (!std::isdigit((unsigned char)*p))
            break; // the end, or a word that is not a number
        char* end = nullptr;
        const unsigned long long v = std::strtoull(p, &end, 0);
        s_xprobe_watch[s_xprobe_watch_n++] = low29((u32)v);
        p = end;
    }
}

static void watch_env(void)
{
    if (s_xprobe_watch_env_done)
        return;
    s_xprobe_watch_env_done = 1;
    watch_parse(std::getenv("PSX_XPROBE_WATCH"));
    g_xf.watch_none = s_xprobe_watch_n == 0;
    g_xf.quiet_frame = NO_FRAME;
}

void dirty_ram_xprobe_watch_set(const char* list)
{
    s_xprobe_watch_env_done = 1;
    s_xprobe_watch_n = 0;
    watch_parse(list);
    g_xf.watch_none = s_xprobe_watch_n == 0;
    g_xf.quiet_frame = NO_FRAME;
}

int dirty_ram_xprobe_watch_get(int i, u32* out)
{
    watch_env();
    if (i < 0 || i >= s_xprobe_watch_n)
        return 0;
    if (out)
        *out = s_xprobe_watch[i];
    return 1;
}

int dirty_ram_xprobe_watch_count(void)
{
    watch_env();
    return s_xprobe_watch_n;
}

int dirty_ram_xprobe_watched(u32 target)
{
    watch_env();
    const u32 phys = low29(target);
    for (int i = 0; i < s_xprobe_watch_n; i++)
        if (s_xprobe_watch[i] == phys)
            return 1;
    return 0;
}

// ---- events ----

static void summary_push(void)
{
    g_xsum[g_xsum_seq & (XPROBE_SUMMARY_SIZE - 1)] = XprobeFrameSummary{
        g_xf.frame, g_xf.crossings, g_xf.a954, g_xf.depth_max, g_xf.stk_max_kb, psx_cycle_count - s_xf_cyc_start};
    g_xsum_seq++;
}

static __attribute__((noinline)) void frame_start(u32 frame, u32 tgt);

static inline void frame_account(u32 frame, u32 tgt)
{
    if (__builtin_expect(frame == g_xf.frame, 1)) {
        g_xf.crossings++;
        if (low29(tgt) == low29(SITE_A954))
            g_xf.a954++;
        if (g_mixed_depth > g_xf.depth_max)
            g_xf.depth_max = g_mixed_depth;
        if (g_mixed_depth > 0 && g_xf.first_depth_frame == NO_FRAME) {
            g_xf.first_depth_frame = frame;
            g_xf.first_depth_cycle = psx_cycle_count;
        }
        return;
    }
    frame_start(frame, tgt);
}

static void frame_start(u32 frame, u32 tgt)
{
    if (g_xf.frame != NO_FRAME)
        summary_push();
    g_xf.frame = frame;
    s_xf_cyc_start = psx_cycle_count;
    g_xf.depth_max = 0;
    g_xf.stk_max_kb = 0;
    g_xf.stk_grow = 1023;
    g_xf_first_seq = NO_SEQ;
    g_mixed_depth = 0; // the nesting count restarts with each frame
    g_xf.crossings = 1;
    g_xf.a954 = low29(tgt) == low29(SITE_A954) ? 1 : 0;
}

static u32 host_stack_kb(void)
{
    uintptr_t lo, hi;
    psx_fiber_stack_bounds(&lo, &hi);
    const uintptr_t here = (uintptr_t)__builtin_frame_address(0);
    return here < hi ? (u32)((hi - here) / 1024) : 0;
}

static int env_threshold(const char* name) { return (int)env_decimal(name, 0); }

static __attribute__((noinline)) void trip_check_slow(u32 frame, u32 stk);

// Nothing to trip on (the usual case) costs a few loads.
static inline void trip_check(u32 frame, u32 stk)
{
    if (__builtin_expect(g_xprobe_env_done && g_xprobe_frame_trip <= 0 && g_xprobe_stk_kb <= 0, 1))
        return;
    trip_check_slow(frame, stk);
}

static void trip_check_slow(u32 frame, u32 stk)
{
    if (!g_xprobe_env_done) {
        g_xprobe_env_done = 1;
        g_xprobe_frame_trip = env_threshold("PSX_XPROBE_FRAME_TRIP");
        g_xprobe_stk_kb = env_threshold("PSX_XPROBE_STK_KB");
        g_xprobe_warmup = env_threshold("PSX_XPROBE_WARMUP");
    }
    if (s_xprobe_tripped || (g_xprobe_warmup > 0 && frame < (u32)g_xprobe_warmup))
        return;
    if ((g_xprobe_frame_trip > 0 && g_xf.crossings > (u32)g_xprobe_frame_trip) ||
        (g_xprobe_stk_kb > 0 && stk > (u32)g_xprobe_stk_kb)) {
        s_xprobe_tripped = 1;
        psx_fatal_halt(k_trip_message);
    }
}

void xprobe_detail_push(u32 frame, u32 src, int op, int site, u32 tgt, u32 ds, u32 sp, u32 ra, u32 stk)
{
    xprobe_detail_push_inline(frame, src, op, site, tgt, ds, sp, ra, stk);
}

static __attribute__((noinline)) void xprobe_event_full(u32 frame, u32 src, int op, int site, u32 tgt, u32 ds,
                                                        u32 sp, u32 ra, int always)
{
    frame_account(frame, tgt);
    const u32 stk = host_stack_kb();
    if (stk > g_xf.stk_max_kb) {
        g_xf.stk_max_kb = stk;
        g_xf.stk_grow = ((uintptr_t)stk + 1) * 1024 - 1;
    }
    if (always || (!(s_xprobe_watch_env_done && s_xprobe_watch_n == 0) && dirty_ram_xprobe_watched(tgt)))
        xprobe_detail_push(frame, src, op, site, tgt, ds, sp, ra, stk);
    trip_check(frame, stk);
    const bool quiet = g_xf.watch_none && g_xprobe_env_done && g_xprobe_frame_trip <= 0 && g_xprobe_stk_kb <= 0;
    g_xf.quiet_frame = quiet ? g_xf.frame : NO_FRAME;
}

void xprobe_event(u32 src, int op, int site, u32 tgt, u32 ds, u32 sp, u32 ra, int always)
{
    if (!g_fiber_stack_top && !t_xprobe_thread_top) {
        uintptr_t lo, hi;
        psx_fiber_stack_bounds(&lo, &hi);
        t_xprobe_thread_top = hi;
    }
    xprobe_event_full((u32)s_frame_count, src, op, site, tgt, ds, sp, ra, always);
}

void dirty_ram_xprobe_call_note(CPUState* cpu, u32 target, u32 src, u32 code)
{
    if (dirty_ram_xprobe_watched(target))
        xprobe_event(src, 6, (int)code + 20, target, (code & 0xFF) ? cpu->gpr[2] : cpu->gpr[4], cpu->gpr[29],
                     cpu->gpr[31], 1);
}

void dirty_ram_xprobe_arm(int frame_trip, int stk_kb, int warmup)
{
    s_xprobe_tripped = 0;
    g_xprobe_env_done = 1;
    g_xprobe_frame_trip = frame_trip;
    g_xprobe_stk_kb = stk_kb;
    g_xprobe_warmup = warmup;
    g_xf.quiet_frame = NO_FRAME;
}

// ---- report ----

static const char* op_name(u32 op, u32 last) { return op <= last ? k_op_names[op] : "?"; }

static int put_watched(char* buf, int size, int at)
{
    at = json_appendf(buf, size, at, "    \"watched\": [");
    const u64 count = g_xdet_seq < XPROBE_DETAIL_SIZE ? g_xdet_seq : XPROBE_DETAIL_SIZE;
    bool first = true;
    for (u64 s = g_xdet_seq - count; s < g_xdet_seq && size - at > 240; s++) {
        const XprobeEvent& e = g_xdet[s & (XPROBE_DETAIL_SIZE - 1)];
        if (e.op != 6 && !dirty_ram_xprobe_watched(e.tgt))
            continue;
        at = json_appendf(buf, size, at,
                          "%s{\"f\":%u,\"cyc\":%llu,\"op\":\"%s\",\"site\":%u,\"src\":\"0x%08X\",\"tgt\":\"0x%08X\","
                          "\"ds\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"d\":%u,\"stk\":%u}",
                          first ? "" : ",", e.frame, (unsigned long long)e.cycle, op_name(e.op, 6), e.site, e.src,
                          e.tgt, e.ds, e.sp, e.ra, e.depth, e.stk);
        first = false;
    }
    return json_appendf(buf, size, at, "],\n");
}

static int put_summaries(char* buf, int size, int at)
{
    at = json_appendf(buf, size, at, "    \"summary\": [");
    const u64 count = g_xsum_seq < XPROBE_SUMMARY_SIZE ? g_xsum_seq : XPROBE_SUMMARY_SIZE;
    for (u64 s = g_xsum_seq - count; s < g_xsum_seq && size - at > 160; s++) {
        const XprobeFrameSummary& m = g_xsum[s & (XPROBE_SUMMARY_SIZE - 1)];
        at = json_appendf(buf, size, at, "%s{\"f\":%u,\"cr\":%u,\"a954\":%u,\"dmax\":%d,\"stk\":%u,\"cyc\":%llu}",
                          s == g_xsum_seq - count ? "" : ",", m.frame, m.crossings, m.a954, m.depth_max,
                          m.stk_max_kb, (unsigned long long)m.cycles);
    }
    return json_appendf(buf, size, at, "],\n");
}

static int put_detail(char* buf, int size, int at)
{
    at = json_appendf(buf, size, at, "    \"detail\": [");
    const u64 anchor = g_xf_first_seq != NO_SEQ ? g_xf_first_seq : g_xdet_seq;
    u64 start = anchor >= 24 ? anchor - 24 : 0;
    if (g_xdet_seq - start > XPROBE_DETAIL_SIZE)
        start = g_xdet_seq - XPROBE_DETAIL_SIZE;
    for (u64 s = start; s < g_xdet_seq && size - at > 240; s++) {
        const XprobeEvent& e = g_xdet[s & (XPROBE_DETAIL_SIZE - 1)];
        at = json_appendf(buf, size, at,
                          "%s{\"f\":%u,\"cyc\":%llu,\"op\":\"%s\",\"site\":%u,\"src\":\"0x%08X\",\"tgt\":\"0x%08X\","
                          "\"ds\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"d\":%u,\"stk\":%u,\"ist\":\"0x%X\","
                          "\"imk\":\"0x%X\"}",
                          s == start ? "" : ",", e.frame, (unsigned long long)e.cycle, op_name(e.op, 5), e.site,
                          e.src, e.tgt, e.ds, e.sp, e.ra, e.depth, e.stk, e.i_stat, e.i_mask);
    }
    return json_appendf(buf, size, at, "]\n  }");
}

int dirty_ram_xprobe_json(char* buf, int size)
{
    if (g_xf.frame != NO_FRAME)
        summary_push();
    int at = json_appendf(buf, size, 0,
                          "{\n    \"tripped\": %d, \"trip_frame\": %u, \"mixed_depth_now\": %d,\n"
                          "    \"first_depth_frame\": %u, \"first_depth_cycle\": %llu,\n"
                          "    \"frame_trip\": %d, \"stk_kb_trip\": %d, \"warmup\": %d,\n",
                          s_xprobe_tripped, g_xf.frame, g_mixed_depth, g_xf.first_depth_frame,
                          (unsigned long long)g_xf.first_depth_cycle, g_xprobe_frame_trip, g_xprobe_stk_kb,
                          g_xprobe_warmup);
    at = put_watched(buf, size, at);
    at = put_summaries(buf, size, at);
    return put_detail(buf, size, at);
}

// ---- site counters ----

static void site_hit(SiteCounter* c)
{
    const u32 frame = (u32)s_frame_count;
    if (frame == c->cur_frame) {
        c->cur_count++;
        return;
    }
    if (c->cur_frame != NO_FRAME) {
        c->history[c->seq & 31] = SiteHistoryEntry{c->cur_frame, c->cur_count, psx_cycle_count};
        c->seq++;
        if (c->cur_count > c->max_per_frame)
            c->max_per_frame = c->cur_count;
    }
    c->cur_frame = frame;
    c->cur_count = 1;
}

void xprobe_site_note_dispatch(u32 target)
{
    if (low29(target) == low29(SITE_A954))
        site_hit(&g_site_dd954);
    else if (low29(target) == low29(SITE_6264))
        site_hit(&g_site_dd264);
}

void xprobe_site_note_interp(u32 target)
{
    if (low29(target) == low29(SITE_A954))
        site_hit(&g_site_interp);
}

static int put_site(char* buf, int size, int at, const char* name, const SiteCounter& c)
{
    at = json_appendf(buf, size, at, "  \"%s\": {\"max_per_frame\":%u,\"cur_frame\":%u,\"cur_count\":%u,\"history\":[",
                      name, c.max_per_frame, c.cur_frame, c.cur_count);
    const u64 count = c.seq < 32 ? c.seq : 32;
    for (u64 s = c.seq - count; s < c.seq && size - at > 96; s++) {
        const SiteHistoryEntry& h = c.history[s & 31];
        at = json_appendf(buf, size, at, "%s{\"f\":%u,\"n\":%u,\"cyc\":%llu}", s == c.seq - count ? "" : ",", h.frame,
                          h.count, (unsigned long long)h.cycle);
    }
    return json_appendf(buf, size, at, "]},\n");
}

int dirty_ram_re954_json(char* buf, int size)
{
    int at = put_site(buf, size, 0, "reentry_interp_8001A954", g_site_interp);
    at = put_site(buf, size, at, "dispatch_8001A954", g_site_dd954);
    return put_site(buf, size, at, "dispatch_80046264", g_site_dd264);
}
