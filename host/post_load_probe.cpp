// Each probe vblank reports the change of every counter since the previous
// one. A vblank without a GP0 command is "stalled": the probe then keeps
// small histograms of where the guest was, and reports them when commands
// come back. Lines 1 to 32 are always written, later ones every 15th vblank,
// on a stall and at the last vblank.

#include "host/post_load_probe.h"

#include <cstdio>
#include <cstdlib>

#include "common/env.h"
#include "debug/debug_server.h"
#include "debug/diagnostics.h"
#include "disc/cdrom.h"
#include "gpu/gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "host/frame_pacer.h"
#include "overlay/overlay_calls.h"
#include "runtime/cycles.h"
#include "runtime/dirty_dispatch.h"
#include "runtime/dispatch.h"
#include "runtime/exceptions.h"
#include "runtime/interrupts.h"
#include "runtime/load_accel.h"
#include "runtime/memory.h"
#include "runtime/scheduler.h"

namespace {

// The window's length in vblanks: the countdown starts here and the line number n runs from 1 up
// to it. The arming message spells out 300 in its own text, so the two must change together.
constexpr int kProbeVblanks = 300;

// Counts how often each address was seen, for the first eight distinct addresses in order of
// arrival. Only slots below used hold valid data. Adding A, B, A leaves A with 2 and B with 1.
struct PcHistogram {
    u32 pc[8], n[8];
    u32 used;
    // Old addresses and counts stay in the arrays but are out of reach: add() overwrites both when
    // it claims a slot again.
    void clear() { used = 0; }
    void add(u32 v)
    {
        for (u32 i = 0; i < used; i++)
            if (pc[i] == v) {
                // The count sticks at its maximum, since wrapping to 0 would make the most
                // frequent address look unseen.
                if (n[i] != 0xFFFFFFFFu)
                    n[i]++;
                return;
            }
        // With eight slots taken, a ninth address is dropped while the known ones go on counting,
        // so the output shows the first eight seen, not necessarily the eight most frequent.
        if (used < 8) {
            pc[used] = v;
            n[used++] = 1;
        }
    }
    void print(const char* title, const char* tag) const
    {
        if (!used)
            return;
        std::fprintf(stderr, "post_load_probe %s (%s):", title, tag);
        for (u32 i = 0; i < used; i++)
            std::fprintf(stderr, " 0x%08X×%u", pc[i], n[i]);
        std::fprintf(stderr, "\n");
    }
};

// The counters reported as changes since the previous probe vblank.
struct ProbeCounters {
    u64 gp0, vb_raise, vb_deliver, vb_ack, dirty_blks, cyc;
    // Kept in the order psx_interrupt_check_path_diag fills them; the log line labels them by
    // index as e, fsr, fn, mid, eval and irq.
    u64 chk[6];
    u64 ci[6]; // the overlay loader's native IRQ-check wrapper counters
    u64 svc, dins, dpump, stores, idle_n, idle_cyc, hz_n, hz_cyc;
    // Host clock reading in nanoseconds, divided by 1e6 for the milliseconds in the log line.
    u64 host_t;
};

} // namespace

// -1 until the environment has been asked, then 0 or 1 for the rest of the run.
static int s_post_load_probe_enabled = -1;
// The first counts down and the second up. Both move once per probe vblank, so while armed their
// sum stays at kProbeVblanks.
static int s_post_load_probe_left, s_post_load_probe_i;
static ProbeCounters s_base;
static u64 s_post_load_probe_swap_tot, s_post_load_probe_skip_tot, s_post_load_probe_dirty_tot,
    s_post_load_probe_gp0_tot;
// The flag marks an open stall and the run is its length in vblanks; both return to 0 when
// commands come back.
static int s_post_load_probe_in_stall, s_post_load_probe_stall_run;
// The first collects interrupt-check, resume and function addresses, the second the CPU's own pc.
// Both cover the current stall only.
static PcHistogram s_stall_pc, s_live_pc;

// Arming and every probe vblank read through here, so both ends of a difference come from the same
// sources. A new counter needs a field in the struct and a line here.
static ProbeCounters probe_read(void)
{
    ProbeCounters c{};
    c.gp0 = gpu_get_gp0_count();
    c.vb_raise = g_vblank_raise_count;
    c.vb_deliver = g_vblank_deliver_count;
    c.vb_ack = g_vblank_ack_count;
    c.dirty_blks = g_dirty_ram_blocks_run;
    c.cyc = psx_get_cycle_count();
    psx_interrupt_check_path_diag(&c.chk[0], &c.chk[1], &c.chk[2], &c.chk[3], &c.chk[4], &c.chk[5]);
    overlay_loader_get_ci_skip_diag(&c.ci[0], &c.ci[1], &c.ci[2], &c.ci[3], &c.ci[4], &c.ci[5]);
    c.svc = g_plp_svc_calls;
    c.dins = g_dirty_ram_insns_run;
    c.dpump = g_dirty_pump_count;
    c.stores = g_guest_store_count;
    c.idle_n = g_idle_skip_count;
    c.idle_cyc = g_idle_skip_cycles;
    psx_vsync_query_hle_horizon_totals(&c.hz_n, &c.hz_cyc);
    c.host_t = psx_host_counter();
    return c;
}

static bool probe_enabled(void)
{
    if (s_post_load_probe_enabled < 0) {
        s_post_load_probe_enabled = env_starts_with("PSX_POST_LOAD_PROBE", '1');
    }
    return s_post_load_probe_enabled == 1;
}

// Loading again while a probe runs starts the whole window afresh: base, totals, stall state and
// histograms are all replaced.
void post_load_probe_arm_after_load(void)
{
    if (!probe_enabled()) {
        s_post_load_probe_left = 0;
        g_plp_cycle_diag = 0;
        return;
    }
    // Taken at arming so that the first vblank reports the change since the load, not since
    // program start.
    s_base = probe_read();
    s_post_load_probe_swap_tot = s_post_load_probe_skip_tot = s_post_load_probe_dirty_tot = 0;
    s_post_load_probe_gp0_tot = 0;
    s_post_load_probe_stall_run = s_post_load_probe_in_stall = 0;
    s_stall_pc.clear();
    s_live_pc.clear();
    g_plp_cycle_diag = 1;
    g_plp_svc_calls = 0;
    // The base was read before the live counter was zeroed. Keeping an old 500 here would turn a
    // first reading of 3 into 3 - 500, which wraps to a huge unsigned number.
    s_base.svc = 0;
    gl_renderer_present_probe_reset();
    s_post_load_probe_left = kProbeVblanks;
    s_post_load_probe_i = 0;
    std::fprintf(stderr, "savestate: post_load_probe armed (300 vblanks; PSX_POST_LOAD_PROBE=1; live_pc/ci/adv diag on)\n");
}

int post_load_probe_left(void) { return s_post_load_probe_left; }

void post_load_probe_reset_for_tests(void)
{
    s_post_load_probe_enabled = -1;
    s_post_load_probe_left = s_post_load_probe_i = 0;
    g_plp_cycle_diag = 0;
}

// Nothing in this build advances the cycle-advance counters: they read 0.
void post_load_probe_on_vblank(int turbo, int reached)
{
    if (s_post_load_probe_left < 1)
        return;
    const int n = ++s_post_load_probe_i;
    s_post_load_probe_left--;

    const ProbeCounters now = probe_read(), b = s_base; // a copy: s_base moves on before the line is written
    u64 swap = 0, skip = 0, dirty_marks = 0;
    int force = 0;
    gl_renderer_present_probe_take(&skip, &swap, &dirty_marks, &force);
    s_post_load_probe_skip_tot += skip;
    s_post_load_probe_swap_tot += swap;
    s_post_load_probe_dirty_tot += dirty_marks;
    const u64 gp0 = now.gp0 - b.gp0;
    s_post_load_probe_gp0_tot += gp0;
    u32 tcb = 0, sr = 0, cause = 0, live = 0, ra = 0;
    s32 gp9f8 = 0, gpA48 = 0;
    // Without a CPU pointer the registers print as 0 and no live address is recorded.
    if (CPUState* cpu = debug_cpu_ptr) {
        tcb = psx_sched_current_tcb(cpu);
        sr = cpu->cop0[12];
        cause = cpu->cop0[13];
        // Only RAM is read: a stray gp must not make the probe read a device register.
        const auto ram_word = [&](u32 a) {
            // The top three bits pick the segment and the rest is the physical address. 0x80123456
            // passes, as its offset 0x00123456 is below 8 MB; 0x1F801070 has segment 0 but too
            // large an offset, so it yields 0 without a read.
            const u32 seg = a & 0xE0000000u;
            const bool ram = (seg == 0 || seg == 0x80000000u || seg == 0xA0000000u) && (a & 0x1FFFFFFFu) < 0x00800000u;
            return cpu->read_word && ram ? (s32)cpu->read_word(a & ~3u) : 0;
        };
        gp9f8 = ram_word(cpu->gpr[28] + 0x9F8);
        gpA48 = ram_word(cpu->gpr[28] + 0xA48);
        live = cpu->pc;
        ra = cpu->gpr[31];
    }
    const double host_ms = (double)(now.host_t - b.host_t) / 1e6;
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    int rect_dirty = 0;
    if (info.width && info.height)
        rect_dirty = gl_renderer_present_rect_dirty(info.display_x, info.display_y, info.width, info.height);
    CdromDebugSnapshot cd{};
    cdrom_debug_snapshot(&cd);
    const u32 irq_pc = psx_last_irq_check_pc(), resume = psx_compiled_irq_resume_pc();
    const u32 func = g_debug_current_func_addr, store = g_debug_last_store_pc, idle = g_idle_skip_last_pc;
    const int unit = overlay_loader_call_unit_depth(), disp = g_psx_dispatch_depth;
    u64 fr_checks = 0, fr_entries = 0, fr_reentry = 0;
    s32 fr_dispatch = 0, exc = 0, cool = 0;
    psx_get_freeze_diag(&fr_checks, &fr_dispatch, &exc, &cool, &fr_entries, &fr_reentry);
    const u64 max_chunk = 0;
    // Moved on before the early return below, so a vblank that writes no line is not folded into
    // the next one. Each line covers exactly one vblank; the skipped ones show up only in the
    // closing totals.
    s_base = now;

    if (gp0 == 0) {
        s_post_load_probe_stall_run++;
        s_post_load_probe_in_stall = 1;
        // An address of 0 counts as none. Together with func, one vblank can add two samples, so
        // 10 stalled vblanks may show counts summing to 20.
        if (irq_pc || resume)
            s_stall_pc.add(irq_pc ? irq_pc : resume);
        if (func)
            s_stall_pc.add(func);
        if (live)
            s_live_pc.add(live);
    } else {
        // The first vblank with commands closes the stall. The histograms are printed before being
        // cleared, so the next stall starts empty.
        if (s_post_load_probe_in_stall) {
            std::fprintf(stderr,
                         "post_load_probe STALL_END at #%d after %d vblanks (irq_pc=0x%08X resume=0x%08X func=0x%08X "
                         "live=0x%08X ra=0x%08X unit=%d disp=%d)\n",
                         n, s_post_load_probe_stall_run, irq_pc, resume, func, live, ra, unit, disp);
            s_stall_pc.print("stall_pcs", "end");
            s_live_pc.print("live_pcs", "end");
            s_post_load_probe_in_stall = s_post_load_probe_stall_run = 0;
            s_stall_pc.clear();
            s_live_pc.clear();
        }
        if (n > 32 && n % 15 != 0 && s_post_load_probe_left > 0)
            return;
    }
    unsigned long long d_chk[6], d_ci[6];
    for (int i = 0; i < 6; i++) {
        d_chk[i] = now.chk[i] - b.chk[i];
        d_ci[i] = now.ci[i] - b.ci[i];
    }
    // Arguments must follow the format's order and widths, hence the casts. From sr, iec is bit 0
    // and im2 is bit 10, so 0x401 prints 1 for both.
    std::fprintf(stderr,
                 "post_load_probe #%d: live=0x%08X ra=0x%08X irq_pc=0x%08X resume=0x%08X func=0x%08X store=0x%08X "
                 "idle=0x%08X unit=%d disp=%d turbo=%d reached=%d swap=%llu skip=%llu dirty_marks=%llu force=%d "
                 "rect_dirty=%d fb=%ux%u@(%u,%u) dis=%d d24=%d gp0=%llu cd(pend=%d cmd=0x%02X dly=%d read=%d rdly=%d "
                 "xa=%d wait=%d boost=%d) exc=%d cool=%d istat=0x%X imask=0x%X vb(r=%llu d=%llu a=%llu) tcb=0x%08X "
                 "gp9f8=%d gpA48=%d dirty_blks=%llu dins=%llu dpump=%llu stores=%llu sr=0x%08X iec=%d im2=%d "
                 "cause=0x%08X cyc=%llu host_ms=%.2f chk(e=%llu fsr=%llu fn=%llu mid=%llu eval=%llu irq=%llu) "
                 "ci(unit=%llu supp=%llu none=%llu sr=%llu deliv=%llu enter=%llu) adv(n=%llu sum=%llu max=%u "
                 "svc=%llu) idle_skip(n=%llu cyc=%llu) hz(n=%llu cyc=%llu)\n",
                 n, live, ra, irq_pc, resume, func, store, idle, unit, disp, turbo, reached, (unsigned long long)swap,
                 (unsigned long long)skip, (unsigned long long)dirty_marks, force, rect_dirty, (unsigned)info.width,
                 (unsigned)info.height, (unsigned)info.display_x, (unsigned)info.display_y, info.disabled ? 1 : 0,
                 info.depth24 ? 1 : 0, (unsigned long long)gp0, cd.second_response_active ? 1 : 0,
                 cd.second_response_command, cd.second_response_active ? cd.cycles_until_second_response : 0,
                 cd.reading ? 1 : 0, cd.read_delay, cdrom_xa_stream_active(), cdrom_savestate_cd_wait_active(),
                 cdrom_savestate_boost_vblanks_remaining(), exc, cool, i_stat, i_mask,
                 (unsigned long long)(now.vb_raise - b.vb_raise), (unsigned long long)(now.vb_deliver - b.vb_deliver),
                 (unsigned long long)(now.vb_ack - b.vb_ack), tcb, gp9f8, gpA48,
                 (unsigned long long)(now.dirty_blks - b.dirty_blks), (unsigned long long)(now.dins - b.dins),
                 (unsigned long long)(now.dpump - b.dpump), (unsigned long long)(now.stores - b.stores), sr, sr & 1,
                 (sr >> 10) & 1, cause, (unsigned long long)(now.cyc - b.cyc), host_ms, d_chk[0], d_chk[1], d_chk[2],
                 d_chk[3], d_chk[4], d_chk[5], d_ci[0], d_ci[1], d_ci[2], d_ci[3], d_ci[4], d_ci[5], 0ull, 0ull, (unsigned)max_chunk,
                 (unsigned long long)(now.svc - b.svc), (unsigned long long)(now.idle_n - b.idle_n),
                 (unsigned long long)(now.idle_cyc - b.idle_cyc), (unsigned long long)(now.hz_n - b.hz_n),
                 (unsigned long long)(now.hz_cyc - b.hz_cyc));
    if (s_post_load_probe_left == 0) {
        // A stall still open at the end never reaches the STALL_END branch, so its histograms are
        // printed here.
        if (s_post_load_probe_in_stall) {
            s_stall_pc.print("stall_pcs", "done-still-stalled");
            s_live_pc.print("live_pcs", "done-still-stalled");
        }
        // Later vblanks return at the top of the function, so the runtime's diagnostic flag has to
        // be switched off now.
        g_plp_cycle_diag = 0;
        std::fprintf(stderr, "post_load_probe DONE: n=%d swap_tot=%llu skip_tot=%llu dirty_tot=%llu gp0_tot=%llu\n", n,
                     (unsigned long long)s_post_load_probe_swap_tot, (unsigned long long)s_post_load_probe_skip_tot,
                     (unsigned long long)s_post_load_probe_dirty_tot, (unsigned long long)s_post_load_probe_gp0_tot);
    }
}
